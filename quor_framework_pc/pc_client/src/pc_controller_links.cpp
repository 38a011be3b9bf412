// The daemon's table of the client controllers' calls into the other managers
// (see pc_controller_links.h).
#include "pc_controller_links.h"

#include <atomic>

#include "bootstrap.h"
#include "device_manage.h"
#include "esimsrv.h"
#include "xrv_pal_sms.h"
#include "pc_mqtts_controller.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sms.h"
#include "xrv_pal_sysctl.h"

namespace {

// These adapters in the anonymous namespace give the platform getters and the radio setter the
// exact signatures of their slots. Each passes its argument and the result through unchanged, so
// error codes reach the controllers as the platform returned them.
int32_t get_imei(char* imei) { return xrv_pal_get_imei(imei); }
int32_t get_register_state(uint32_t* state) { return xrv_pal_get_register_state(state); }
int32_t get_radio_state(uint32_t* state) { return xrv_pal_get_radio_state(state); }
int32_t set_radio_state(uint32_t state) { return xrv_pal_set_radio_state(state); }
int32_t get_cellid(uint64_t* cell) { return xrv_pal_get_cellid(cell); }
int32_t get_lac(uint32_t* lac) { return xrv_pal_get_lac(lac); }
int32_t get_rssi(int32_t* rssi) { return xrv_pal_get_rssi(rssi); }
int32_t get_dataclass(uint16_t* cls) { return xrv_pal_get_current_dataclass(cls); }

pc_ctrl_links make_default() {
  // The braces set every slot to null before the assignments. A slot added to the struct therefore
  // needs its line here too, or the first call through it would jump to a null pointer.
  pc_ctrl_links l{};
  l.cntmgr_establish_connection_req = xrv_ulvex_cntmgr_establish_connection_req;
  l.cntmgr_release_connection_req = xrv_ulvex_cntmgr_release_connection_req;
  l.cntmgr_redial_connection_req = xrv_ulvex_cntmgr_redial_connection_req;
  l.cntmgr_get_connection_status = xrv_ulvex_cntmgr_get_connection_status;
  l.cntmgr_get_ntp_time = xrv_ulvex_cntmgr_get_ntp_time;
  l.mqtts_get_state = xrv_ulvex_mqtts_get_state;
  l.mqtts_publish_req = xrv_ulvex_mqtts_publish_req;
  l.logging_set_upload_cfg = xrv_ulvex_logging_set_upload_cfg;
  l.location_a_locate_req = xrv_ulvex_location_srv_a_locate_req;
  l.location_set_cfg = xrv_ulvex_location_srv_set_cfg;
  l.location_get_info = xrv_ulvex_location_srv_get_location_info;
  l.bootstrap_force_bs = xrv_ulvex_bootstrap_external_pc_client_forece_bs;
  l.bootstrap_security_key_calculate = xrv_ulvex_bootstrap_security_key_calculate;
  l.reboot_module = xrv_pal_rebootModule;
  l.sms_get_message_request = xrv_pal_sms_get_message_request;
  l.sms_delete_by_index = xrv_pal_sms_delete_by_index;
  l.sms_delete_all = xrv_pal_sms_delete_all;
  // From here to the data class slot the unqualified names are the adapters above, not platform
  // functions.
  l.get_imei = get_imei;
  l.get_register_state = get_register_state;
  l.get_radio_state = get_radio_state;
  l.set_radio_state = set_radio_state;
  l.get_cellid = get_cellid;
  l.get_lac = get_lac;
  l.get_rssi = get_rssi;
  l.get_current_dataclass = get_dataclass;
  l.cntmgr_get_pdp_type = xrv_ulvex_cntmgr_get_pdp_type;
  l.ecmgr_event_register = xrv_ulvex_ecmgr_event_register;
  l.ecmgr_trans_data_send_async = xrv_ulvex_ecmgr_trans_data_send_async;
  l.ecmgr_trans_data_max = xrv_ulvex_ecmgr_trans_data_max;
  l.mqtt_reset_online_work_timer = xrv_ulvex_mqtt_reset_online_work_timer;
  l.devmgr_get_reg_info = xrv_ulvex_devmgr_get_reg_info;
  l.devmgr_get_working_mode = xrv_ulvex_devmgr_get_working_mode;
  l.devmgr_get_device_mode = xrv_ulvex_devmgr_get_device_mode;
  l.devmgr_set_state_ind_cb = xrv_ulvex_devmgr_set_state_ind_cb;
  l.devmgr_set_poc_ind_cb = xrv_ulvex_devmgr_set_poc_ind_cb;
  l.devmgr_set_sms_ind_cb = xrv_ulvex_devmgr_set_sms_ind_cb;
  l.devmgr_poc_check_req = xrv_ulvex_devmgr_poc_check_req;
  l.devmgr_poc_activate_req = xrv_ulvex_devmgr_poc_activate_req;
  l.devmgr_poc_deactivate_req = xrv_ulvex_devmgr_poc_deactivate_req;
  l.devmgr_sync_global_dpd_info = xrv_ulvex_devmgr_sync_global_dpd_info;
  l.devmgr_sim_reset_request = xrv_ulvex_devmgr_sim_reset_request;
  l.devmgr_set_wm_switch_time = xrv_ulvex_devmgr_set_wm_switch_time;
  l.devmgr_event_send_event_task = xrv_ulvex_devmgr_event_send_event_task;
  l.esimsrv_datacall_success_notify = xrv_ulvex_esimsrv_external_datacall_success_notify;
  l.esimsrv_datacall_end_notify = xrv_ulvex_esimsrv_external_datacall_end_notify;
  l.esimsrv_get_all_profiles_info = xrv_ulvex_esimsrv_get_all_profiles_info;
  l.sms_get_message_request = xrv_pal_sms_get_message_request;
  l.sms_delete_by_index = xrv_pal_sms_delete_by_index;
  l.sms_delete_all = xrv_pal_sms_delete_all;
  return l;
}

// Built once during static initialisation and constant afterwards, so threads can read its slots
// without a lock. Static initialisers in other source files must not call through it, because
// their order relative to this one is not fixed.
const pc_ctrl_links g_default = make_default();
// Only this pointer ever changes. Replacing the table swaps all slots at once, so a reader gets
// the old table or the new one, not a mix.
std::atomic<const pc_ctrl_links*> g_links{&g_default};

}  // namespace

// The acquire load pairs with the release store in the setter: a thread that sees a new table also
// sees the slots filled before it was set. Two calls can return different tables if a replacement
// falls between them.
extern "C" const pc_ctrl_links* xrv_ulvex_pc_ctrl_links(void) { return g_links.load(std::memory_order_acquire); }

// Keeps the pointer, not a copy, so the caller's table must outlive its use, including by threads
// that fetched it before a later replacement.
extern "C" void xrv_ulvex_pc_ctrl_links_set(const pc_ctrl_links* links) {
  g_links.store(links ? links : &g_default, std::memory_order_release);
}

// Returns the built-in table even while another is in use, so a test can copy it, change one slot
// and install the copy.
extern "C" const pc_ctrl_links* xrv_ulvex_pc_ctrl_links_default(void) { return &g_default; }
