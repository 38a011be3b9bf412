// Positioning by the cell-based location service: the serving cell's identity
// and signal as JSON over HTTPS, latitude and longitude from the answer.
#ifndef XRV_ULVEX_LOCATION_LBS_H
#define XRV_ULVEX_LOCATION_LBS_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_ulvex_location_ctx.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOCATION_LBS_ANSWER_SIZE 1024
#define LOCATION_LBS_BODY_SIZE 256
// Longest number text after "lat" or "lng".
#define LOCATION_LBS_NUMBER_MAX 15
#define LOCATION_LBS_RADIUS 560.0

// 0 with lat, lng, altitude 0.0 and radius 560.0; -1 otherwise (also for a
// serving cell id of 0).
int32_t xrv_ulvex_location_get_by_lbs(locate_data* out);
// 1 when the request produced an answer (in answer), else 0.
int32_t wqp_dqn_lbs_location_process(char* answer);
// The request; answer (LOCATION_LBS_ANSWER_SIZE bytes, cleared here) receives
// at most 1023 characters of a 2xx answer. 0, or -1.
int32_t wqp_dqn_lbs_curl_try_to_connect(char* answer);
// Latitude and longitude after their keys behind "location": 0 with lat and
// lng set, or -1.
int32_t wqp_dqn_lbs_phase_location_data(const char* answer, locate_data* out);
// The request body of a cell into out: its length, or -1 when it does not fit.
int32_t location_lbs_body(uint64_t cell_id, uint32_t lac, int32_t mcc, int32_t mnc, int32_t rssi, char* out,
                          size_t size);

#ifdef __cplusplus
}
#endif

#endif
