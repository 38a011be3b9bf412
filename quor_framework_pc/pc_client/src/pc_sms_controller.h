// On-demand mode and the SMS wake-up: the on-demand test, the client's copy of the
// device manager's ready record, the online time that EC data restarts, the
// wake-up shared by its four causes, and the reading, checking and deleting of
// each new SMS.
#ifndef PC_SMS_CONTROLLER_H
#define PC_SMS_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "device_manage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Wake-up causes, also the codes of a valid wake-up text (0 and 1).
#define XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS_BOOTSTRAP 0u
#define XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS 1u
#define XRV_ULVEX_ONDEMAND_WAKEUP_BY_TIMER 2u
#define XRV_ULVEX_ONDEMAND_WAKEUP_BY_EC 3u

// The longest decoded SMS text.
#define XRV_ULVEX_SMS_TEXT_MAX 160u

// 1 when on-demand mode is in force (cloud Mode 2, IoT working mode, device mode
// not APM or polling), else 0; an unreadable configuration counts as 0.
int32_t xrv_ulvex_pc_client_check_is_ondemand_mode(void);
// Replaces the client's copy of the ready record (any thread).
void xrv_ulvex_pc_client_ondemand_update_reg_info(const reg_info* info);
// Copies the client's record out; for tests and the device-state handling.
void xrv_ulvex_pc_client_ondemand_get_reg_info(reg_info* out);
// EC data to upload keeps an on-demand connection up: restarts online_timer for
// workTime when it runs (the EC receive thread).
void xrv_ulvex_mqtt_reset_online_work_timer(void);

// The device manager's SMS callback: posts message 21 with the record, frees it
// when that fails. The post's result.
int32_t xrv_ulvex_pc_client_sms_notify_cb(sms_store_state* sms);
void xrv_ulvex_pc_client_process_full_sms(const sms_store_state* sms);
// 0 a valid wake-up text was read (code set), -1 failure, 7 no record. The message
// is deleted after every good read.
int32_t xrv_ulvex_pc_client_process_new_sms(const sms_store_state* sms, uint32_t* code);
// 0 with the code of a correctly signed text, -1 otherwise.
int32_t xrv_ulvex_sms_parse_sms(const char* text, uint32_t* code);
// 1 when sign matches the MD5 over "code=%s&time=%s&key=%s", else 0.
int32_t xrv_ulvex_sms_md5_verify(const char* code, const char* time, const char* sign);

#ifdef __cplusplus
}
#endif

#endif  // PC_SMS_CONTROLLER_H
