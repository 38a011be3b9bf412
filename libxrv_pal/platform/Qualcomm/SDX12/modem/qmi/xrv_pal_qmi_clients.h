// The library's storage of one QMI client (inside the library only).
#ifndef XRV_PAL_QMI_CLIENTS_H
#define XRV_PAL_QMI_CLIENTS_H

#include <atomic>
#include <mutex>
#include <string>

#include "xrv_pal_qmi.h"

struct XrvQmiClientSlot {
  std::mutex lock;                         // serialises creation
  std::atomic<qmi_client_type> handle{0};  // 0: not created
  qmi_client_os_params os_params{};
};

XrvQmiClientSlot& xrv_pal_qmi_client_slot(xrv_pal_qmi_client_id id);

#endif
