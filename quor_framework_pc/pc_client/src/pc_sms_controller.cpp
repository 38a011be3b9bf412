// On-demand mode and the SMS wake-up. The SMS callback runs on the modem's
// indication thread and only posts; reading, checking and deleting happen on the
// client thread. The wake-up runs on the client thread and, for the EC's connect
// request, on the EC receive thread.
#include "pc_sms_controller.h"

#include <cJSON.h>
#include <mbedtls/md5.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "connection_manage.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_timer.h"

namespace {

// Turns a stored text message into a PDN connection or a new bootstrap, provided on-demand mode is
// in force. A notification is queued with its record, then the text is read, verified against an
// MD5 signature and deleted before its code selects the path; other wake-up causes enter at the
// shared wake-up function. That function works from a mutex-guarded snapshot of the ready record,
// which must have been stored with ready 1 before a connection can be requested. Results leave as
// queue messages and as flags in the client context.
const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

// Working and device modes of the device manager that matter here.
constexpr uint32_t kWorkingModeIot = 1;
// These three are compared with the device mode, while kWorkingModeIot is compared with the
// working mode, so the values must not be mixed.
constexpr uint32_t kIotApmMode = 2;
constexpr uint32_t kMbbApmMode = 4;
constexpr uint32_t kMbbIotPollingMode = 5;

// The fixed parts of the signing text take 16 characters; with a two-digit code and a 16-character
// key, 125 remain for the time.
constexpr size_t kSigningTextSize = 160;  // 159 characters at most
constexpr size_t kSignDigits = 32;

// The client's copy of the device manager's ready record: written on the device
// manager's thread, read on the client and EC threads.
std::mutex g_reg_lock;
// Starts zeroed, so a wake-up that comes before the first update sees ready 0 and is only
// remembered.
reg_info g_ondemand_reg_info{};

// Wipes a stack buffer that held the key or the signing text.
void wipe(void* p, size_t n) { explicit_bzero(p, n); }

// A JSON number or null yields nullptr, which the signature check refuses, so a code of 1 without
// quotes is not accepted.
const char* string_of(const cJSON* item) { return cJSON_IsString(item) ? item->valuestring : nullptr; }

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_check_is_ondemand_mode(void) {
  const pc_client_links& l = links();
  uint32_t working = l.devmgr_get_working_mode();
  uint32_t device = l.devmgr_get_device_mode();
  int32_t mode;
  {
    // The block ends the configuration copy's life once Mode is taken. With on-demand Mode and
    // working mode 1, device mode 3 gives 1 but device mode 4 gives 0.
    const pc_client::CfgCopy cfg = pc_client::cfg_read(nullptr);
    if (!cfg) return 0;
    mode = cfg->Mode;
  }
  return (mode == XRV_ULVEX_DQN_MODE_ONDEMAND && working == kWorkingModeIot && device != kIotApmMode &&
          device != kMbbApmMode && device != kMbbIotPollingMode)
             ? 1
             : 0;
}

// A null record leaves the previous one in place. The lock keeps a reader from seeing a
// half-written record.
extern "C" void xrv_ulvex_pc_client_ondemand_update_reg_info(const reg_info* info) {
  if (!info) {
    XRV_LOGE(PC_CLIENT_TAG, "ondemand reg info: invalid param");
    return;
  }
  std::lock_guard<std::mutex> hold(g_reg_lock);
  std::memset(&g_ondemand_reg_info, 0, sizeof g_ondemand_reg_info);
  std::memcpy(&g_ondemand_reg_info, info, sizeof g_ondemand_reg_info);
}

extern "C" void xrv_ulvex_pc_client_ondemand_get_reg_info(reg_info* out) {
  if (!out) return;
  std::lock_guard<std::mutex> hold(g_reg_lock);
  std::memcpy(out, &g_ondemand_reg_info, sizeof *out);
}

extern "C" void xrv_ulvex_mqtt_reset_online_work_timer(void) {
  pc_client_timer& online = xrv_ulvex_pc_client_get_info()->online_timer;
  if (!online.timer || xrv_pal_timer_isRunning(online.timer) != 1) return;
  int32_t err = 0;
  // Read before the stop, so an unreadable configuration leaves the current countdown running
  // instead of ending it.
  const pc_client::CfgCopy cfg = pc_client::cfg_read_logged(&err);
  if (!cfg) return;
  if (xrv_pal_timer_stop(online.timer) != 0) XRV_LOGE(PC_CLIENT_TAG, "stop online_timer failed");
  if (xrv_ulvex_pc_client_timer_start_s(&online, cfg->workTime) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "start online_timer failed");
  }
}

extern "C" void xrv_ulvex_pc_client_ondemand_wakeup_process(uint32_t cause) {
  if (cause > XRV_ULVEX_ONDEMAND_WAKEUP_BY_EC) {
    XRV_LOGE(PC_CLIENT_TAG, "Unknown wakeup cause");
    return;
  }
  XRV_LOGI(PC_CLIENT_TAG, "ondemand wakeup, cause: %u", cause);
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  reg_info kept;
  // One snapshot serves both the ready test and the connect request, so an update arriving in
  // between cannot make them disagree.
  xrv_ulvex_pc_client_ondemand_get_reg_info(&kept);
  XRV_LOGI(PC_CLIENT_TAG, "devmgr_ready: %u", kept.ready);
  // Tested ahead of the on-demand mode, so the flag is kept here whatever the mode is.
  if (kept.ready != 1) {
    XRV_LOGE(PC_CLIENT_TAG, "invaild devmgr ready state,can not perform PDN connect now,save wakeup flag in context");
    ctx->sms_ctx.wakeup_flag.store(1);
    return;
  }
  if (xrv_ulvex_pc_client_check_is_ondemand_mode() == 0) return;
  ctx->sms_ctx.wakeup_flag.store(1);
  // With the PDN already up only the bootstrap request is posted; any other state asks for the
  // connection first.
  int32_t state = links().cntmgr_get_connection_status();
  if (state == CNTMGR_CONNECTED) {
    if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ, nullptr, nullptr, nullptr) != 0) {
      XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    }
    return;
  }
  // The message outlives this stack frame, so it carries a heap copy. A successful post hands that
  // copy over; a failed one leaves it to be freed here.
  auto* copy = static_cast<reg_info*>(xrv_pal_malloc(sizeof(reg_info)));
  if (!copy) {
    XRV_LOGE(PC_CLIENT_TAG, "get memory failed!");
    return;
  }
  std::memcpy(copy, &kept, sizeof kept);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ, copy, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    xrv_pal_free(copy);
  }
}

// Takes ownership of a non-null record: it goes with the message or is freed on failure, so the
// caller must not use it afterwards, whatever the result.
extern "C" int32_t xrv_ulvex_pc_client_sms_notify_cb(sms_store_state* sms) {
  if (!sms) {
    XRV_LOGE(PC_CLIENT_TAG, "sms notify: invalid param");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  int32_t rc = xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_SMS_NOTIFY, sms, nullptr, nullptr);
  if (rc != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send sms notify to pc client queue fail.");
    xrv_pal_free(sms);
  }
  return rc;
}

extern "C" void xrv_ulvex_pc_client_process_full_sms(const sms_store_state* sms) {
  if (!sms) return;
  // Empties the whole storage without reading it, so a wake-up text still waiting there has no
  // effect.
  int32_t rc = links().sms_delete_all(sms->msg_storage_type);
  XRV_LOGI(PC_CLIENT_TAG, "delete all sms of storage %u, result: %d", sms->msg_storage_type, rc);
}

extern "C" int32_t xrv_ulvex_pc_client_process_new_sms(const sms_store_state* sms, uint32_t* code) {
  if (!sms) return 7;
  const pc_client_links& l = links();
  char text[XRV_ULVEX_SMS_TEXT_MAX + 1];
  std::memset(text, 0, sizeof text);
  uint32_t len = 0;
  if (l.sms_get_message_request(sms->msg_storage_type, sms->msg_index, sms->msg_mode, text, &len) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "read sms %u failed", sms->msg_index);
    return -1;
  }
  // The buffer has one byte beyond the maximum, so even a length of 160 leaves room for the
  // terminator at text[160].
  if (len > XRV_ULVEX_SMS_TEXT_MAX) len = XRV_ULVEX_SMS_TEXT_MAX;
  text[len] = '\0';
  uint32_t parsed = 0;
  int32_t result = xrv_ulvex_sms_parse_sms(text, &parsed) == 0 ? 0 : -1;
  if (result == 0 && code) *code = parsed;
  wipe(text, sizeof text);
  // Runs whether or not the text parsed, so ordinary messages are removed too. A failed delete is
  // logged but does not change the result.
  if (l.sms_delete_by_index(sms->msg_storage_type, sms->msg_index, sms->msg_mode) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "delete sms %u failed", sms->msg_index);
  }
  return result;
}

extern "C" void xrv_ulvex_pc_client_process_sms_notify(const sms_store_state* sms) {
  if (!sms) {
    XRV_LOGE(PC_CLIENT_TAG, "sms notify: invalid param");
    return;
  }
  if (sms->store_state == 2) {
    xrv_ulvex_pc_client_process_full_sms(sms);
    return;
  }
  if (sms->store_state != 1) return;
  uint32_t code = 0;
  if (xrv_ulvex_pc_client_process_new_sms(sms, &code) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error!, fail to process new sms message");
    return;
  }
  // Checked after the message was read and deleted, so a valid wake-up text is used up even
  // outside on-demand mode.
  if (xrv_ulvex_pc_client_check_is_ondemand_mode() != 1) {
    XRV_LOGI(PC_CLIENT_TAG, "Not on demand mode, do not deal wakeup request.");
    return;
  }
  if (code == XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS) {
    xrv_ulvex_pc_client_ondemand_wakeup_process(XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS);
    return;
  }
  links().bootstrap_force_bs();
  // Code 0 continues here. An idle MQTT client can be woken at once; in any other state the
  // session is first asked to disconnect.
  uint32_t mqtt = links().mqtts_get_state();
  if (mqtt == MQTT_IDLE) {
    xrv_ulvex_pc_client_ondemand_wakeup_process(XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS_BOOTSTRAP);
    return;
  }
  // Set before the disconnect request is posted, so the flag is already visible when that message
  // is handled.
  xrv_ulvex_pc_client_get_info()->reset_need_bootstrap.store(1);
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ, nullptr, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
  }
}

// The signature is checked before the code is interpreted: "00" gives 0 and "01" gives 1, while a
// signed text with another code still fails. The output is written only on success.
extern "C" int32_t xrv_ulvex_sms_parse_sms(const char* text, uint32_t* code) {
  if (!text || !code) return -1;
  cJSON* root = cJSON_Parse(text);
  if (!root) {
    XRV_LOGE(PC_CLIENT_TAG, "sms is not json.");
    return -1;
  }
  int32_t result = -1;
  // The library's plain lookup ignores the case of member names.
  const cJSON* c = cJSON_GetObjectItem(root, "code");
  const cJSON* t = cJSON_GetObjectItem(root, "time");
  const cJSON* s = cJSON_GetObjectItem(root, "sign");
  if (!c || !t || !s) {
    XRV_LOGE(PC_CLIENT_TAG, "sms member missing.");
  } else if (xrv_ulvex_sms_md5_verify(string_of(c), string_of(t), string_of(s)) != 1) {
    XRV_LOGE(PC_CLIENT_TAG, "sms sign verify fail.");
  } else if (std::strcmp(c->valuestring, "00") == 0) {
    *code = XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS_BOOTSTRAP;
    result = 0;
  } else if (std::strcmp(c->valuestring, "01") == 0) {
    *code = XRV_ULVEX_ONDEMAND_WAKEUP_BY_SMS;
    result = 0;
  } else {
    XRV_LOGE(PC_CLIENT_TAG, "unknown code value.");
  }
  cJSON_Delete(root);
  return result;
}

extern "C" int32_t xrv_ulvex_sms_md5_verify(const char* code, const char* time, const char* sign) {
  if (!code || !time || !sign) return 0;
  // Guarantees that the comparison below has 32 characters of sign to work on.
  if (std::strlen(sign) < kSignDigits) return 0;
  const pc_client_links& l = links();
  char imei[17];
  std::memset(imei, 0, sizeof imei);
  if (l.get_imei(imei) != 0) return 0;
  imei[sizeof imei - 1] = '\0';
  char key[17];
  std::memset(key, 0, sizeof key);
  // The key is derived from the device's own IMEI, so a text signed for a different key does not
  // match here.
  if (l.bootstrap_security_key_calculate(imei, key) != 0) {
    wipe(key, sizeof key);
    return 0;
  }
  key[sizeof key - 1] = '\0';
  char signing[kSigningTextSize];
  // snprintf returns the full length it needed, so 160 or more means the text was cut.
  int n = std::snprintf(signing, sizeof signing, "code=%s&time=%s&key=%s", code, time, key);
  wipe(key, sizeof key);
  if (n < 0 || static_cast<size_t>(n) >= sizeof signing) {
    // A signing text that does not fit would be signed cut short: refused.
    XRV_LOGE(PC_CLIENT_TAG, "sms sign text too long.");
    wipe(signing, sizeof signing);
    return 0;
  }
  unsigned char digest[16];
  int rc = mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(signing), static_cast<size_t>(n), digest);
  wipe(signing, sizeof signing);
  if (rc != 0) return 0;
  char hex[kSignDigits + 1];
  // Byte i fills positions 2i and 2i+1, and the next write replaces its terminator; byte 15 ends
  // at 31 with the final terminator at 32.
  for (size_t i = 0; i < sizeof digest; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  // The digits are produced in lower case, and ignoring case lets an upper-case sign match as
  // well.
  int32_t ok = strncasecmp(hex, sign, kSignDigits) == 0 ? 1 : 0;
  wipe(digest, sizeof digest);
  return ok;
}
