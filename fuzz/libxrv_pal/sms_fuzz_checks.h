// What every decoder result must satisfy, whatever the input, and one run of a
// decoder.
#ifndef XRV_SMS_FUZZ_CHECKS_H
#define XRV_SMS_FUZZ_CHECKS_H

#include <cstring>

#include "fuzz_support.h"
#include "xrv_pal_sms_pdu.h"

namespace xrv_fuzz {

inline void check_sms_result(uint32_t rc, const SmsPduMessage& msg) {
  if (rc != 0) {
    // A failed decoding leaves a cleared record.
    SmsPduMessage zero;
    std::memset(&zero, 0, sizeof(zero));
    require(rc == SMSPDU_DECODE_FAIL);
    require(std::memcmp(&msg, &zero, sizeof(msg)) == 0);
    return;
  }
  require(msg.type <= SMSPDU_TYPE_SUBMIT);
  if (msg.type == SMSPDU_TYPE_DELIVER) {
    require(msg.u.delivered.dataLen <= SMSPDU_DATA_SIZE);
    require(strnlen(msg.u.delivered.oa, SMSPDU_ADDR_SIZE) < SMSPDU_ADDR_SIZE);
    require(strnlen(msg.u.delivered.scts, SMSPDU_SCTS_SIZE) < SMSPDU_SCTS_SIZE);
  } else {
    require(msg.u.submitted.dataLen <= SMSPDU_DATA_SIZE);
    require(strnlen(msg.u.submitted.da, SMSPDU_ADDR_SIZE) < SMSPDU_ADDR_SIZE);
  }
}

// One run of a decoder over the input, held in a buffer of exactly its size.
inline void run_decoder(uint32_t (*decoder)(const uint8_t*, uint32_t, SmsPduMessage*), const uint8_t* data,
                        size_t size) {
  LogRound log;
  xrv_pal_sms_splicing_reset();
  std::vector<uint8_t> pdu(data, data + size);
  pdu.shrink_to_fit();
  SmsPduMessage msg;
  std::memset(&msg, 0xA5, sizeof(msg));
  check_sms_result(decoder(pdu.data(), static_cast<uint32_t>(pdu.size()), &msg), msg);
}

}  // namespace xrv_fuzz

#endif
