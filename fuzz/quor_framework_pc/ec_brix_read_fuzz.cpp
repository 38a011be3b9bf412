// The brix read: the 7-byte announcement and then the packet it announces come
// from the input through a stand-in for the bus; a frame read goes through the
// check, the analysis and the handle operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(2);
  xrv_ulvex_ecmgr_i2c_int_init();
  xrv_ulvex_ecmgr_i2c_int_mode_set(1);
  xrv_ulvex_ecmgr_i2c_opts_get()->read = ecfuzz::fake_read;
  ecfuzz::bus().second_from = 7;  // the packet follows its announcement
  ecfuzz::bus().mend = ecfuzz::avoid_module_reads_brix;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  ecfuzz::serve(data, size);
  const ecfuzz::FakeBus& served = ecfuzz::bus();

  xrv_ulvex_ecmgr_i2c_int_cb(0);
  uint8_t* frame = nullptr;
  const uint16_t len = xrv_ulvex_ecmgr_data_read_method2(&frame);
  ecfuzz::check(frame != nullptr && len <= 1280);
  if (len == 0) {
    // Nothing read: the announcement was refused (or a read failed).
    ecfuzz::check(xrv_ulvex_ecmgr_i2c_int_sta_get() != ECMGR_INT_LEVEL_LOW);
    return 0;
  }
  ecfuzz::check(served.data[0] == 0x03 && (served.data[1] == 1 || served.data[1] == 2));
  ecfuzz::check(len == (served.data[5] | (served.data[6] << 8)));
  uint16_t offset = 1, frame_len = 1;
  const int32_t checked = xrv_ulvex_brixEcProto_checkFrame(frame, len, &offset, &frame_len);
  ecfuzz::check(offset == 0 && (checked != 0 || frame_len == len));
  brix_data_info info;
  if (checked == 0 && xrv_ulvex_brixEcProto_frame_analysis(frame, len, &info) == 0) {
    ecfuzz::check(info.data_len <= len - 4);
    ecfuzz::check((info.data_len == 0) == (info.data == nullptr));
  }
  uint8_t kind;
  void* out = nullptr;
  uint16_t out_len = 0;
  if (xrv_ulvex_ecmgr_data_handle_method2(frame, len, &kind, &out, &out_len) == 0) {
    ecfuzz::take_reply(true, kind, out, out_len);
    // A response due keeps the line; with none due it is released.
    if (!out) ecfuzz::check(xrv_ulvex_ecmgr_i2c_int_sta_get() == ECMGR_INT_LEVEL_HIGH);
  }
  // The response goes out (or not): the line is released either way.
  if (out) xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
  return 0;
}
