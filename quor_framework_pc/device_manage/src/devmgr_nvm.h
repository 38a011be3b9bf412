// The device manager's NV records: item 112 "ulvex_devmgr_modem" (its settings and
// the user's MBB state kept across a reboot in IoT mode) and item 116
// "ulvex_devmgr_mbb_apn_info" (the host's last MBB internet APN). The platform
// library's host commands edit item 112 too: its record, devmgr_nv_modem, is
// defined in the library's xrv_pal_nv_devmgr.h, which both deliverables build on.
#ifndef DEVMGR_NVM_H
#define DEVMGR_NVM_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_devmgr.h"

#ifdef __cplusplus
#include "xrv_ulvex_record_door.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define DEVMGR_NVM_MODEM_ID ((uint32_t)XRV_PAL_NVM_ID_DEVMGR_MODEM)
#define DEVMGR_NVM_MBB_APN_ID ((uint32_t)XRV_PAL_NVM_ID_DEVMGR_MBB_APN_INFO)
#define DEVMGR_NVM_MBB_APN_SIZE 260u
#define DEVMGR_NVM_VERSION DEVMGR_NVM_MODEM_VERSION  // items 112 and 116 alike

// The IoT APN name of both records of the default image (a build setting).
#ifndef DEVMGR_DEFAULT_IOT_APN
#define DEVMGR_DEFAULT_IOT_APN "iot.xrv"
#endif

// Item 116.
typedef struct {
  char version[8];
  apn_profile profile;
} devmgr_nv_mbb_apn;

// Both default images.
void devmgr_nvm_modem_default(devmgr_nv_modem* out);
void devmgr_nvm_mbb_apn_default(devmgr_nv_mbb_apn* out);
// Item 112 is valid when it can be read and its version is "1.0".
int devmgr_nvm_modem_valid(const devmgr_nv_modem* rec);

// Readers and writers. 0 on success, -1 on failure unless said otherwise. Every
// writer of item 112 holds the item's update lock from its read to its write.
int32_t xrv_ulvex_devmgr_read_all_cfg_from_nvm(uint8_t* buf);
int32_t xrv_ulvex_devmgr_write_user_radio_state_to_nvm(uint8_t radio_state);
int32_t xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(uint8_t flag);
int32_t xrv_ulvex_devmgr_write_user_sim_info_to_nvm(uint8_t sim_slot, uint8_t profile_state, const char* sim_iccid,
                                                    uint8_t sim_state, const char* sim_password, uint8_t radio_state);
int32_t xrv_ulvex_devmgr_write_user_sim_iccid_to_nvm(const char* iccid);
int32_t xrv_ulvex_devmgr_read_user_ex_sim_iccid_from_nvm(char* out);
int32_t xrv_ulvex_devmgr_write_user_ex_sim_iccid_to_nvm(const char* iccid);
int32_t xrv_ulvex_devmgr_write_user_profile_state_to_nvm(uint8_t state);
int32_t xrv_ulvex_devmgr_write_timer_duration_to_nvm(devmgr_timer_duration durations);
int32_t xrv_ulvex_devmgr_mbb_apn_nvm_read(uint8_t* buf);
int32_t xrv_ulvex_devmgr_mbb_apn_nvm_write(const uint8_t* buf);
int32_t xrv_ulvex_devmgr_mbb_apn_nvm_init(void);
// The start-up check: a missing, unreadable or outdated item 112 is replaced by
// the default image.
int32_t xrv_ulvex_devmgr_nvm_init(void);

#ifdef __cplusplus
}

// The descriptors of items 112 and 116: every write of one goes through the
// record writer.
const xrv_record::Descriptor* const* devmgr_records(size_t* count);

static_assert(sizeof(devmgr_nv_mbb_apn) == DEVMGR_NVM_MBB_APN_SIZE, "item 116 is 260 bytes");
static_assert(offsetof(devmgr_nv_mbb_apn, profile) == 8, "the APN profile after the version");
#endif

#endif  // DEVMGR_NVM_H
