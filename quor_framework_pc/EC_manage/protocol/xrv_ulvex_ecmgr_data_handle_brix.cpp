// The brix protocol's operations: the read of an announced frame, the write gated
// by the EC's interrupt line, and the handling of a received frame. All but the
// write run on the EC receive thread, one frame at a time.
//
// The line: the EC holds it low from announcing a frame until the module's
// response to it has been written, or until the frame itself has been read when
// no response is due. The platform only reports the low level, so the module
// counts the line as released itself at those two points.
#include "xrv_ulvex_ecmgr_data_handle_brix.h"

#include <cstring>

#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_brix_internal.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

brix_data_info g_rsp;     // the response being built
uint8_t* g_rx = nullptr;  // the receive buffer, kept for the process

void release_line() { xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH); }

void free_buf(void* p) {
  if (!p) return;
  XRV_MEM_TRACE_FREE(p);
  xrv_pal_free(p);
}

// Packs a response into a heap frame for the link; the descriptor's payload
// buffer (a read's) is released once packed. 0, or 3 when no frame could be had.
int32_t hand_over(brix_data_info* rsp, uint32_t alloc, void** out_data, uint16_t* out_len) {
  auto* buf = static_cast<uint8_t*>(xrv_pal_malloc(alloc));
  XRV_MEM_TRACE_MALLOC(buf, alloc);
  if (!buf) {
    ECMGR_LOGE("p_rsp_buf malloc failed!");
    free_buf(const_cast<uint8_t*>(rsp->data));
    rsp->data = nullptr;
    return 3;
  }
  const uint32_t size = static_cast<uint32_t>(rsp->data_len) + BRIX_HEAD_LEN + 1;
  std::memset(buf, 0, size);
  uint16_t n = xrv_ulvex_brixEcProto_frame_pack(rsp, buf, static_cast<uint16_t>(size));
  free_buf(const_cast<uint8_t*>(rsp->data));
  rsp->data = nullptr;
  if (n == 0) {
    free_buf(buf);
    return 0;
  }
  *out_data = buf;
  *out_len = n;
  return 0;
}

}  // namespace

extern "C" uint16_t xrv_ulvex_ecmgr_data_read_method2(uint8_t** frame) {
  if (frame) *frame = nullptr;
  // The wait comes first: a read that fails before it would be called again at once.
  xrv_ulvex_ecmgr_i2c_int_wait();
  if (!g_rx) {
    g_rx = static_cast<uint8_t*>(xrv_pal_malloc(BRIX_RX_BUF_SIZE));
    XRV_MEM_TRACE_MALLOC(g_rx, BRIX_RX_BUF_SIZE);
    if (!g_rx) {
      ECMGR_LOGE("p_buf malloc failed!");
      release_line();
      return 0;
    }
  }
  if (frame) *frame = g_rx;
  std::memset(g_rx, 0, BRIX_RX_BUF_SIZE);
  ecmgr_i2c_opts* bus = xrv_ulvex_ecmgr_i2c_opts_get();
  if (bus->read(g_rx, BRIX_ANNOUNCE_LEN) != 0) {
    ECMGR_LOGE("read failed");
    release_line();
    return 0;
  }
  const bool urc = xrv_ulvex_ecmgr_config_urc_on() != 0;
  if (urc) {
    ecmgr_trans_buf raw = {g_rx, BRIX_ANNOUNCE_LEN};
    xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_RAW_DATA, &raw, nullptr);
  }
  if (g_rx[0] != 0x03 || (g_rx[1] != 1 && g_rx[1] != 2)) {
    ECMGR_LOGE("data is error");
    release_line();
    return 0;
  }
  const uint16_t len = static_cast<uint16_t>(g_rx[5] | (g_rx[6] << 8));
  ECMGR_LOGD("next packet code id: 0x%02x ,next packet len: %d", g_rx[4], static_cast<int>(len));
  if (len > BRIX_FRAME_MAX) {
    XRV_LOG(XRV_PAL_LOG_WARNING, ECMGR_TAG, "data_len: %d is too large", static_cast<int>(len));
    release_line();
    return 0;
  }
  if (bus->read(g_rx, len) != 0) {
    ECMGR_LOGE("read failed");
    release_line();
    return 0;
  }
  if (len == 0) {
    release_line();
    return 0;
  }
  if (urc) {
    ecmgr_trans_buf raw = {g_rx, len};
    xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_RAW_DATA, &raw, nullptr);
  }
  xrv_ulvex_ecmgr_app_data_record(BRIX_APP_DATA_READ, g_rx, len);
  return len;
}

// While the EC holds its line low it presents a frame of its own: no modem event
// frame goes out then, whether sent as an event or as a command awaiting the EC's
// response (on the wire both are modem events). A response goes out only then.
extern "C" int32_t xrv_ulvex_ecmgr_data_write_method2(uint8_t data_type, const uint8_t* frame, uint16_t len) {
  const bool modem_event = data_type == ECMGR_DATA_TYPE_EVENT || data_type == ECMGR_DATA_TYPE_CMD;
  xrv_ulvex_ecmgr_i2c_int_freeze();
  const uint8_t level = xrv_ulvex_ecmgr_i2c_int_sta_get();
  if ((level == ECMGR_INT_LEVEL_LOW && modem_event) ||
      (level == ECMGR_INT_LEVEL_HIGH && data_type == ECMGR_DATA_TYPE_RESPONSE)) {
    xrv_ulvex_ecmgr_i2c_int_thaw();
    ECMGR_LOGW("write conditon is not met!");
    return XRV_ULVEX_ECMGR_ERR_WRITE_REFUSED;
  }
  ecmgr_i2c_opts* bus = xrv_ulvex_ecmgr_i2c_opts_get();
  int32_t rc = bus->write(frame, len);
  xrv_ulvex_ecmgr_i2c_int_thaw();
  xrv_ulvex_ecmgr_app_data_record(BRIX_APP_DATA_WRITTEN, frame, len);
  // The response to the announced frame has gone (or will never go): the EC
  // releases its line.
  if (data_type == ECMGR_DATA_TYPE_RESPONSE) release_line();
  return rc;
}

extern "C" int32_t xrv_ulvex_ecmgr_data_handle_method2(const uint8_t* frame, uint16_t len, uint8_t* out_type,
                                                       void** out_data, uint16_t* out_len) {
  if (!out_type || !out_data || !out_len) return 7;
  *out_type = ECMGR_HANDLE_NONE;
  *out_data = nullptr;
  *out_len = 0;
  if (!frame || len == 0) {
    ECMGR_LOGE("input param invalid");
    return 7;
  }
  uint16_t offset = 0;
  uint16_t frame_len = 0;
  int32_t e = xrv_ulvex_brixEcProto_checkFrame(frame, len, &offset, &frame_len);
  if (e != 0) {
    ECMGR_LOGE("frame data check error: %d", static_cast<int>(e));
    brix_data_info* rsp =
        xrv_ulvex_ecmgr_respones_ec_err(1, e == BRIX_CHECK_CRC ? BRIX_STATUS_CRC : BRIX_STATUS_LENGTH);
    *out_type = ECMGR_HANDLE_ERR_REPLY;
    int32_t rc = hand_over(rsp, static_cast<uint32_t>(rsp->data_len) + BRIX_HEAD_LEN + 1, out_data, out_len);
    if (!*out_data) release_line();
    return rc;
  }
  brix_data_info info;
  std::memset(&info, 0, sizeof info);
  e = xrv_ulvex_brixEcProto_frame_analysis(frame, len, &info);
  if (e != 0) {
    ECMGR_LOGE("ec data analysis failed!");
    release_line();
    return e;
  }
  ECMGR_LOGI("ec data analysis succ, packet type: 0x%02x, code id: 0x%02x!", info.packet_type, info.code);
  if (info.packet_type == BRIX_PACKET_RESPONSE) {
    xrv_ulvex_ecmgr_packet_response_handle(&info.packet_type, &info.code);
    *out_type = ECMGR_HANDLE_ANSWERED;
    ecmgr_send_data* pending =
        xrv_ulvex_ecmgr_data_find2(BRIX_PACKET_MODEM_EVENT, 0, xrv_ulvex_ecmgr_packet_type_get, nullptr);
    // The response settles the oldest pending event and is that message's result.
    if (pending) {
      uint8_t rsp_id = xrv_ulvex_ecmgr_msg_rsp_id(pending->data, pending->len);
      if (rsp_id != 0xFF) {
        ecmgr_result result = {info.code == 0 ? 0 : 1, nullptr};
        xrv_ulvex_ecmgr_msg_rsp_handle(rsp_id, &result);
      }
    }
    *out_data = pending;
    release_line();
    return 0;
  }
  brix_data_info* rsp;
  if (brix::is_write_code(info.code)) {
    rsp = xrv_ulvex_ecmgr_ec_cmd_write_handle(&info);
  } else if (brix::is_read_code(info.code)) {
    rsp = xrv_ulvex_ecmgr_ec_cmd_read_handle(&info, &info.code);
  } else {
    ECMGR_LOGE("control code: 0x%x is not support", info.code);
    rsp = xrv_ulvex_ecmgr_respones_ec_err(info.crc_state, BRIX_STATUS_NOT_SUPPORTED);
  }
  *out_type = ECMGR_HANDLE_REPLY;
  if (!rsp) {
    release_line();
    return 0;
  }
  int32_t rc = hand_over(rsp, static_cast<uint32_t>(rsp->data_len) + BRIX_HEAD_LEN + 2, out_data, out_len);
  if (rc != 0) *out_type = ECMGR_HANDLE_NONE;
  if (!*out_data) release_line();
  return rc;
}

// Nothing calls it yet (the dispatchers here fill g_rsp in place); it stays the response's accessor.
extern "C" brix_data_info* xrv_ulvex_ecmgr_rsp_info_get(void) { return &g_rsp; }

extern "C" uint32_t xrv_ulvex_ecmgr_packet_type_get(const uint8_t* frame) {
  return frame ? static_cast<uint32_t>(frame[0] & BRIX_TYPE_MASK) : 0xFFFFFFFFu;
}

extern "C" brix_data_info* xrv_ulvex_ecmgr_respones_ec_err(uint8_t crc_state, uint8_t status) {
  std::memset(&g_rsp, 0, sizeof g_rsp);
  g_rsp.crc_state = crc_state;
  g_rsp.packet_type = BRIX_PACKET_RESPONSE;
  g_rsp.code = status;
  ECMGR_LOGI("crc_state: %d,code_id: 0x%02x", crc_state, status);
  return &g_rsp;
}

extern "C" brix_data_info* xrv_ulvex_ecmgr_ec_cmd_write_handle(const brix_data_info* cmd) {
  std::memset(&g_rsp, 0, sizeof g_rsp);
  g_rsp.crc_state = cmd->crc_state;
  g_rsp.packet_type = BRIX_PACKET_RESPONSE;
  ECMGR_LOGI("commandid: 0x%02x", cmd->code);
  uint32_t status = BRIX_STATUS_NOT_SUPPORTED;
  if (!brix::run_write(cmd->code, cmd->data, cmd->data_len, &status)) {
    ECMGR_LOGE("code_id: 0x%02x is not support.", cmd->code);
    status = BRIX_STATUS_NOT_SUPPORTED;
  }
  g_rsp.code = static_cast<uint8_t>(status & 0xFF);
  return &g_rsp;
}

extern "C" brix_data_info* xrv_ulvex_ecmgr_ec_cmd_read_handle(const brix_data_info* cmd, const uint8_t* code) {
  auto* payload = static_cast<uint8_t*>(xrv_pal_malloc(BRIX_READ_PAYLOAD_BUF));
  XRV_MEM_TRACE_MALLOC(payload, BRIX_READ_PAYLOAD_BUF);
  if (!payload) return nullptr;
  std::memset(payload, 0, BRIX_READ_PAYLOAD_BUF);
  std::memset(&g_rsp, 0, sizeof g_rsp);
  g_rsp.crc_state = cmd->crc_state;
  g_rsp.packet_type = BRIX_PACKET_RESPONSE;
  const uint8_t c = code ? *code : cmd->code;
  ECMGR_LOGI("code_id: 0x%02x", c);
  uint16_t reply_len = 0;
  uint32_t status = BRIX_STATUS_NOT_SUPPORTED;
  if (!brix::run_read(c, payload, BRIX_READ_PAYLOAD_SIZE, &reply_len, &status)) {
    ECMGR_LOGE("code_id: 0x%02x is not support.", c);
    status = BRIX_STATUS_NOT_SUPPORTED;
  }
  if (status == BRIX_STATUS_DONE && reply_len <= BRIX_READ_PAYLOAD_SIZE) {
    g_rsp.data = payload;
    g_rsp.data_len = reply_len;
  } else {
    if (status == BRIX_STATUS_DONE) status = BRIX_STATUS_READ_FAILED;
    ECMGR_LOGE("code_id: 0x%02x handle failed.", c);
    free_buf(payload);
  }
  g_rsp.code = static_cast<uint8_t>(status & 0xFF);
  return &g_rsp;
}

extern "C" void xrv_ulvex_ecmgr_packet_response_handle(const uint8_t* packet_type, const uint8_t* code) {
  ECMGR_LOGI("packet_type: 0x%02x,code_id 0x%02x", packet_type ? *packet_type : 0xFF, code ? *code : 0xFF);
}
