// Each brix write handler on its own, with its payload at the end of a buffer of
// exactly its size (a read past the payload is caught), and the text-field rule.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"

namespace {

typedef uint32_t (*write_handler)(const uint8_t*, uint16_t);
const write_handler kHandlers[] = {
    xrv_ulvex_ecmgr_write_acquire_location,
    xrv_ulvex_ecmgr_write_manufacturing_mode,
    xrv_ulvex_ecmgr_write_activate_network_profile,
    xrv_ulvex_ecmgr_write_provision_module,
    xrv_ulvex_ecmgr_write_comm_interface_control,
    xrv_ulvex_ecmgr_write_disable_modem,
    xrv_ulvex_ecmgr_write_de_init_modem,
    xrv_ulvex_ecmgr_write_power_reset,
    xrv_ulvex_ecmgr_write_server_config,
    xrv_ulvex_ecmgr_write_transport_config,
    xrv_ulvex_ecmgr_write_device_certificate,
    xrv_ulvex_ecmgr_write_rf_config,
    xrv_ulvex_ecmgr_write_gnss_config,
    xrv_ulvex_ecmgr_write_tuner_config,
    xrv_ulvex_ecmgr_write_dpr_setting,
    xrv_ulvex_ecmgr_write_server_connection,
    xrv_ulvex_ecmgr_write_manager_oob_data,
    xrv_ulvex_ecmgr_write_dev_cer_auth_sign,
};
const size_t kCount = sizeof kHandlers / sizeof kHandlers[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1400) return 0;
  const size_t which = data[0] % kCount;
  const size_t len = (static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2] & 0x07) << 8)) % 1276;
  const size_t available = size - 3;
  const size_t n = len < available ? len : available;
  ecfuzz::client_input() = {data + 3 + n, available - n, 0};
  uint8_t* payload = n ? static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(n))) : nullptr;
  if (n) std::memcpy(payload, data + 3, n);
  const uint32_t status = kHandlers[which](payload, static_cast<uint16_t>(n));
  ecfuzz::check(status == 0 || status == 2 || status == 5 || status == 15 || status == 16);

  // The text field at a start and of a maximum: within the payload, and ending at
  // a zero byte unless it takes its whole maximum.
  if (n) {
    const uint16_t start = static_cast<uint16_t>(data[1] % n);
    const int16_t max = static_cast<int16_t>(1 + data[2] % 128);
    const int16_t r = xrv_ulvex_ecmgr_find_zero_byte_bounded(payload, static_cast<uint16_t>(n), start, max);
    if (r > 0) {
      ecfuzz::check(start + r <= static_cast<int>(n) && r <= max);
      ecfuzz::check(r == max || payload[start + r - 1] == 0);
    }
  }
  xrv_pal_free(payload);
  return 0;
}
