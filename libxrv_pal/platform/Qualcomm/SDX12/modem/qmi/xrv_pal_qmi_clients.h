// The library's storage of one QMI client (inside the library only).
#ifndef XRV_PAL_QMI_CLIENTS_H
#define XRV_PAL_QMI_CLIENTS_H

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_pal_qmi.h"

struct XrvQmiClientSlot {
  std::mutex lock;                         // serialises creation
  std::atomic<qmi_client_type> handle{0};  // 0: not created
  qmi_client_os_params os_params{};
  // The registrations of the client's indications that its service took, in
  // the order they were first made: each is made again when the service serves
  // the client anew after its end. Registrations and their renewal take turns
  // (regs_lock, never held across a callback of the daemon).
  std::mutex regs_lock;
  std::vector<xrv_pal_qmi_renew_fn> regs;
  // The service ended and has not been seen to serve the client anew.
  std::atomic<bool> ended{false};
};

XrvQmiClientSlot& xrv_pal_qmi_client_slot(xrv_pal_qmi_client_id id);

// Forgets the renewals due, after a renewal under way has finished.
void xrv_pal_qmi_forget_renewals();

#endif
