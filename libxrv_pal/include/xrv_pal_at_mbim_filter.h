// The bridge between the host's MBIM filter driver and the daemon's device
// manager: AT+QXRVLH2M rows from the host, relayed in process to the daemon's
// filter entry, and the daemon's AT+QXRVLA2D reports turned into MBIM
// unsolicited texts for the host. Runs on "ipc thread" only.
#ifndef XRV_PAL_AT_MBIM_FILTER_H
#define XRV_PAL_AT_MBIM_FILTER_H

#include "xrv_pal_api.h"

#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_MBIM_FILTER_STATE_UNKNOWN 255u
#define XRV_MBIM_FILTER_LINE_LEN 18u   // an internal line with its NUL
#define XRV_MBIM_FILTER_REPLY_CAP 64u  // the daemon writes at most this much
#define XRV_MBIM_FILTER_ROWS 14u

typedef uint32_t (*xrv_mbim_filter_row_fn)(at_info* owner);
typedef uint32_t (*xrv_mbim_filter_reply_fn)(at_info* owner, const char* reply);

typedef struct {
  uint32_t category;  // 0 query, 1 confirmation, 2 event
  uint32_t target;    // 0 the three status queries, 1 every other row
  uint32_t item;
  xrv_mbim_filter_row_fn handler;
} xrv_mbim_filter_row;

typedef struct {
  uint32_t filter_state;  // 255 until the host's first ready handshake, then 1
  uint32_t devmgr_state;  // 255 until the device manager reports; then its init state
} xrv_ulvex_cbb_state;

XRV_PAL_API extern const xrv_mbim_filter_row ath_tables[XRV_MBIM_FILTER_ROWS];
XRV_PAL_API extern const uint32_t ath_tables_size;
XRV_PAL_API extern xrv_ulvex_cbb_state ulvex_cbb_state;

// The number after the first "+QXRVLA2D:" of a daemon reply (blanks skipped,
// digits up to the first other character); from the start of the reply when
// from_start_if_missing is set and the prefix is missing, else 0 then. The
// value saturates at 0xFFFFFFFF instead of wrapping.
XRV_PAL_API uint32_t xrv_pal_mbim_filter_reply_number(const char* reply, int from_start_if_missing);
// 1 when a daemon reply holds "OK" or "ok".
XRV_PAL_API int xrv_pal_mbim_filter_reply_ok(const char* reply);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_mbim_filter_row) == (sizeof(void*) == 8 ? 24 : 16), "filter row layout");
static_assert(sizeof(xrv_ulvex_cbb_state) == 8, "bridge state layout");
#endif

#endif
