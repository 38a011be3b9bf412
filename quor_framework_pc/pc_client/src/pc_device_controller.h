// The client's answer to the device manager: the ready-state callback (data call,
// release, or the on-demand offline timer), the working-mode switch times of the
// cloud configuration, and the POC flow (results of the host's agent,
// activation, deactivation, checks and the reboots they lead to).
#ifndef PC_DEVICE_CONTROLLER_H
#define PC_DEVICE_CONTROLLER_H

#include <stdint.h>

#include "pc_client_callbacks.h"
#include "device_manage.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- device-manager state ----

void xrv_ulvex_pc_client_devmgr_notify_cb(reg_info* info);
// Hands the five working-mode switch times of NV 128 to the device manager: 0,
// 2701 no memory, 2702 unreadable configuration.
int32_t xrv_ulvex_pc_client_dqn_reset_devmgr_timer(void);

// ---- POC ----

// The POC result of the host's agent (0..9), on the thread of AT+QXRVLPOC. A
// reboot it asks for runs on a short one-shot timer, after the command's answer.
void xrv_ulvex_pc_client_devmgr_poc_notify_cb(uint32_t result);
void xrv_ulvex_pc_client_post_poc_debug(uint32_t service_mode);
// The client's own posts of messages 17, 18 and 24. Nothing calls them yet: the
// device manager and the host command dispatch post these messages themselves,
// since their answers depend on the post's result, which these do not return.
// They stay as the client's entries for the three messages.
void xrv_ulvex_pc_client_post_poc_profile_check(void);
void xrv_ulvex_pc_client_post_poc_profile_sync(void);
void xrv_ulvex_pc_client_post_poc_check_flow(void);

// Settings: the pause between a POC result and its reboot (default 1000 ms, after
// the host's answer) and before the reboot that enables the sub-managers (default
// 5000 ms). 0 restores the default.
void xrv_ulvex_pc_client_poc_set_reboot_delay_ms(uint32_t ms);
void xrv_ulvex_pc_client_poc_set_enable_reboot_delay_ms(uint32_t ms);
// 1 while a POC reboot is armed and has not run.
int32_t xrv_ulvex_pc_client_poc_reboot_pending(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_DEVICE_CONTROLLER_H
