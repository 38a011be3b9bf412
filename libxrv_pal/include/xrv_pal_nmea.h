// NMEA 0183 sentence parser of the GNSS receiver's output. Allocation-free and
// stateless: each call works on one NUL-terminated sentence and may run on any
// thread. Latitudes and longitudes keep the NMEA form (degrees x 100 + minutes)
// with the sign of their direction letter.
#ifndef XRV_PAL_NMEA_H
#define XRV_PAL_NMEA_H

#include "xrv_pal_api.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

enum nmea_sentence_id_t {
  NMEA_INVALID = -1,
  NMEA_UNKNOWN = 0,
  NMEA_SENTENCE_GBS = 1,
  NMEA_SENTENCE_GGA = 2,
  NMEA_SENTENCE_GLL = 3,
  NMEA_SENTENCE_GSA = 4,
  NMEA_SENTENCE_GST = 5,
  NMEA_SENTENCE_GSV = 6,
  NMEA_SENTENCE_RMC = 7,
  NMEA_SENTENCE_VTG = 8,
  NMEA_SENTENCE_ZDA = 9,
};

// value / scale; scale 0 marks an empty field.
typedef struct {
  int32_t value;
  int32_t scale;
} nmea_scaled;

typedef struct {
  int day;
  int month;
  int year;
} nmea_date_info;

typedef struct {
  int hours;
  int minutes;
  int seconds;
  int microseconds;
} nmea_time_info;

typedef struct {
  nmea_time_info time;
  bool valid;
  nmea_scaled latitude;
  nmea_scaled longitude;
  nmea_scaled speed;
  nmea_scaled course;
  nmea_date_info date;
  nmea_scaled variation;
} nmea_rmc_info;

typedef struct {
  nmea_time_info time;
  nmea_scaled latitude;
  nmea_scaled longitude;
  int fix_quality;
  int satellites_tracked;
  nmea_scaled hdop;
  nmea_scaled altitude;
  char altitude_units;
  nmea_scaled height;
  char height_units;
  nmea_scaled dgps_age;
} nmea_gga_info;

typedef struct {
  char mode;
  int fix_type;
  int sats[12];
  nmea_scaled pdop;
  nmea_scaled hdop;
  nmea_scaled vdop;
} nmea_gsa_info;

typedef struct {
  nmea_scaled latitude;
  nmea_scaled longitude;
  nmea_time_info time;
  char status;
  char mode;
} nmea_gll_info;

typedef struct {
  nmea_time_info time;
  nmea_scaled rms_deviation;
  nmea_scaled semi_major_deviation;
  nmea_scaled semi_minor_deviation;
  nmea_scaled semi_major_orientation;
  nmea_scaled latitude_error_deviation;
  nmea_scaled longitude_error_deviation;
  nmea_scaled altitude_error_deviation;
} nmea_gst_info;

typedef struct {
  int nr;
  int elevation;
  int azimuth;
  int snr;
} nmea_gsv_sat;

typedef struct {
  int total_msgs;
  int msg_nr;
  int total_sats;
  nmea_gsv_sat sats[4];
} nmea_gsv_info;

typedef struct {
  nmea_scaled true_track_degrees;
  nmea_scaled magnetic_track_degrees;
  nmea_scaled speed_knots;
  nmea_scaled speed_kph;
  int32_t faa_mode;
} nmea_vtg_info;

typedef struct {
  nmea_time_info time;
  nmea_date_info date;
  int hour_offset;
  int minute_offset;
} nmea_zda_info;

typedef struct {
  nmea_time_info time;
  nmea_scaled err_latitude;
  nmea_scaled err_longitude;
  nmea_scaled err_altitude;
  int svid;
  nmea_scaled prob;
  nmea_scaled bias;
  nmea_scaled stddev;
} nmea_gbs_info;

XRV_PAL_API uint8_t nmea_checksum(const char* sentence);
XRV_PAL_API bool nmea_check(const char* sentence, bool strict);
// Format letters and their destinations: c char*; d int*; f nmea_scaled*;
// i int*; s char* followed by its size (size_t), a field that does not fit fails
// the scan; t char[6]; D nmea_date_info*; T nmea_time_info*; _ and ; none.
XRV_PAL_API bool nmea_scan(const char* sentence, const char* format, ...);
XRV_PAL_API bool nmea_talker_id(char talker[3], const char* sentence);
XRV_PAL_API int nmea_sentence_id(const char* sentence, bool strict);
XRV_PAL_API bool nmea_parse_gbs(nmea_gbs_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_rmc(nmea_rmc_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_gga(nmea_gga_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_gsa(nmea_gsa_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_gll(nmea_gll_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_gst(nmea_gst_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_gsv(nmea_gsv_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_vtg(nmea_vtg_info* frame, const char* sentence);
XRV_PAL_API bool nmea_parse_zda(nmea_zda_info* frame, const char* sentence);
XRV_PAL_API int nmea_getdatetime(struct tm* tm, const nmea_date_info* date, const nmea_time_info* time_);
XRV_PAL_API int nmea_gettime(struct timespec* ts, const nmea_date_info* date, const nmea_time_info* time_);

#ifdef __cplusplus
}
#endif

#endif
