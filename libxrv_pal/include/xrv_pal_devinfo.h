// Which device the system runs on: IMEI, model, chip type, firmware version,
// manufacture date, USB ids, and two build constants. Text results go into a
// caller's buffer of the size given with each function.
#ifndef XRV_PAL_DEVINFO_H
#define XRV_PAL_DEVINFO_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_IMEI_SIZE 16   // 15 digits and a terminator
#define XRV_PAL_MODEL_SIZE 33  // 32 characters and a terminator
#define XRV_PAL_CHIP_TYPE_SIZE 6
#define XRV_PAL_FIRMWARE_VERSION_SIZE 532  // 531 characters and a terminator
#define XRV_PAL_MANUFACTURE_DATE_SIZE 9    // YYYYMMDD and a terminator
#define XRV_PAL_PIDVID_SIZE 9              // 8 hex digits and a terminator

#define XRV_PAL_CHIP_TYPE "SDX12"
#define XRV_PAL_SIM_CD_STATE 2
#define XRV_PAL_CURRENT_OEM 1

// imei: XRV_PAL_IMEI_SIZE bytes. 0; -1 DMS failure or no valid IMEI; 7 null buffer.
XRV_PAL_API int xrv_pal_get_imei(char* imei);
// model: XRV_PAL_MODEL_SIZE bytes, cleared by the caller (no terminator is written).
XRV_PAL_API int xrv_pal_get_model(char* model);
// chip: XRV_PAL_CHIP_TYPE_SIZE bytes.
XRV_PAL_API int xrv_pal_get_chip_type(char* chip);
// version: XRV_PAL_FIRMWARE_VERSION_SIZE bytes; the text ends at its first '_'.
XRV_PAL_API int xrv_pal_get_firmware_version(char* version);
// date: XRV_PAL_MANUFACTURE_DATE_SIZE bytes, YYYYMM01 from the serial of AT+CFSN
// ("20100101" without one). 0; -1 the AT channel failed; 7 null buffer.
XRV_PAL_API int xrv_pal_get_manufacture_date(char* date);
XRV_PAL_API int xrv_pal_get_sim_cd_state(void);
// pidvid: XRV_PAL_PIDVID_SIZE bytes. 0; -1; 7 null buffer.
XRV_PAL_API int xrv_pal_get_pidvid(char* pidvid);
XRV_PAL_API int xrv_pal_get_current_oem(void);

#ifdef __cplusplus
}
#endif

#endif
