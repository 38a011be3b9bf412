// The client of the modem's message service (WMS): one client per process,
// created by the registration and kept for the life of the process; the QMI
// client layer keeps its report setting across a restart of the service.
// Indications run on the QMI client library's indication thread; reads and
// deletes on the caller's thread. No log line carries a message's octets, its text or its
// sender: a wake-up text holds a signature that stays valid.
#include "xrv_pal_sms.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sms_pdu.h"
#include "xrv_pal_sms_raw.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_wms.h"

#define SMS_TAG "SMS"

namespace {

// The callback record handed to the QMI library as the indication's user data;
// it belongs to the client.
struct sms_ind_info {
  xrv_pal_sms_store_state_ind_cb_t cb;
  void* user;
};

constexpr uint32_t kRegisterTimeoutMs = 3000;
constexpr uint32_t kRequestTimeoutMs = 10000;
constexpr int32_t kWmsMajor = 1;
constexpr int32_t kWmsMinor = 0x23;
constexpr int32_t kToolVersion = 6;

// The callback record of the client (the client itself is the QMI client
// layer's); written by the registration only.
std::atomic<sms_ind_info*> g_ind_info{nullptr};
std::mutex g_register_lock;  // one registration at a time
std::atomic<uint32_t> g_register_timeout_ms{kRegisterTimeoutMs};
std::atomic<uint32_t> g_request_timeout_ms{kRequestTimeoutMs};

// Storage codes of this interface against the service's.
struct StorageRow {
  uint32_t ours;
  uint32_t service;
  const char* line;
};
const StorageRow kStorageRows[] = {
    {XRV_PAL_SMS_STORAGE_UIM, WMS_STORAGE_TYPE_UIM_V01, "storage_type UIM."},
    {XRV_PAL_SMS_STORAGE_NV, WMS_STORAGE_TYPE_NV_V01, "storage_type NV."},
};

// Mode codes of this interface against the service's.
struct ModeRow {
  uint32_t ours;
  uint32_t service;
};
const ModeRow kModeRows[] = {
    {XRV_PAL_SMS_MODE_GW, WMS_MESSAGE_MODE_GW_V01},
    {XRV_PAL_SMS_MODE_CDMA, WMS_MESSAGE_MODE_CDMA_V01},
};

// A request's storage: false for one that is neither UIM nor NV.
bool storage_to_service(uint32_t ours, uint32_t* service) {
  for (const StorageRow& r : kStorageRows) {
    if (r.ours == ours) {
      XRV_LOGI(SMS_TAG, "%s", r.line);
      *service = r.service;
      return true;
    }
  }
  XRV_LOGE(SMS_TAG, "Invalid storage_type.");
  return false;
}

// A request's mode: GW stays GW, anything else goes as CDMA.
uint32_t mode_to_service(uint32_t ours) {
  return ours == XRV_PAL_SMS_MODE_GW ? WMS_MESSAGE_MODE_GW_V01 : WMS_MESSAGE_MODE_CDMA_V01;
}

// An indication's storage: UIM is UIM, every other value NV.
uint32_t storage_from_service(uint32_t service) {
  if (service == WMS_STORAGE_TYPE_UIM_V01) return XRV_PAL_SMS_STORAGE_UIM;
  if (service != WMS_STORAGE_TYPE_NV_V01) XRV_LOGI(SMS_TAG, "default set storage_type NV.");
  return XRV_PAL_SMS_STORAGE_NV;
}

// An indication's mode: 0 for a value of neither row.
uint32_t mode_from_service(uint32_t service) {
  for (const ModeRow& r : kModeRows) {
    if (r.service == service) return r.ours;
  }
  return XRV_PAL_SMS_MODE_OTHER;
}

qmi_client_type client() { return xrv_pal_qmi_client_handle(XRV_PAL_QMI_CLIENT_WMS); }

uint32_t request_timeout() { return g_request_timeout_ms.load(std::memory_order_relaxed); }

void call_back(const sms_ind_info* info, const xrv_pal_sms_store_state_t& state) {
  if (info && info->cb) {
    XRV_LOGI(SMS_TAG, "Trigger the sms cb.");
    info->cb(state, info->user);
  }
}

// Takes and zeroes a heap block for a decoded indication of size bytes, and
// decodes the indication into it; null (after an error line) when either fails.
void* decode_indication(qmi_client_type handle, unsigned int msg_id, const void* buf, unsigned int len, uint32_t size) {
  void* rec = xrv_pal_malloc(size);
  if (!rec) {
    XRV_LOGE(SMS_TAG, "malloc for the indication of id 0x%x failed.", msg_id);
    return nullptr;
  }
  std::memset(rec, 0, size);
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, rec, size);
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(SMS_TAG, "QMI WMS status change ind decode failed err :%d", rc);
    xrv_pal_free(rec);
    return nullptr;
  }
  return rec;
}

void event_report(qmi_client_type handle, const void* buf, unsigned int len, const sms_ind_info* info) {
  auto* ind = static_cast<wms_event_report_ind_msg_v01*>(
      decode_indication(handle, QMI_WMS_EVENT_REPORT_IND_V01, buf, len, sizeof(wms_event_report_ind_msg_v01)));
  if (!ind) return;
  if (!ind->mt_message_valid) {
    XRV_LOGI(SMS_TAG, "event report without an MT message.");
    xrv_pal_free(ind);
    return;
  }
  XRV_LOGI(SMS_TAG, "mt_message storage_type: %u, storage_index: %u, message_mode_valid: %d, message_mode: %u",
           ind->mt_message.storage_type, ind->mt_message.storage_index, ind->message_mode_valid, ind->message_mode);
  xrv_pal_sms_store_state_t state;
  std::memset(&state, 0, sizeof state);
  state.store_state = XRV_PAL_SMS_STORE_STATE_NEW;
  state.msg_storage_type = storage_from_service(ind->mt_message.storage_type);
  state.msg_index = ind->mt_message.storage_index;
  state.msg_mode = ind->message_mode_valid ? mode_from_service(ind->message_mode) : XRV_PAL_SMS_MODE_GW;
  call_back(info, state);
  xrv_pal_free(ind);
}

void memory_full(qmi_client_type handle, const void* buf, unsigned int len, const sms_ind_info* info) {
  auto* ind = static_cast<wms_memory_full_ind_msg_v01*>(
      decode_indication(handle, QMI_WMS_MEMORY_FULL_IND_V01, buf, len, sizeof(wms_memory_full_ind_msg_v01)));
  if (!ind) return;
  XRV_LOGI(SMS_TAG, "memory full storage_type: %u, message_mode: %u", ind->memory_full_info.storage_type,
           ind->memory_full_info.message_mode);
  xrv_pal_sms_store_state_t state;
  std::memset(&state, 0, sizeof state);
  state.store_state = XRV_PAL_SMS_STORE_STATE_FULL;
  state.msg_storage_type = storage_from_service(ind->memory_full_info.storage_type);
  call_back(info, state);
  xrv_pal_free(ind);
}

// The library's indication callback; user data is the client's sms_ind_info.
void quor_wms_qmi_ind_cb(qmi_client_type user_handle, unsigned int msg_id, void* ind_buf, unsigned int ind_buf_len,
                         void* ind_cb_data) {
  XRV_LOGI(SMS_TAG, "WMS indcation coming, ind msg id :0x%x", msg_id);
  const auto* info = static_cast<const sms_ind_info*>(ind_cb_data);
  switch (msg_id) {
    case QMI_WMS_EVENT_REPORT_IND_V01:
      event_report(user_handle, ind_buf, ind_buf_len, info);
      break;
    case QMI_WMS_MEMORY_FULL_IND_V01:
      memory_full(user_handle, ind_buf, ind_buf_len, info);
      break;
    default:
      XRV_LOGE(SMS_TAG, "Info, unknown the indication msg_id: %d.", static_cast<int>(msg_id));
      break;
  }
}

// Enables new-message reports on the client being created.
int xrv_pal_set_event_report_req(qmi_client_type handle) {
  if (!handle) {
    XRV_LOGE(SMS_TAG, "WMS client has not initialized.");
    return -1;
  }
  wms_set_event_report_req_msg_v01 req;
  wms_set_event_report_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.report_mt_message_valid = 1;
  req.report_mt_message = 1;
  int rc = qmi_client_send_msg_sync(handle, QMI_WMS_SET_EVENT_REPORT_REQ_V01, &req, sizeof req, &resp, sizeof resp,
                                    g_register_timeout_ms.load(std::memory_order_relaxed));
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(SMS_TAG, "set event report send failed, result: %u, error: %d", resp.resp.result, rc);
    return -1;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    XRV_LOGE(SMS_TAG, "set event report failed, result: %u, error: 0x%x", resp.resp.result, resp.resp.error);
    return -1;
  }
  return 0;
}

// Sends one delete request: 0 when the service accepted it, else -1. all tells a
// delete of a whole storage (one mode) from a delete of one message.
int send_delete(qmi_client_type handle, wms_delete_req_msg_v01& req, bool all) {
  wms_delete_resp_msg_v01 resp;
  std::memset(&resp, 0, sizeof resp);
  int rc =
      qmi_client_send_msg_sync(handle, QMI_WMS_DELETE_REQ_V01, &req, sizeof req, &resp, sizeof resp, request_timeout());
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(SMS_TAG, "WMS QMI_WMS_DELETE_REQ_V01 send msg failed, result: %u, error: %d.", resp.resp.result, rc);
    return -1;
  }
  XRV_LOGI(SMS_TAG, "delete_sms_resp.resp.result = %u.", resp.resp.result);
  if (resp.resp.result == QMI_RESULT_SUCCESS_V01) {
    if (all) {
      XRV_LOGI(SMS_TAG, "delete ALL ok, mode %u.", req.message_mode);
    } else {
      XRV_LOGI(SMS_TAG, "delete this message by storage_index: %u ok.", req.index);
      XRV_LOGI(SMS_TAG, "Exit.");
    }
    return 0;
  }
  if (all) {
    XRV_LOGE(SMS_TAG, "delete ALL error, mode %u, error 0x%x.", req.message_mode, resp.resp.error);
  } else {
    XRV_LOGE(SMS_TAG, "delete this message by storage_index: %u error.", req.index);
  }
  return -1;
}

}  // namespace

extern "C" {

int32_t xrv_pal_sms_text_from_raw(uint32_t format, const uint8_t* data, uint32_t data_len, uint8_t* out,
                                  uint32_t* out_len) {
  if (!data || !out || !out_len || data_len > WMS_MESSAGE_LENGTH_MAX_V01) {
    XRV_LOGE(SMS_TAG, "raw message refused, length %u.", data_len);
    return -1;
  }
  SmsPduMessage msg;
  std::memset(&msg, 0, sizeof msg);
  uint32_t rc;
  if (format == WMS_MESSAGE_FORMAT_GW_PP_V01) {
    rc = DecodeGsmPdu(data, data_len, &msg);
    if (rc != 0) XRV_LOGE(SMS_TAG, "DecodeGsmPdu failed.");
  } else if (format == WMS_MESSAGE_FORMAT_CDMA_V01) {
    rc = DecodeCdmaPdu(data, data_len, &msg);
    if (rc != 0) XRV_LOGE(SMS_TAG, "DecodeCdmaPdu failed.");
  } else {
    XRV_LOGE(SMS_TAG, "message format %u is not decoded.", format);
    return -1;
  }
  if (rc != 0) return -1;
  // A stored submitted message has no delivered text: it reads as empty.
  uint32_t len = msg.type == SMSPDU_TYPE_DELIVER ? msg.u.delivered.dataLen : 0;
  XRV_LOGI(SMS_TAG, "Decode ok, datalen = %u.", len);
  XRV_LOGI(SMS_TAG, "type = %u.", msg.type);
  if (len > XRV_PAL_SMS_TEXT_MAX) {
    XRV_LOGE(SMS_TAG, "decoded text of %u octets is longer than %d.", len, XRV_PAL_SMS_TEXT_MAX);
    return -1;
  }
  if (len) std::memcpy(out, msg.u.delivered.data, len);
  out[len] = 0;
  *out_len = len;
  return 0;
}

int32_t xrv_pal_sms_store_state_indication_register(xrv_pal_sms_store_state_ind_cb_t cb, void* user) {
  std::lock_guard<std::mutex> g(g_register_lock);
  if (client()) {
    XRV_LOGE(SMS_TAG, "WMS client already initialized.");
    return XRV_PAL_SMS_ERR_ALREADY_INITIALIZED;
  }
  qmi_idl_service_object_type obj = wms_get_service_object_internal_v01(kWmsMajor, kWmsMinor, kToolVersion);
  if (!obj) {
    XRV_LOGE(SMS_TAG, "WMS service object not available.");
    return -1;
  }
  auto* info = static_cast<sms_ind_info*>(xrv_pal_malloc(sizeof(sms_ind_info)));
  if (!info) {
    XRV_LOGE(SMS_TAG, "[platform] malloc info_p, not enough memory");
    return XRV_PAL_SMS_ERR_NO_MEMORY;
  }
  info->cb = cb;
  info->user = user;

  // The layer logs the creation's lines ("Failed to init Network qmi client,
  // error code: %d", "wms client inited success.").
  if (xrv_pal_qmi_client_open(XRV_PAL_QMI_CLIENT_WMS, quor_wms_qmi_ind_cb, info,
                              g_register_timeout_ms.load(std::memory_order_relaxed)) != 0) {
    xrv_pal_free(info);
    return -1;
  }
  // The report setting is a registration the layer keeps: it is made again when
  // the service serves the client anew after a restart.
  if (xrv_pal_qmi_register(XRV_PAL_QMI_CLIENT_WMS, quor_wms_qmi_ind_cb, xrv_pal_set_event_report_req) != 0) {
    XRV_LOGE(SMS_TAG, "wms xrv_pal_set_event_report_req failed.");
    // No callback of the client runs once it is released: the record can go.
    xrv_pal_qmi_client_close(XRV_PAL_QMI_CLIENT_WMS);
    xrv_pal_free(info);
    return -1;
  }
  // A record left by a client released without this module (a test's reset of
  // every client) has no client any more.
  sms_ind_info* old = g_ind_info.exchange(info, std::memory_order_acq_rel);
  if (old) xrv_pal_free(old);
  XRV_LOGI(SMS_TAG, "wms xrv_pal_set_event_report_req success.");
  return 0;
}

int32_t xrv_pal_sms_get_message_request(uint32_t storage_type, uint32_t storage_index, uint32_t message_mode, void* sms,
                                        uint32_t* sms_length) {
  qmi_client_type handle = client();
  if (!handle) {
    XRV_LOGE(SMS_TAG, "WMS client has not already initialized.");
    return XRV_PAL_SMS_ERR_NOT_INITIALIZED;
  }
  if (!sms || !sms_length) {
    XRV_LOGE(SMS_TAG, "Invalid input parameter.");
    return XRV_PAL_SMS_ERR_INVALID_PARAM;
  }
  wms_raw_read_req_msg_v01 req;
  wms_raw_read_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  uint32_t storage = 0;
  if (!storage_to_service(storage_type, &storage)) return XRV_PAL_SMS_ERR_INVALID_PARAM;
  req.message_memory_storage_identification.storage_type = storage;
  req.message_memory_storage_identification.storage_index = storage_index;
  req.message_mode_valid = 1;
  req.message_mode = mode_to_service(message_mode);

  int rc = qmi_client_send_msg_sync(handle, QMI_WMS_RAW_READ_REQ_V01, &req, sizeof req, &resp, sizeof resp,
                                    request_timeout());
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(SMS_TAG, "WMS QMI_WMS_RAW_READ_REQ_V01 send msg failed, result: %u, error: %d.", resp.resp.result, rc);
    return -1;
  }
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01) {
    XRV_LOGE(SMS_TAG, "WMS QMI_WMS_RAW_READ_REQ_V01 failed, route_resp.resp.result: %u, route_resp.resp.error: %x.",
             resp.resp.result, resp.resp.error);
    return -1;
  }
  const wms_raw_message_data_type_v01& raw = resp.raw_message_data;
  XRV_LOGI(SMS_TAG, "WMS QMI_WMS_RAW_READ_REQ_V01 success, result: %u, error: %u.", resp.resp.result, resp.resp.error);
  XRV_LOGI(SMS_TAG, "data_len = %u, format = %u, tag_type = %u.", raw.data_len, raw.format, raw.tag_type);

  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
  uint32_t len = 0;
  if (xrv_pal_sms_text_from_raw(raw.format, raw.data, raw.data_len, text, &len) != 0) return -1;
  std::memcpy(sms, text, len + 1);
  *sms_length = len;
  return 0;
}

int32_t xrv_pal_sms_delete_by_index(uint32_t storage_type, uint32_t storage_index, uint32_t message_mode) {
  qmi_client_type handle = client();
  if (!handle) {
    XRV_LOGE(SMS_TAG, "WMS client has not already initialized.");
    return XRV_PAL_SMS_ERR_NOT_INITIALIZED;
  }
  XRV_LOGI(SMS_TAG, "Enter.");
  wms_delete_req_msg_v01 req;
  std::memset(&req, 0, sizeof req);
  uint32_t storage = 0;
  if (!storage_to_service(storage_type, &storage)) return XRV_PAL_SMS_ERR_INVALID_PARAM;
  req.storage_type = storage;
  req.index_valid = 1;
  req.index = storage_index;
  req.message_mode_valid = 1;
  req.message_mode = mode_to_service(message_mode);
  return send_delete(handle, req, false);
}

int32_t xrv_pal_sms_delete_all(uint32_t storage_type) {
  qmi_client_type handle = client();
  if (!handle) {
    XRV_LOGE(SMS_TAG, "qmi_wms_client has not been initialized.");
    return XRV_PAL_SMS_ERR_NOT_INITIALIZED;
  }
  uint32_t storage = 0;
  if (!storage_to_service(storage_type, &storage)) return XRV_PAL_SMS_ERR_INVALID_PARAM;
  // A delete without an index removes the messages of one mode only: a store
  // full of GW messages is emptied only by a GW request, so both modes go.
  static const uint32_t kModes[] = {WMS_MESSAGE_MODE_GW_V01, WMS_MESSAGE_MODE_CDMA_V01};
  int32_t result = 0;
  for (uint32_t mode : kModes) {
    wms_delete_req_msg_v01 req;
    std::memset(&req, 0, sizeof req);
    req.storage_type = storage;
    req.message_mode_valid = 1;
    req.message_mode = mode;
    if (send_delete(handle, req, true) != 0) result = -1;
  }
  return result;
}

void xrv_pal_sms_set_timeouts_ms(uint32_t register_ms, uint32_t request_ms) {
  g_register_timeout_ms.store(register_ms ? register_ms : kRegisterTimeoutMs, std::memory_order_relaxed);
  g_request_timeout_ms.store(request_ms ? request_ms : kRequestTimeoutMs, std::memory_order_relaxed);
}

}  // extern "C"

#ifdef XRV_TARGET_HOST
// PC build only: a test starts without the client of an earlier test.
extern "C" void xrv_pal_sms_host_reset(void) {
  std::lock_guard<std::mutex> g(g_register_lock);
  xrv_pal_qmi_client_close(XRV_PAL_QMI_CLIENT_WMS);
  sms_ind_info* info = g_ind_info.exchange(nullptr);
  if (info) xrv_pal_free(info);
}
#endif
