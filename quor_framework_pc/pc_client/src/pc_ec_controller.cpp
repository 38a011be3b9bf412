// The client's EC callbacks. They run on the EC receive thread while the EC
// command handler waits for them (the result callback of a downward request also
// on a retry timer's thread): they read records, compute answers and post; the
// publishing and the host notification run on the client thread.
#include "pc_ec_controller.h"

#include <cstdio>
#include <cstring>

#include "connection_manage.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_client_links.h"
#include "pc_controller_publish.h"
#include "pc_ec_controller_mode.h"
#include "pc_sms_controller.h"
#include "xrv_pal_codeTrans.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_time.h"
#include "xrv_pb.h"

namespace {

// Answers the EC's events and relays data between the EC and the cloud. Registration picks a
// callback table by the protocol of the OEM type; the manager then calls those callbacks, which
// fill the result record at once or post a message to the client queue. EC data goes up as a
// queued copy while MQTT is connected, otherwise as a single pending copy that is published later.
// Cloud data comes down as hex text, is sent to the EC, and its outcome returns through a result
// callback that reports it and sends any reply up the same path. The pending copy is guarded by
// the client context's lock.
const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

// The failure value the callbacks write into result->result. It is separate from their return
// value, which stays 0 even when the request failed.
constexpr int32_t kFail = 1;

uint32_t mqtt_state() { return links().mqtts_get_state(); }

int32_t cntmgr_state() { return links().cntmgr_get_connection_status(); }

bool mqtt_connected(uint32_t s) { return xrv_ulvex_mqtts_state_connected(s) != 0; }

// Only for messages without arguments. True means the message was queued, not that its work has
// been done.
bool post_plain(uint32_t id) { return xrv_ulvex_pc_client_send_queue_message(id, nullptr, nullptr, nullptr) == 0; }

// The frame of every query: a record to fill, else a logged failure.
bool query_frame(ecmgr_result* result) {
  // Without a record there is nowhere to put an answer, so the failure is only logged. With a
  // record but no data area, the failure can still be told through result->result. Callers must
  // stop on false, since they write through p_data next.
  if (!result) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "result is NULL");
    return false;
  }
  if (!result->p_data) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "result->p_data is NULL");
    result->result = kFail;
    return false;
  }
  return true;
}

// The caller owns the copy and frees it, or passes it on with a queued message. Null means the
// allocation failed.
void* copy_of(const void* data, size_t n) {
  void* p = xrv_pal_malloc(static_cast<uint32_t>(n));
  if (p) std::memcpy(p, data, n);
  return p;
}

// ---- the pending upload: the latest EC data while the platform is down ----

// Keepings of upload data so far; written under the context lock.
uint32_t g_kept_count = 0;

// Replaces the pending copy (context lock). False when no copy could be made.
bool keep_pending(const uint8_t* data, int16_t len) {
  // The copy is made before the lock is taken, so a failed allocation leaves the earlier pending
  // data in place and the lock is not held while allocating.
  void* copy = copy_of(data, static_cast<size_t>(len));
  if (!copy) return false;
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  uint8_t* old;
  {
    // Pointer, length and flag change in one hold, so a reader cannot pair the new bytes with the
    // old length. Only the latest data is kept: data A kept and then data B leaves B alone, and A
    // is freed after the lock is released.
    pc_client::InfoGuard hold;
    old = ctx->ec_data;
    ctx->ec_data = static_cast<uint8_t*>(copy);
    ctx->ec_data_len = len;
    ctx->ec_data_pending = 1;
    ++g_kept_count;
  }
  xrv_pal_free(old);
  return true;
}

// ---- publishing ----

int32_t publish_passthrough(const uint8_t* data, int16_t len) {
  const size_t n = static_cast<size_t>(len);
  // Two hex characters a byte plus the terminator: 3 bytes need 7 characters.
  char* hex = static_cast<char*>(xrv_pal_malloc(static_cast<uint32_t>(2 * n + 1)));
  if (!hex) {
    XRV_LOGE(PC_CLIENT_TAG, "malloc fail.");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  xrv_pal_str2hex(data, static_cast<uint32_t>(n), hex, static_cast<uint32_t>(2 * n + 1));
  char id[XRV_ULVEX_DQN_TXID_TEXT_LEN];
  xrv_ulvex_pc_client_dqn_next_msg_id(id);
  char topic[101];
  std::snprintf(topic, sizeof topic, "device/%s/passthrough", xrv_ulvex_pc_client_get_info()->imei);
  mqtt_Passthrough_item item = mqtt_Passthrough_item_init_zero;
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  // A missing network time does not stop the report. The item is zero-initialised, so its time
  // field then stays unset.
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&item.time, time_text);
  xrv_pb_set_text(&item.id, id);
  xrv_pb_set_text(&item.data, hex);
  int32_t rc = xrv_ulvex_pc_client_dqn_publish(topic, &mqtt_Passthrough_item_msg, &item);
  // The item's text comes from hex, so the buffer is kept until the publish step, which does the
  // encoding, has returned. It is freed whatever the result.
  xrv_pal_free(hex);
  XRV_LOGI(PC_CLIENT_TAG, "report protobuf passthrough result: %d", rc);
  return rc;
}

// ---- the no-op callbacks ----

int32_t untouched(void*, ecmgr_result*, void*) { return 0; }

}  // namespace

extern "C" {

// ---- registration ----

int32_t xrv_ulvex_pc_client_ec_noop_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
// This callback and those that follow return 0 and leave the result record alone, so whatever the
// caller had put in it stands as the answer. Each has its own name, which lets its row in the
// table below be given real work without touching the others.
int32_t xrv_ulvex_pc_client_acquire_location_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_modem_control_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_server_config_set_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_server_config_get_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_transport_config_set_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_transport_config_get_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_device_certificate_set_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_device_certificate_get_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_server_connection_set_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_manager_oob_data_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }
int32_t xrv_ulvex_pc_client_dev_cer_auth_sign_cb(void* d, ecmgr_result* r, void* a) { return untouched(d, r, a); }

}  // extern "C"

namespace {

// The same event can lead to different work in the two tables. Here ECMGR_EVENT_TRANS_DATA relays
// data to the cloud and ECMGR_EVENT_SERVER_CONN_SET acts on the MQTT connection, while the BRIX
// table gives both events callbacks that do nothing.
const pc_client_ec_reg_row kZqRows[] = {
    {ECMGR_EVENT_MODEM_MODE_GET, xrv_ulvex_pc_client_zq_mod_ctrl_get_cb},
    {ECMGR_EVENT_MODEM_CTRL_SET, xrv_ulvex_pc_client_zq_mod_ctrl_set_cb},
    {ECMGR_EVENT_MODEM_DIAG_GET, xrv_ulvex_pc_client_zq_diag_mode_get_cb},
    {ECMGR_EVENT_MODEM_DIAG_SET, xrv_ulvex_pc_client_zq_diag_mode_set_cb},
    {ECMGR_EVENT_PROFILE_CHECK, xrv_ulvex_pc_client_zq_profile_check_cb},
    {ECMGR_EVENT_TRANS_DATA, xrv_ulvex_pc_client_zq_trans_to_cloud_cb},
    {ECMGR_EVENT_RADIO_SET, xrv_ulvex_pc_client_radio_set},
    {ECMGR_EVENT_SERVER_CONN_SET, xrv_ulvex_pc_client_zq_mqtt_conn_set_cb},
    {ECMGR_EVENT_SERVER_CONN_GET, xrv_ulvex_pc_client_zq_mqtt_conn_get_cb},
    {ECMGR_EVENT_MODULE_MODE_GET, xrv_ulvex_pc_client_ec_get_module_wm},
    {ECMGR_EVENT_RAW_DATA, xrv_ulvex_pc_client_ec_data_urc_rpt},
};

// Real answers stand behind the location query, the server connection query and the raw data
// report. The connection query shares its code with the TQE table, so a change to the state codes
// reaches both protocols.
const pc_client_ec_reg_row kBrixRows[] = {
    {ECMGR_EVENT_MODULE_STATE_GET, xrv_ulvex_pc_client_ec_noop_cb},
    {ECMGR_EVENT_LOCATION_GET, xrv_ulvex_pc_client_location_get_cb},
    {ECMGR_EVENT_LOCATION_ACQUIRE, xrv_ulvex_pc_client_acquire_location_cb},
    {ECMGR_EVENT_MODEM_CTRL_SET, xrv_ulvex_pc_client_modem_control_cb},
    {ECMGR_EVENT_SERVER_CONFIG_SET, xrv_ulvex_pc_client_server_config_set_cb},
    {ECMGR_EVENT_SERVER_CONFIG_GET, xrv_ulvex_pc_client_server_config_get_cb},
    {ECMGR_EVENT_TRANSPORT_CONFIG_SET, xrv_ulvex_pc_client_transport_config_set_cb},
    {ECMGR_EVENT_TRANSPORT_CONFIG_GET, xrv_ulvex_pc_client_transport_config_get_cb},
    {ECMGR_EVENT_DEVICE_CERT_SET, xrv_ulvex_pc_client_device_certificate_set_cb},
    {ECMGR_EVENT_DEVICE_CERT_GET, xrv_ulvex_pc_client_device_certificate_get_cb},
    {ECMGR_EVENT_SERVER_CONN_SET, xrv_ulvex_pc_client_server_connection_set_cb},
    {ECMGR_EVENT_SERVER_CONN_GET, xrv_ulvex_pc_client_oob_ser_conn_get_cb},
    {ECMGR_EVENT_TRANS_DATA, xrv_ulvex_pc_client_manager_oob_data_cb},
    {ECMGR_EVENT_DEV_CERT_AUTH_SIGN, xrv_ulvex_pc_client_dev_cer_auth_sign_cb},
    {ECMGR_EVENT_RAW_DATA, xrv_ulvex_pc_client_ec_data_urc_rpt},
};

// Adding or removing a row stops the build until the expected count is changed as well, so a table
// cannot grow or shrink unnoticed.
static_assert(sizeof kZqRows / sizeof kZqRows[0] == 11, "OEM 1 registers eleven events");
static_assert(sizeof kBrixRows / sizeof kBrixRows[0] == 15, "OEM 2 registers fifteen events");

// The rows per protocol the EC speaks (an EC that speaks none gets none), and
// the line that tells the choice where there is one.
struct ProtocolRows {
  uint32_t protocol;
  const pc_client_ec_reg_row* rows;
  uint32_t count;
  // Null when there is nothing to log for the choice; registration tests it before printing.
  const char* note;
};
const ProtocolRows kByProtocol[] = {
    {ECMGR_PROTOCOL_TQE, kZqRows, sizeof kZqRows / sizeof kZqRows[0], nullptr},
    {ECMGR_PROTOCOL_BRIX, kBrixRows, sizeof kBrixRows / sizeof kBrixRows[0], "Register brix callback."},
};

// Null when the OEM's protocol has no table. Both callers treat that as no registrations.
const ProtocolRows* rows_of(uint8_t oem) {
  const uint32_t protocol = xrv_ulvex_ecmgr_protocol_of(oem);
  for (const ProtocolRows& p : kByProtocol) {
    if (p.protocol == protocol) return &p;
  }
  return nullptr;
}

// Owner text handed with every registration.
char g_owner[] = XRV_ULVEX_PC_CLIENT_EC_OWNER;

}  // namespace

// count may be null. For an OEM without a table the count is 0 and the returned pointer is null,
// so a loop over count entries does not run.
extern "C" const pc_client_ec_reg_row* xrv_ulvex_pc_client_ec_reg_table(uint8_t oem, uint32_t* count) {
  const ProtocolRows* p = rows_of(oem);
  if (count) *count = p ? p->count : 0;
  return p ? p->rows : nullptr;
}

extern "C" void xrv_ulvex_pc_client_register_init(uint8_t oem) {
  XRV_LOGI(PC_CLIENT_TAG, "OEM type, %d", oem);
  const ProtocolRows* p = rows_of(oem);
  if (!p) {
    XRV_LOGE(PC_CLIENT_TAG, "OEM type error");
    return;
  }
  if (p->note) XRV_LOGI(PC_CLIENT_TAG, "%s", p->note);
  // The owner text is a static array, so the pointer given with each registration stays valid for
  // the life of the program.
  for (uint32_t i = 0; i < p->count; ++i) links().ecmgr_event_register(p->rows[i].event, p->rows[i].cb, g_owner);
}

// ---- queries and notifications ----

extern "C" int32_t xrv_ulvex_pc_client_ec_data_urc_rpt(void* evt_data, ecmgr_result*, void*) {
  // Turns a raw EC frame into spaced hex text for the host and queues it. Bad input, lack of
  // memory and a full queue all end in return 0, so the caller cannot tell from the return value
  // that a report was dropped.
  const auto* buf = static_cast<const ecmgr_trans_buf*>(evt_data);
  if (!buf || !buf->data || buf->len == 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "evt_data is error.");
    return 0;
  }
  // Three characters a byte: a 4096-byte frame gives 12288, which fits 16 bits.
  const uint32_t text_len = 3u * buf->len;
  auto* cell = static_cast<pc_client_urc_cell*>(xrv_pal_malloc(sizeof(pc_client_urc_cell)));
  if (!cell) return 0;
  cell->text = static_cast<char*>(xrv_pal_malloc(text_len + 1));
  if (!cell->text) {
    xrv_pal_free(cell);
    return 0;
  }
  cell->length = static_cast<uint16_t>(text_len);
  std::memset(cell->text, 0, text_len + 1);
  // Each step writes three characters and a terminator, and the next step overwrites that
  // terminator. The bytes 0x0A and 0xFF become "0a ff ", length 6, with the last terminator in the
  // extra byte allocated above.
  for (uint32_t i = 0; i < buf->len; ++i) std::snprintf(cell->text + 3 * i, 4, "%02x ", buf->data[i]);
  // Once queued, the cell and its text belong to the message. Only when the queue refuses it are
  // both freed here, the text first because its pointer lives in the cell.
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_EC_DATA_URC_RPT, cell, nullptr, nullptr) != 0) {
    xrv_pal_free(cell->text);
    xrv_pal_free(cell);
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_zq_profile_check_cb(void*, ecmgr_result* result, void*) {
  if (!result) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "result is NULL");
    return 0;
  }
  // Result 0 tells the EC that the check was queued; the outcome of the check itself is not part
  // of this answer.
  if (post_plain(XRV_ULVEX_CLIENT_IOT_PROFILE_CHECK)) {
    XRV_LOGI(PC_CLIENT_TAG, "send profile check cmd ok.");
    result->result = 0;
  } else {
    XRV_LOGE(PC_CLIENT_TAG, "send profile check cmd error.");
    result->result = kFail;
  }
  return 0;
}

// Works from the lowest layer up, and the first layer that is not ready decides the code.
// Registration other than 1 or 4 gives 2, and a data call that is not connected gives 0, both
// without looking at MQTT. With registration 1, the call up and MQTT connecting, the code is 5. On
// a failed registration read the error is returned and *state is left as it was.
extern "C" int32_t xrv_ulvex_pc_client_ec_get_dqn_connection_state(uint32_t* state) {
  uint32_t reg = 0;
  int32_t rc = links().get_register_state(&reg);
  if (rc != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "get register state fail: %d", rc);
    return rc;
  }
  if (reg != 1 && reg != 4) {
    *state = 2;
  } else if (cntmgr_state() != CNTMGR_CONNECTED) {
    *state = 0;
  } else {
    // Publishing, subscribing and unsubscribing happen on a live connection, so they count as
    // connected, code 1. States not named here fall to code 4.
    switch (mqtt_state()) {
      case MQTT_CONNECTTED:
      case MQTT_PUBLISH:
      case MQTT_SUBSCRIBE:
      case MQTT_UNSUBSCRIBE:
        *state = 1;
        break;
      case MQTT_CONNECTTING:
        *state = 5;
        break;
      case MQTT_DISCONNECT:
        *state = 6;
        break;
      default:
        *state = 4;
        break;
    }
  }
  return 0;
}

namespace {

int32_t connection_state_query(ecmgr_result* result) {
  if (!query_frame(result)) return 0;
  // An unreadable registration leaves the preset failure: the EC gets no code that
  // was never computed.
  uint32_t code = 0;
  if (xrv_ulvex_pc_client_ec_get_dqn_connection_state(&code) != 0) return 0;
  // The answer is a 32-bit code, so p_data must have room for four bytes. Copying it bytewise
  // makes no demand on the alignment of p_data.
  std::memcpy(result->p_data, &code, sizeof code);
  result->result = 0;
  return 0;
}

// The two NV 114 queries: the byte answered when the table admits it.
int32_t ser_query(ecmgr_result* result, bool diagnosis) {
  if (!query_frame(result)) return 0;
  ser_mode_nv ser;
  std::memset(&ser, 0, sizeof ser);
  if (xrv_ulvex_pc_client_ser_diag_nvm_read(&ser) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "ser_diag_nvm read failed");
    result->result = kFail;
    return 0;
  }
  // One record holds both modes, and each has its own upper limit. A stored byte above its limit
  // is answered as a failure rather than passed on to the EC.
  const uint8_t value = diagnosis ? ser.ulvex_diagnosis_mode : ser.ulvex_service_mode;
  const uint8_t max = diagnosis ? uint8_t{XRV_ULVEX_DIAGNOSIS_ENABLE} : uint8_t{XRV_ULVEX_IOT_SERVICE_MODE};
  if (value > max) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "%s",
                 diagnosis ? "Unknow diag mdoe" : "Unknow service mdoe");
    result->result = kFail;
    return 0;
  }
  *static_cast<uint8_t*>(result->p_data) = value;
  result->result = 0;
  return 0;
}

// The frame of the three mode requests: the first byte of the event data to a
// procedure; result 0 when it returns 0.
int32_t mode_request(void* evt_data, ecmgr_result* result, int32_t (*procedure)(uint8_t), const char* fail_log) {
  // The procedure runs here, before the callback returns, so its outcome goes straight into the
  // result record. Only the first byte of the event data is read, and its range is left to the
  // procedure to check.
  if (!result) {
    XRV_LOGE(PC_CLIENT_TAG, "result is NULL");
    return 0;
  }
  if (!evt_data) {
    XRV_LOGE(PC_CLIENT_TAG, "evt_data is NULL");
    result->result = kFail;
    return 0;
  }
  const uint8_t value = *static_cast<const uint8_t*>(evt_data);
  if (procedure == xrv_ulvex_pc_client_ec_service_mode_notify) XRV_LOGI(PC_CLIENT_TAG, "service_mode = %d.", value);
  if (procedure(value) == 0) {
    result->result = 0;
  } else {
    XRV_LOGE(PC_CLIENT_TAG, "%s", fail_log);
    result->result = kFail;
  }
  return 0;
}

// APM entry and exit of the device manager, for card 0.
constexpr uint32_t kApmEntry = 2, kApmEnterReq = 11, kApmExit = 4, kApmExitReq = 50;

int32_t radio_procedure(uint8_t r) {
  uint32_t current = 0;
  links().get_radio_state(&current);
  const int32_t service = xrv_ulvex_pc_client_ec_get_service_mode();
  // A request for the present state succeeds without sending anything, so repeating a radio
  // command is harmless.
  if (r == current) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: radio is already %s", r ? "on" : "off");
    return 0;
  }
  if (r > 1) {
    XRV_LOGE(PC_CLIENT_TAG, "radio_sta: %d is error.", r);
    return kFail;
  }
  int32_t rc;
  // In IoT service mode the switch goes to the device manager as an event: 0 asks for APM entry
  // and 1 for APM exit. In other modes the radio is set directly. The range check above matters
  // here, since this choice treats any value but 0 as "on".
  if (service == XRV_ULVEX_IOT_SERVICE_MODE) {
    rc = r == 0 ? links().devmgr_event_send_event_task(0, kApmEntry, kApmEnterReq, nullptr)
                : links().devmgr_event_send_event_task(0, kApmExit, kApmExitReq, nullptr);
  } else {
    rc = links().set_radio_state(r);
  }
  if (rc != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "[pc_client]: set radio state failed");
    return kFail;
  }
  return 0;
}

int32_t service_mode_procedure(uint8_t m) { return xrv_ulvex_pc_client_ec_service_mode_notify(m); }

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_zq_mqtt_conn_get_cb(void*, ecmgr_result* result, void*) {
  return connection_state_query(result);
}

extern "C" int32_t xrv_ulvex_pc_client_oob_ser_conn_get_cb(void*, ecmgr_result* result, void*) {
  return connection_state_query(result);
}

extern "C" int32_t xrv_ulvex_pc_client_zq_diag_mode_get_cb(void*, ecmgr_result* result, void*) {
  return ser_query(result, true);
}

extern "C" int32_t xrv_ulvex_pc_client_zq_mod_ctrl_get_cb(void*, ecmgr_result* result, void*) {
  return ser_query(result, false);
}

namespace {

// A scaled coordinate as i32: truncated toward zero, held at the i32 limits.
int32_t to_i32(double v) {
  // NaN fails every ordered comparison and would slip past both limit checks below. Converting NaN
  // or an out-of-range double to an integer is undefined in C++, so all three tests must come
  // before the cast.
  if (!(v == v)) return INT32_MAX;  // not a number: as "no value"
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_location_get_cb(void*, ecmgr_result* result, void*) {
  if (!query_frame(result)) return 0;
  ser_mode_nv ser;
  std::memset(&ser, 0, sizeof ser);
  if (xrv_ulvex_pc_client_ser_diag_nvm_read(&ser) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "read service nvm fail");
    result->result = kFail;
    return 0;
  }
  // A position is given only while the stored service mode is 3; in other modes the EC gets a
  // failure and the location source is not asked.
  if (ser.ulvex_service_mode != 3) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG,
                 "The location is obtained in inactive mode");
    result->result = kFail;
    return 0;
  }
  const loc_info info = links().location_get_info();
  loc_resp resp;
  std::memset(&resp, 0, sizeof resp);
  // All four values must be missing for the position to count as unknown. The answer then succeeds
  // with every time field at all ones and every coordinate at INT32_MAX. If only some are missing,
  // the other branch converts each value as it stands.
  if (info.glat == LOCATION_NO_VALUE && info.glng == LOCATION_NO_VALUE && info.galt == LOCATION_NO_VALUE &&
      info.grad == LOCATION_NO_VALUE) {
    resp.time.year = 0xFFFF;
    resp.time.month = resp.time.day = resp.time.hour = resp.time.minute = resp.time.second = 0xFF;
    resp.latitude = resp.longitude = resp.altitude = resp.radius = INT32_MAX;
  } else {
    // Degrees are sent as integers in units of 1/100000: 12.5 becomes 1250000. Altitude and radius
    // are not scaled, so their fractions are dropped.
    resp.latitude = to_i32(info.glat * 100000.0);
    resp.longitude = to_i32(info.glng * 100000.0);
    resp.altitude = to_i32(info.galt);
    resp.radius = to_i32(info.grad);
    // Seconds to milliseconds in 64 bits; a time beyond the signed range stays 0.
    int64_t ms = info.timestamp <= static_cast<uint64_t>(INT64_MAX / 1000) ? static_cast<int64_t>(info.timestamp) * 1000
                                                                           : 0;
    xrv_pal_datetime dt;
    std::memset(&dt, 0, sizeof dt);
    rtc_msecs2datetime(&ms, &dt);
    resp.time.year = dt.year;
    resp.time.month = dt.month;
    resp.time.day = dt.day;
    resp.time.hour = dt.hour;
    resp.time.minute = dt.minute;
    resp.time.second = dt.second;
  }
  // The two known modes swap numbers on the way out: locate_mode 0 is answered as 1 and 1 as 0.
  // Other modes give 0xFF. This is set for an unknown position too.
  resp.data_type = info.locate_mode == 0 ? 1u : info.locate_mode == 1 ? 0u : 0xFFu;
  // The whole structure is copied, so p_data must have room for a full loc_resp.
  std::memcpy(result->p_data, &resp, sizeof resp);
  result->result = 0;
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_ec_get_module_wm(void*, ecmgr_result* result, void*) {
  if (!query_frame(result)) return 0;
  pc_client::CfgRead why;
  pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  // The read gives no copy on failure, and why then only selects the log line. The EC gets the
  // same failure for lack of memory and for an unreadable record.
  if (!cfg) {
    if (why == pc_client::CfgRead::kNoMemory) {
      XRV_LOGE(PC_CLIENT_TAG, "failed for malloc");
    } else {
      XRV_LOGE(PC_CLIENT_TAG, "failed for read");
    }
    result->result = kFail;
    return 0;
  }
  // Only the low byte of the mode fits the answer: 0x0102 would be sent as 2. It is taken out
  // before the reset, after which cfg must not be used.
  const uint8_t work_mode = static_cast<uint8_t>(cfg->Mode & 0xFF);
  cfg.reset();
  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  if (xrv_ulvex_pc_client_poc_nvm_read(&poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "failed for read");
    result->result = kFail;
    return 0;
  }
  auto* out = static_cast<uint8_t*>(result->p_data);
  // The answer is two bytes, working mode then POC usage type. Both records are read before either
  // byte is written, so a failed read leaves p_data untouched.
  out[0] = work_mode;
  out[1] = poc.usage_type;
  result->result = 0;
  XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: work_mode:%d usage_type:%d", work_mode, poc.usage_type);
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(void* evt_data, ecmgr_result* result, void*) {
  if (!result) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "result is NULL");
    return 0;
  }
  if (!evt_data) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, PC_CLIENT_TAG, "evt_data is NULL");
    result->result = kFail;
    return 0;
  }
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  const uint8_t cmd = *static_cast<const uint8_t*>(evt_data);
  if (cmd == ECMGR_SERVER_CONNECTED) {
    XRV_LOGI(PC_CLIENT_TAG, "ECMGR_SERVER_CONNECTED.");
    // Cleared before the data call is checked, so the EC's wish to be connected is recorded even
    // when the request cannot be carried out now.
    ctx->ec_mqtt_off.store(0);
    if (cntmgr_state() != CNTMGR_CONNECTED) {
      // The call is down: in on-demand mode this asks for it; the EC is answered
      // as for a request not carried out.
      xrv_ulvex_pc_client_ondemand_wakeup_process(XRV_ULVEX_ONDEMAND_WAKEUP_BY_EC);
      return 0;
    }
    const uint32_t mqtt = mqtt_state();
    // Only an idle or disconnected client needs a bootstrap. In any other state, connecting
    // included, the request is answered with success and nothing is queued. After a post, result 0
    // means that the bootstrap was queued, not that the connection is up.
    if (mqtt == MQTT_IDLE || mqtt == MQTT_DISCONNECT) {
      if (post_plain(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ)) {
        result->result = 0;
      } else {
        XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
        result->result = kFail;
      }
      return 0;
    }
    XRV_LOGI(PC_CLIENT_TAG, "mqtts_client_status != IDLE, do nothing.");
    result->result = 0;
    return 0;
  }
  if (cmd == ECMGR_SERVER_DISCONNECTED) {
    XRV_LOGI(PC_CLIENT_TAG, "ECMGR_SERVER_DISCONNECTED.");
    // Set before the state is looked at, so the EC's wish to stay off is recorded even when MQTT
    // is already idle and there is nothing to disconnect.
    ctx->ec_mqtt_off.store(1);
    if (mqtt_state() == MQTT_IDLE) {
      result->result = 0;
    } else if (post_plain(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ)) {
      result->result = 0;
    } else {
      XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
      result->result = kFail;
    }
    return 0;
  }
  XRV_LOGE(PC_CLIENT_TAG, "Unknow commands.");
  result->result = kFail;
  return 0;
}

// ---- mode requests ----

extern "C" int32_t xrv_ulvex_pc_client_zq_mod_ctrl_set_cb(void* evt_data, ecmgr_result* result, void*) {
  return mode_request(evt_data, result, service_mode_procedure, "xrv_ulvex_pc_client_ec_service_mode_notify failed");
}

extern "C" int32_t xrv_ulvex_pc_client_zq_diag_mode_set_cb(void* evt_data, ecmgr_result* result, void*) {
  return mode_request(evt_data, result, xrv_ulvex_pc_client_ec_diagnosis_mode_notify,
                      "xrv_ulvex_pc_client_ec_diagnosis_mode_notify failed");
}

extern "C" int32_t xrv_ulvex_pc_client_radio_set(void* evt_data, ecmgr_result* result, void*) {
  return mode_request(evt_data, result, radio_procedure, "[pc_client]: set radio state failed");
}

// ---- data relay ----

extern "C" int32_t xrv_ulvex_pc_client_zq_trans_to_cloud_cb(void* evt_data, ecmgr_result* result, void*) {
  if (!result) {
    XRV_LOGE(PC_CLIENT_TAG, "result is NULL");
    return 0;
  }
  const auto* buf = static_cast<const ecmgr_trans_buf*>(evt_data);
  if (!buf || !buf->data) {
    XRV_LOGE(PC_CLIENT_TAG, "evt_data is NULL");
    result->result = kFail;
    return 0;
  }
  // The upload path takes the length as int16_t, so a longer frame is cut to the maximum before
  // the cast below.
  const uint16_t len = buf->len > XRV_ULVEX_PC_CLIENT_EC_DATA_MAX ? XRV_ULVEX_PC_CLIENT_EC_DATA_MAX : buf->len;
  uint8_t status = 0;
  if (xrv_ulvex_pc_client_ec_upload_data_notify(buf->data, static_cast<int16_t>(len), &status) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send trans data to pc-client error.");
    result->result = kFail;
    return 0;
  }
  // The EC learns which way its data went: 0 means queued for publishing, 2 means kept until MQTT
  // is connected.
  result->result = status;
  return 0;
}

// Takes EC data for the cloud, from an EC event or from the EC's reply to a downward request. The
// caller keeps its buffer, since both paths copy it. On an error return *status is not written, so
// it must not be read then.
extern "C" int32_t xrv_ulvex_pc_client_ec_upload_data_notify(const uint8_t* data, int16_t len, uint8_t* status) {
  if (!data || len <= 0 || !status) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  // Done before the connection is checked, so EC data restarts the online work timer whether it is
  // queued or only kept.
  xrv_ulvex_mqtt_reset_online_work_timer();
  if (!mqtt_connected(mqtt_state())) {
    XRV_LOGI(PC_CLIENT_TAG, "mqtt is not connected. can not send now.");
    if (!keep_pending(data, len)) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
    if (xrv_ulvex_pc_client_check_is_ondemand_mode() == 1) {
      XRV_LOGI(PC_CLIENT_TAG, "Ondemand mode, need to notify connect.");
      // A refused post is only logged: the data is already kept, so the caller still gets status
      // 2.
      if (!post_plain(XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY)) XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    }
    *status = 2;
    return 0;
  }
  // Each message carries its own copy: the next event or reply cannot change the
  // bytes before they are published.
  void* copy = copy_of(data, static_cast<size_t>(len));
  // The length travels as a separate allocation because the message carries pointers. Both blocks
  // pass to the message once it is queued, and until then each failure path here must free both.
  auto* length = static_cast<int16_t*>(xrv_pal_malloc(sizeof(int16_t)));
  if (!copy || !length) {
    xrv_pal_free(copy);
    xrv_pal_free(length);
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, send PC client queue fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  *length = len;
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_EC_DATA_UPLOAD_REQ, copy, length, nullptr) != 0) {
    xrv_pal_free(copy);
    xrv_pal_free(length);
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, send PC client queue fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  *status = 0;
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_upload_ec_data_process(const uint8_t* data, int16_t len) {
  if (!data || len <= 0) {
    XRV_LOGE(PC_CLIENT_TAG, "Invaild param error");
    return -1;
  }
  // Checked again because MQTT may have dropped while the message waited in the queue. The data is
  // then kept as pending and the return value is 0, so 0 here does not prove that anything was
  // published.
  if (!mqtt_connected(mqtt_state())) {
    XRV_LOGI(PC_CLIENT_TAG, "mqtt is not connected. can not send now.");
    return keep_pending(data, len) ? 0 : XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return publish_passthrough(data, len);
}

extern "C" uint32_t xrv_ulvex_pc_client_ec_kept_count(void) {
  // The counter is changed under this lock in keep_pending, so it is read under it as well.
  pc_client::InfoGuard hold;
  return g_kept_count;
}

extern "C" int32_t xrv_ulvex_pc_client_upload_pending_ec_data(void) {
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  uint8_t* data;
  int16_t len;
  {
    pc_client::InfoGuard hold;
    // Taking the buffer out of the context makes this call its sole owner, so a keep_pending
    // running meanwhile cannot free it during the publish. The lock is released first, because
    // publishing takes a message id under the same lock.
    data = ctx->ec_data_pending ? ctx->ec_data : nullptr;
    len = ctx->ec_data_len;
    ctx->ec_data = nullptr;
    ctx->ec_data_len = 0;
    ctx->ec_data_pending = 0;
  }
  if (!data) return 0;
  int32_t rc = mqtt_connected(mqtt_state()) ? publish_passthrough(data, len) : -1;
  if (rc == 0) {
    xrv_pal_free(data);
    return 0;
  }
  // Not accepted: it stays the pending upload unless newer data came meanwhile.
  {
    pc_client::InfoGuard hold;
    // Newer data kept during the publish wins, and the older buffer is freed below. Otherwise the
    // buffer goes back into the context, and data is cleared so that the free below does not touch
    // what the context now owns.
    if (!ctx->ec_data_pending) {
      ctx->ec_data = data;
      ctx->ec_data_len = len;
      ctx->ec_data_pending = 1;
      data = nullptr;
    }
  }
  xrv_pal_free(data);
  return rc;
}

extern "C" int32_t xrv_ulvex_pc_client_receive_ec_data_process(const char* hex, int16_t hex_len, int32_t txid,
                                                               const char* cid) {
  if (!hex || hex_len == 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, null data");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  const uint32_t frame_max = links().ecmgr_trans_data_max();
  // The declared length is checked against the text itself: even, positive, no
  // longer than the text and small enough for one frame; nothing is read past it.
  if (hex_len < 0 || (hex_len % 2) != 0 || strnlen(hex, static_cast<size_t>(hex_len)) < static_cast<size_t>(hex_len) ||
      static_cast<uint32_t>(hex_len) / 2 > frame_max) {
    XRV_LOGE(PC_CLIENT_TAG, "invalid ec data length: %d", hex_len);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  auto* ctx = static_cast<ec_act_ctx*>(xrv_pal_malloc(sizeof(ec_act_ctx)));
  if (!ctx) {
    XRV_LOGE(PC_CLIENT_TAG, "malloc fail.");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  std::memset(ctx, 0, sizeof *ctx);
  ctx->txid = static_cast<uint32_t>(txid);
  // At most 20 characters of the id are kept. Without one the field stays empty from the memset
  // above.
  if (cid) std::snprintf(ctx->cid, sizeof ctx->cid, "%.20s", cid);
  const uint32_t count = static_cast<uint32_t>(hex_len) / 2;
  auto* bytes = static_cast<uint8_t*>(xrv_pal_malloc(count + 1));
  if (!bytes) {
    XRV_LOGE(PC_CLIENT_TAG, "malloc fail.");
    xrv_pal_free(ctx);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  std::memset(bytes, 0, count + 1);
  int32_t rc = -1;
  // The number of bytes converted must match exactly; fewer means that some character was not a
  // hex digit.
  if (xrv_pal_hex2str(hex, static_cast<uint32_t>(hex_len), bytes, count + 1) != static_cast<int>(count)) {
    // Text that is not hexadecimal is refused, not sent as zero bytes.
    XRV_LOGE(PC_CLIENT_TAG, "ec data is not hexadecimal");
  } else {
    rc = links().ecmgr_trans_data_send_async(bytes, static_cast<uint16_t>(count),
                                             xrv_ulvex_pc_client_ec_result_callback, ctx);
  }
  xrv_pal_free(bytes);
  // Only an accepted send hands ctx to the result callback, which frees it. On failure it is still
  // owned here. This path also serves text that was not hexadecimal, because rc starts at -1.
  if (rc != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, can not sent ec data");
    xrv_pal_free(ctx);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" void xrv_ulvex_pc_client_ec_result_callback(ecmgr_result* result, void* arg) {
  // A missing result record counts as a failure. That also protects the reply handling below,
  // which reads result only when the outcome is 0.
  const int32_t outcome = result ? result->result : kFail;
  XRV_LOGI(PC_CLIENT_TAG, "ec data process done, need to publish result: %d", outcome);
  auto* ctx = static_cast<ec_act_ctx*>(arg);
  if (!ctx) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error, null data");
    return;
  }
  // The message gets its own copy of the request's ids, because ctx is freed at the end of this
  // callback, possibly before the client thread has handled the report.
  auto* copy = static_cast<ec_act_ctx*>(copy_of(ctx, sizeof *ctx));
  auto* type = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  auto* code = static_cast<int32_t*>(xrv_pal_malloc(sizeof(int32_t)));
  if (!copy || !type || !code) {
    XRV_LOGE(PC_CLIENT_TAG, "malloc fail.");
    xrv_pal_free(copy);
    xrv_pal_free(type);
    xrv_pal_free(code);
    xrv_pal_free(ctx);
    return;
  }
  *type = 0;
  *code = outcome == 0 ? 100 : 400;
  // The result report is queued before the reply's bytes, so the client thread gets the outcome of
  // the request ahead of the data it brought back. A refused report does not hold back the reply.
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, type, code, copy) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    xrv_pal_free(copy);
    xrv_pal_free(type);
    xrv_pal_free(code);
  }
  // Only a successful request can carry reply data. An empty reply is skipped silently; other
  // replies are cut to the maximum length and take the same path as data the EC sends by itself,
  // so they too are kept as pending while MQTT is down.
  if (outcome == 0) {
    const auto* reply = static_cast<const ecmgr_trans_buf*>(result->p_data);
    if (!reply) {
      XRV_LOGI(PC_CLIENT_TAG, "result->p_data is NULL.");
    } else if (reply->data && reply->len > 0) {
      const uint16_t len = reply->len > XRV_ULVEX_PC_CLIENT_EC_DATA_MAX ? XRV_ULVEX_PC_CLIENT_EC_DATA_MAX : reply->len;
      uint8_t status = 0;
      int32_t rc = xrv_ulvex_pc_client_ec_upload_data_notify(reply->data, static_cast<int16_t>(len), &status);
      XRV_LOGI(PC_CLIENT_TAG, "send trans data to pc-client reslut: %d", rc);
    }
  }
  xrv_pal_free(ctx);
}
