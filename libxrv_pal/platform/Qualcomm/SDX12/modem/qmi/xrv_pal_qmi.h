// Access to the modem's QMI services: one client per service (two for WDS, one
// per IP family), created on first use and kept for the life of the process;
// the shared check of every response; the WDS connect-state conversion.
//
// A service can end while the process runs (the modem's subsystem restarts):
// the QMI client library then reports the end through the client's error
// callback and connects the client anew once the service serves again, without
// the registrations the client had made with it. This layer keeps every
// registration of indications made through it and makes them again on the new
// connection, then tells the module that owns the client (its row's restart
// reader), which reads afresh what its indications would have said while the
// service was away. A renewal or reading that fails is tried again on one
// back-off until it succeeds or the service ends again.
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
  XRV_PAL_QMI_CLIENT_WMS,  // the SMS client: made only by its registration
  XRV_PAL_QMI_CLIENT_COUNT
} xrv_pal_qmi_client_id;

// Creates the client unless it exists: 0 created or already there (logged as an
// error), -1 when the service object is missing or the creation was refused (a
// half-made handle is released; the next use tries again). ind_cb is the
// service's indication callback, or null. Two threads that race create one client.
int xrv_pal_qmi_client_create(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb);

// As xrv_pal_qmi_client_create, with the indication callback's data and a
// creation time-out of the caller's (0: the row's).
int xrv_pal_qmi_client_open(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb, void* cb_data, uint32_t timeout_ms);

// The client's handle, created first when missing; 0 when it cannot be created.
qmi_client_type xrv_pal_qmi_client_get(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb);

// The client's handle as it is, never created here; 0 when there is none.
qmi_client_type xrv_pal_qmi_client_handle(xrv_pal_qmi_client_id id);

// Releases the client and forgets its registrations (a registration that
// failed half-way undoes its client so).
void xrv_pal_qmi_client_close(xrv_pal_qmi_client_id id);

// One registration of indications with a service, made on the given client:
// 0 when the service took it, else a failure (logged by the step itself).
typedef int (*xrv_pal_qmi_renew_fn)(qmi_client_type handle);

// No client could be had for a registration (xrv_pal_qmi_register).
#define XRV_PAL_QMI_NO_CLIENT (-1000)

// Makes a registration on the service's client (created first when missing,
// with ind_cb) and keeps it, so that it is made again each time the service
// serves the client anew after its end. Returns run's result, or
// XRV_PAL_QMI_NO_CLIENT; a registration the service did not take is not kept.
// The same run given twice is kept once.
int xrv_pal_qmi_register(xrv_pal_qmi_client_id id, qmi_client_ind_cb ind_cb, xrv_pal_qmi_renew_fn run);

// How many times the service of the client has served it anew, its
// registrations made again and its owner told (for tests and the log).
uint32_t xrv_pal_qmi_client_restarts(xrv_pal_qmi_client_id id);

// PC build only: releases every client and forgets its registrations, so that
// a test starts without any; a renewal under way is finished first.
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
