/*
 * Turns the UIM service's card and slot indications into SIM status and hot-plug callbacks, and
 * wakes callers that wait for a slot switch or a ready SIM. Indications enter through
 * xrv_pal_uim_qmi_ind_cb; the handlers behind it update the shared state under its lock, post the
 * semaphores and call the registered callbacks after unlocking. A switch records what it waits for
 * before it sends its request, and the matching report ends the wait. The two register functions
 * enable the events, so one of them should succeed before a caller relies on a wait ending early.
 */
#include "xrv_pal_sim_ind.h"

#include <cstring>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_sim.h"
#include "xrv_qmi_uim.h"

namespace {

constexpr const char* kTag = "NET";
constexpr uint32_t kUimTimeoutMs = 3000;
// Both bits are needed: card reports drive on_card_status, slot reports on_slot_status, and a
// switch may wait for either.
constexpr uint32_t kEventMask = UIM_EVENT_CARD_STATUS_BIT_V01 | UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01;
// Used both as the status reported to the callback and as the value xrv_pal_wait_sim_ready_sem
// expects from xrv_pal_get_sim_status, so the two numberings must agree.
constexpr uint32_t kSimReady = 7;
constexpr uint32_t kNoSwitch = 255;
// The module's limits of the two waits.
constexpr uint32_t kSwitchWaitMs = 10000;
constexpr uint32_t kReadyWaitMs = 5000;

// Everything shared between the callers' threads and the indication thread,
// under one lock that is never held across a wait or a daemon callback.
struct SimIndState {
  std::mutex lock;
  xrv_pal_dssa_slot_cache cache{};
  // Length of the first slot's ATR from the last two-slot report that showed it present and
  // active. It is kept when the slot turns inactive, so that derive can still tell an inserted
  // card.
  int32_t slot1_atr_len = 0;
  // Holds the result of xrv_pal_check_sim_protect_event for a switch to slot 1. The value 1 makes
  // on_slot_status swallow one plug-in report of the first slot.
  uint8_t sim_protect = 0;
  xrv_pal_sim_status_ind_cb_t sim_cb = nullptr;
  xrv_pal_hotplug_status_ind_cb_t hotplug_cb = nullptr;
  void* hotplug_user = nullptr;
  // Exists from the start of a switch until its wait is over. It is posted and released under the
  // lock, so a report cannot post a semaphore that has just been released.
  xrv_pal_sem_t* switch_sem = nullptr;
  // The slot a running switch makes active; kNoSwitch while none runs.
  uint32_t switch_target = kNoSwitch;
  xrv_pal_sem_t* ready_sem = nullptr;
  uint32_t switch_wait_ms = kSwitchWaitMs;
  uint32_t ready_wait_ms = kReadyWaitMs;
};

// Created on first use and never destroyed, so an indication that arrives while the process exits
// still finds a live mutex.
SimIndState& st() {
  static SimIndState* s = new SimIndState;
  return *s;
}

// The UIM client of the SIM queries; it carries this file's handler.
qmi_client_type uim_client() { return xrv_pal_qmi_get_uim_client(); }

// The cache's numbering of the physical card state: 0 unknown, 1 absent, 2 present.
uint32_t cache_card_state(uint32_t qmi_state) {
  return qmi_state == UIM_CARD_STATE_ABSENT_V01 ? 1 : qmi_state == UIM_CARD_STATE_PRESENT_V01 ? 2 : 0;
}

// A template because the query's answer and the indication are different types with the same slot
// fields. The caller must ensure that pos is below physical_slot_status_len. dssa_state is left
// alone: it keeps the previous result for the comparison that follows.
template <class T>
void fill_entry(xrv_pal_dssa_slot_entry& e, const T& r, uint32_t pos) {
  const uim_physical_slot_status_type_v01& ps = r.physical_slot_status[pos];
  e.card_state = cache_card_state(ps.physical_card_status);
  e.slot_state = ps.physical_slot_state == UIM_SLOT_STATE_ACTIVE_V01 ? 1 : 0;
  // The info list has its own valid flag and length. When it does not cover this slot, the
  // application count and the eUICC mark become 0 instead of keeping old values.
  bool info = r.physical_slot_info_valid && pos < r.physical_slot_info_len;
  e.num_apps = info ? r.physical_slot_info[pos].num_app : 0;
  e.is_euicc = info ? r.physical_slot_info[pos].is_euicc : 0;
}

// Called before fill_entry, so the line shows the values of the previous report.
void log_slot_line(const char* which, const xrv_pal_dssa_slot_entry& e) {
  XRV_LOGI(kTag, "DSSA:%s slot present card_status = %d app_len = %dslot_state = %d is_esim = %d", which,
           static_cast<int>(e.card_state), static_cast<int>(e.num_apps), e.slot_state, e.is_euicc);
}

// Computes the slot state from the raw fields without storing it; the caller passes the result to
// xrv_pal_qmi_ext_dssa_slot_status_update_cache. A present eUICC with num_apps 0 gives
// EUICC_NO_PROFILE, with 1 or more EUICC_PROFILE. A present card that is no eUICC needs further
// evidence: an active slot, a stored ATR or an application. Without any of them it counts as no
// card.
uint32_t derive(const SimIndState& s, const xrv_pal_dssa_slot_entry& e) {
  XRV_LOGI(kTag, "slot_state = %d, card_status = %d, is_euicc = %d, num_apps = %d", static_cast<int>(e.dssa_state),
           static_cast<int>(e.card_state), e.is_euicc, static_cast<int>(e.num_apps));
  uint32_t out;
  if (e.card_state == 1) {
    out = XRV_PAL_DSSA_NO_CARD;
  } else if (e.card_state != 2) {
    out = XRV_PAL_DSSA_UNKNOWN;
  } else if (e.is_euicc) {
    out = e.num_apps ? XRV_PAL_DSSA_EUICC_PROFILE : XRV_PAL_DSSA_EUICC_NO_PROFILE;
  } else if (e.slot_state || s.slot1_atr_len > 0 || e.num_apps) {
    out = XRV_PAL_DSSA_CARD_PRESENT;
  } else {
    XRV_LOGI(kTag, "return atr is 0! SIM1 card not inserted!");
    out = XRV_PAL_DSSA_NO_CARD;
  }
  XRV_LOGI(kTag, "DSSA: Card State = %d", static_cast<int>(out));
  return out;
}

// Reads the cache, so the answer is as recent as the last slot report or priming. The first slot
// wins if both are marked active, and 255 means neither is.
uint32_t active_slot(const SimIndState& s) {
  return s.cache.slot[0].slot_state ? 0 : s.cache.slot[1].slot_state ? 1 : 255;
}

// A card report that a switch waiting for its new card's application state
// awaits: one made with the target slot active. A report of the card the switch
// leaves (the eUICC's profile changing just before, say) comes with the old slot
// active: taken for the new card's, it would end the wait while the modem has
// not switched. With no switch running every report counts (lock held).
bool awaited_card_report(const SimIndState& s) {
  // Waits for a slot to turn active are ended by on_slot_status instead. Since the active slot
  // comes from the cache, the slot report of a switch must be handled before a card report can
  // count.
  if (s.cache.switch_wait_type != XRV_PAL_SWITCH_WAIT_APP) return false;
  if (s.switch_target == kNoSwitch || active_slot(s) == s.switch_target) return true;
  XRV_LOGI(kTag, "card report with slot %u active, switch to %u still waited for", active_slot(s), s.switch_target);
  return false;
}

// The awaited report came: end the switch's wait (lock held).
void switch_report(SimIndState& s, const char* line) {
  // Cleared before the post, so that further reports do not post again for the same switch.
  s.cache.switch_wait_type = XRV_PAL_SWITCH_WAIT_NONE;
  if (s.switch_sem) {
    XRV_LOGI(kTag, "%s", line);
    xrv_pal_sem_post(s.switch_sem);
  }
}

int event_register(qmi_client_type client) {
  uim_event_reg_req_msg_v01 req;
  uim_event_reg_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.event_mask = kEventMask;
  int rc =
      qmi_client_send_msg_sync(client, QMI_UIM_EVENT_REG_REQ_V01, &req, sizeof req, &resp, sizeof resp, kUimTimeoutMs);
  if (xrv_pal_qmi_check_response("QMI_UIM_EVENT_REG_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                 static_cast<int>(resp.resp.error)) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_EVENT_REG_REQ_V01 fail");
    // NO_EFFECT in a delivered answer is accepted as success, as the events are then already
    // registered. A transport error or another service error fails.
    if (rc != QMI_NO_ERR || resp.resp.error != QMI_ERR_NO_EFFECT_V01) {
      XRV_LOGE(kTag, "Isn't QMI_ERR_NO_EFFECT_V01");
      return -1;
    }
  }
  return 0;
}

int get_slots(qmi_client_type client, uim_get_slots_status_resp_msg_v01* resp) {
  uim_get_slots_status_req_msg_v01 req;
  std::memset(&req, 0, sizeof req);
  std::memset(resp, 0, sizeof *resp);
  if (xrv_pal_qmi_send_checked(client, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, "QMI_UIM_GET_SLOTS_STATUS_REQ_V01", req, *resp,
                               kUimTimeoutMs) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail");
    return -1;
  }
  return 0;
}

// Evaluates the first card and its USIM application, or its first application when none is a USIM.
// The state is turned into a status under the lock, where a waiting switch or ready wait is also
// released, and the callback runs after unlocking.
void on_card_status(qmi_client_type handle, void* buf, unsigned int len) {
  uim_status_change_ind_msg_v01 ind;
  std::memset(&ind, 0, sizeof ind);
  int rc =
      qmi_client_message_decode(handle, QMI_IDL_INDICATION, QMI_UIM_STATUS_CHANGE_IND_V01, buf, len, &ind, sizeof ind);
  if (rc != 0) {
    XRV_LOGE(kTag, "UIM status change ind decode failed err :%d", rc);
    return;
  }
  if (!ind.card_status_valid || ind.card_status.card_info_len == 0) return;
  const uim_card_info_type_v01& card = ind.card_status.card_info[0];
  uint32_t napps = card.app_info_len < QMI_UIM_APPS_MAX_V01 ? card.app_info_len : QMI_UIM_APPS_MAX_V01;
  uint32_t app = 0;
  for (uint32_t i = 0; i < napps; ++i) {
    if (card.app_info[i].app_type == UIM_APP_TYPE_USIM_V01) {
      app = i;
      break;
    }
  }
  uint32_t app_state = card.app_info[app].app_state;
  XRV_LOGI(kTag, "card_info_len:%d", static_cast<int>(ind.card_status.card_info_len));
  XRV_LOGI(kTag, "card_info[0].card_state:%d", static_cast<int>(card.card_state));
  XRV_LOGI(kTag, "card_info[0].app_info.app_state:%d", static_cast<int>(app_state));
  SimIndState& s = st();
  // 8 means that there is nothing to report, and it stays so for application states not handled
  // below.
  uint32_t status = 8;
  xrv_pal_sim_status_ind_cb_t cb = nullptr;
  uint32_t slot = 255;
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (card.card_state == UIM_CARD_STATE_ABSENT_V01) {
      // The switch to slot 0 makes the old card vanish, which is no removal by the user. The flag
      // swallows one such report and is cleared, so the next absence is reported as 0.
      if (s.cache.sim1_switch_flag) {
        XRV_LOGI(kTag, "sim1 remove, but current in swtich to sim1 process");
        s.cache.sim1_switch_flag = 0;
        XRV_LOGI(kTag, "Update sim1_switch_flag FALSE");
      } else {
        status = 0;
      }
    } else if (card.card_state != UIM_CARD_STATE_PRESENT_V01) {
      status = 0;
    } else if (app_state == UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01 || app_state == UIM_APP_STATE_PUK1_OR_PUK_REQ_V01) {
      bool pin = app_state == UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01;
      // A card that asks for its PIN or PUK has answered on the new slot. The switch ends here,
      // since ready would not come before the code is entered.
      if (awaited_card_report(s)) {
        XRV_LOGI(kTag, "switch wait type set to none");
        switch_report(s, pin ? "switch sim slot and sim pin,post sem" : "switch sim slot and sim puk,post sem");
      }
      status = pin ? 2 : 3;
    } else if (app_state == UIM_APP_STATE_READY_V01) {
      if (awaited_card_report(s)) {
        XRV_LOGI(kTag, "switch wait type set to none");
        switch_report(s, "switch sim slot and sim ready,post sem");
      }
      // Independent of a switch: one ready report can release both a switch and a ready wait.
      if (s.ready_sem) {
        XRV_LOGI(kTag, "somewhere waitting and sim ready,post sem");
        xrv_pal_sem_post(s.ready_sem);
      }
      status = kSimReady;
    } else if (app_state == UIM_APP_STATE_DETECTED_V01) {
      XRV_LOGI(kTag, "sim app state detected,do nothing");
    }
    XRV_LOGI(kTag, "sim status: %d", static_cast<int>(status));
    // Copied under the lock and used after it is released. The callback can then call functions of
    // this file that take the lock, which would deadlock if it were still held.
    cb = s.sim_cb;
    slot = active_slot(s);
  }
  if (!cb) {
    XRV_LOGE(kTag, "sim_ind_info.cb is NULL");
    return;
  }
  if (status != 8) cb(slot, status, 0);
}

// Updates the cached slots, ends a switch that waits for a slot to turn active, and picks at most
// one hot-plug and one no-profile report. Hot-plug reports concern the first slot only. Both
// callbacks run after the lock is released.
void on_slot_status(qmi_client_type handle, void* buf, unsigned int len) {
  uim_slot_status_change_ind_msg_v01 ind;
  std::memset(&ind, 0, sizeof ind);
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, QMI_UIM_SLOT_STATUS_CHANGE_IND_V01, buf, len, &ind,
                                     sizeof ind);
  if (rc != 0) {
    XRV_LOGE(kTag, "UIM status change ind decode failed err :%d", rc);
    return;
  }
  if (!ind.physical_slot_status_valid || ind.physical_slot_status_len == 0) return;
  SimIndState& s = st();
  // -1 means no report, 0 plugged out, 1 plugged in.
  int plug = -1;  // hot-plug report to make
  bool no_profile = false;
  xrv_pal_hotplug_status_ind_cb_t hp_cb = nullptr;
  void* hp_user = nullptr;
  xrv_pal_sim_status_ind_cb_t sim_cb = nullptr;
  uint32_t slot = 255;
  {
    std::lock_guard<std::mutex> g(s.lock);
    xrv_pal_dssa_slot_entry& e0 = s.cache.slot[0];
    log_slot_line("first", e0);
    fill_entry(e0, ind, 0);
    uint32_t s1 = derive(s, e0);
    // Tested apart from the state comparison below, because the slot can turn active while its
    // derived state stays the same.
    if (s.cache.switch_wait_type == XRV_PAL_SWITCH_WAIT_SLOT1 && e0.slot_state) {
      switch_report(s, "switch sim1 slot and sim1 slot acitve, post sem");
    }
    // True only on a change, so repeated reports stay silent: going from NO_CARD to CARD_PRESENT
    // reports a plug-in, a second CARD_PRESENT nothing.
    if (xrv_pal_qmi_ext_dssa_slot_status_update_cache(&e0.dssa_state, s1)) {
      if (s1 == XRV_PAL_DSSA_CARD_PRESENT || s1 == XRV_PAL_DSSA_EUICC_PROFILE || s1 == XRV_PAL_DSSA_EUICC_NO_PROFILE) {
        // During a switch to the second slot the first may seem to lose and regain its card. The
        // loss is swallowed with the flag kept, the return is swallowed and clears it, and the
        // next NO_CARD is reported as a plug-out again.
        if (s.cache.sim2_switch_flag) {
          XRV_LOGI(kTag, "sim1 ready, but current in swtich to sim2 process");
          s.cache.sim2_switch_flag = 0;
          XRV_LOGI(kTag, "Update sim2_switch_flag FALSE");
        } else if (s.sim_protect == 1) {
          XRV_LOGI(kTag, "sim1 ready, but current in sim protect scene");
          s.sim_protect = 0;
        } else {
          XRV_LOGI(kTag, "sim1 plugIn");
          plug = 1;
        }
      } else if (s1 == XRV_PAL_DSSA_NO_CARD) {
        if (s.cache.sim2_switch_flag) {
          XRV_LOGI(kTag, "sim1 not ready, but Current in swtich to sim2 process");
        } else {
          XRV_LOGI(kTag, "sim1 plugOut");
          plug = 0;
        }
      }
    }
    if (ind.physical_slot_status_len == 2) {
      xrv_pal_dssa_slot_entry& e1 = s.cache.slot[1];
      log_slot_line("second", e1);
      const uim_physical_slot_status_type_v01& p0 = ind.physical_slot_status[0];
      if (p0.physical_card_status == UIM_CARD_STATE_PRESENT_V01 &&
          p0.physical_slot_state == UIM_SLOT_STATE_ACTIVE_V01 && ind.physical_slot_info_valid &&
          ind.physical_slot_info_len > 0) {
        // Stored after the first slot was derived above, so for that slot it counts from the next
        // report on. Until then its active state already marks the card as present.
        uint32_t atr = ind.physical_slot_info[0].atr_value_len;
        s.slot1_atr_len = static_cast<int32_t>(atr < QMI_UIM_ATR_MAX_V01 ? atr : QMI_UIM_ATR_MAX_V01);
      }
      fill_entry(e1, ind, 1);
      uint32_t s2 = derive(s, e1);
      if (s.cache.switch_wait_type == XRV_PAL_SWITCH_WAIT_SLOT2 && e1.slot_state) {
        switch_report(s, "switch sim2 slot and sim2 slot acitve, post sem");
      }
      // The cache update must stay first in this condition. If another test short-circuited it,
      // dssa_state would keep an old value and later changes would be judged against it.
      if (xrv_pal_qmi_ext_dssa_slot_status_update_cache(&e1.dssa_state, s2) && s2 == XRV_PAL_DSSA_EUICC_NO_PROFILE &&
          e1.slot_state) {
        XRV_LOGI(kTag, "sim2 no esim profile event");
        no_profile = true;
      }
    }
    hp_cb = s.hotplug_cb;
    hp_user = s.hotplug_user;
    sim_cb = s.sim_cb;
    slot = active_slot(s);
  }
  // Called without the lock, with the callback and its user pointer copied as a pair.
  if (plug >= 0 && hp_cb) hp_cb(static_cast<uint32_t>(plug), hp_user);
  if (no_profile && sim_cb) sim_cb(slot, 6, 0);
}

}  // namespace

// Hands out the object that the handlers update, not a copy, so its contents change with slot
// reports. The pointer stays valid because the state is never freed.
extern "C" xrv_pal_dssa_slot_cache* xrv_pal_qmi_slot_info_cache_get(void) { return &st().cache; }

// Judges the caller's entry, but the first slot's ATR length still comes from the shared state.
extern "C" uint32_t xrv_pal_qmi_ext_dssa_slot_info_from_uicc_slot_state(const xrv_pal_dssa_slot_entry* entry) {
  if (!entry) return XRV_PAL_DSSA_UNKNOWN;
  return derive(st(), *entry);
}

// Compares and stores in one step: 1 when the value changed, 0 when it is equal or cached is null.
// It takes no lock itself, which lets the handlers call it while they hold theirs.
extern "C" uint32_t xrv_pal_qmi_ext_dssa_slot_status_update_cache(uint32_t* cached, uint32_t new_state) {
  if (!cached) return 0;
  if (*cached == new_state) {
    XRV_LOGI(kTag, "cache not changed! current slot_state is %d!", static_cast<int>(new_state));
    return 0;
  }
  XRV_LOGI(kTag, "DSSA:slot info changed from %d to %d", static_cast<int>(*cached), static_cast<int>(new_state));
  *cached = new_state;
  return 1;
}

// 0 restores the default of that limit: 0 and 2000 give 10000 ms for the switch and 2000 ms for
// the ready wait. A wait already running keeps the limit it copied at its start.
extern "C" void xrv_pal_sim_ind_set_limits(uint32_t slot_switch_ms, uint32_t sim_ready_ms) {
  SimIndState& s = st();
  std::lock_guard<std::mutex> g(s.lock);
  s.switch_wait_ms = slot_switch_ms ? slot_switch_ms : kSwitchWaitMs;
  s.ready_wait_ms = sim_ready_ms ? sim_ready_ms : kReadyWaitMs;
}

// Puts the cache, callbacks and limits back to their starting values. The two semaphores are left
// out, as they belong to the functions that wait on them.
extern "C" void xrv_pal_sim_ind_host_reset(void) {
  SimIndState& s = st();
  std::lock_guard<std::mutex> g(s.lock);
  s.cache = xrv_pal_dssa_slot_cache{};
  s.slot1_atr_len = 0;
  s.sim_protect = 0;
  s.sim_cb = nullptr;
  s.hotplug_cb = nullptr;
  s.hotplug_user = nullptr;
  s.switch_target = kNoSwitch;
  s.switch_wait_ms = kSwitchWaitMs;
  s.ready_wait_ms = kReadyWaitMs;
}

extern "C" void xrv_pal_uim_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_len,
                                       void*) {
  XRV_LOGI(kTag, "UIM indcation coming, ind msg id :0x%x", msg_id);
  if (msg_id == QMI_UIM_STATUS_CHANGE_IND_V01) {
    on_card_status(handle, ind_buf, ind_len);
  } else if (msg_id == QMI_UIM_SLOT_STATUS_CHANGE_IND_V01) {
    on_slot_status(handle, ind_buf, ind_len);
  } else {
    XRV_LOGE(kTag, "unknown the indication msg_id: %d.", static_cast<int>(msg_id));
  }
}

// The callback is stored only after the events are registered, so a failed call leaves an earlier
// callback in place. The second argument is ignored; the callback gets 0 as its last argument.
extern "C" int32_t xrv_pal_sim_status_indication_register(xrv_pal_sim_status_ind_cb_t cb, void*) {
  if (!cb) {
    XRV_LOGE(kTag, "Wrong cb param");
    return -1;
  }
  // Kept by the QMI client layer: made again whenever the service serves the
  // client anew after its end.
  int rc = xrv_pal_qmi_register(XRV_PAL_QMI_CLIENT_UIM, xrv_pal_uim_qmi_ind_cb, event_register);
  if (rc == XRV_PAL_QMI_NO_CLIENT) {
    XRV_LOGE(kTag, "Fail to get uim client");
    return -1;
  }
  if (rc != 0) return -1;
  SimIndState& s = st();
  std::lock_guard<std::mutex> g(s.lock);
  s.sim_cb = cb;
  return 0;
}

// Primes the cache with the current slots before the events are registered. Otherwise the first
// indication would be compared with an empty cache and report a card that was inserted all along
// as plugged in. A failed slot query returns 255, the other failures -1.
extern "C" int32_t xrv_pal_hotplug_status_indication_register(xrv_pal_hotplug_status_ind_cb_t cb, void* user) {
  if (!cb) {
    XRV_LOGE(kTag, "Wrong cb param");
    return -1;
  }
  qmi_client_type client = uim_client();
  if (!client) {
    XRV_LOGE(kTag, "Fail to get uim client");
    return -1;
  }
  uim_get_slots_status_resp_msg_v01 resp;
  if (get_slots(client, &resp) != 0) return 255;
  SimIndState& s = st();
  if (resp.physical_slot_status_valid && resp.physical_slot_status_len > 0) {
    std::lock_guard<std::mutex> g(s.lock);
    log_slot_line("first", s.cache.slot[0]);
    fill_entry(s.cache.slot[0], resp, 0);
    xrv_pal_qmi_ext_dssa_slot_status_update_cache(&s.cache.slot[0].dssa_state, derive(s, s.cache.slot[0]));
    if (resp.physical_slot_status_len == 2) {
      log_slot_line("second", s.cache.slot[1]);
      fill_entry(s.cache.slot[1], resp, 1);
      xrv_pal_qmi_ext_dssa_slot_status_update_cache(&s.cache.slot[1].dssa_state, derive(s, s.cache.slot[1]));
    }
  }
  // The same registration as the SIM status's, kept once by the QMI client
  // layer. The cache primed above is not primed again after a restart of the
  // service: a slot that changed meanwhile is reported by its next report.
  int rc = xrv_pal_qmi_register(XRV_PAL_QMI_CLIENT_UIM, xrv_pal_uim_qmi_ind_cb, event_register);
  if (rc == XRV_PAL_QMI_NO_CLIENT) {
    XRV_LOGE(kTag, "Fail to get uim client");
    return -1;
  }
  if (rc != 0) return -1;
  std::lock_guard<std::mutex> g(s.lock);
  // Set together under the lock, so on_slot_status cannot pair a new callback with an old user
  // pointer.
  s.hotplug_cb = cb;
  s.hotplug_user = user;
  return 0;
}

// Target 0 selects the first physical slot, any other value the second. The function chooses the
// report to wait for, creates the semaphore, sends the request and blocks until the report or the
// time limit. A result of 0 means that the modem accepted the request; a wait that runs out
// returns 0 too.
extern "C" int32_t xrv_pal_sim_slot_switch(uint32_t target) {
  SimIndState& s = st();
  {
    std::lock_guard<std::mutex> g(s.lock);
    // UNSET matches no report, so indications that arrive during the queries below cannot end this
    // switch early.
    s.cache.switch_wait_type = XRV_PAL_SWITCH_WAIT_UNSET;
    s.switch_target = target;
  }
  // Every way out of the switch ends its waiting for reports.
  struct SwitchEnd {
    SimIndState& s;
    ~SwitchEnd() {
      std::lock_guard<std::mutex> g(s.lock);
      // Only the target is reset. A wait type left behind by a timeout is cleared by the next
      // matching report, or overwritten by the next switch.
      s.switch_target = kNoSwitch;
    }
  } end{s};
  qmi_client_type client = uim_client();
  if (!client) {
    XRV_LOGE(kTag, "Fail to get uim client");
    return -1;
  }
  uim_get_slots_status_resp_msg_v01 resp;
  if (get_slots(client, &resp) != 0) return 255;
  uint8_t protect = 0;
  if (target == 1) {
    // Asked before the lock is taken, since it sends a blocking request and the indication thread
    // needs the lock meanwhile. A failure gives 255, which differs from 1 and so suppresses no
    // plug-in report.
    protect = static_cast<uint8_t>(xrv_pal_check_sim_protect_event());
  }
  xrv_pal_sem_t* sem = nullptr;
  uint32_t wait_ms = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    uint32_t& wait = s.cache.switch_wait_type;
    if (!resp.physical_slot_status_valid) {
      XRV_LOGI(kTag, "physical_slot_status invalid");
    } else if (resp.physical_slot_status_len > 0) {
      const uim_physical_slot_status_type_v01* ps = resp.physical_slot_status;
      uint32_t n = resp.physical_slot_status_len < 2 ? resp.physical_slot_status_len : 2;
      // An inactive target slot with an ICCID should bring up its applications, so the wait is for
      // a card report. With slot 0 active and target 1, an iccid_len of 10 on slot 1 gives
      // WAIT_APP; with 0 the type stays UNSET here and becomes WAIT_SLOT2 below.
      if (ps[0].physical_slot_state != UIM_SLOT_STATE_ACTIVE_V01) {
        if (target == 0 && ps[0].iccid_len != 0) wait = XRV_PAL_SWITCH_WAIT_APP;
      } else if (n > 1 && ps[1].physical_slot_state != UIM_SLOT_STATE_ACTIVE_V01 && target == 1 &&
                 ps[1].iccid_len != 0) {
        wait = XRV_PAL_SWITCH_WAIT_APP;
      }
    }
    if (target == 1) {
      s.sim_protect = protect;
      // Set only if the first slot holds a card. With an empty slot there is no loss and return to
      // hide, and the flag would swallow the next real insertion.
      if (s.cache.slot[0].card_state == 2) {
        s.cache.sim2_switch_flag = 1;
        XRV_LOGI(kTag, "Update sim2_switch_flag TRUE");
      }
      if (wait != XRV_PAL_SWITCH_WAIT_APP) wait = XRV_PAL_SWITCH_WAIT_SLOT2;
    } else if (target == 0) {
      s.sim_protect = 0;
      if (s.cache.slot[1].card_state == 2) {
        s.cache.sim1_switch_flag = 1;
        XRV_LOGI(kTag, "Update sim1_switch_flag TRUE");
      }
      if (wait != XRV_PAL_SWITCH_WAIT_APP) wait = XRV_PAL_SWITCH_WAIT_SLOT1;
    } else {
      s.sim_protect = 0;
      if (wait != XRV_PAL_SWITCH_WAIT_APP) wait = XRV_PAL_SWITCH_WAIT_SLOT2;
    }
    XRV_LOGI(kTag, "switch slot wait type is %d", static_cast<int>(wait));
    if (wait != XRV_PAL_SWITCH_WAIT_NONE) {
      XRV_LOGI(kTag, "Need wait sim slot switch sem, init sem");
      // Created before the request goes out, so a report that arrives before the wait begins is
      // kept as a post. If creation fails, the switch is still sent but returns without waiting.
      if (!s.switch_sem) {
        int rc = xrv_pal_sem_init(&s.switch_sem, "sem_slot_switch", 1, 0);
        if (rc != 0) s.switch_sem = nullptr;
        XRV_LOGI(kTag, "switch sim slot sem init, ret=%d.", rc);
      }
    }
    sem = s.switch_sem;
    wait_ms = s.switch_wait_ms;
  }
  uim_switch_slot_req_msg_v01 req;
  uim_switch_slot_resp_msg_v01 sresp;
  std::memset(&req, 0, sizeof req);
  std::memset(&sresp, 0, sizeof sresp);
  req.logical_slot = 1;
  // The request counts physical slots from 1: target 0 becomes 1, target 1 becomes 2.
  req.physical_slot = target == 0 ? 1 : 2;
  if (xrv_pal_qmi_send_checked(client, QMI_UIM_SWITCH_SLOT_REQ_V01, "QMI_UIM_SWITCH_SLOT_REQ_V01", req, sresp,
                               kUimTimeoutMs) != 0) {
    XRV_LOGE(kTag, "qmi_client_send_msg_sync QMI_UIM_SWITCH_SLOT_REQ_V01 fail");
    return -1;
  }
  XRV_LOGI(kTag, "switch sim slot send successfully");
  if (sem) {
    XRV_LOGI(kTag, "waitting sim slot switch sem");
    // Waits without the lock, which the indication thread needs in order to post.
    xrv_pal_sem_wait(sem, &wait_ms);
    std::lock_guard<std::mutex> g(s.lock);
    if (s.switch_sem == sem) {
      xrv_pal_sem_deinit(&s.switch_sem);
      s.switch_sem = nullptr;
    }
  }
  return 0;
}

// Returns nothing, so ready and timed out look alike; a caller that must know has to read the
// status again. The limit is copied at the start.
extern "C" void xrv_pal_wait_sim_ready_sem(void) {
  SimIndState& s = st();
  xrv_pal_sem_t* sem = nullptr;
  uint32_t wait_ms = 0;
  // The semaphore exists before the status is read, so a SIM that turns ready in
  // between posts it instead of leaving the wait to run its full time.
  {
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.ready_sem) {
      int rc = xrv_pal_sem_init(&s.ready_sem, "sim_ready", 1, 0);
      if (rc != 0) s.ready_sem = nullptr;
      XRV_LOGI(kTag, "sim ready sem init, ret=%d.", rc);
    }
    sem = s.ready_sem;
    wait_ms = s.ready_wait_ms;
  }
  // Queried without the lock, because these are blocking requests. If the SIM is already ready the
  // wait is skipped and the semaphore is just released below.
  int32_t status = xrv_pal_get_sim_status(static_cast<uint32_t>(xrv_pal_get_current_sim_slot()));
  XRV_LOGI(kTag, "current sim status: %d.", static_cast<int>(status));
  if (status != static_cast<int32_t>(kSimReady) && sem) {
    xrv_pal_sem_wait(sem, &wait_ms);
    XRV_LOGI(kTag, "wait sim ready done.");
  }
  // Taken again so that the release cannot overlap with a post from on_card_status; clearing the
  // pointer stops later ready reports from posting.
  std::lock_guard<std::mutex> g(s.lock);
  if (s.ready_sem == sem && sem) {
    xrv_pal_sem_deinit(&s.ready_sem);
    s.ready_sem = nullptr;
  }
}
