// The bootstrap's own parts between its files: the key computation and the
// operations of AT+QXRVLBS, which other rooms reach through
// xrv_ulvex_bootstrap_security_key_calculate and xrv_ulvex_bootstrap_at_operation.
// Only this room's files, its tests, benchmarks and fuzz targets include it.
#ifndef BOOTSTRAP_INTERNAL_H
#define BOOTSTRAP_INTERNAL_H

#include <stdint.h>

#include "bootstrap.h"
#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// The bootstrap key of an IMEI, as xrv_ulvex_bootstrap_security_key_calculate
// gives it: 16 lowercase hexadecimal digits written into key (a zeroed buffer of
// at least 17 bytes). 0, or -1. Never logged.
int32_t xrv_ulvex_bootstrap_key_calculate(const char* imei, char* key);

// The operations of AT+QXRVLBS, by oper number (xrv_ulvex_bootstrap_at_operation
// picks them).
int32_t xrv_ulvex_bootstrap_external_forece_bs_for_at(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_bootstrap_server_url(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_add_mcc(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_cache_time(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_mqtt_url(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_mqtt_username(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_mqtt_password(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_query_info_by_mcc(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_change_retry_last_time(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_set_mqtt_ssl(const at_req_cmd* request, const at_req_cmd* copy);
int32_t xrv_ulvex_bootstrap_external_query_mcc(const at_req_cmd* request, const at_req_cmd* copy);

#ifdef __cplusplus
}

#include <vector>

#include "xrv_ulvex_field_rule.h"

// A field an operation of AT+QXRVLBS writes: the operation, the field's rule, and
// whether the value comes as the request's text (else its number) and with the
// MCC of a cached country. The operations check their values by these rules.
struct bootstrap_host_field {
  uint32_t oper;
  xrv_field::Rule rule;
  bool text;
  bool mcc;
};
std::vector<bootstrap_host_field> bootstrap_host_fields();
#endif

#endif  // BOOTSTRAP_INTERNAL_H
