// PC build only: lets a test start without any QMI client of an earlier test.
#include "xrv_pal_qmi.h"
#include "xrv_pal_qmi_clients.h"

extern "C" void xrv_pal_qmi_host_reset_clients(void) {
  xrv_pal_qmi_forget_renewals();
  for (int i = 0; i < XRV_PAL_QMI_CLIENT_COUNT; ++i) xrv_pal_qmi_client_close(static_cast<xrv_pal_qmi_client_id>(i));
}
