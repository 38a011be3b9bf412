// The host's AT+QXRVLESIM request records: any length, any oper, fields with or
// without their terminators. Checks: nothing is read past the record, the
// answer stays a terminated text within its 160 bytes, at most one message is
// queued per request, and a record shorter than 152 bytes changes nothing.
#include "esim_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  esim_fuzz::setup("esimsrv_at_request_fuzz");
  const xrv_fuzz::LogRound log_round;
  if (size < 1) return 0;
  const bool exact = data[0] & 1;
  data += 1;
  size -= 1;
  // Either the input as it stands (any length), or a whole record of 152 bytes.
  const size_t length = exact ? XRV_AT_REQ_SIZE_ESIM : size;
  uint8_t* record = static_cast<uint8_t*>(std::malloc(length ? length : 1));
  std::memset(record, 0, length);
  std::memcpy(record, data, size < length ? size : length);
  if (length >= 8) {
    // Mostly the operations there are, now and then another.
    uint32_t oper;
    std::memcpy(&oper, record + 4, 4);
    if (oper % 8 != 7) oper %= 10;
    std::memcpy(record + 4, &oper, 4);
  }
  char answer[ESIMSRV_AT_ANSWER_SIZE];
  std::memset(answer, 0x5A, sizeof answer);
  const int32_t rc = xrv_ulvex_esimsrv_at_operation(reinterpret_cast<const at_req_cmd*>(record),
                                                    static_cast<uint32_t>(length), answer, sizeof answer);
  esim_fuzz::require(esim_fuzz::terminated(answer, sizeof answer));
  const int queued = esim_fuzz::drain();
  esim_fuzz::require(queued <= 1);
  if (length < XRV_AT_REQ_SIZE_ESIM) esim_fuzz::require(rc == -1 && queued == 0 && answer[0] == '\0');
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  {
    EsimLockGuard g(c->oper_lock);
    esim_fuzz::require(esim_fuzz::terminated(c->oper_iccid, sizeof c->oper_iccid));
    esim_fuzz::require(esim_fuzz::terminated(c->activation_code, sizeof c->activation_code));
    c->next_oper = ESIMSRV_OPER_NONE;
  }
  std::free(record);
  return 0;
}
