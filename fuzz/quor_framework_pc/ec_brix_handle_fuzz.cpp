// The brix handle operation on arbitrary frames, each at the end of a buffer of
// exactly its size, with a client whose answers come from the input. A flag mends
// the length field and the CRC, so that the read and write handlers are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(2);
  xrv_ulvex_ecmgr_i2c_int_init();
  xrv_ulvex_ecmgr_i2c_int_mode_set(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t frame_len = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2] & 0x07) << 8)) % 1300;
  const size_t available = size - 3;
  const size_t len = frame_len < available ? frame_len : available;
  if (len == 0) return 0;  // the read hands over no empty frame
  ecfuzz::client_input() = {data + 3 + len, available - len, 0};
  uint8_t* frame = static_cast<uint8_t*>(xrv_pal_malloc(len ? static_cast<uint32_t>(len) : 1));
  if (len) std::memcpy(frame, data + 3, len);
  ecfuzz::avoid_module_reads_brix(frame, len);
  if ((flags & 0x01) && len >= 4) {
    frame[0] = static_cast<uint8_t>((frame[0] & 0x83) | ((flags & 0x02) ? 0x80 : 0x00));
    frame[2] = static_cast<uint8_t>(len);
    frame[3] = static_cast<uint8_t>(len >> 8);
    if ((frame[0] & 0x80) && len >= 5) frame[len - 1] = ecfuzz::crc8(frame, len - 1);
  }
  xrv_ulvex_ecmgr_i2c_int_cb(0);  // the frame was announced
  uint8_t kind = 0xEE;
  void* out = nullptr;
  uint16_t out_len = 0;
  const int32_t rc = xrv_ulvex_ecmgr_data_handle_method2(frame, static_cast<uint16_t>(len), &kind, &out, &out_len);
  if (rc == 0) {
    ecfuzz::take_reply(true, kind, out, out_len);
  } else {
    ecfuzz::check(out == nullptr);
  }
  if (out) xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
  // Every announced frame is released: the next event may go.
  ecfuzz::check(xrv_ulvex_ecmgr_i2c_int_sta_get() == ECMGR_INT_LEVEL_HIGH);
  xrv_pal_free(frame);
  return 0;
}
