// The registration callback's storage (inside the library only).
#ifndef XRV_PAL_NAS_IND_H
#define XRV_PAL_NAS_IND_H

#include <atomic>

#include "xrv_pal_nas.h"

// The one registration of the device manager; each word is written and read whole.
struct RegIndInfo {
  std::atomic<xrv_pal_reg_state_ind_cb_t> cb{nullptr};
  std::atomic<void*> user{nullptr};
};

RegIndInfo& xrv_pal_nas_reg_ind_info();

extern "C" {
// PC build only: forgets the registered callback, so that a test starts without one.
void xrv_pal_nas_host_reset_registration(void);
}

#endif
