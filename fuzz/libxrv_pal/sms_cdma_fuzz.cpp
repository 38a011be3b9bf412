// DecodeCdmaPdu over arbitrary raw messages, as anyone can send them.
#include <cstring>

#include "fuzz_support.h"
#include "sms_fuzz_checks.h"
#include "xrv_pal_sms_pdu.h"

// Decodes a copy of exactly the input's size and has check_sms_result judge return code and record
// together.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::pace_log();
  quor_sms_splicing_reset();
  std::vector<uint8_t> pdu(data, data + size);
  pdu.shrink_to_fit();
  SmsPduMessage msg;
  // A failed decoding passes only if the decoder itself clears this pattern.
  std::memset(&msg, 0xA5, sizeof(msg));
  uint32_t rc = DecodeCdmaPdu(pdu.data(), static_cast<uint32_t>(pdu.size()), &msg);
  xrv_fuzz::check_sms_result(rc, msg);
  return 0;
}
