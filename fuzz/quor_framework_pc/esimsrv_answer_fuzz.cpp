// The status service's answer, delivered in pieces that the input splits: the
// pieces are gathered whole (bounded) and the answer is acted on once. Checks:
// an operation is set only with its argument, every argument stays within its
// field and terminated, and the tables stay well formed.
#include "esim_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  esim_fuzz::setup("esimsrv_answer_fuzz");
  const xrv_fuzz::LogRound log_round;
  if (size < 2) return 0;
  // The first byte picks the bound of the gathered answer, the second the
  // pieces' sizes; the rest is the answer.
  const size_t limit = 64 + static_cast<size_t>(data[0]) * 16;
  uint8_t seed = data[1];
  data += 2;
  size -= 2;
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  {
    EsimLockGuard g(c->oper_lock);
    c->next_oper = ESIMSRV_OPER_NONE;
  }
  esimsrv_answer_begin(limit);
  size_t off = 0;
  bool refused = false;
  while (off < size && !refused) {
    seed = static_cast<uint8_t>(seed * 73 + 41);
    size_t piece = 1 + seed % 37;
    if (piece > size - off) piece = size - off;
    // Each piece in a block of its own size, so that a read past it is caught.
    char* copy = static_cast<char*>(std::malloc(piece));
    std::memcpy(copy, data + off, piece);
    // A piece is taken whole, or refused whole once the answer would pass its
    // bound: the transfer ends there.
    const size_t took = xrv_ulvex_esimsrv_state_query_resp(copy, 1, piece, nullptr);
    esim_fuzz::require(took == piece || took == 0);
    refused = took == 0;
    std::free(copy);
    off += piece;
  }
  const bool set = esimsrv_answer_act();
  esimsrv_answer_begin(0);
  // A cut answer is never acted on.
  if (refused) esim_fuzz::require(!set);
  {
    EsimLockGuard g(c->oper_lock);
    esim_fuzz::require(set == (c->next_oper != ESIMSRV_OPER_NONE));
    esim_fuzz::require(c->next_oper <= ESIMSRV_OPER_TOKEN_REFRESH);
    esim_fuzz::require(esim_fuzz::terminated(c->oper_iccid, sizeof c->oper_iccid));
    esim_fuzz::require(esim_fuzz::terminated(c->activation_code, sizeof c->activation_code));
    esim_fuzz::require(esim_fuzz::terminated(c->pending_token, sizeof c->pending_token));
    if (c->next_oper == ESIMSRV_OPER_SWITCH || c->next_oper == ESIMSRV_OPER_DELETE) {
      esim_fuzz::require(c->oper_iccid[0] != '\0');
    }
  }
  {
    EsimLockGuard g(c->settings_lock);
    esim_fuzz::require(esim_fuzz::terminated(c->query.dynamic_token, sizeof c->query.dynamic_token));
  }
  esim_fuzz::check_tables();
  return 0;
}
