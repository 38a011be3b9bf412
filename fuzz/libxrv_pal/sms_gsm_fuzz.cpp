// DecodeGsmPdu over arbitrary raw messages, as anyone can send them.
#include "sms_fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::run_decoder(DecodeGsmPdu, data, size);
  if (size > 0) {
    // The unpacker alone, septet count from the first octet.
    std::vector<uint8_t> src(data + 1, data + size);
    uint8_t text[SMSPDU_DATA_SIZE];
    int32_t n = UnpackGsm7Bit(src.data(), static_cast<uint32_t>(src.size()), data[0], text, sizeof(text));
    xrv_fuzz::require(n <= static_cast<int32_t>(sizeof(text)));
  }
  return 0;
}
