// Shared parts of the EC fuzz targets: a run root of their own, the EC settings
// of an OEM, a client whose answers to the EC events come from the input, and
// checks of the frames the module builds.
#ifndef EC_FUZZ_SUPPORT_H
#define EC_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "../libxrv_pal/fuzz_support.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace ecfuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The input, taken a piece at a time; once it runs out it gives zeros.
struct Input {
  const uint8_t* p = nullptr;
  size_t n = 0;
  size_t at = 0;
  uint8_t byte() { return at < n ? p[at++] : 0; }
  uint16_t u16() {
    uint16_t v = byte();
    return static_cast<uint16_t>(v | (byte() << 8));
  }
  void bytes(void* out, size_t k) {
    auto* o = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < k; ++i) o[i] = byte();
  }
  size_t left() const { return at < n ? n - at : 0; }
};

inline Input& client_input() {
  static Input in;
  return in;
}

// The record an event's result points at, by event.
inline size_t record_size(uint32_t event) {
  switch (event) {
    case ECMGR_EVENT_MODEM_MODE_GET:
    case ECMGR_EVENT_MODEM_DIAG_GET:
      return 1;
    case ECMGR_EVENT_MODULE_MODE_GET:
      return 2;
    case ECMGR_EVENT_SERVER_CONN_GET:
      return 4;
    case ECMGR_EVENT_MODULE_STATE_GET:
      return sizeof(ecmgr_module_state);
    case ECMGR_EVENT_LOCATION_GET:
      return sizeof(ecmgr_loc_resp);
    case ECMGR_EVENT_SERVER_CONFIG_GET:
      return sizeof(ecmgr_server_config);
    case ECMGR_EVENT_TRANSPORT_CONFIG_GET:
      return sizeof(ecmgr_transport_config);
    case ECMGR_EVENT_DEVICE_CERT_GET:
      return sizeof(ecmgr_device_certificate);
    default:
      return 0;
  }
}

// A client that answers 0, 1 or 2 and fills the result record from the input.
inline int32_t fuzzed_client(void* evt_data, ecmgr_result* result, void* arg) {
  const auto event = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
  Input& in = client_input();
  if (event == ECMGR_EVENT_RAW_DATA || (event == ECMGR_EVENT_TRANS_DATA && xrv_pal_get_current_oem() != 2)) {
    // Raw and transparent data: the bytes must be readable in full.
    auto* buf = static_cast<ecmgr_trans_buf*>(evt_data);
    uint32_t sum = 0;
    for (uint16_t i = 0; i < buf->len; ++i) sum += buf->data[i];
    check(buf->len <= 4096);
    (void)sum;
  }
  if (!result) return 0;
  result->result = in.byte() % 3;
  const size_t size = record_size(event);
  if (result->p_data && size) in.bytes(result->p_data, size);
  return 0;
}

inline void register_client() {
  static const uint32_t kEvents[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x20, 0x21, 0x22, 0x23,
                                     0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x30};
  for (uint32_t e : kEvents) xrv_ulvex_ecmgr_event_register(e, fuzzed_client, reinterpret_cast<void*>(uintptr_t(e)));
}

// Reads the modem and AT channel answer need a module; the fuzzing leaves them to
// the tests and keeps to what the EC's bytes drive: a tqe read of registers
// 0x3000-0x3004 and a brix read of codes 0x81 and 0x82 are turned into reads of
// a register or code that needs no module.
inline void avoid_module_reads_tqe(uint8_t* frame, size_t len) {
  if (len >= 7 && frame[2] == 0x30 && frame[6] == 0x30 && frame[5] <= 0x04) frame[5] = 0x03;
}
inline void avoid_module_reads_brix(uint8_t* frame, size_t len) {
  if (len >= 2 && (frame[0] & 0x03) == 1 && (frame[1] == 0x81 || frame[1] == 0x82)) frame[1] = 0x80;
}

// A stand-in for the bus that serves the EC's bytes from the input: the first
// read from the start, the second from second_from (the same frame again, or
// what follows a head); flags 0x04 and 0x08 fail the first or the second read.
struct FakeBus {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint8_t flags = 0;
  size_t second_from = 0;
  int reads = 0;
  void (*mend)(uint8_t*, size_t) = nullptr;
};

inline FakeBus& bus() {
  static FakeBus b;
  return b;
}

inline int32_t fake_read(uint8_t* buf, uint16_t len) {
  FakeBus& b = bus();
  const int n = b.reads++;
  if ((b.flags & 0x04) && n == 0) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  if ((b.flags & 0x08) && n == 1) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  const size_t from = n == 1 ? b.second_from : 0;
  for (uint16_t i = 0; i < len; ++i) buf[i] = from + i < b.size ? b.data[from + i] : 0xFF;
  if (n == 1 && b.mend) b.mend(buf, len);
  return 0;
}

// One input for a read: flags, then the EC's bytes, then the client's answers.
inline void serve(const uint8_t* data, size_t size) {
  FakeBus& b = bus();
  b.flags = data[0];
  const size_t frame_bytes = (size - 1) * (1 + (data[1] % 8)) / 9;
  b.data = data + 1;
  b.size = frame_bytes;
  b.reads = 0;
  client_input() = {data + 1 + frame_bytes, size - 1 - frame_bytes, 0};
  // The URC switch straight in the live settings (a set would write NV each time).
  static_cast<ecmgr_urc_cfg*>(xrv_ulvex_ecmgr_config_get(ECMGR_CFG_URC))->urc_report = (b.flags & 0x10) ? 1 : 0;
}

// A run root of this process, the EC settings of an OEM and the client.
inline void setup(uint8_t oem) {
  xrv_fuzz::run_root("xrv_ec_fuzz");
  // Nothing answers on the AT port nor in the modem's place: the identity
  // readers fail at once.
  setenv("XRV_PORT_AT", "1", 1);
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_seam_host_set_oem(oem);
  xrv_ulvex_ecmgr_config_init(oem);
  xrv_ulvex_ecmgr_data_list_init();
  register_client();
}

inline uint8_t tqe_sum(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s);
}

// A tqe frame the module built: well formed, within its limits.
inline void check_tqe_frame(const uint8_t* f, size_t len) {
  check(len >= 9 && len <= 4096);
  check(f[0] == 0x7E && f[1] == (xrv_ulvex_ecmgr_config_dev_addr() & 0xFF));
  check(static_cast<size_t>(f[3] | (f[4] << 8)) == len);
  check(f[len - 2] == tqe_sum(f, len - 2) && f[len - 1] == 0x7F);
}

inline uint8_t crc8(const uint8_t* p, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) & 0xFF : (crc << 1) & 0xFF;
  }
  return static_cast<uint8_t>(crc);
}

// A brix frame the module built.
inline void check_brix_frame(const uint8_t* f, size_t len) {
  check(len >= 4 && len <= 1279);
  check(static_cast<size_t>(f[2] | (f[3] << 8)) == len);
  check((f[0] & 0x7C) == 0);
  if (f[0] & 0x80) check(f[len - 1] == crc8(f, len - 1));
}

// The handle operation's outputs, checked and released.
inline void take_reply(bool brix, uint8_t kind, void* data, uint16_t len) {
  if (kind == ECMGR_HANDLE_REPLY || kind == ECMGR_HANDLE_ERR_REPLY) {
    if (!data) return;
    if (brix) {
      check_brix_frame(static_cast<uint8_t*>(data), len);
      check((static_cast<uint8_t*>(data)[0] & 0x03) == 0);
    } else {
      check_tqe_frame(static_cast<uint8_t*>(data), len);
      check(static_cast<uint8_t*>(data)[2] & 0x80);
    }
    xrv_pal_free(data);
    return;
  }
  check(len == 0);
  // A pending entry would be the only other data; the list is empty here.
  check(kind != ECMGR_HANDLE_ANSWERED || data == nullptr);
}

}  // namespace ecfuzz

#endif
