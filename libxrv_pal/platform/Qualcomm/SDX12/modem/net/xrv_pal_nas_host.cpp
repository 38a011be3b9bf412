// PC build only: lets a test start without the callback of an earlier test.
#include "xrv_pal_nas_ind.h"

extern "C" void xrv_pal_nas_host_reset_registration(void) {
  xrv_pal_nas_reg_ind_info().cb.store(nullptr);
  xrv_pal_nas_reg_ind_info().user.store(nullptr);
}
