// The GNSS receiver's power and its assistance (A-GPS): EPO in its two forms
// (EPO and QEPO) and SUPL, with the module's vendor GNSS AT commands, one
// command and reply at a time on the caller's thread. No state is kept here:
// the settings live in the modem and are read back before they are changed.
//
// Results: 0 success (also when nothing had to be sent); -1 invalid mode or
// power value, a missing configuration pair, "ERROR" to the SUPL command;
// 2 no memory or an unreadable power or EPO state; 7 invalid arguments;
// 13 a configuration reply without its header; 15 a failed AT exchange, a set
// command the modem answered with an error, or a reply without a state.
// Logged under "GNSS".
#ifndef XRV_PAL_AGPS_CONTROL_H
#define XRV_PAL_AGPS_CONTROL_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_AGPS_REPLY_SIZE 1024
#define XRV_PAL_AGPS_CFG_MAX_ITEMS 10
#define XRV_PAL_AGPS_CFG_TYPE_SUPL 3

#define XRV_PAL_AGPS_ERR_NO_MEMORY 2
#define XRV_PAL_AGPS_ERR_PARAM 7
#define XRV_PAL_AGPS_ERR_NO_HEADER 13
#define XRV_PAL_AGPS_ERR_AT 15

// Rows of the command table, one per command family.
enum {
  XRV_PAL_AGPS_CMD_EPO = 0,
  XRV_PAL_AGPS_CMD_EPO_MODE1 = 1,
  XRV_PAL_AGPS_CMD_EPO_MODE2 = 2,
  XRV_PAL_AGPS_CMD_CFG = 3,
  XRV_PAL_AGPS_CMD_CERT = 4,
  XRV_PAL_AGPS_CMD_SERVER = 5,
  XRV_PAL_AGPS_CMD_POWER = 6,
  XRV_PAL_AGPS_CMD_ROWS = 7,
};

// One command family: its query and its set text (a template for the
// configuration and power rows), each length counting the terminating NUL.
typedef struct {
  int32_t type;
  const char* query;
  uint32_t query_len;
  const char* set;
  uint32_t set_len;
} xrv_pal_agps_cmd;

XRV_PAL_API extern const xrv_pal_agps_cmd xrv_pal_agps_cmd_table[XRV_PAL_AGPS_CMD_ROWS];

typedef struct {
  int32_t type;
  int32_t value;
} xrv_pal_gnss_cfg_item;

// items points to exactly count pairs (1 to 10) owned by the list; an empty
// list has items null and count 0.
typedef struct {
  xrv_pal_gnss_cfg_item* items;
  uint32_t count;
} xrv_pal_gnss_cfg_list;

XRV_PAL_API int32_t xrv_pal_gnss_set_gps_power(uint32_t power);
XRV_PAL_API int32_t xrv_pal_gnss_get_gps_power(uint32_t* power);
XRV_PAL_API int32_t xrv_pal_gnss_get_agps_status(uint32_t* status);
XRV_PAL_API int32_t xrv_pal_gnss_disable_agps(void);
XRV_PAL_API int32_t xrv_pal_gnss_enable_agps(uint32_t mode);
XRV_PAL_API int32_t xrv_pal_gnss_enable_epo(void);
XRV_PAL_API int32_t xrv_pal_gnss_enable_qepo(void);
// Parses a "+QXGPSCFG:" reply: the header line, then "type,value" lines up to
// "OK"; at most ten pairs. The list is emptied first.
XRV_PAL_API int32_t xrv_pal_parse_gnss_cfg_at_response(const char* reply, xrv_pal_gnss_cfg_list* list);
XRV_PAL_API void xrv_pal_gnss_cfg_list_free(xrv_pal_gnss_cfg_list* list);
XRV_PAL_API int32_t xrv_pal_gnss_cfg_get_value_by_type(const xrv_pal_gnss_cfg_list* list, int32_t type, int32_t* value);
XRV_PAL_API int32_t xrv_pal_gnss_enable_supl(void);
// Applies an A-GPS mode 0..6 with the receiver off: 0 EPO off; 1 and 5 EPO and
// SUPL; 2 EPO; 3 QEPO; 4 not supported; 6 QEPO and SUPL.
XRV_PAL_API int32_t xrv_pal_gnss_set_mode(uint32_t mode);
// agps 0 (off: mode 0) or 1 (on: mode agpscfg), agpscfg 0..6.
XRV_PAL_API int32_t xrv_pal_agps_config_setting(uint32_t agps, uint32_t agpscfg);

#ifdef __cplusplus
}
static_assert(sizeof(xrv_pal_gnss_cfg_item) == 8, "configuration pair layout");
#endif

#endif
