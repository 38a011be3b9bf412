// The tqe read: the EC's bytes come from the input through a stand-in for the
// bus, the head (5 bytes) first and then the whole frame again, which may or may
// not be the same bytes; the frame read then goes to the handle operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(1);
  xrv_ulvex_ecmgr_i2c_int_init();
  xrv_ulvex_ecmgr_i2c_opts_get()->read = ecfuzz::fake_read;
  ecfuzz::bus().mend = ecfuzz::avoid_module_reads_tqe;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  ecfuzz::serve(data, size);
  // The EC serves the frame from its first byte again, or (flag 0x01) what follows.
  const ecfuzz::FakeBus& served = ecfuzz::bus();
  ecfuzz::bus().second_from = (served.flags & 0x01) ? 5 : 0;

  xrv_ulvex_ecmgr_i2c_int_cb(0);  // the EC's interrupt
  uint8_t* frame = nullptr;
  const uint16_t len = xrv_ulvex_ecmgr_data_read_method(&frame);
  ecfuzz::check(frame != nullptr);
  ecfuzz::check(len <= 4096);
  if (len > 0) {
    // Taken only after a head of start byte, address and a length up to 4096.
    ecfuzz::check(served.size >= 2 && served.data[0] == 0x7E && served.data[1] == 0x39);
    ecfuzz::check(len == (served.data[3] | (served.data[4] << 8)));
    uint8_t kind;
    void* out = nullptr;
    uint16_t out_len = 0;
    if (xrv_ulvex_ecmgr_data_handle_method(frame, len, &kind, &out, &out_len) == 0) {
      ecfuzz::take_reply(false, kind, out, out_len);
    }
  }
  return 0;
}
