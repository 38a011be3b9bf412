// DecodeGsmPdu_WAP over arbitrary raw messages, as anyone can send them.
#include "sms_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::run_decoder(DecodeGsmPdu_WAP, data, size);
  return 0;
}
