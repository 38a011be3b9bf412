// Access to the modem's QMI services: one client per service (two for WDS, one
// per IP family), created on first use and kept for the life of the process;
// the shared check of every response; the WDS connect-state conversion.
#ifndef XRV_PAL_QMI_H
#define XRV_PAL_QMI_H

#include <stdint.h>

#include "xrv_pal_qmi_callbacks.h"
#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// The library's QMI clients.
typedef enum {
  XRV_PAL_QMI_CLIENT_DMS = 0,
  XRV_PAL_QMI_CLIENT_WDS_V4,
  XRV_PAL_QMI_CLIENT_WDS_V6,
  XRV_PAL_QMI_CLIENT_NAS,
  XRV_PAL_QMI_CLIENT_UIM,      // SIM queries and indications
  XRV_PAL_QMI_CLIENT_UIM_SYS,  // the module controls' private client
  XRV_PAL_QMI_CLIENT_PDC,
  XRV_PAL_QMI_CLIENT_COUNT
} xrv_pal_qmi_client_id;

// Creates the client unless it exists: 0 created or already there (logged as an
// error), -1 when the service object is missing or the creation was refused (a
// half-made handle is released; the next use tries again). ind_cb is the
// service's indication callback, or null. Two threads that race create one client.
int xrv_pal_qmi_client_create(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb);

// The client's handle, created first when missing; 0 when it cannot be created.
qmi_client_type xrv_pal_qmi_client_get(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb);

// PC build only: releases every client, so that a test starts without any.
void xrv_pal_qmi_host_reset_clients(void);

#ifdef __cplusplus
}

// Sends one request and passes its answer through xrv_pal_qmi_check_response,
// whose value it returns. req and resp are the message's own records.
template <class Req, class Resp>
int xrv_pal_qmi_send_checked(qmi_client_type h, unsigned msg_id, const char* name, Req& req, Resp& resp,
                             unsigned timeout_ms) {
  int rc = qmi_client_send_msg_sync(h, msg_id, &req, sizeof req, &resp, sizeof resp, timeout_ms);
  return xrv_pal_qmi_check_response(name, rc, static_cast<int>(resp.resp.result), static_cast<int>(resp.resp.error));
}
#endif

#endif
