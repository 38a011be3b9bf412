// Inside the location service: its context under one lock, the message of its
// queue, the result of one positioning, and the steps of start-up, gate, run and
// end. Only the service's own files, its tests and fuzz targets include it;
// the rest of the daemon sees xrv_ulvex_location_srv.h.
#ifndef XRV_ULVEX_LOCATION_CTX_H
#define XRV_ULVEX_LOCATION_CTX_H

#include <stdint.h>

#include "xrv_pal_mq.h"
#include "xrv_ulvex_location_srv.h"

#ifdef __cplusplus
#include <mutex>

#include "xrv_ulvex_record_door.h"
extern "C" {
#endif

#define LOCATION_SRV_TAG "LOCATION_SRV"

#define LOCATION_QUEUE_NAME "location_srv_queue"
#define LOCATION_QUEUE_DEPTH 20
#define LOCATION_THREAD_NAME "location_service"
#define LOCATION_THREAD_PRIORITY 40
#define LOCATION_WAKE_LOCK "location"

// Message ids of the queue.
#define LOCATION_MSG_LOCATE 1u
#define LOCATION_MSG_AGPS 2u
#define LOCATION_MSG_END 255u  // ends the thread (deinit)

// The retry waiting time never exceeds six hours.
#define LOCATION_RETRY_CAP 21600u
// RSSI range indexes 0..6; 7 marks "none recorded".
#define LOCATION_RSSI_INDEX_NONE 7
#define LOCATION_DEFAULT_DURATION 120u

// The result of one positioning, cleared by the run before the call.
typedef struct locate_data {
  int32_t locate_mode;
  double lat;
  double lng;
  double altitude;
  double radius;
} locate_data;

// The serving cell and signal a run positions for.
typedef struct location_cell {
  uint64_t cell_id;  // 0: unknown
  int32_t rssi;      // dBm; 0: unknown
  int8_t rssi_index;
} location_cell;

// One accepted request, carried on its own message so that every request gets
// its run and its callback.
typedef struct location_srv_request {
  int32_t locate_mode;
  a_locate_cb callback;
  char cid[LOCATION_CID_MAX + 1];
  // The gate's reading for a request without cid; a request with cid reads the
  // cell at the start of its run.
  location_cell cell;
} location_srv_request;

typedef struct location_srv_msg {
  uint32_t msg_id;
  uint32_t param;  // always 0
  location_srv_request req;
} location_srv_msg;

typedef struct location_srv_context {
  xrv_pal_mq_t* queue;
  int32_t location_status;        // 1 while a run is in progress
  uint32_t retry_base_interval;   // s, imposed by failed GNSS runs
  uint32_t cur_retry_interval;    // s, one report period per GNSS request
  uint32_t acquisition_duration;  // s; 0 stands for 120
  char url[LOCATION_URL_MAX + 1];
  char token[LOCATION_TOKEN_MAX + 1];
  int32_t locate_mode;  // of the last result
  double lat, lng, altitude, radius;
  double glat, glng, galt, grad;  // the last fresh GNSS fix
  uint64_t fix_time;              // seconds since 1970 of that fix; 0 none
  uint32_t retry_count;           // failed GNSS runs since the last reset
  location_cell gate;             // read by the last gate check
  uint64_t failed_cell_id;        // 0: none
  int8_t failed_rssi_index;       // 7: none
  int32_t geofence_shape;         // stored for the cloud configuration only
  double geofence[7];
  char locate[LOCATION_CFG_LOCATE_SIZE];
} location_srv_context;

// The context; its fields are read and written with the context lock held.
location_srv_context* xrv_ulvex_location_srv_get_ctx(void);

// Start-up steps and the thread.
void xrv_ulvex_location_data_report_info_init(void);
int32_t xrv_ulvex_location_srv_queue_init(void);
int32_t xrv_ulvex_location_srv_agps_cfg_nvram_init(void);
void quor_ulvex_location_srv_task_process(void* ctx);
// Handles one message of the queue; 1 when the message ended the thread.
int32_t xrv_ulvex_location_srv_msg_process(const location_srv_msg* msg);
// One run for one request.
void xrv_ulvex_a_locate_process(const location_srv_request* req);
// Ends the thread and removes the queue (tests and orderly ends); the last
// result and the settings stay. 0, or -1 when the thread did not end in time.
int32_t xrv_ulvex_location_srv_deinit(void);

// The serving cell and signal now (failed reads give 0).
location_cell location_read_cell(void);

#ifdef __cplusplus
}
// Loads a versioned NV record of the service at start-up into buf (the
// record's size): when the stored one is unreadable, of another size or of
// another version than "1.0" (its first bytes), the record's default image is
// written. 0, or -1 when that write fails.
int32_t location_nv_record_init(const xrv_record::Descriptor& record, void* buf);
// The descriptors of the service's two records (NV 144 and 145).
const xrv_record::Descriptor& location_cells_record();
const xrv_record::Descriptor& location_agps_record();
const xrv_record::Descriptor* const* location_records(size_t* count);
extern "C" {
#endif

#ifdef __cplusplus
}
// The context lock: never held during a positioning or a callback.
std::mutex& xrv_ulvex_location_srv_lock();
#endif

// NV item 145, the service's A-GPS settings (20 bytes).
typedef struct ulvex_location_agps_cfg_nv {
  char version[8];
  uint32_t agps_setting1;  // 6
  uint32_t agps_setting2;  // 0
  uint32_t agps_setting3;  // 0
} ulvex_location_agps_cfg_nv;

#define LOCATION_NV_VERSION "1.0"

#ifdef __cplusplus
static_assert(sizeof(ulvex_location_agps_cfg_nv) == 20, "NV 145 layout");
#endif

#endif
