// Inside the library: the relay of the filter driver's lines.
#ifndef XRV_PAL_AT_MBIM_RELAY_H
#define XRV_PAL_AT_MBIM_RELAY_H

#include "xrv_pal_at_mbim_filter.h"

#ifdef __cplusplus
extern "C" {
#endif

// Hands line to the daemon's filter entry with a zeroed reply buffer and passes
// the reply to reply_fn; ERROR (0) when the daemon has no filter entry.
uint32_t xrv_mbim_filter_send_at_cmd(at_info* owner, xrv_mbim_filter_reply_fn reply_fn, const char* line);

#ifdef __cplusplus
}
#endif

#endif
