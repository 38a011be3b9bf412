// The builders of the module's brix event frames (packet type 2, with CRC): each
// checks its input, lays the payload out in the frame buffer and packs it.
#include <cstring>

#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_brix_internal.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// The payload may exceed a frame by far; sizes are taken in 32 bits and checked
// before anything is allocated.
uint16_t build(uint8_t code, const uint8_t* payload, uint32_t payload_len, uint8_t** out_frame, const char* fail_text) {
  if (!out_frame) return 0;
  // Head and CRC add five bytes, so a one-byte event makes a frame of 6 and the largest payload
  // within the limit is 1274.
  const uint32_t size = payload_len + BRIX_HEAD_LEN + 1;
  uint8_t* buf = ecmgr::frame_alloc(size, BRIX_PACK_MAX, fail_text);
  if (!buf) return 0;
  // The packer keeps bits 2 to 5 of the first byte, so stale memory would show up in the flags.
  std::memset(buf, 0, size);
  brix_data_info info;
  std::memset(&info, 0, sizeof info);
  info.crc_state = 1;
  info.packet_type = BRIX_PACKET_MODEM_EVENT;
  info.code = code;
  // The narrowing relies on the size limit given to the allocation above.
  info.data_len = static_cast<uint16_t>(payload_len);
  info.data = payload_len ? payload : nullptr;
  uint16_t n = xrv_ulvex_brixEcProto_frame_pack(&info, buf, static_cast<uint16_t>(size));
  // n is 0 when packing failed. Both outcomes pass the buffer on here, so this function does not
  // free it itself.
  return ecmgr::frame_hand_over(buf, n, out_frame, fail_text);
}

const char kPackFailed[] = "EVENT EC cmd pack failed.";

// An event of one byte, the low byte of the u32 the caller gives, within lo..hi;
// a value out of range is logged after its text and builds nothing.
uint16_t one_byte_event(const void* msg_data, uint32_t lo, uint32_t hi, uint8_t code, const char* range_text,
                        uint8_t** out_frame, const char* fail_text) {
  if (!msg_data) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  uint32_t value;
  // Copied bytewise, so msg_data needs no alignment, but it must point to four readable bytes.
  std::memcpy(&value, msg_data, sizeof value);
  // The whole 32-bit value is compared before it is narrowed; otherwise 0x100 would go out as 0.
  if (value < lo || value > hi) {
    ECMGR_LOGE("%s%d.", range_text, static_cast<int>(value));
    return 0;
  }
  // A local is enough, because the packer copies the payload into the frame before build returns.
  const uint8_t byte = static_cast<uint8_t>(value & 0xFF);
  return build(code, &byte, 1, out_frame, fail_text);
}

}  // namespace

extern "C" uint16_t xrv_ulvex_ecmgr_event_device_reset(const void* msg_data, uint8_t** out_frame) {
  return one_byte_event(msg_data, 0, 2, 0x80, "reset reason error:", out_frame, "read EC cmd pack failed.");
}

// The message argument is ignored and may be null. The frame is just head and CRC: 0x82, 0x81, a
// length of 5, then the CRC byte.
extern "C" uint16_t xrv_ulvex_ecmgr_event_firmware_load_fail(const void*, uint8_t** out_frame) {
  return build(0x81, nullptr, 0, out_frame, kPackFailed);
}

// The range starts at 1 here, so a zeroed message builds no frame.
extern "C" uint16_t xrv_ulvex_ecmgr_event_server_config_load_fail(const void* msg_data, uint8_t** out_frame) {
  return one_byte_event(msg_data, 1, 3, 0x82, "server_config_load_fail error:", out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_oob_server_connect_status(const void* msg_data, uint8_t** out_frame) {
  return one_byte_event(msg_data, 0, 1, 0x83, "connect status error:", out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_tls_hs_notify(const void* msg_data, uint8_t** out_frame) {
  if (!msg_data) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  ecmgr_tls_hs_sta sta;
  std::memcpy(&sta, msg_data, sizeof sta);
  // State and reason have to agree: state 1 needs a reason from 1 to 4, state 2 needs reason 0.
  // State 1 with reason 0 is refused, as is any other state.
  const bool ok = (sta.tls_hs_state == 1 && sta.hs_fail_reason >= 1 && sta.hs_fail_reason <= 4) ||
                  (sta.tls_hs_state == 2 && sta.hs_fail_reason == 0);
  if (!ok) {
    ECMGR_LOGE("tls hs state mismatch fail reason.");
    return 0;
  }
  // Narrowing loses nothing, since the check above limits both values to small numbers.
  const uint8_t payload[2] = {static_cast<uint8_t>(sta.tls_hs_state), static_cast<uint8_t>(sta.hs_fail_reason)};
  return build(0x84, payload, 2, out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_tls_hs_auth(const void* msg_data, uint8_t** out_frame) {
  if (!msg_data) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  ecmgr_tls_hs_auth_data auth;
  // Copies the full structure, so the caller must supply all of it even when len is short.
  std::memcpy(&auth, msg_data, sizeof auth);
  // Keeps the packer from reading past the local array. A len of 0 passes and gives a frame
  // without data.
  if (auth.len > sizeof auth.data) {
    ECMGR_LOGE("tls_hs_notify auth data len error:%d.", static_cast<int>(auth.len));
    return 0;
  }
  return build(0x85, auth.data, auth.len, out_frame, kPackFailed);
}

// Like the two events that follow, this one consists of its code alone, so msg_data is not looked
// at.
extern "C" uint16_t xrv_ulvex_ecmgr_event_enter_power_saving_mode(const void*, uint8_t** out_frame) {
  return build(0x89, nullptr, 0, out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_enter_ota_fw_update_mode(const void*, uint8_t** out_frame) {
  return build(0x8a, nullptr, 0, out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_enter_ota_fw_update_cmplt(const void*, uint8_t** out_frame) {
  return build(0x8b, nullptr, 0, out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_net_profile_sta_change(const void* msg_data, uint8_t** out_frame) {
  return one_byte_event(msg_data, 0, 1, 0xb0, "pro sta error:", out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_loc_acq_failed(const void* msg_data, uint8_t** out_frame) {
  return one_byte_event(msg_data, 0, 3, 0xc0, "fail reason error:", out_frame, kPackFailed);
}

extern "C" uint16_t xrv_ulvex_ecmgr_event_loc_ready(const void* msg_data, uint8_t** out_frame) {
  if (!msg_data) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  ecmgr_loc_resp loc;
  std::memcpy(&loc, msg_data, sizeof loc);
  // The payload has the same fixed length for every data type, so the receiver gets a frame of
  // constant size.
  uint8_t payload[brix::kLocationLen];
  std::memset(payload, 0, sizeof payload);
  // Another type leaves the payload zero; the frame is still built.
  if (loc.data_type == 0 || loc.data_type == 1 || loc.data_type == 255) brix::put_location(payload, loc);
  return build(0xc1, payload, sizeof payload, out_frame, kPackFailed);
}

// Out-of-band data from the cloud. The payload is laid out in the frame buffer
// itself, so nothing is left to free on any path.
extern "C" uint16_t xrv_ulvex_ecmgr_event_oob_data_recv(const void* msg_data, uint8_t** out_frame) {
  // Read in place rather than copied, so msg_data must be a properly aligned structure that stays
  // valid during the call.
  const auto* oob = static_cast<const ecmgr_oob_data*>(msg_data);
  // A null data_payload is accepted as long as its length is 0.
  if (!oob || !out_frame || (oob->oobdatalen && !oob->data_payload)) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  if (oob->mqtt_subtoplen > ECMGR_OOB_SUBTOPIC_MAX) {
    ECMGR_LOGE("mqtt_subtopic_len error.");
    return 0;
  }
  // The subtopic is followed by a zero byte unless it fills the maximum, where no terminator is
  // added. A subtopic of 5 bytes takes a field of 6.
  const uint32_t field = oob->mqtt_subtoplen == ECMGR_OOB_SUBTOPIC_MAX ? ECMGR_OOB_SUBTOPIC_MAX
                                                                       : oob->mqtt_subtoplen + 1u;
  // The leading 1 is the qos byte. A subtopic of 5 with 10 bytes of data gives 1 + 6 + 10 = 17,
  // and a frame of 22.
  const uint32_t payload_len = 1u + field + oob->oobdatalen;
  // The largest payload let through is 1274, which with head and CRC is exactly the 1279 the
  // packer allows.
  if (payload_len >= 1275) {
    ECMGR_LOGE("oob data, data len error:%d.", static_cast<int>(oob->oobdatalen + oob->mqtt_subtoplen + 1));
    return 0;
  }
  const uint32_t size = payload_len + BRIX_HEAD_LEN + 2;
  auto* buf = static_cast<uint8_t*>(xrv_pal_malloc(size));
  XRV_MEM_TRACE_MALLOC(buf, size);
  if (!buf) {
    ECMGR_LOGE("malloc failed.");
    return 0;
  }
  // Also supplies the zero after the subtopic, which the copy below does not write, and clean flag
  // bits for the packer.
  std::memset(buf, 0, size);
  uint8_t* p = buf + BRIX_HEAD_LEN;
  p[0] = oob->qos;
  std::memcpy(p + 1, oob->mqtt_subtopic, oob->mqtt_subtoplen);
  if (oob->oobdatalen) std::memcpy(p + 1 + field, oob->data_payload, oob->oobdatalen);
  brix_data_info info;
  std::memset(&info, 0, sizeof info);
  info.crc_state = 1;
  info.packet_type = BRIX_PACKET_MODEM_EVENT;
  info.code = 0xA1;
  info.data_len = static_cast<uint16_t>(payload_len);
  // Already the packer's target position, so its move leaves the bytes where they are.
  info.data = p;
  // The size passed is the exact frame length, one less than the allocation.
  uint16_t n = xrv_ulvex_brixEcProto_frame_pack(&info, buf, static_cast<uint16_t>(payload_len + BRIX_HEAD_LEN + 1));
  return ecmgr::frame_hand_over(buf, n, out_frame, kPackFailed);
}
