// What the location service reads of its neighbours, and its settings.
//
// A neighbour that is not part of this build is left out: its entry is NULL,
// the call is logged and reads as nothing there. Tests put recording doubles
// in its place.
#ifndef XRV_ULVEX_LOCATION_LINKS_H
#define XRV_ULVEX_LOCATION_LINKS_H

#include <stdint.h>

#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct location_links {
  // The platform messaging's current report period in seconds; NULL: not there.
  int32_t (*report_period)(void);
  // The module clock in seconds since 1970: 0, or non-zero when unreadable.
  int (*clock)(int64_t* secs);
} location_links;

// The table in use; never NULL.
const location_links* location_links_get(void);
// Replaces the table (kept by pointer; it must outlive its use); NULL restores
// the built-in one.
void location_links_set(const location_links* links);
const location_links* location_links_builtin(void);

#define LOCATION_CA_FILE_SIZE 128
#define LOCATION_API_KEY_SIZE 96

// Time limits, files and built-in values that have a default.
typedef struct location_settings {
  uint32_t lbs_connect_timeout_ms;  // HTTPS connect of the cell-based request: 10000
  uint32_t lbs_total_timeout_ms;    // whole cell-based request: 30000
  // CA certificates the cell-based service's certificate must chain to.
  char lbs_ca_file[LOCATION_CA_FILE_SIZE];
  // The default locate URL; empty: https on the build's host and the seam's
  // HTTPS port, path /api/lbs/locate.
  char lbs_default_url[LOCATION_URL_MAX + 1];
  // The default API key (a build setting); the default authorization value is
  // "ApiKey " and the key. Never logged.
  char lbs_default_key[LOCATION_API_KEY_SIZE];
  // Stack of the "location_service" thread in bytes (at least 16384).
  uint32_t thread_stack_size;
  // Longest wait of the service's end for the thread (deinit), in ms.
  uint32_t stop_timeout_ms;
  // Longest GNSS acquisition in seconds: the build's XRV_LOCATION_GNSS_MAX_S (3600).
  uint32_t gnss_max_s;
} location_settings;

void xrv_ulvex_location_settings_get(location_settings* out);
// 0, or -1 (nothing changed) for a null record, a zero time or duration, a stack below
// 16384 bytes or a text without its NUL.
int32_t xrv_ulvex_location_settings_set(const location_settings* in);
void xrv_ulvex_location_settings_reset(void);

// The default locate URL into out (the setting, or the built one).
void location_default_url(char* out, uint32_t size);

// The module clock through the table; 0 when unreadable.
int64_t location_now(void);
// The report period through the table; 0 (logged) when the neighbour is not there.
int32_t location_report_period(void);

#ifdef __cplusplus
}
#endif

#endif
