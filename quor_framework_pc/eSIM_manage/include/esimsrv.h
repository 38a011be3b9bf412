// The eSIM service: what the rest of the daemon calls.
//
// It keeps the profiles on the module's eUICC in line with the eSIM status
// service, downloads, enables, disables and deletes profiles through the LPA
// library, keeps the tables of provisioning and test profiles the device manager
// switches to, serves the host's eSIM commands and owns the lock on the UICC
// logical channel shared with the device manager and the host's filter path.
//
// ICCIDs are text in reading order, at most 20 characters, zero-terminated; an
// out buffer for one holds 21 bytes.
#ifndef ESIMSRV_H
#define ESIMSRV_H

#include <stdint.h>

#include "xrv_pal_at_req_cmd.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- vocabulary ----

// Owners of the UICC logical channel.
#define ESIMSRV_CHANNEL_HOST 0u    // the host's MBIM filter path ("ipc thread")
#define ESIMSRV_CHANNEL_ESIM 1u    // the eSIM service ("esim_mgr")
#define ESIMSRV_CHANNEL_DEVMGR 2u  // the device manager ("device_manage")
#define ESIMSRV_CHANNEL_FREE 255u

// The service's error numbers.
#define ESIMSRV_ERR_START 2300
#define ESIMSRV_ERR_SWITCH 2301
#define ESIMSRV_ERR_QUERY 2302
#define ESIMSRV_ERR_DOWNLOAD 2303
#define ESIMSRV_ERR_DELETE 2304
#define ESIMSRV_ERR_HTTP_CLIENT 2305
#define ESIMSRV_ERR_HTTP 2306
#define ESIMSRV_ERR_PARAM 2307
#define ESIMSRV_ERR_NV 2308
#define ESIMSRV_ERR_NOT_READY 2311
#define ESIMSRV_ERR_DISABLE 2312

#define ESIMSRV_ICCID_SIZE 21
#define ESIMSRV_ICCID_MAX 20
#define ESIMSRV_AT_ANSWER_SIZE 160

// ---- start-up and settings ----

// Starts the service once, on the client's start-up thread: NV records, CA
// files, URL record, queue "esimsrv_mq", thread "esim_mgr", LPA library, timer
// "esimsrv_timer". 0, or -1 at the first failing step (nothing is undone).
int32_t xrv_ulvex_esimsrv_init(void);
// Bootstrap's settings of the status service: the static token, the status URL
// and the OEM type (1 or 2). 0 when taken and stored; -1 for a null or empty
// value or another type (nothing changes), or when a record cannot be written.
int32_t xrv_ulvex_esimsrv_set_info_by_bs(const char* static_token, const char* url, uint32_t oem_type);

// What the service asks of the client (the service core): the activation
// status of the client's stored POC record (0 deactivated, 1 activating, 2
// activated, 3 deactivating), which the host's ICCID query reads. The client
// hands it in when the daemon starts, before a host command can reach the
// service; until then the record cannot be read.
typedef struct esimsrv_core_calls {
  int32_t (*poc_activate_status)(uint8_t* status);  // 0, or -1 when unreadable
} esimsrv_core_calls;
// 0, or -1 (logged, nothing changed) for a record with an empty slot; NULL
// takes the service's own back. The record is kept by pointer.
int32_t xrv_ulvex_esimsrv_set_core_calls(const esimsrv_core_calls* calls);

// What the service asks of the device manager above it: the working mode (1
// IoT), the device mode (5 MBB-IoT polling), the POC usage type (1 always
// available) and the update of the IoT APNs after a profile switch (0 when it
// ran). The device manager hands them in when the daemon starts (the client's
// hand-in, before any manager is started); until then the three read 0, as the
// device manager's do before its start, and the update is refused (-1).
// Setter as above.
typedef struct esimsrv_devmgr_calls {
  uint32_t (*working_mode)(void);
  uint32_t (*device_mode)(void);
  uint8_t (*poc_usage_type)(void);
  int32_t (*update_iot_apn)(void);
} esimsrv_devmgr_calls;
int32_t xrv_ulvex_esimsrv_set_devmgr_calls(const esimsrv_devmgr_calls* calls);

// ---- requests of other managers ----

// The IoT data call is up: the service checks whether a status query is due.
void xrv_ulvex_esimsrv_external_datacall_success_notify(void);
// The IoT data call has ended: the bootstrap's settings seen during it were for
// its country, and the next call's first status query waits for its own.
void xrv_ulvex_esimsrv_external_datacall_end_notify(void);
// Switches the periodic profile check on (1) or off (0) on the service thread.
void xrv_ulvex_esimsrv_external_profile_check_ctl_status(uint32_t status);

// ---- the host's AT+QXRVLESIM command ----

// One AT+QXRVLESIM request record as the front end filled it (length bytes of
// it; at least 152): reads each field within its bounds (a field without its
// terminator is cut there), calls the operation of its oper and leaves the
// answer text, if any, in answer (answer_size bytes, at least 160). Returns the
// operation's result; -1 for a short record or an oper above 9.
int32_t xrv_ulvex_esimsrv_at_operation(const at_req_cmd* request, uint32_t length, char* answer, uint32_t answer_size);

// ---- the UICC logical-channel lock ----

// Takes the channel for a source without waiting: 0 when the source holds it
// afterwards (it was free, or the source already held it; a hold is not
// counted), -1 when another source holds it (or for source 255). A take by
// source 1 or 2 is announced to the host's filter driver ("AT+QXRVLA2D=6,1")
// after the owner changed; source 0 is never announced.
int32_t xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(uint8_t source);
// Frees the channel: 0 when the source held it, -1 otherwise (nothing changes).
// Sources 1 and 2 announce the release ("AT+QXRVLA2D=6,0") while they still
// hold it.
int32_t xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(uint8_t source);
// The owner: a source, or 255 when free.
uint8_t xrv_ulvex_esimsrv_logical_channel_owner_get(void);

// ---- profile operations ----

// Enables or disables the profile of an ICCID through the LPA library. The
// caller holds the logical channel (the device manager as source 2). 0 done
// (also when the card says it already was), 2307 null or empty ICCID, 2311
// another operation runs or the service has not started, -1 any other failure
// (an ICCID the card does not hold makes the profile tables resynchronise).
int32_t xrv_ulvex_esimsrv_external_enable_profile_req(const char* iccid);
int32_t xrv_ulvex_esimsrv_external_disable_profile_req(const char* iccid);

// ---- profile tables ----

// Reads every profile of the eUICC (once more after a pause when that fails)
// and brings the tables up to date: 0; 2307 the chip could not be read; -1 the
// record could not be written (the tables in memory are up to date).
int32_t xrv_ulvex_esimsrv_get_all_profiles_info(void);
// Provisioning slot 0 into iccid (21 bytes); a chip sync first when it is
// empty. 0 (an empty text when the chip holds no provisioning profile), or 2307
// (null buffer, chip sync failed); the buffer is untouched on failure.
int32_t xrv_ulvex_esimsrv_external_get_provisioning_profile(char* iccid);
// Test slot 0 likewise: 0, -1 chip sync failed, 2307 null buffer.
int32_t xrv_ulvex_esimsrv_external_get_test_profile(char* iccid);
// 1 when the ICCID stands in a provisioning or test slot (case and a filler F
// aside), 0 otherwise and for a null or empty ICCID.
int32_t xrv_ulvex_esimsrv_external_check_profile_iccid(const char* iccid);
// Provisioning slot 0 from memory, else from the stored record: 0 (possibly
// empty text), 2307 null buffer or record unreadable. The caller's buffer holds
// at least 21 bytes.
int32_t xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(char* iccid);
// Clears provisioning slot 0 in the stored record (read, clear, write).
void xrv_ulvex_esimsrv_external_clean_provisionning_profile_nv_to_poc(void);

#ifdef __cplusplus
}
#endif

#endif  // ESIMSRV_H
