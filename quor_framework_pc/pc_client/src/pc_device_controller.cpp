// Device-manager state handling and the POC flow. The state callback runs on the
// device manager's business thread and the POC result callback on the host
// command thread; both only read records, change NV and post: the data call, the
// activation and the deactivation run on the client thread.
#include "pc_device_controller.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "connection_manage.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_client_links.h"
#include "pc_ec_controller_mode.h"
#include "pc_sms_controller.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_timer.h"

namespace {

const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

constexpr uint32_t kDefaultRebootDelayMs = 1000;
constexpr uint32_t kDefaultEnableRebootDelayMs = 5000;
std::atomic<uint32_t> g_reboot_delay_ms{kDefaultRebootDelayMs};
std::atomic<uint32_t> g_enable_reboot_delay_ms{kDefaultEnableRebootDelayMs};

// ---- the POC reboot ----

std::mutex g_reboot_lock;
xrv_pal_timer_t* g_reboot_timer = nullptr;
std::atomic<int32_t> g_reboot_pending{0};
// A not-ready notice queued a release of the data call: until a ready notice
// has dialled again, the call's state says nothing about whether it will stay.
std::atomic<bool> g_release_queued{false};

void reboot_now(void*) {
  XRV_LOGI(PC_CLIENT_TAG, "POC reboot module.");
  links().reboot_module();
  g_reboot_pending.store(0);
}

// Arms the one-shot reboot: the caller returns first, so the host's command is
// answered before the module goes down.
void reboot_after(uint32_t ms) {
  std::lock_guard<std::mutex> hold(g_reboot_lock);
  g_reboot_pending.store(1);
  if (!g_reboot_timer && xrv_pal_timer_create(reboot_now, nullptr, "poc_reboot_timer", &g_reboot_timer) != 0) {
    g_reboot_timer = nullptr;
  }
  if (!g_reboot_timer || xrv_pal_timer_start(g_reboot_timer, ms, 0) != 0) {
    // Without a timer the reboot cannot wait for the answer; it is done at once
    // rather than lost.
    XRV_LOGE(PC_CLIENT_TAG, "poc reboot timer failed, reboot now");
    reboot_now(nullptr);
  }
}

// ---- state handling ----

// The device manager tells each ready state once: a notice whose message could
// not be queued is handed back, and the device manager tells it again on its
// retry timer. Dropped, it would leave the data call as it was until the next
// change of the network.
void not_taken(uint32_t ready) {
  XRV_LOGE(PC_CLIENT_TAG, "ready state %u not taken, the device manager tells it again", ready);
  links().devmgr_ready_not_delivered(ready);
}

bool post_connect_copy(const reg_info* info) {
  auto* copy = static_cast<reg_info*>(xrv_pal_malloc(sizeof(reg_info)));
  if (!copy) {
    XRV_LOGE(PC_CLIENT_TAG, "get memory failed!");
    return false;
  }
  std::memcpy(copy, info, sizeof *copy);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ, copy, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    xrv_pal_free(copy);
    return false;
  }
  return true;
}

bool post_plain(uint32_t id) {
  if (xrv_ulvex_pc_client_send_queue_message(id, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    return false;
  }
  return true;
}

// False when the wake-up that was waiting for ready could not be queued.
bool ondemand_start(int32_t offline_time) {
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  XRV_LOGI(PC_CLIENT_TAG,
           "IoTworking mode and Ondemand mode and not in APM mode, don't need to data call,start offline timer");
  if (!xrv_pal_timer_isRunning(ctx->offline_timer.timer)) {
    XRV_LOGI(PC_CLIENT_TAG, "start ondemand_offline_timer,time:%d s", offline_time);
    // Counted in 64 bits and capped at the timer's limit.
    if (xrv_ulvex_pc_client_timer_start_s(&ctx->offline_timer, offline_time) != 0) {
      XRV_LOGE(PC_CLIENT_TAG, "start ondemand_offline_timer fail");
    }
  }
  if (ctx->sms_ctx.wakeup_flag.load() == 1) {
    XRV_LOGI(PC_CLIENT_TAG, "sms ctx flag is true; reuse the timer event to setup connection");
    return post_plain(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY);
  }
  return true;
}

// ---- POC records ----

bool read_poc(poc_mode_nv* poc) {
  std::memset(poc, 0, sizeof *poc);
  return xrv_ulvex_pc_client_poc_nvm_read(poc) == 0;
}

bool read_mode(mode_ctrl_nv* mode) {
  std::memset(mode, 0, sizeof *mode);
  return xrv_ulvex_pc_client_mode_control_nvm_read(mode) == 0;
}

void set_enables(mode_ctrl_nv* mode, uint8_t value) { std::memset(mode->enable, value, sizeof mode->enable); }

// One row of the POC result table.
enum class Flag { kKeep, kDone };
enum class Apply { kErrorOnly, kSet, kSetIfActivating, kNone };
struct PocRow {
  Flag dl_flag;
  Apply apply;
  uint8_t activate_status;
  uint8_t usage_type;
  bool reset_sim;      // post message 25 before the write
  bool clear_enables;  // clear NV 129's enables first
  bool set_usage;      // usage type and error code follow the row
};

const PocRow kPocRows[10] = {
    /*0 activation failed*/ {Flag::kKeep, Apply::kErrorOnly, 0, 0, true, false, false},
    /*1 activated, always*/ {Flag::kKeep, Apply::kSet, XRV_ULVEX_POC_ACTIVATED, 1, false, false, true},
    /*2 activated, user SIM*/ {Flag::kKeep, Apply::kSet, XRV_ULVEX_POC_ACTIVATED, 2, false, false, true},
    /*3 deactivation failed*/ {Flag::kKeep, Apply::kErrorOnly, 0, 0, true, false, false},
    /*4 deactivated*/ {Flag::kKeep, Apply::kSet, XRV_ULVEX_POC_DEACTIVATED, 0, false, true, true},
    /*5 check: activate*/ {Flag::kDone, Apply::kSet, XRV_ULVEX_POC_ACTIVATING, 0, false, false, false},
    /*6 check: deactivate*/ {Flag::kDone, Apply::kSet, XRV_ULVEX_POC_DEACTIVATING, 0, false, false, false},
    /*7 check: always*/ {Flag::kDone, Apply::kSetIfActivating, XRV_ULVEX_POC_ACTIVATED, 1, false, false, true},
    /*8 check: user SIM*/ {Flag::kDone, Apply::kSetIfActivating, XRV_ULVEX_POC_ACTIVATED, 2, false, false, true},
    /*9 check: no change*/ {Flag::kDone, Apply::kNone, 0, 0, false, false, false},
};

}  // namespace

// ---- device-manager state ----

extern "C" void xrv_ulvex_pc_client_devmgr_notify_cb(reg_info* info) {
  if (!info) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error for devicemgr param invalid");
    return;
  }
  XRV_LOGI(PC_CLIENT_TAG, "devmgr notify cb, state: %u, apn name:%.*s, reg mnc:%.4s, reg mcc:%.4s", info->ready,
           static_cast<int>(sizeof info->apn.apn_name), info->apn.apn_name, info->mnc, info->mcc);
  // An unreadable configuration counts as "not on-demand": the device manager
  // tells each ready state only once, so dropping the notice would leave the
  // module without a data call until the next change.
  int32_t offline_time = 0;
  bool cfg_ok = false;
  {
    pc_client::CfgRead why;
    const pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
    if (why == pc_client::CfgRead::kNoMemory) {
      XRV_LOGE(PC_CLIENT_TAG, "failed for malloc failed");
    } else if (why == pc_client::CfgRead::kUnreadable) {
      XRV_LOGE(PC_CLIENT_TAG, "failed for read dqn nv");
    } else {
      cfg_ok = true;
      offline_time = cfg->offline_time;
    }
  }
  xrv_ulvex_pc_client_ondemand_update_reg_info(info);

  if (info->ready != 1) {
    XRV_LOGI(PC_CLIENT_TAG, "working mode: %u,[1,2: IOT] pre-conn_condition not ready.stop data call",
             info->working_mode);
    const bool was_queued = g_release_queued.exchange(true);
    if (!post_plain(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ)) {
      g_release_queued.store(was_queued);
      not_taken(0);
    }
    return;
  }
  // The release a not-ready notice queued may not have run yet (the network
  // lost and found again within a moment): the call still looks up, but it is
  // going, and this notice is the last one the device manager gives. The dial
  // queues behind the release.
  const bool release_queued = g_release_queued.exchange(false);
  if (cfg_ok && xrv_ulvex_pc_client_check_is_ondemand_mode() == 1) {
    if (!ondemand_start(offline_time)) {
      g_release_queued.store(release_queued);
      not_taken(1);
    }
    return;
  }
  int32_t state = links().cntmgr_get_connection_status();
  if (!release_queued && (state == CNTMGR_CONNECTED || state == CNTMGR_CONNECTING)) {
    XRV_LOGI(PC_CLIENT_TAG, "connection state is connecting or connected, not re-connect");
    return;
  }
  XRV_LOGI(PC_CLIENT_TAG, "working mode: %u,[1,2: IOT] pre-conn_condition ready. start data call", info->working_mode);
  if (!post_connect_copy(info)) {
    // The release queued before still runs first: the notice told again dials
    // behind it.
    g_release_queued.store(release_queued);
    not_taken(1);
  }
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_reset_devmgr_timer(void) {
  pc_client::CfgRead why;
  pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  if (why == pc_client::CfgRead::kNoMemory) {
    XRV_LOGE(PC_CLIENT_TAG, "failed for malloc failed");
    return XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY;
  }
  if (why == pc_client::CfgRead::kUnreadable) {
    XRV_LOGE(PC_CLIENT_TAG, "failed for read dqn nv");
    return XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  const uint32_t enter_primary = static_cast<uint32_t>(cfg->Mbbcfg3) & 0xFFFFu;
  const uint32_t enter_polling = static_cast<uint32_t>(cfg->Mbbcfg1) & 0xFFFFu;
  const uint32_t exit_iot = static_cast<uint32_t>(cfg->Mbbcfg2) & 0xFFFFu;
  const uint32_t stay_apm = static_cast<uint32_t>(cfg->Apmcfg1);
  const uint32_t handle_pending = static_cast<uint32_t>(cfg->Apmcfg2);
  cfg.reset();
  if (links().devmgr_set_wm_switch_time(enter_primary, enter_polling, exit_iot, stay_apm, handle_pending) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "reset dev mgr to default failed");
  }
  return 0;
}

extern "C" void xrv_ulvex_pc_client_devmgr_install_callbacks(void) {
  const pc_client_links& l = links();
  l.devmgr_set_state_ind_cb(xrv_ulvex_pc_client_devmgr_notify_cb);
  l.devmgr_set_sms_ind_cb([](sms_store_state* rec) { static_cast<void>(xrv_ulvex_pc_client_sms_notify_cb(rec)); });
}

// ---- POC ----

extern "C" void xrv_ulvex_pc_client_poc_set_reboot_delay_ms(uint32_t ms) {
  g_reboot_delay_ms.store(ms ? ms : kDefaultRebootDelayMs);
}

extern "C" void xrv_ulvex_pc_client_poc_set_enable_reboot_delay_ms(uint32_t ms) {
  g_enable_reboot_delay_ms.store(ms ? ms : kDefaultEnableRebootDelayMs);
}

extern "C" int32_t xrv_ulvex_pc_client_poc_reboot_pending(void) { return g_reboot_pending.load(); }

extern "C" int32_t xrv_ulvex_pc_client_poc_bootup_process(void) {
  links().devmgr_set_poc_ind_cb(xrv_ulvex_pc_client_devmgr_poc_notify_cb);
  return 0;
}

namespace {

// What a POC result leaves to do once the records' locks are released.
struct PocFollow {
  bool reset_sim = false;
  bool reboot = false;
};

// The records' part of a POC result, under the update locks of NV 115 and 129.
void apply_poc_result(uint32_t result, PocFollow* follow) {
  // NV 115 before NV 129, the order every editor of both keeps.
  XrvNvmUpdateGuard poc_guard(XRV_ULVEX_POC_NV_ID);
  XrvNvmUpdateGuard mode_guard(XRV_ULVEX_MODE_CTRL_NV_ID);
  poc_mode_nv poc;
  mode_ctrl_nv mode;
  if (!read_poc(&poc)) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read POC nvm fail");
    return;
  }
  if (!read_mode(&mode)) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read mode nvm fail");
    return;
  }
  bool reboot = false;
  if (result < 10) {
    const PocRow& row = kPocRows[result];
    if (row.dl_flag == Flag::kDone && xrv_ulvex_pc_client_download_flag_nvm_write(XRV_ULVEX_DL_FLAG_DONE) != 0) {
      XRV_LOGE(PC_CLIENT_TAG, "download flag write fail!");
    }
    switch (row.apply) {
      case Apply::kErrorOnly:
        poc.error_code = 1;
        follow->reset_sim = true;
        break;
      case Apply::kSet:
        if (row.clear_enables) {
          set_enables(&mode, 0);
          if (xrv_ulvex_pc_client_mode_control_nvm_write(&mode) != 0) {
            XRV_LOGE(PC_CLIENT_TAG, "fatal error,write mode nvm fail");
            return;
          }
        }
        poc.activate_status = row.activate_status;
        if (row.set_usage) {
          poc.usage_type = row.usage_type;
          poc.error_code = 0;
        }
        reboot = true;
        break;
      case Apply::kSetIfActivating:
        if (poc.activate_status == XRV_ULVEX_POC_ACTIVATING) {
          XRV_LOGI(PC_CLIENT_TAG, "POC activating, need to complete activate.");
          poc.activate_status = row.activate_status;
          poc.usage_type = row.usage_type;
          poc.error_code = 0;
          reboot = true;
        }
        break;
      case Apply::kNone:
        break;
    }
  }
  if (xrv_ulvex_pc_client_poc_nvm_write(&poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,write POC nvm fail");
    return;
  }
  follow->reboot = reboot;
}

}  // namespace

extern "C" void xrv_ulvex_pc_client_devmgr_poc_notify_cb(uint32_t result) {
  XRV_LOGI(PC_CLIENT_TAG, "receive POC result:%u", result);
  PocFollow follow;
  apply_poc_result(result, &follow);
  // The SIM reset goes to the client thread with the records' locks released:
  // that thread takes NV 115's for the POC messages, and waiting for room in its
  // queue under that lock would wait for ever. It follows the record's write, so
  // the reset sees the failure recorded.
  if (follow.reset_sim) post_plain(XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL);
  if (follow.reboot) reboot_after(g_reboot_delay_ms.load());
}

extern "C" int32_t xrv_ulvex_pc_client_devmgr_poc_check_process(void) {
  if (links().devmgr_poc_check_req() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,send check fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

namespace {

// Steps 1 and 2 of activation and deactivation: the new status in NV 115, then in
// the device manager's context.
int32_t store_status(uint8_t status, poc_mode_nv* poc) {
  XrvNvmUpdateGuard guard(XRV_ULVEX_POC_NV_ID);
  if (!read_poc(poc)) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read POC nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  poc->activate_status = status;
  poc->error_code = 0;
  if (xrv_ulvex_pc_client_poc_nvm_write(poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,write POC nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  links().devmgr_sync_global_dpd_info(poc->activate_status, poc->usage_type);
  return 0;
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_devmgr_poc_activate_process(void) {
  poc_mode_nv poc;
  int32_t rc = store_status(XRV_ULVEX_POC_ACTIVATING, &poc);
  if (rc != 0) return rc;
  XrvNvmUpdateGuard guard(XRV_ULVEX_MODE_CTRL_NV_ID);
  mode_ctrl_nv mode;
  if (!read_mode(&mode)) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read mode nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  XRV_LOGI(PC_CLIENT_TAG, "current devmgr flag:%d", mode.enable[XRV_ULVEX_MODE_CTRL_DEVMGR]);
  if (mode.enable[XRV_ULVEX_MODE_CTRL_DEVMGR] != 0) {
    if (links().devmgr_poc_activate_req() != 0) {
      XRV_LOGE(PC_CLIENT_TAG, "fatal error,send activate fail");
      return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
    }
    return 0;
  }
  XRV_LOGI(PC_CLIENT_TAG, "Devmgr is disable, need to enable and reboot");
  set_enables(&mode, 1);
  if (xrv_ulvex_pc_client_mode_control_nvm_write(&mode) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,write mode nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_NV;
  }
  reboot_after(g_enable_reboot_delay_ms.load());
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_devmgr_poc_deactivate_process(void) {
  poc_mode_nv poc;
  int32_t rc = store_status(XRV_ULVEX_POC_DEACTIVATING, &poc);
  if (rc != 0) return rc;
  if (links().devmgr_poc_deactivate_req() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,send deactivate fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_esim_mgr_poc_sync_process(void) {
  if (links().esimsrv_get_all_profiles_info() != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "poc sync profile iccid fail");
  }
  return 0;
}

extern "C" void xrv_ulvex_pc_client_poc_debug_at_pocess(int32_t service_mode) {
  if (service_mode != XRV_ULVEX_DEFAULT_MODE && service_mode != XRV_ULVEX_IOT_SERVICE_MODE) {
    XRV_LOGE(PC_CLIENT_TAG, "poc debug: unknown service mode %d", service_mode);
    return;
  }
  xrv_ulvex_pc_client_ec_service_mode_notify(static_cast<uint8_t>(service_mode));
}

extern "C" void xrv_ulvex_pc_client_post_poc_debug(uint32_t service_mode) {
  auto* mode = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  if (!mode) return;
  *mode = static_cast<int32_t>(service_mode);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_POC_DEBUG_AT, mode, nullptr, nullptr) != 0) {
    xrv_pal_free(mode);
  }
}

extern "C" void xrv_ulvex_pc_client_post_poc_profile_check(void) { post_plain(XRV_ULVEX_CLIENT_POC_PROFILE_CHECK_AT); }
extern "C" void xrv_ulvex_pc_client_post_poc_profile_sync(void) { post_plain(XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT); }
extern "C" void xrv_ulvex_pc_client_post_poc_check_flow(void) { post_plain(XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START); }
