// xrv-client-seed: seeds a run root so that the daemon's client starts as a demo
// wants it: the feature switch on, the POC activated (the managers start), and
// working-mode times of a minute or two instead of hours.
//
//   xrv-client-seed --root DIR [--switch-off] [--not-activated] [--default-times]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "pc_client_nvm.h"
#include "xrv_pal_seam.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: xrv-client-seed --root DIR [--switch-off] [--not-activated] [--default-times]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  bool switch_on = true, activated = true, short_times = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--root" && i + 1 < argc) root = argv[++i];
    else if (a == "--switch-off") switch_on = false;
    else if (a == "--not-activated") activated = false;
    else if (a == "--default-times") short_times = false;
    else return usage();
  }
  if (root.empty() || root[0] != '/') return usage();
  if (xrv_seam_host_set_root(root.c_str()) != 0) return 1;

  std::ofstream sw(xrv_seam::path(XRV_ULVEX_MAIN_SWITCH_FILE), std::ios::trunc);
  sw << (switch_on ? "1" : "0");
  sw.close();
  if (!sw) return 1;

  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  std::memcpy(poc.version, XRV_ULVEX_POC_NV_VERSION, sizeof XRV_ULVEX_POC_NV_VERSION);
  poc.activate_status = activated ? XRV_ULVEX_POC_ACTIVATED : XRV_ULVEX_POC_DEACTIVATED;
  poc.usage_type = activated ? 1 : 0;
  mode_ctrl_nv mode;
  std::memset(&mode, 0, sizeof mode);
  std::memcpy(mode.version, XRV_ULVEX_MODE_CTRL_NV_VERSION, sizeof XRV_ULVEX_MODE_CTRL_NV_VERSION);
  std::memset(mode.enable, activated ? 1 : 0, sizeof mode.enable);

  mpcclient_nv cfg;
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  if (short_times) {
    // Minutes, as the device manager takes them.
    cfg.Mbbcfg3 = 1;  // enter_primary_time
    cfg.Mbbcfg1 = 2;  // enter_polling_time
    cfg.Mbbcfg2 = 1;  // exit_iot_time
    cfg.Apmcfg1 = 2;  // stay_apm_time
    cfg.Apmcfg2 = 1;  // handle_pending_time
  }
  if (xrv_ulvex_pc_client_poc_nvm_write(&poc) != 0 || xrv_ulvex_pc_client_mode_control_nvm_write(&mode) != 0 ||
      xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg) != 0) {
    return 1;
  }
  std::printf("client seeded: switch %s, POC %s, working-mode times %s\n", switch_on ? "on" : "off",
              activated ? "activated" : "not activated", short_times ? "short" : "default");
  return 0;
}
