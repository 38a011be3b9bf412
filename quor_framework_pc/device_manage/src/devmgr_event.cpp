// Device event pre-processing: the event queue "devmgr_event_queue", its thread
// "dmgr_event_task", the one-second power-on timer, the two posting operations
// and the table that decides, per (event, cause), what reaches the business
// state machine.
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_names.h"
#include "devmgr_nvm.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sysctl.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_wakelock.h"
#include "xrv_ulvex_queue_post.h"
#include "xrv_ulvex_text.h"

namespace {

// Filters device events on a thread of their own before the business queue sees them. Callbacks
// and the timer post to the event queue; the worker loop takes each message, looks up its event
// and cause, and runs the matching handler, which forwards the message or leaves it to be dropped.
// The data block has one owner at a time, and a handler that passes it on clears the pointer.
// Start-up is a chain: init creates timer and queue, then starts the thread, the thread arms the
// timer, and its expiry posts the power-on event that runs the boot-up checks and registers the
// indications.
constexpr uint32_t kEventQueueCount = 64;
constexpr uint32_t kEventTaskStack = 20480;
constexpr const char* kEventWakeLock = "devmgr_event";
constexpr uint32_t kAnyCause = 0xFFFFFFFFu;

// The host MBIM service's APN record behind a connect status.
constexpr size_t kConnApnName = 0;
// Each offset also ends the field before it, so widths come from subtraction: the user name has
// 164 - 100 = 64 bytes and the password 228 - 164 = 64. Moving one offset resizes two fields.
constexpr size_t kConnUser = 100;
constexpr size_t kConnPassword = 164;
constexpr size_t kConnAuth = 228;
constexpr size_t kConnPdp = 232;
// The last field is a 32-bit value at 232, so the record ends at 232 + 4 = 236.
constexpr size_t kConnRecordSize = 236;

// Read anew on each call, so a forwarded event carries the slot in use when it is handled, not
// when it was posted.
uint32_t current_slot() { return static_cast<uint32_t>(xrv_pal_get_current_sim_slot()); }

// Hands the message on to the business queue with the given card; the data
// block goes with it (or is freed by the put when it is not queued).
void forward(devmgr_event_msg* msg, uint32_t card, bool with_data) {
  void* data = with_data ? msg->data : nullptr;
  // A handler that drops the data must release it here, because the business queue gets a null
  // pointer and nobody else would still hold the block.
  if (!with_data) devmgr_wipe_free(msg->data, kDevmgrEventDataSize);
  msg->data = nullptr;
  xrv_ulvex_devmgr_event_send(card, msg->event, msg->event_cause, data);
}

// The new radio state is set and written to NVM before the event goes out, so the state machine
// finds it in place when it handles the event. 0 stands for entering APM, 1 for leaving it.
void apm_radio(devmgr_event_msg* msg, uint8_t radio_state) {
  xrv_ulvex_devmgr_set_radio_state(radio_state);
  xrv_ulvex_devmgr_write_user_radio_state_to_nvm(radio_state);
  forward(msg, current_slot(), false);
}

// Copying the bytes avoids a cast that would need the record to be aligned for uint32_t. The value
// is taken in the machine's own byte order.
uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

extern "C" {

// ---- forwarding handlers ----

void xrv_ulvex_devmgr_event_apm_enter_cb(devmgr_event_msg* msg) { apm_radio(msg, 0); }

void xrv_ulvex_devmgr_event_apm_exit_cb(devmgr_event_msg* msg) { apm_radio(msg, 1); }

void xrv_ulvex_devmgr_event_invalid_mbb_device_cb(devmgr_event_msg* msg) { forward(msg, msg->sim_id, false); }

void xrv_ulvex_devmgr_event_filter_disable_cb(devmgr_event_msg* msg) { forward(msg, current_slot(), false); }

void xrv_ulvex_devmgr_event_invalid_mbb_connection_cb(devmgr_event_msg* msg) { forward(msg, current_slot(), false); }

void xrv_ulvex_devmgr_event_enduser_operation_cb(devmgr_event_msg* msg) { forward(msg, current_slot(), false); }

void xrv_ulvex_devmgr_event_dqn_cmd_end_cb(devmgr_event_msg* msg) { forward(msg, current_slot(), false); }

void xrv_ulvex_devmgr_event_mbb_connected_cb(devmgr_event_msg* msg) { forward(msg, current_slot(), true); }

void xrv_ulvex_devmgr_event_hotplug_cb(devmgr_event_msg* msg) {
  int32_t sim_status = xrv_pal_get_sim_status(0);
  // The cast to unsigned lets one comparison reject both ends: a status of -1 becomes 4294967295
  // and fails like any value above READY.
  if (static_cast<uint32_t>(sim_status) > XRV_PAL_SIM_STATUS_READY) {
    XRV_LOGE(DEVMGR_TAG, "SIM_PLUGIN sim_status is invalid");
    return;
  }
  // With the flag at 0 the switch event stops here. The plug callback has by then posted a
  // separate EVENT_USER_INFO_UPDATE for this case, and that one has its own row.
  if (xrv_ulvex_devmgr_get_iot_switch_flag() == 0) {
    XRV_LOGI(DEVMGR_TAG, "current work mode is not iot_wm, don't send hotplug event");
    return;
  }
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  if (devmgr_get(ctx->working_mode) == DEVMGR_IOT_WORKING_MODE) {
    uint32_t last_cause = devmgr_get(ctx->last_event_cause);
    bool by_user = last_cause == EVENT_CAUSE_MBB_APM_SMODE_TIMER_EXPIRED ||
                   last_cause == EVENT_CAUSE_MBBIOT_POLLING_SMODE_TIMER_EXPIRED ||
                   last_cause == EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST || last_cause == EVENT_CAUSE_WM_DQN_CMD_END;
    // The hot plug is put down to the end user when three things hold together: the user's SIM is
    // in slot 0, the OS type is 0 (the below-OS check sets it to 1), and the last event cause is
    // one of the four above.
    if (devmgr_get(ctx->user_sim_info.sim_slot) == 0 && xrv_ulvex_devmgr_get_os_type() == 0 && by_user) {
      xrv_ulvex_devmgr_set_enduser_sim_hotplug(1);
    }
    XRV_LOGI(DEVMGR_TAG, "last event cause: %u, enduser sim hot plug is : %d", last_cause,
             xrv_ulvex_devmgr_get_enduser_sim_hotplug());
  }
  XRV_LOGI(DEVMGR_TAG, "SIM %s", sim_status != 0 ? "plug in" : "plug out");
  devmgr_wipe_free(msg->data, kDevmgrEventDataSize);
  msg->data = nullptr;
  xrv_ulvex_devmgr_event_send(DEVMGR_CARD_CURRENT, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG,
                              nullptr);
}

}  // extern "C"

namespace {

void attach_drop(devmgr_event_msg* msg) {
  // The test looks at slot 0, whatever card the message names. Without a ready SIM there the event
  // goes no further, and the caller releases any data.
  if (xrv_pal_get_sim_status(0) != XRV_PAL_SIM_STATUS_READY) {
    XRV_LOGI(DEVMGR_TAG, "is invalid mbb device,ignore attach drop event");
    return;
  }
  xrv_ulvex_devmgr_event_invalid_mbb_connection_cb(msg);
}

void connection_release(devmgr_event_msg* msg) {
  // Null does not mean "no APN": the connect callback posts a zeroed block even when the host
  // names none. The block proves the event came with its record; its content is not forwarded.
  if (!msg->data) {
    XRV_LOGE(DEVMGR_TAG, "MBB_CONNECTTION_RELEASE internet_apn_ptr is NULL");
    return;
  }
  xrv_ulvex_devmgr_event_invalid_mbb_connection_cb(msg);  // the APN copy is freed there
}

// The host's APN record becomes the apn_profile that the state machine takes.
void mbb_connected(devmgr_event_msg* msg) {
  if (!msg->data) {
    XRV_LOGE(DEVMGR_TAG, "MBB_CONNECTED internet_apn_ptr is NULL");
    return;
  }
  const uint8_t* rec = static_cast<const uint8_t*>(msg->data);
  // Zeroed memory leaves every profile field not set below at 0. If the allocation fails, the
  // record stays in msg->data and is released by xrv_ulvex_devmgr_event_proccess.
  auto* profile = static_cast<apn_profile*>(xrv_pal_calloc(1, sizeof(apn_profile)));
  if (!profile) {
    XRV_LOGE(DEVMGR_TAG, "MBB_CONNECTED connection_req malloc failed");
    return;
  }
  // The source width is passed as well as the destination size, so a name that fills its field
  // without a terminator is not read on into the next field.
  xrv_ulvex_copy_text(profile->apn_name, sizeof profile->apn_name, reinterpret_cast<const char*>(rec + kConnApnName),
                      kConnUser - kConnApnName);
  xrv_ulvex_copy_text(profile->username, sizeof profile->username, reinterpret_cast<const char*>(rec + kConnUser),
                      kConnPassword - kConnUser);
  xrv_ulvex_copy_text(profile->password, sizeof profile->password, reinterpret_cast<const char*>(rec + kConnPassword),
                      kConnAuth - kConnPassword);
  profile->apn_type = 1;
  profile->auth_type = read_u32(rec + kConnAuth);
  profile->pdp_type = read_u32(rec + kConnPdp);
  // The record holds a single PDP type, so it serves for home and roaming alike.
  profile->roam_pdp_type = profile->pdp_type;
  XRV_LOGI(DEVMGR_TAG, "MBB connected, apn: %s, user: %s", profile->apn_name, profile->username);
  // The record may go only now, after the last read through rec. The profile then takes its place
  // in msg->data and travels on with the message.
  devmgr_wipe_free(msg->data, kConnRecordSize);
  msg->data = profile;
  xrv_ulvex_devmgr_event_mbb_connected_cb(msg);
}

void working_mode_card2(devmgr_event_msg* msg) { forward(msg, DEVMGR_CARD_CURRENT, false); }

void user_info_update(devmgr_event_msg* msg) {
  uint32_t slot = current_slot();
  // Example: with slot 0 in use, an update for card 1 is dropped, while one for card 0 or
  // DEVMGR_CARD_CURRENT passes and is forwarded as card 0.
  if (msg->sim_id != slot && msg->sim_id != DEVMGR_CARD_CURRENT) {
    XRV_LOGI(DEVMGR_TAG, "sim slot not match,dont need to update user info");
    return;
  }
  forward(msg, slot, false);
}

void power_on(devmgr_event_msg* msg);

// What reaches the business state machine. A pair that no row names is dropped.
struct PreRow {
  uint32_t event;
  uint32_t cause;  // kAnyCause: every cause
  // The handler either passes msg->data on and nulls it, or leaves it set for
  // xrv_ulvex_devmgr_event_proccess to free. Freeing it without nulling would release it twice.
  void (*handle)(devmgr_event_msg* msg);
};
// The table governs only what arrives through the event queue. The boot-up checks call
// xrv_ulvex_devmgr_event_send directly, so a cause such as EVENT_CAUSE_NETWORK_ATTACH_FAIL reaches
// the business queue without a row here.
const PreRow kPreRows[] = {
    {EVENT_MOUDLE_POWER_ON, kAnyCause, power_on},
    {EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ, xrv_ulvex_devmgr_event_apm_enter_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_MBIM_DEVICE_DISABLED, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_REMOVE, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_ESIM_PROFILE_DEACTIVATED, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_INVALID_SIM, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_PIN_LOCKED, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_PUK_LOCKED, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_SIM_PH_NET_LOCKED, xrv_ulvex_devmgr_event_invalid_mbb_device_cb},
    {EVENT_INVALID_MBB_DEVICE, EVENT_CAUSE_FILTER_DRIVER_DISABLED, xrv_ulvex_devmgr_event_filter_disable_cb},
    {EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ, xrv_ulvex_devmgr_event_apm_exit_cb},
    {EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_MBB_DISSCONNECTED, xrv_ulvex_devmgr_event_invalid_mbb_connection_cb},
    {EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_NETWORK_ATTACH_DROP, attach_drop},
    {EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_MBB_CONNECTTION_RELEASE, connection_release},
    {EVENT_MBB_CONNECTED, EVENT_CAUSE_MBB_CONNECTED, mbb_connected},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_MBBIOT_CONNECTING_PMODE_TIMER_EXPIRED, working_mode_card2},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_FROM_HOST, xrv_ulvex_devmgr_event_enduser_operation_cb},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_ENDUSER_OPERATION_SIM_HOTPLUG, xrv_ulvex_devmgr_event_hotplug_cb},
    {EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_WM_DQN_CMD_END, xrv_ulvex_devmgr_event_dqn_cmd_end_cb},
    {EVENT_USER_INFO_UPDATE, kAnyCause, user_info_update},
};

const PreRow* find_row(uint32_t event, uint32_t cause) {
  for (const PreRow& row : kPreRows) {
    // The first match wins, so a kAnyCause row placed above specific rows of the same event would
    // hide them.
    if (row.event == event && (row.cause == kAnyCause || row.cause == cause)) return &row;
  }
  return nullptr;
}

// The power-on step: wait for the host's USB enumeration, one step at a time,
// then the boot-up checks and the indications.
void power_on(devmgr_event_msg*) {
  for (;;) {
    // The count lives in the runtime because the re-posted message carries none. First pass: 0 is
    // read, one step is slept, 1 is stored; the next pass reads 1.
    uint8_t waits = devmgr_runtime().power_on_waits.load();
    if (xrv_pal_below_os_status_check() == 0 || waits >= DEVMGR_POWER_ON_MAX_WAITS) {
      XRV_LOGI(DEVMGR_TAG, "usb ready or timeoutafter %d when moudle power on", waits);
      // Back to 0, so that a later power-on event gets its full number of waits.
      devmgr_runtime().power_on_waits.store(0);
      // The checks report the present state first; registration then covers later changes. It runs
      // even when the checks end early on a profile download.
      xrv_ulvex_devmgr_event_early_check();
      xrv_ulvex_devmgr_event_indication_register();
      return;
    }
    XRV_LOGI(DEVMGR_TAG, "Need to wait usb enum in %d", waits);
    xrv_pal_thread_msleep(devmgr_power_on_step_ms());
    devmgr_runtime().power_on_waits.store(static_cast<uint8_t>(waits + 1));
    // The next wait queues behind what arrived meanwhile. This thread is the
    // queue's only reader: on a full queue it goes on waiting here instead.
    devmgr_event_msg again = {DEVMGR_CARD_CURRENT, EVENT_MOUDLE_POWER_ON, EVENT_CAUSE_MODULE_STARTUP, nullptr};
    xrv_pal_mq_t* queue = devmgr_runtime().event_queue.load();
    const uint32_t no_wait = 0;
    // A zero timeout is essential: blocking on a full queue would hang the one thread that can
    // empty it.
    if (queue && xrv_pal_mq_put(queue, &again, sizeof again, &no_wait) == 0) return;
    XRV_LOGW(DEVMGR_TAG, "event queue full, power on wait goes on in place");
  }
}

}  // namespace

extern "C" {

void xrv_ulvex_devmgr_event_proccess(devmgr_event_msg* msg) {
  if (!msg) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr_event_proccess mail is NULL");
    return;
  }
  char event[DEVMGR_NAME_TEXT_SIZE];
  char cause[DEVMGR_NAME_TEXT_SIZE];
  XRV_LOGI(DEVMGR_TAG, "event task: sim_id: %u, event: %s, cause: %s", msg->sim_id,
           devmgr_event_text(msg->event, event), devmgr_cause_text(msg->event_cause, cause));
  const PreRow* row = find_row(msg->event, msg->event_cause);
  // Without a row the message falls through to the release below, which is how a pair is dropped.
  if (row) row->handle(msg);
  // A data block that no row passed on is released here.
  devmgr_wipe_free(msg->data, kDevmgrEventDataSize);
  msg->data = nullptr;
}

// ---- posting ----

int32_t xrv_ulvex_devmgr_event_send(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data) {
  // Goes straight to the business queue, past the table. Handlers use it for events already
  // filtered, so posting to the event queue here would send them round again.
  devmgr_event_msg msg = {sim_id, event, event_cause, data};
  if (xrv_ulvex_devmgr_send_to_queue(&msg) != 0) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr_event_send failed");
    return -1;
  }
  return 0;
}

// Takes over data whatever the result: on success it travels with the message, on failure it is
// freed here. The caller must not touch it afterwards.
int32_t xrv_ulvex_devmgr_event_send_event_task(uint32_t sim_id, uint32_t event, uint32_t event_cause, void* data) {
  devmgr_event_msg msg = {sim_id, event, event_cause, data};
  DevmgrPosting posting;
  xrv_pal_mq_t* queue = devmgr_runtime().event_queue.load();
  if (!queue || xrv_ulvex_queue_put(queue, &msg, sizeof msg, event, "the device event") != 0) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr_send_to_event_queue failed");
    devmgr_wipe_free(data, kDevmgrEventDataSize);
    return -1;
  }
  return 0;
}

// ---- queue, timer and thread ----

int32_t xrv_ulvex_devmgr_create_event_queue(void) {
  if (devmgr_runtime().event_queue.load()) return 0;
  xrv_pal_mq_t* queue = nullptr;
  if (xrv_pal_mq_create(kEventQueueCount, sizeof(devmgr_event_msg), "devmgr_event_queue", &queue) != 0 || !queue) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr event queue create failed");
    XRV_LOGE(DEVMGR_TAG, "device_manage event queue create: create osqueue fail");
    return -1;
  }
  // Published only once creation has succeeded, so other threads see either null or a usable
  // queue.
  devmgr_runtime().event_queue.store(queue);
  return 0;
}

int32_t xrv_ulvex_devmgr_get_from_event_queue(devmgr_event_msg* out) {
  xrv_pal_mq_t* queue = devmgr_runtime().event_queue.load();
  if (!out || !queue) return -1;
  uint32_t len = sizeof *out;
  if (xrv_pal_mq_get(queue, out, &len, nullptr) != 0) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr event queue get fail");
    return -1;
  }
  // An empty message counts as a failed get, so out is not processed as if it had been filled.
  if (len == 0) {
    XRV_LOGE(DEVMGR_TAG, "devicemgr event queue get len is 0 or p_msg is NULL");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_init_event_timer(void) {
  DevmgrRuntime& rt = devmgr_runtime();
  if (rt.event_timer.load()) return 0;
  if (devmgr_create_timer(rt.event_timer, xrv_ulvex_devmgr_event_timer_callback, nullptr, "devmgr_event_timer",
                          "device_manage event_timer create failed") != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage event timer create: create ostimer fail");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_start_event_timer(uint32_t ms) {
  return devmgr_arm_timer(devmgr_runtime().event_timer, ms, "device_manage event_timer start failed");
}

int32_t xrv_ulvex_devmgr_stop_event_timer(void) {
  xrv_pal_timer_t* timer = devmgr_runtime().event_timer.load();
  if (!timer) return -1;
  // A timer that is not running counts as stopped and gives 0; a timer never created gives -1.
  if (xrv_pal_timer_isRunning(timer) && xrv_pal_timer_stop(timer) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage event_timer stop failed");
    return -1;
  }
  return 0;
}

int32_t xrv_ulvex_devmgr_bootup_event_check_mechanism(void) {
  return xrv_ulvex_devmgr_start_event_timer(devmgr_event_timer_ms());
}

void xrv_ulvex_devmgr_event_timer_callback(void*) {
  // Only posts, as the power-on step may sleep and belongs on the event thread. The timer is then
  // stopped, so one arming starts one power-on sequence.
  xrv_ulvex_devmgr_event_send_event_task(DEVMGR_CARD_CURRENT, EVENT_MOUDLE_POWER_ON, EVENT_CAUSE_MODULE_STARTUP,
                                         nullptr);
  xrv_ulvex_devmgr_stop_event_timer();
}

void xrv_ulvex_devmgr_event_task_func(void*) {
  // A failure is logged and the loop still starts, so events posted by others are served.
  if (xrv_ulvex_devmgr_bootup_event_check_mechanism() != 0) {
    XRV_LOGE(DEVMGR_TAG, "[device_manage]: bootup_event_check_mechanism failed");
  }
  static const DevmgrWorker kEvents = {
      xrv_ulvex_devmgr_get_from_event_queue,
      xrv_ulvex_devmgr_event_proccess,
      kEventWakeLock,
      "task get_from_event_queue failed",
      kDevmgrEventDataSize,
      [] { return devmgr_runtime().event_queue.load(); },
      nullptr,
  };
  devmgr_worker_loop(kEvents);
}

int32_t xrv_ulvex_devmgr_event_init(void) {
  // Timer and queue must exist before the thread starts, since it arms the one and reads the other
  // at once. Both steps return 0 when their object already exists, so init can be repeated after a
  // failed thread start.
  if (xrv_ulvex_devmgr_init_event_timer() != 0) return -1;
  if (xrv_ulvex_devmgr_create_event_queue() != 0) return -1;
  if (devmgr_start_thread("dmgr_event_task", kEventTaskStack, xrv_ulvex_devmgr_event_task_func) != 0) {
    XRV_LOGE(DEVMGR_TAG, "device_manage event thread create failed");
    return -1;
  }
  return 0;
}

}  // extern "C"
