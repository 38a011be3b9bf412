// One GNSS fix within a time limit: the receiver is switched on over the AT
// channel, its NMEA output is asked for at a steady pace until a valid fix has
// been converted or the time is up, and the receiver is switched off again.
//
// Two threads share the work: the caller's thread drives the receiver and cuts
// the NMEA text out of each reply; the receiver thread "LOC_THERA_QUERY", started
// for each acquisition and ended before it returns, takes the texts from a
// message queue private to this process and converts them into the caller's
// record. Only one acquisition runs at a time: the caller serialises them.
//
// Logged under "GNSS".
#ifndef XRV_PAL_GNSS_H
#define XRV_PAL_GNSS_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Reply buffer of each AT exchange of the acquisition.
#define XRV_PAL_GNSS_REPLY_SIZE 2048
// Largest body the receiver thread takes off the queue.
#define XRV_PAL_GNSS_MSG_BODY_MAX 2048
// Longest NMEA text (with its NUL) that fits one message the receiver thread
// can take: the body is the text and two zero words.
#define XRV_PAL_GNSS_TEXT_MAX (XRV_PAL_GNSS_MSG_BODY_MAX - 8)
// Longest NMEA line the conversion reads as one line.
#define XRV_PAL_GNSS_LINE_MAX 255

// Which satellite systems reported satellites in view.
#define XRV_PAL_GNSS_SAT_NONE 0u
#define XRV_PAL_GNSS_SAT_GPS 1u
#define XRV_PAL_GNSS_SAT_GLONASS 2u
#define XRV_PAL_GNSS_SAT_BEIDOU 3u
#define XRV_PAL_GNSS_SAT_MIXED 4u

// One fix. The caller passes it cleared; the receiver thread fills it.
typedef struct {
  uint32_t IsValid;       // 1: a fix with status "A" and both coordinates
  float Latitude;         // degrees, north positive; NaN when not sent
  float Longitude;        // degrees, east positive; NaN when not sent
  float Altitude;         // GGA antenna altitude (metres); NaN when not sent
  float Hdop;             // GGA horizontal dilution of precision; NaN when not sent
  uint32_t SatType;       // XRV_PAL_GNSS_SAT_*
  int32_t Satellite_num;  // satellites in view: GPS + BeiDou + GLONASS
  uint64_t Timestamp;     // seconds since 1970 (module clock) of a valid fix
} xrv_pal_gnss_info;

// Pauses and pace of an acquisition, in milliseconds.
typedef struct {
  uint32_t power_on_pause_ms;   // after switching the receiver on: 500
  uint32_t exit_pause_ms;       // before waiting for the receiver thread's end: 1000
  uint32_t power_off_pause_ms;  // after switching the receiver off behind a fix: 3000
  uint32_t poll_interval_ms;    // between two NMEA queries: 3000
} xrv_pal_gnss_timing;

// The module clock as the acquisition reads it (seconds since 1970): 0, or
// non-zero when it cannot be read.
typedef int (*xrv_pal_gnss_clock_fn)(int64_t* secs);

// Switches the receiver on, converts its NMEA output until a valid fix came or
// more than duration seconds (also the largest number of queries) have passed,
// and switches it off again, whatever the outcome. 0 with a valid fix in
// location_data; -1 otherwise (no fix in time, receiver refused, no queue or
// thread). Blocks for at most about duration seconds plus the pauses.
XRV_PAL_API int xrv_pal_gnss_info_acquire(uint32_t duration, xrv_pal_gnss_info* location_data);

// Entry of the receiver thread; its argument is the caller's record.
XRV_PAL_API void xrv_pal_gnss_recive_nmea_data(void* location_data);

// Converts a NUL-terminated block of NMEA sentences into the record (cleared
// first). Always 0.
XRV_PAL_API int xrv_pal_parse_gnss_nmea_data(const char* data, xrv_pal_gnss_info* location_data);

// The NMEA text of an AT reply: from its first "$" up to, not including, the
// CR LF in front of its last "OK" (to the reply's end without one). 0 with the
// start and the length (negative when that "OK" lies before the "$"); -1 for
// invalid input or a reply without "$" (start null, length 0).
XRV_PAL_API int xrv_pal_gnss_extract_nmea_data(char* reply, int reply_len, char** nmea_start, int* nmea_len);

// The queue of NMEA texts between the two threads, with its mutex and
// condition variable. init: 0, or -1 when one exists already or cannot be made.
XRV_PAL_API int xrv_pal_queue_init(void);
// Sends one text (text_len bytes, its NUL counted) without waiting: 0, or -1
// for no queue, invalid input, a text over XRV_PAL_GNSS_TEXT_MAX bytes or a full
// queue.
XRV_PAL_API int xrv_pal_queue_push(const char* text, int text_len);
// Takes the oldest message without waiting; *msg receives a buffer that the
// caller frees with xrv_pal_free (the text starts xrv_pal_queue_msg_text(*msg)),
// *text_len the text length. 0, or -1 for no queue, invalid input or nothing
// to take.
XRV_PAL_API int xrv_pal_queue_pop(void** msg, uint32_t max_len, int* text_len);
// Where the text of a popped message starts.
XRV_PAL_API const char* xrv_pal_queue_msg_text(const void* msg);
// Removes the queue and its mutex and condition variable. Always 0.
XRV_PAL_API int xrv_pal_queue_deinit(void);

// Pauses and pace; null restores the defaults. Tests shorten them.
XRV_PAL_API void xrv_pal_gnss_timing_set(const xrv_pal_gnss_timing* in);
// The clock of the acquisition and of the fix time; null: the module clock.
XRV_PAL_API void xrv_pal_gnss_set_clock(xrv_pal_gnss_clock_fn fn);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_gnss_info) == 40, "fix record layout");
#endif

#endif
