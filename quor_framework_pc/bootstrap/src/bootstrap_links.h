// What the bootstrap calls of its neighbours, and its settings.
//
// The neighbours' calls go through one table, every slot filled, so that each of
// them sits in one place. Tests put recording doubles in its place.
#ifndef BOOTSTRAP_LINKS_H
#define BOOTSTRAP_LINKS_H

#include <stdint.h>

#include "bootstrap.h"
#include "connection_manage.h"
#include "xrv_ulvex_at_answer.h"

#ifdef __cplusplus
extern "C" {
#endif

// Application id and error of the critical event of a failed start-up buffer.
#define BOOTSTRAP_LOGGING_APP_ID 10u
#define BOOTSTRAP_ERR_NO_MEMORY 3u

typedef struct bootstrap_links {
  // The connection manager's state (-1 to 3).
  int32_t (*connection_state)(void);
  // Network time in Unix seconds, the module's clock when there is none.
  int64_t (*network_time)(void);
  // The client's bootstrap result function, which each accepted answer reports
  // to.
  bootstrap_result_cb client_result;
  // The eSIM service's periodic profile check: 1 on, 0 off.
  void (*profile_check_ctl)(uint32_t status);
  // A critical event for logging and recovery (detail may be NULL).
  void (*critical_log)(uint32_t app_id, uint32_t error, const char* detail);
  // The answers of a host command: success with an optional text, or ERROR.
  xrv_ulvex_at_answers at;
} bootstrap_links;

// The table in use; never NULL.
const bootstrap_links* bootstrap_links_get(void);
// Replaces the table (kept by pointer; it must outlive its use); NULL restores
// the built-in one.
void bootstrap_links_set(const bootstrap_links* links);
// The built-in table.
const bootstrap_links* bootstrap_links_builtin(void);
// The function a table's client_result reaches: for the built-in table the
// result function the client handed in (or the one of nobody), for any other
// the slot itself. The exchange keeps it to know whom it has told.
bootstrap_result_cb bootstrap_links_client_result(const bootstrap_links* links);

#define BOOTSTRAP_KEY_AFFIX_SIZE 16
#define BOOTSTRAP_CA_FILE_SIZE 128

// Waits, time-outs and constants that have a built-in default.
typedef struct bootstrap_settings {
  uint32_t retry_short_ms;      // the first three retries: 30000
  uint32_t refresh_no_data_ms;  // refresh again without registration or data call: 600000
  uint32_t connect_timeout_ms;  // HTTPS connect: 30000
  uint32_t total_timeout_ms;    // whole HTTPS exchange: 120000
  // The text around the IMEI of the bootstrap key, shared with the service.
  char key_prefix[BOOTSTRAP_KEY_AFFIX_SIZE];
  char key_suffix[BOOTSTRAP_KEY_AFFIX_SIZE];
  // CA certificates the service's certificate must chain to.
  char ca_file[BOOTSTRAP_CA_FILE_SIZE];
} bootstrap_settings;

void xrv_ulvex_bootstrap_settings_get(bootstrap_settings* out);
// 0, or -1 (nothing changed) for a null record, a zero time, or a text without
// its NUL.
int32_t xrv_ulvex_bootstrap_settings_set(const bootstrap_settings* in);
void xrv_ulvex_bootstrap_settings_reset(void);

// The built-in service URL: https on the build's bootstrap host, the HTTPS port
// of the seam, path "/bootstrap/v2".
void bootstrap_default_server_url(char* out, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif  // BOOTSTRAP_LINKS_H
