// The location service: locates the device on request, by GNSS (with a store of
// fixes per serving cell and signal range) or by the cell-based location
// service over HTTPS, and keeps the last result for later readers.
//
// A request passes a gate on the requester's thread (retry waiting time after
// failed GNSS runs, change of serving cell or signal range) and is queued to the
// thread "location_service", which runs the positioning, keeps the result and
// calls the request's callback on that thread. Each accepted request gets its
// own run and its own callback.
//
// Logged under "LOCATION_SRV". Tokens are never logged.
#ifndef XRV_ULVEX_LOCATION_SRV_H
#define XRV_ULVEX_LOCATION_SRV_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Positioning modes of a request and of a result.
#define LOCATION_MODE_NONE (-1)
#define LOCATION_MODE_LBS 0
#define LOCATION_MODE_GNSS 1

// A coordinate without a value.
#define LOCATION_NO_VALUE 65535.0

// The platform's command id: at most 20 characters are kept.
#define LOCATION_CID_MAX 20
#define LOCATION_REQUEST_CID_SIZE 24
// The locate URL and token as bootstrap hands them out: longer ones are refused.
#define LOCATION_URL_MAX 150
#define LOCATION_TOKEN_MAX 136
#define LOCATION_CFG_URL_SIZE 256
#define LOCATION_CFG_LOCATE_SIZE 21

// Start-up error: the thread could not be created.
#define LOCATION_ERR_INIT 2600

// The last location record: given by value to the callbacks and to readers.
typedef struct loc_info {
  int32_t locate_mode;  // 1 fresh GNSS fix; 0 cell-based, stored or failed GNSS; -1 nothing new
  double lat;
  double lng;
  double altitude;
  double radius;  // accuracy of the fix
  double glat;    // the last fresh GNSS fix
  double glng;
  double galt;
  double grad;
  uint64_t gdt;                    // seconds since the last fresh GNSS fix; 0 when there is none
  uint64_t timestamp;              // seconds since 1970 of the last fresh GNSS fix; 0 when there is none
  char cid[LOCATION_CID_MAX + 1];  // the request's command id (callback records only)
} loc_info;

// Called once at the end of every run of an accepted request, on the
// "location_service" thread. Must not block for long.
typedef void (*a_locate_cb)(loc_info info);

typedef struct locate_request {
  int32_t locate_mode;   // LOCATION_MODE_LBS or LOCATION_MODE_GNSS; -1 is refused
  a_locate_cb callback;  // NULL is refused
  // The platform's command id, NUL-terminated; empty for the client's periodic
  // requests. At most the first 20 characters are kept.
  char cid[LOCATION_REQUEST_CID_SIZE];
} locate_request;

// The locate settings of the cloud configuration.
typedef struct locate_cfg {
  uint32_t retry_base_interval;   // seconds; the client passes 0
  uint32_t acquisition_duration;  // seconds of one GNSS acquisition; 0 stands for 120
  int32_t geofence_shape;         // kept, not used here
  double geofence[7];
  char locate[LOCATION_CFG_LOCATE_SIZE];
  char url[LOCATION_CFG_URL_SIZE];     // at most LOCATION_URL_MAX characters
  char token[LOCATION_TOKEN_MAX + 1];  // a credential: never logged
} locate_cfg;

// Starts the service once: context, "location_srv_queue", NV items 144 and 145,
// thread "location_service", AT channel. 0; LOCATION_ERR_INIT when the thread
// cannot be created. An AT service that is not reachable yet does not stop it:
// each AT command connects again.
int32_t xrv_ulvex_location_srv_init(void);

// The request gate, on the requester's thread. 0 when the request was queued or
// needs no run (a cell-based request without cid, a GNSS request inside its
// retry waiting time); -1 for an invalid request, during a run, or when it
// cannot be queued.
int32_t xrv_ulvex_location_srv_a_locate_req(const locate_request* req);

// The last location record; marks the result read (mode -1, 65535.0) while the
// last fresh GNSS fix stays. Before start: mode -1 and 65535.0 everywhere.
loc_info xrv_ulvex_location_srv_get_location_info(void);

// The cloud configuration's locate settings. A URL or token over its length is
// refused with both (logged); the other settings still apply. An empty URL or
// token leaves the one in use (the bootstrap's, say) in place.
void xrv_ulvex_location_srv_set_cfg(const locate_cfg* cfg);
// The longest GNSS acquisition in seconds (a setting, 3600 unless the build sets
// another): a longer duration, whatever set it, runs this long.
uint32_t xrv_ulvex_location_srv_gnss_max_s(void);
// The locate URL (at most 150 characters) and token (at most 136) from the
// bootstrap result. NULL or longer ones are refused and logged; never cut.
void xrv_ulvex_location_srv_set_url_token(const char* url, const char* token);

// What the service asks of the client (the service core): the report period in force, in seconds
// (the periodic GNSS requests' retry waits count in it). The client hands it in
// before it starts the service; until then the period is 0.
typedef struct location_core_calls {
  int32_t (*report_period)(void);
} location_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the service's own back. The record is kept by pointer.
int32_t xrv_ulvex_location_srv_set_core_calls(const location_core_calls* calls);

#ifdef __cplusplus
}
static_assert(sizeof(loc_info) == 112, "location record layout");
static_assert(offsetof(loc_info, lat) == 8, "lat at 8");
static_assert(offsetof(loc_info, glat) == 40, "glat at 40");
static_assert(offsetof(loc_info, gdt) == 72, "gdt at 72");
static_assert(offsetof(loc_info, timestamp) == 80, "timestamp at 80");
static_assert(offsetof(loc_info, cid) == 88, "cid at 88");
static_assert(sizeof(locate_request) == 40, "request record layout");
static_assert(offsetof(locate_request, cid) == 16, "cid at 16");
#endif

#endif
