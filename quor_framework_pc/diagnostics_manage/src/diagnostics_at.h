// The host's AT+QXRVLLOG (head id 7, operations 0 to 3) and AT+QXRVLRECO (head
// id 8, operations 0, 1 and 255), as the service core's dispatch calls them on
// the IPC thread. handle is the request handle the answer goes back with; each
// operation answers the host exactly once (success, with or without a text, or
// ERROR) and returns 0 after a success answer, non-zero after ERROR.
#ifndef DIAGNOSTICS_AT_H
#define DIAGNOSTICS_AT_H

#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// AT+QXRVLLOG=0: "log_line: <stored lines>\nmemory_log_line: <pool lines>\n".
int32_t xrv_ulvex_logging_at_loginfo_read(const at_req_cmd* handle);
// AT+QXRVLLOG=1,n (1 to 30): n pairs of test lines, "used_count: <n>\n".
int32_t xrv_ulvex_logging_at_loginfo_set(const at_req_cmd* handle, const at_req_cmd_log* request);
// AT+QXRVLLOG=2,n: the stored log as text.
int32_t xrv_ulvex_logging_at_logexport(const at_req_cmd* handle);
// AT+QXRVLLOG=3,n (1 to 60): the maximum line count, in memory until the next start.
int32_t xrv_ulvex_logging_at_log_count_set(const at_req_cmd* handle, const at_req_cmd_log* request);
// After a new maximum: a full save when the pool holds more lines. Returns 0.
int32_t xrv_ulvex_logging_at_log_num_switch(void);

// AT+QXRVLRECO=0,p1,p2: injects an abnormal event.
int32_t xrv_ulvex_recovery_at_abnormal(const at_req_cmd* handle, const at_req_cmd_reco* request);
// AT+QXRVLRECO=1,p1,p2[,p3]: interval presets, one interval (at most 71582 minutes), clear.
int32_t xrv_ulvex_recovery_at_set_config(const at_req_cmd* handle, const at_req_cmd_reco* request);
// AT+QXRVLRECO?: "recovery_info: " and the three tables.
int32_t xrv_ulvex_recovery_at_read_config(const at_req_cmd* handle);

#ifdef __cplusplus
}
#endif

#endif
