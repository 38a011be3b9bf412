// PC build only: lets a test start without any QMI client of an earlier test.
#include "xrv_pal_qmi.h"
#include "xrv_pal_qmi_clients.h"

extern "C" void xrv_pal_qmi_host_reset_clients(void) {
  for (int i = 0; i < XRV_PAL_QMI_CLIENT_COUNT; ++i) {
    XrvQmiClientSlot& slot = xrv_pal_qmi_client_slot(static_cast<xrv_pal_qmi_client_id>(i));
    std::lock_guard<std::mutex> g(slot.lock);
    qmi_client_type h = slot.handle.exchange(0);
    if (h) qmi_client_release(h);
  }
}
