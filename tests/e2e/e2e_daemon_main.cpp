// The daemon as the scenarios run it: the daemon's own main() and every manager
// it starts, with the road's long waits shortened first. On the module a start
// below OS takes minutes (seventeen one-second waits for the host's USB, a
// working-mode timer of a minute or more, thirty-second retries); here each wait
// keeps its place and its order on a smaller scale, so a scenario stays short.
//
// XRV_E2E_TIME_UNIT_US (environment) sets the microseconds that stand for one
// second of the working-mode and attach-recovery times (default 100000), and
// XRV_E2E_MINUTE_MS the milliseconds of one minute of logging and recovery
// (default 100), XRV_E2E_EXC_UNIT_US the microseconds of one second of the
// mode-switch exception time (default 1000000: not shortened),
// XRV_E2E_DATA_RETRY_MS the step of the data call's retry pause (default 200)
// and XRV_E2E_CALL_HOLD_MS how long a data call must hold before it counts as
// up for the retry chain (default 6000).
#include <cstdint>
#include <cstdlib>

#include "cntmgr_internal.h"
#include "e2e_daemon_waits.h"
#include "diagnostics_logging_internal.h"
#include "bootstrap_links.h"
#include "devmgr_settings.h"
#include "mbim_filter_devmgr.h"
#include "esimsrv_links.h"
#include "pc_mqtts_controller.h"

// The daemon's own entry, renamed so that this file's main() runs first.
#define main quor_framework_pc_main
#include XRV_E2E_DAEMON_MAIN
#undef main

namespace {

uint32_t env_u32(const char* name, uint32_t fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  unsigned long n = std::strtoul(v, &end, 10);
  return (end && *end == '\0' && n > 0 && n <= 0xFFFFFFFFul) ? static_cast<uint32_t>(n) : fallback;
}

void shorten_waits() {
  // Connection manager: the retry pause's step, the hold of a call and the wait
  // per NTP address.
  xrv_ulvex_cntmgr_set_retry_period_ms(env_u32("XRV_E2E_DATA_RETRY_MS", 200));
  xrv_ulvex_cntmgr_set_call_hold_ms(env_u32("XRV_E2E_CALL_HOLD_MS", 6000));
  xrv_ulvex_cntmgr_set_ntp_wait_ms(2000);
  xrv_ulvex_cntmgr_set_traffic_first_save_ms(1000);

  // Logging and recovery count their intervals in minutes: a tenth of a second
  // each keeps the save period and the waits between SIM resets short.
  xrv_ulvex_diagnostics_set_minute_ms(env_u32("XRV_E2E_MINUTE_MS", 100));
  xrv_ulvex_logging_set_upload_time_limits(10000, 30000);

  // Bootstrap: the first retries and the refresh without a data call.
  bootstrap_settings bs;
  xrv_ulvex_bootstrap_settings_get(&bs);
  bs.retry_short_ms = 1000;
  bs.refresh_no_data_ms = 5000;
  bs.connect_timeout_ms = xrv_e2e::kDaemonBootstrapConnectMs;
  bs.total_timeout_ms = xrv_e2e::kDaemonBootstrapTotalMs;
  xrv_ulvex_bootstrap_settings_set(&bs);

  // Device manager: the power-on event, the seventeen waits for the host's USB,
  // the working-mode times and the pauses of a mode switch.
  const uint32_t unit_us = env_u32("XRV_E2E_TIME_UNIT_US", 100000);
  xrv_ulvex_devmgr_set_event_timer_ms(200);
  xrv_ulvex_devmgr_set_power_on_step_ms(100);
  xrv_ulvex_devmgr_set_restore_timer_ms(1000);
  xrv_ulvex_devmgr_set_attach_unit_us(unit_us);
  xrv_ulvex_devmgr_set_wm_time_unit_us(unit_us);
  // The mode-switch guard stays in whole seconds, as on the module: the
  // switch's own waits (the modem's answers, the SIM, the host's filter) are not
  // shortened, and a guard of a tenth of its time ran out in a healthy switch on
  // a loaded machine, so that recovery rebooted the module under the user.
  xrv_ulvex_devmgr_set_exc_time_unit_us(env_u32("XRV_E2E_EXC_UNIT_US", 1000000));
  xrv_ulvex_mbim_filter_set_waits(200, 2000);
  const uint32_t pauses[DEVMGR_PAUSE_COUNT] = {300, 100, 100, 1000, 1000, 100, 100, 100};
  for (int i = 0; i < DEVMGR_PAUSE_COUNT; ++i) {
    xrv_ulvex_devmgr_set_pause_ms(static_cast<devmgr_pause>(i), pauses[i]);
  }

  esimsrv_settings es;
  xrv_ulvex_esimsrv_settings_get(&es);
  es.backoff_unit_ms = 100;
  es.sync_retry_ms = 100;
  es.oper_retry_ms = 100;
  es.connect_timeout_ms = 10000;
  es.total_timeout_ms = 30000;
  xrv_ulvex_esimsrv_settings_set(&es);

  pc_mqtts_delays d = xrv_ulvex_pc_client_dqn_get_delays();
  d.report_wait_ms = 200;
  d.reconnect_ms = xrv_e2e::kDaemonReconnectMs;
  d.rebootstrap_ms = xrv_e2e::kDaemonRebootstrapMs;
  d.later_ms = 500;
  xrv_ulvex_pc_client_dqn_set_delays(&d);
}

}  // namespace

int main() {
  shorten_waits();
  return quor_framework_pc_main();
}
