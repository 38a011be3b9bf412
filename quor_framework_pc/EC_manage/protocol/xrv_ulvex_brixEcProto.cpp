/*
 * Computes the CRC of brix frames and uses it in both directions. Packing validates the fields,
 * then writes head, data and CRC into the caller's buffer. Receiving takes two steps: one checks
 * CRC and length, the other splits the frame into fields that point into it. The split compares
 * neither the CRC nor the length field, so a caller that needs them verified runs the check first
 * on the same bytes. The functions share no state.
 */
#include "xrv_ulvex_brixEcProto.h"

#include <cstring>

#include "xrv_ulvex_ecmgr_log.h"

// Returns 0 for a null or empty buffer, which is also a possible CRC, so the result alone does not
// report a failure.
extern "C" uint8_t xrv_ulvex_brixEcProto_calculate_crc(const uint8_t* buf, uint16_t len) {
  if (!buf || len == 0) {
    ECMGR_LOGE("input param is error, len: %d", static_cast<int>(len));
    return 0;
  }
  uint8_t crc = 0;
  for (uint16_t i = 0; i < len; ++i) {
    crc ^= buf[i];
    // Each step shifts one bit out and folds in the polynomial when that bit was set. A lone byte
    // 0x01 reaches 0x80 after seven shifts, and the eighth gives 0x07.
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

extern "C" uint16_t xrv_ulvex_brixEcProto_frame_pack(const brix_data_info* info, uint8_t* out, uint16_t out_size) {
  if (!info || !out) {
    ECMGR_LOGE("data_info or out_frame is NULL.");
    return 0;
  }
  // Kept in 32 bits: a data_len of 65535 plus five would wrap to 4 in 16 bits and pass the size
  // checks below.
  uint32_t frame_len;
  if (info->crc_state == 0) {
    frame_len = static_cast<uint32_t>(info->data_len) + BRIX_HEAD_LEN;
  } else if (info->crc_state == 1) {
    frame_len = static_cast<uint32_t>(info->data_len) + BRIX_HEAD_LEN + 1;
  } else {
    ECMGR_LOGE("data_info crc_state is error, %d.", static_cast<int>(info->crc_state));
    return 0;
  }
  if (frame_len > out_size) {
    ECMGR_LOGE("out_frame_size is too small size: %d", static_cast<int>(out_size));
    return 0;
  }
  if (info->packet_type != BRIX_PACKET_RESPONSE && info->packet_type != BRIX_PACKET_MODEM_EVENT) {
    ECMGR_LOGE("data_info packet_type is error, 0x%02x.", info->packet_type);
    return 0;
  }
  if (frame_len > BRIX_PACK_MAX) {
    ECMGR_LOGE("frame_len error is: %d, data pack failed.", static_cast<int>(frame_len));
    return 0;
  }
  // Bits 2 to 5 keep what the buffer held, hence the need for a zeroed buffer. Bit 6 is cleared
  // whatever info->flag says. A modem event with CRC gets 0x82.
  uint8_t flags = static_cast<uint8_t>(out[0] & ~(BRIX_CRC_BIT | BRIX_FLAG_BIT | BRIX_TYPE_MASK));
  if (info->crc_state) flags |= BRIX_CRC_BIT;
  out[0] = static_cast<uint8_t>(flags | (info->packet_type & BRIX_TYPE_MASK));
  out[1] = info->code;
  out[2] = static_cast<uint8_t>(frame_len & 0xFF);
  out[3] = static_cast<uint8_t>(frame_len >> 8);
  // The data may already lie at this place in out, so the copy has to allow overlap.
  if (info->data_len && info->data) std::memmove(out + BRIX_HEAD_LEN, info->data, info->data_len);
  if (info->crc_state) {
    // Must come last, since the CRC covers the finished head and data.
    out[frame_len - 1] = xrv_ulvex_brixEcProto_calculate_crc(out, static_cast<uint16_t>(frame_len - 1));
  }
  ECMGR_LOGD("data pack success, frame_len: %d", static_cast<int>(frame_len));
  return static_cast<uint16_t>(frame_len);
}

extern "C" int32_t xrv_ulvex_brixEcProto_checkFrame(const uint8_t* buf, uint16_t len, uint16_t* offset,
                                                    uint16_t* frame_len) {
  if (offset) *offset = 0;
  if (frame_len) *frame_len = 0;
  if (!buf || len == 0) {
    ECMGR_LOGE("len is too little. len: %d", static_cast<int>(len));
    return BRIX_CHECK_LENGTH;
  }
  // Runs before the length checks, so a frame with both a bad CRC and a bad length reports the
  // CRC.
  if (buf[0] & BRIX_CRC_BIT) {
    // A single byte is its own CRC field over nothing.
    uint8_t crc = len > 1 ? xrv_ulvex_brixEcProto_calculate_crc(buf, static_cast<uint16_t>(len - 1)) : 0;
    if (crc != buf[len - 1]) {
      ECMGR_LOGE("checkSum is error. frame packet is: 0x%02x", buf[0]);
      return BRIX_CHECK_CRC;
    }
  }
  // Fewer than four bytes hold no length field to read.
  if (len < BRIX_HEAD_LEN) {
    ECMGR_LOGE("len is too little. len: %d", static_cast<int>(len));
    return BRIX_CHECK_LENGTH;
  }
  const uint16_t field = static_cast<uint16_t>(buf[2] | (buf[3] << 8));
  if (field > BRIX_FRAME_MAX) {
    ECMGR_LOGE("usDataLen: %d is too loog.", static_cast<int>(field));
    return BRIX_CHECK_LENGTH;
  }
  if (field != len) {
    ECMGR_LOGE("len error. next packet len in interrupt is: %d, Length in packet: %d", static_cast<int>(len),
               static_cast<int>(field));
    return BRIX_CHECK_MISMATCH;
  }
  if (frame_len) *frame_len = len;
  return 0;
}

extern "C" int32_t xrv_ulvex_brixEcProto_frame_analysis(const uint8_t* frame, uint16_t len, brix_data_info* info) {
  if (!frame || !info) {
    ECMGR_LOGE("frame or data_info is NULL");
    return 7;
  }
  // The subtraction wraps for short input, so one comparison tests both ends: 3 becomes 65535 and
  // fails, 1280 becomes 1276 and passes.
  if (static_cast<uint16_t>(len - BRIX_FRAME_MIN) > BRIX_FRAME_MAX - BRIX_FRAME_MIN) {
    ECMGR_LOGE("frame_len: %d is error.", static_cast<int>(len));
    return 8;
  }
  info->crc_state = (frame[0] & BRIX_CRC_BIT) ? 1 : 0;
  info->flag = (frame[0] & BRIX_FLAG_BIT) ? 1 : 0;
  info->packet_type = frame[0] & BRIX_TYPE_MASK;
  info->code = frame[1];
  if (info->crc_state) {
    // A CRC frame of only its head has no room for its CRC byte.
    if (len < BRIX_HEAD_LEN + 1) {
      ECMGR_LOGE("frame_len: %d is error.", static_cast<int>(len));
      return 8;
    }
    info->data_len = static_cast<uint16_t>(len - BRIX_HEAD_LEN - 1);
    info->crc = frame[len - 1];
  } else {
    info->data_len = static_cast<uint16_t>(len - BRIX_HEAD_LEN);
    info->crc = 0;
  }
  info->data = info->data_len ? frame + BRIX_HEAD_LEN : nullptr;
  // Tested last, so for a refused type the fields above are already filled in.
  if (info->packet_type == BRIX_PACKET_MODEM_EVENT || info->packet_type == BRIX_PACKET_ANNOUNCE) {
    ECMGR_LOGE("packet_type: 0x%02x is error.", info->packet_type);
    return 7;
  }
  return 0;
}
