// The client's host operations: AT+QXRVLSPC (the cloud configuration, the MQTT
// settings and state, the DPD status and two test hooks), AT+QXRVLSER (service
// mode) and AT+QXRVLDIAG (diagnosis mode). Each operation answers its host command
// itself, on the library's "ipc thread".
#ifndef PC_CLIENT_AT_H
#define PC_CLIENT_AT_H

#include <stdint.h>

#include "pc_client_nvm.h"
#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_ULVEX_SPC_OPER_COUNT 19
#define XRV_ULVEX_SPC_ANSWER_MAX 2048
#define XRV_ULVEX_SPC_REFUSED 7  // a set with a value out of its range or too long: nothing stored

// The configuration dump of operation 0 into out (cut to size - 1 characters);
// every text field is read within its field. Returns the text's length.
uint32_t xrv_ulvex_pc_client_dqn_config_dump(const mpcclient_nv* cfg, char* out, uint32_t size);

// The DPD status name of a POC record's (activate_status, error_code) into out (at
// least 22 bytes).
void xrv_ulvex_pc_client_get_dpd_status(uint8_t activate_status, uint8_t error_code, char* out);
// The MQTT client's state name into out (at least 17 bytes; null is ignored).
void xrv_ulvex_pc_client_get_mqtt_status(char* out);
// The name of an MQTT state ("MQTT_IDLE" ... "MQTT_NULL").
const char* xrv_ulvex_pc_client_mqtt_status_name(uint32_t state);

#ifdef __cplusplus
}

namespace pc_client {

// A set operation of AT+QXRVLSPC: its oper, the rows of NV 128 the request's
// numbers (value, then value2) go to, or the vendor text's row. The operations
// run from this table.
struct SpcSet {
  uint32_t oper;
  size_t rows[2];
  size_t count;  // numbers taken
  bool vendor;   // the text of the request into rows[0]
};
const SpcSet* spc_sets(size_t* count);

}  // namespace pc_client
#endif

#endif  // PC_CLIENT_AT_H
