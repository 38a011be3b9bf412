// The log statements of the EC link and its command handlers: module tag "EC";
// error lines carry the error code 0.
#ifndef XRV_ULVEX_ECMGR_LOG_H
#define XRV_ULVEX_ECMGR_LOG_H

#include "xrv_pal_log.h"

#define ECMGR_LOGE(fmt, ...) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, "EC", fmt, ##__VA_ARGS__)
#define ECMGR_LOGW(fmt, ...) XRV_LOG(XRV_PAL_LOG_WARNING, "EC", fmt, ##__VA_ARGS__)
#define ECMGR_LOGI(fmt, ...) XRV_LOG(XRV_PAL_LOG_INFO, "EC", fmt, ##__VA_ARGS__)
#define ECMGR_LOGD(fmt, ...) XRV_LOG(XRV_PAL_LOG_DEBUG, "EC", fmt, ##__VA_ARGS__)
#define ECMGR_LIST_LOGW(fmt, ...) XRV_LOG(XRV_PAL_LOG_WARNING, "LIST", fmt, ##__VA_ARGS__)
#define ECMGR_LIST_LOGD(fmt, ...) XRV_LOG(XRV_PAL_LOG_DEBUG, "LIST", fmt, ##__VA_ARGS__)

#endif
