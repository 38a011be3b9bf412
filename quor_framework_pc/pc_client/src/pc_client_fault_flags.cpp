// The recovery fault-injection flags (see pc_client_fault_flags.h).
#include "pc_client_fault_flags.h"

namespace {

// Holds the process's one set of fault-injection flags and gives other threads lock-free access to
// them by type number. Setting, reading, taking and the snapshot all find their flag through
// flag_at, so its numbering, 0 to 4, is the one callers depend on.
recovery_errorcode g_flags{};

std::atomic<uint8_t>* flag_at(uint32_t type) {
  switch (type) {
    case 0:
      return &g_flags.fail_for_mqtt_tcp_connect;
    case 1:
      return &g_flags.fail_for_mqtt_connect_timeout;
    case 2:
      return &g_flags.fail_for_pc_client_read_nv;
    case 3:
      return &g_flags.fail_for_pc_client_os_error;
    case 4:
      return &g_flags.fail_for_dqn_reconnect;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" recovery_errorcode* xrv_ulvex_pc_client_get_recovery_test_flags(void) { return &g_flags; }

extern "C" int32_t xrv_ulvex_pc_client_recovery_test_flag_set(uint32_t type) {
  std::atomic<uint8_t>* f = flag_at(type);
  if (!f) return -1;
  f->store(1);
  return 0;
}

extern "C" uint8_t xrv_ulvex_pc_client_recovery_test_flag(uint32_t type) {
  std::atomic<uint8_t>* f = flag_at(type);
  return f ? f->load() : 0;
}

extern "C" int32_t xrv_ulvex_pc_client_recovery_test_flag_take(uint32_t type) {
  std::atomic<uint8_t>* f = flag_at(type);
  // The exchange reads and clears in one step, so when two threads take the same flag, only one of
  // them gets 1.
  return f && f->exchange(0) == 1 ? 1 : 0;
}

extern "C" const uint8_t* xrv_ulvex_pc_client_recovery_flags_snapshot(void) {
  // The engine reads plain bytes; each reading thread gets its own copy, taken
  // from the atomic flags at the moment it asks.
  thread_local uint8_t copy[XRV_ULVEX_RECOVERY_FLAG_COUNT];
  // flag_at must know every index below the count, because its result is used without a null
  // check.
  for (uint32_t i = 0; i < XRV_ULVEX_RECOVERY_FLAG_COUNT; ++i) copy[i] = flag_at(i)->load();
  return copy;
}

extern "C" void xrv_ulvex_pc_client_recovery_test_flags_clear(void) {
  for (uint32_t i = 0; i < XRV_ULVEX_RECOVERY_FLAG_COUNT; ++i) flag_at(i)->store(0);
}
