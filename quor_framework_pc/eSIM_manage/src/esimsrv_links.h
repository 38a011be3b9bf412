// What the eSIM service calls in other managers, in one table, and its
// settings.
//
// Each row is the neighbour's own function (or a small adapter to it), every row
// filled. Tests put recording doubles in the table's place.
#ifndef ESIMSRV_LINKS_H
#define ESIMSRV_LINKS_H

#include <stdint.h>

#include "connection_manage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct esimsrv_links {
  // Connection manager: its state (-1 to 3); 1 once NTP has set the time since
  // start-up; the current time in Unix seconds (NTP when synchronised, else the
  // module's clock).
  int32_t (*connection_status)(void);
  uint32_t (*ntp_sync_flag)(void);
  int64_t (*ntp_seconds)(void);
  // Device manager: working mode (1 IoT), device mode (5 MBB-IoT polling), POC
  // usage type (1 always available), and the IoT APN update of a profile switch.
  uint32_t (*working_mode)(void);
  uint32_t (*device_mode)(void);
  uint32_t (*poc_usage_type)(void);
  int32_t (*update_iot_apn)(void);
  // Service core: the POC record's activate status (0 deactivated .. 3); 0 when
  // read, non-zero when the record cannot be read.
  int32_t (*poc_activate_status)(uint8_t* status);
  // Logging and recovery: a critical event, application 4, no detail; 0 when
  // recorded.
  int32_t (*critical_log)(uint32_t app_id, int32_t error);
} esimsrv_links;

// The table in force; never null.
const esimsrv_links* esimsrv_links_get(void);
// Replaces the table (null: the built-in one); it must outlive its use.
void xrv_ulvex_esimsrv_set_links(const esimsrv_links* links);
const esimsrv_links* esimsrv_links_builtin(void);

// Waits, time-outs and limits with a built-in default; a zero member keeps the
// default when set.
typedef struct esimsrv_settings {
  uint32_t backoff_unit_ms;       // unit of the back-off 5^n: 1000
  uint32_t sync_retry_ms;         // pause before the second chip read: 1000
  uint32_t oper_retry_ms;         // pause before an operation's retry: 500
  uint32_t lpa_init_retry_us;     // pause before the second LPA initialisation: 500
  uint32_t connect_timeout_ms;    // status query, connect: 30000
  uint32_t total_timeout_ms;      // status query, whole exchange: 120000
  uint32_t answer_max_bytes;      // longest status answer gathered: 16384
  uint32_t get_failure_pause_ms;  // after a failed queue read: 100
  uint32_t bootstrap_wait_ms;     // longest wait of a query for the bootstrap's settings: 120000
} esimsrv_settings;

void xrv_ulvex_esimsrv_settings_get(esimsrv_settings* out);
void xrv_ulvex_esimsrv_settings_set(const esimsrv_settings* in);
void xrv_ulvex_esimsrv_settings_reset(void);

#ifdef __cplusplus
}
#endif

#endif  // ESIMSRV_LINKS_H
