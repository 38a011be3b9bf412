// The tqe read: the EC's bytes come from the input through a stand-in for the
// bus, the head (5 bytes) first and then the whole frame again, which may or may
// not be the same bytes; the frame read then goes to the handle operation.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"

namespace {

struct Bus {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  int reads = 0;
} g_bus;

// Serves the head from the input's start; the second read starts there again
// (as the EC does) or, by flag, at the bytes after the head; a flag fails a read.
int32_t fake_read(uint8_t* buf, uint16_t len) {
  const int n = g_bus.reads++;
  if ((g_bus.flags & 0x04) && n == 0) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  if ((g_bus.flags & 0x08) && n == 1) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  const size_t from = (n == 1 && (g_bus.flags & 0x01)) ? 5 : 0;
  for (uint16_t i = 0; i < len; ++i) buf[i] = from + i < g_bus.size ? g_bus.data[from + i] : 0xFF;
  if (n == 1) ecfuzz::avoid_module_reads_tqe(buf, len);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(1);
  xrv_ulvex_ecmgr_i2c_int_init();
  xrv_ulvex_ecmgr_i2c_opts_get()->read = fake_read;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  g_bus.flags = data[0];
  // The split: the frame's bytes, then what the client answers.
  const size_t frame_bytes = (size - 1) * (1 + (data[1] % 8)) / 9;
  g_bus.data = data + 1;
  g_bus.size = frame_bytes;
  g_bus.reads = 0;
  ecfuzz::client_input() = {data + 1 + frame_bytes, size - 1 - frame_bytes, 0};
  // The URC switch straight in the live settings (a set would write NV each time).
  static_cast<ecmgr_urc_cfg*>(xrv_ulvex_ecmgr_config_get(ECMGR_CFG_URC))->urc_report = (g_bus.flags & 0x10) ? 1 : 0;

  xrv_ulvex_ecmgr_i2c_int_cb(0);  // the EC's interrupt
  uint8_t* frame = nullptr;
  const uint16_t len = xrv_ulvex_ecmgr_data_read_method(&frame);
  ecfuzz::check(frame != nullptr);
  ecfuzz::check(len <= 4096);
  if (len > 0) {
    // Taken only after a head of start byte, address and a length up to 4096.
    ecfuzz::check(g_bus.size >= 2 && g_bus.data[0] == 0x7E && g_bus.data[1] == 0x39);
    ecfuzz::check(len == (g_bus.data[3] | (g_bus.data[4] << 8)));
    uint8_t kind;
    void* out = nullptr;
    uint16_t out_len = 0;
    if (xrv_ulvex_ecmgr_data_handle_method(frame, len, &kind, &out, &out_len) == 0) {
      ecfuzz::take_reply(false, kind, out, out_len);
    }
  }
  return 0;
}
