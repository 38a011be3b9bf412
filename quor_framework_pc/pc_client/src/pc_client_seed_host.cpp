// The seed of a run root: the client's own record writers fill the records, so
// that a seeded root holds exactly what the client would have stored.
#include <cstring>
#include <fstream>

#include "pc_client.h"
#include "pc_client_nvm.h"
#include "xrv_pal_seam.h"

// Stores the switch file, then the POC, sub-manager and cloud records, and for an activated seed
// the service record as well. The first failure ends it with the general error, and whatever was
// written before that stays in the root.
extern "C" int32_t xrv_ulvex_pc_client_seed_run_root(const pc_client_seed* seed) {
  if (seed == nullptr) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  const bool activated = seed->activated != 0;

  std::ofstream sw(xrv_seam::path(XRV_ULVEX_MAIN_SWITCH_FILE), std::ios::trunc);
  sw << (seed->switch_on != 0 ? "1" : "0");
  sw.close();
  // The close above flushes the buffer, so this one check catches a failed open, write or flush.
  if (!sw) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;

  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  // Start-up replaces a POC record of another version by its default, so without this text the
  // seeded state would be lost. The size includes the terminating zero.
  std::memcpy(poc.version, XRV_ULVEX_POC_NV_VERSION, sizeof XRV_ULVEX_POC_NV_VERSION);
  poc.activate_status = activated ? XRV_ULVEX_POC_ACTIVATED : XRV_ULVEX_POC_DEACTIVATED;
  poc.usage_type = activated ? 1 : 0;
  mode_ctrl_nv mode;
  std::memset(&mode, 0, sizeof mode);
  std::memcpy(mode.version, XRV_ULVEX_MODE_CTRL_NV_VERSION, sizeof XRV_ULVEX_MODE_CTRL_NV_VERSION);
  std::memset(mode.enable, activated ? 1 : 0, sizeof mode.enable);

  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  if (seed->short_times != 0) {
    // Minutes, as the device manager takes them.
    cfg.Mbbcfg3 = 1;  // enter_primary_time
    cfg.Mbbcfg1 = 2;  // enter_polling_time
    cfg.Mbbcfg2 = 1;  // exit_iot_time
    cfg.Apmcfg1 = 2;  // stay_apm_time
    cfg.Apmcfg2 = 1;  // handle_pending_time
  }
  // Coming after the short times, given minutes win: with both set, wm_minutes[0] replaces the 1
  // in Mbbcfg3. The reports switch below is independent of both.
  if (seed->wm_minutes_given != 0) {
    cfg.Mbbcfg3 = seed->wm_minutes[0];
    cfg.Mbbcfg1 = seed->wm_minutes[1];
    cfg.Mbbcfg2 = seed->wm_minutes[2];
    cfg.Apmcfg1 = seed->wm_minutes[3];
    cfg.Apmcfg2 = seed->wm_minutes[4];
  }
  if (seed->reports != 0) cfg.Rpt = 1;
  if (xrv_ulvex_pc_client_poc_nvm_write(&poc) != 0 || xrv_ulvex_pc_client_mode_control_nvm_write(&mode) != 0 ||
      xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg) != 0) {
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  // A seed that is not activated leaves NV 114 untouched, so a record already in the root keeps
  // its mode.
  if (activated) {
    ser_mode_nv ser;
    std::memset(&ser, 0, sizeof ser);
    ser.ulvex_service_mode = XRV_ULVEX_IOT_SERVICE_MODE;
    ser.ulvex_diagnosis_mode = seed->diagnosis != 0 ? XRV_ULVEX_DIAGNOSIS_ENABLE : XRV_ULVEX_DIAGNOSIS_DISABLE;
    if (xrv_ulvex_pc_client_ser_diag_nvm_write(&ser) != 0) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}
