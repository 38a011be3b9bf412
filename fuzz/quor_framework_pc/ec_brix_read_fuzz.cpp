// The brix read: the 7-byte announcement and then the packet it announces come
// from the input through a stand-in for the bus; a frame read goes through the
// check, the analysis and the handle operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"

namespace {

struct Bus {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  int reads = 0;
} g_bus;

int32_t fake_read(uint8_t* buf, uint16_t len) {
  const int n = g_bus.reads++;
  if ((g_bus.flags & 0x04) && n == 0) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  if ((g_bus.flags & 0x08) && n == 1) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  const size_t from = n == 0 ? 0 : 7;
  for (uint16_t i = 0; i < len; ++i) buf[i] = from + i < g_bus.size ? g_bus.data[from + i] : 0xFF;
  if (n == 1) ecfuzz::avoid_module_reads_brix(buf, len);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(2);
  xrv_ulvex_ecmgr_i2c_int_init();
  xrv_ulvex_ecmgr_i2c_int_mode_set(1);
  xrv_ulvex_ecmgr_i2c_opts_get()->read = fake_read;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 4096) return 0;
  g_bus.flags = data[0];
  const size_t frame_bytes = (size - 1) * (1 + (data[1] % 8)) / 9;
  g_bus.data = data + 1;
  g_bus.size = frame_bytes;
  g_bus.reads = 0;
  ecfuzz::client_input() = {data + 1 + frame_bytes, size - 1 - frame_bytes, 0};
  // The URC switch straight in the live settings (a set would write NV each time).
  static_cast<ecmgr_urc_cfg*>(xrv_ulvex_ecmgr_config_get(ECMGR_CFG_URC))->urc_report = (g_bus.flags & 0x10) ? 1 : 0;

  xrv_ulvex_ecmgr_i2c_int_cb(0);
  uint8_t* frame = nullptr;
  const uint16_t len = xrv_ulvex_ecmgr_data_read_method2(&frame);
  ecfuzz::check(frame != nullptr && len <= 1280);
  if (len == 0) {
    // Nothing read: the announcement was refused (or a read failed).
    ecfuzz::check(xrv_ulvex_ecmgr_i2c_int_sta_get() != ECMGR_INT_LEVEL_LOW);
    return 0;
  }
  ecfuzz::check(g_bus.data[0] == 0x03 && (g_bus.data[1] == 1 || g_bus.data[1] == 2));
  ecfuzz::check(len == (g_bus.data[5] | (g_bus.data[6] << 8)));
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
