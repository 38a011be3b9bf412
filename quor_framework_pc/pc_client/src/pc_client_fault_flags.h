// The recovery fault-injection flags of the host's AT+QXRVLSPC operation 14, which
// the client, platform messaging and the MQTT engine read. They belong to the
// client's frame: the host operations set them, the configuration read and the
// dispatch read them, and the controllers above read them too.
#ifndef PC_CLIENT_FAULT_FLAGS_H
#define PC_CLIENT_FAULT_FLAGS_H

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
extern "C" {
#endif

// The five fault-injection flags, RAM only, 0 at start. Each is one atomic byte:
// the host sets them on its command thread, the MQTT engine, the client and
// platform messaging read them on theirs.
#define XRV_ULVEX_RECOVERY_FLAG_COUNT 5
typedef struct {
#ifdef __cplusplus
  std::atomic<uint8_t> fail_for_mqtt_tcp_connect;      // every MQTT connect fails with 5
  std::atomic<uint8_t> fail_for_mqtt_connect_timeout;  // CONNECT never sent
  std::atomic<uint8_t> fail_for_pc_client_read_nv;     // next NV 128 read records 2702
  std::atomic<uint8_t> fail_for_pc_client_os_error;    // next good message 5 records 2703
  std::atomic<uint8_t> fail_for_dqn_reconnect;         // CONNACK 4, 5, 6: no forced bootstrap
#else
  uint8_t flags[XRV_ULVEX_RECOVERY_FLAG_COUNT];
#endif
} recovery_errorcode;

recovery_errorcode* xrv_ulvex_pc_client_get_recovery_test_flags(void);
// Sets flag [type] to 1 for types 0-4: 0, or -1 for another type.
int32_t xrv_ulvex_pc_client_recovery_test_flag_set(uint32_t type);
// Reads flag [type] (0 for a type outside 0-4).
uint8_t xrv_ulvex_pc_client_recovery_test_flag(uint32_t type);
// Clears flag [type] and tells whether it was 1: the flags that act once.
int32_t xrv_ulvex_pc_client_recovery_test_flag_take(uint32_t type);
// Clears every flag (for tests; a restart does it on the module).
void xrv_ulvex_pc_client_recovery_test_flags_clear(void);

// The MQTT engine's view of the host's fault-injection flags: a per-thread copy of
// the five flags as plain bytes.
const uint8_t* xrv_ulvex_pc_client_recovery_flags_snapshot(void);

#ifdef __cplusplus
}
static_assert(sizeof(recovery_errorcode) == XRV_ULVEX_RECOVERY_FLAG_COUNT, "five one-byte flags");
#endif

#endif  // PC_CLIENT_FAULT_FLAGS_H
