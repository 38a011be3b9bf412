/*
 * Builds tqe frames and takes received ones apart. The packer lays register, optional status byte
 * and data straight into the output buffer, then has the framing step put head, checksum and end
 * byte around them. The analysis first validates the envelope, then decides by frame type whether
 * a status byte or data must follow the register. Both directions use the configured device
 * address and the same checksum. The analysis copies no payload, so its pointers are valid only as
 * long as the frame is.
 */
#include "xrv_ulvex_ecProto.h"

#include <cstring>

#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

// The sum is kept modulo 256: 0x7E and 0x90 add up to 0x10E, which leaves 0x0E.
extern "C" uint8_t xrv_ulvex_ecProto_checkSum(const uint8_t* buf, uint16_t len) {
  uint8_t sum = 0;
  if (!buf) return 0;
  for (uint16_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + buf[i]);
  return sum;
}

// The payload starts with the register id, which this step does not add itself. At most 4089
// payload bytes fit, as the seven bytes around them count towards the 4096.
extern "C" uint16_t xrv_ulvex_ecProto_createFrame(uint8_t type, const uint8_t* payload, uint16_t payload_len,
                                                  uint8_t* out, uint16_t out_size) {
  if (!out || (payload_len && !payload)) return 0;
  // In 32 bits: a payload near 65535 bytes must not wrap into a short frame.
  const uint32_t frame_len = static_cast<uint32_t>(payload_len) + TQE_FRAME_OVERHEAD;
  if (frame_len > TQE_FRAME_MAX) {
    ECMGR_LOGE("payload is too long len: %d", static_cast<int>(payload_len));
    return 0;
  }
  if (frame_len > out_size) {
    ECMGR_LOGE("out_frame_size is too small size: %d", static_cast<int>(out_size));
    return 0;
  }
  out[0] = TQE_START_BYTE;
  out[1] = static_cast<uint8_t>(xrv_ulvex_ecmgr_config_dev_addr() & 0xFF);
  out[2] = type;
  out[3] = static_cast<uint8_t>(frame_len & 0xFF);
  out[4] = static_cast<uint8_t>(frame_len >> 8);
  // The payload may already lie in place (the packer writes it there).
  if (payload_len && payload != out + 5) std::memmove(out + 5, payload, payload_len);
  // Needs the head and payload in place. With a payload of 2 bytes the sum covers bytes 0 to 6 and
  // goes into byte 7, and the end byte into byte 8.
  out[frame_len - 2] = xrv_ulvex_ecProto_checkSum(out, static_cast<uint16_t>(payload_len + 5));
  out[frame_len - 1] = TQE_END_BYTE;
  return static_cast<uint16_t>(frame_len);
}

// The payload is laid out in the output frame itself, behind the five head
// bytes: a reply costs no allocation besides its frame.
extern "C" uint16_t xrv_ulvex_ecProto_frame_pack(const tqe_data_info* info, uint8_t* out, uint16_t out_size) {
  if (!info || !out) {
    ECMGR_LOGE("data_info or out_frame is NULL.");
    return 0;
  }
  // Without a data pointer the length is taken as 0, whatever data_len holds.
  const uint16_t data_len = info->data ? info->data_len : 0;
  const uint32_t payload_len = static_cast<uint32_t>(data_len) + (info->extra_byte ? 3u : 2u);
  // Both limits are tested here although the framing step tests them again, because the payload is
  // written into out before that step runs.
  if (payload_len + TQE_FRAME_OVERHEAD > TQE_FRAME_MAX) {
    ECMGR_LOGE("payload is too long len: %d", static_cast<int>(payload_len));
    ECMGR_LOGE("data pack failed.");
    return 0;
  }
  if (payload_len + TQE_FRAME_OVERHEAD > out_size) {
    ECMGR_LOGE("out_frame_size is too small size: %d", static_cast<int>(out_size));
    ECMGR_LOGE("data pack failed.");
    return 0;
  }
  uint8_t* payload = out + 5;
  // The data may overlap the output (a caller packing in place): move it first.
  uint32_t data_at = info->extra_byte ? 3 : 2;
  if (data_len) std::memmove(payload + data_at, info->data, data_len);
  payload[0] = static_cast<uint8_t>(info->reg_id & 0xFF);
  payload[1] = static_cast<uint8_t>(info->reg_id >> 8);
  if (info->extra_byte) payload[2] = *info->extra_byte;
  uint16_t len =
      xrv_ulvex_ecProto_createFrame(info->frame_type, payload, static_cast<uint16_t>(payload_len), out, out_size);
  if (len == 0) ECMGR_LOGE("data pack failed.");
  return len;
}

extern "C" int32_t xrv_ulvex_ecProto_frame_analysis(const uint8_t* frame, uint16_t len, tqe_data_info* info) {
  if (!frame || !info) {
    ECMGR_LOGE("frame or data_info is NULL");
    return TQE_ERR_PARAM;
  }
  // A length below 9 wraps to a large value and fails the same comparison as one above 4096.
  // Passing it also guarantees that the fixed offsets read below lie inside the frame.
  if (static_cast<uint16_t>(len - TQE_FRAME_MIN) > TQE_FRAME_MAX - TQE_FRAME_MIN) {
    ECMGR_LOGE("frame_len: %d is error.", static_cast<int>(len));
    return TQE_ERR_LENGTH;
  }
  // Filled before the checks: a bad frame is answered with an error frame that
  // echoes them.
  info->frame_type = frame[2];
  info->reg_id = static_cast<uint16_t>(frame[5] | (frame[6] << 8));
  if (frame[0] != TQE_START_BYTE) {
    ECMGR_LOGE("frame start code is error.");
    return TQE_ERR_START;
  }
  if (frame[1] != static_cast<uint8_t>(xrv_ulvex_ecmgr_config_dev_addr() & 0xFF)) {
    ECMGR_LOGE("frame add is error.");
    return TQE_ERR_ADDRESS;
  }
  // From here the order decides which error is reported: a frame with both a wrong end byte and a
  // wrong checksum returns the end error.
  if (static_cast<uint16_t>(frame[3] | (frame[4] << 8)) != len) {
    ECMGR_LOGE("frame len is error.");
    return TQE_ERR_LEN_FIELD;
  }
  if (frame[len - 1] != TQE_END_BYTE) {
    ECMGR_LOGE("frame end code is error.");
    return TQE_ERR_END;
  }
  if (frame[len - 2] != xrv_ulvex_ecProto_checkSum(frame, static_cast<uint16_t>(len - 2))) {
    ECMGR_LOGE("frame check code is error.");
    return TQE_ERR_CHECKSUM;
  }
  ECMGR_LOGD("control code: 0x%x", info->frame_type);
  // Reset only once the envelope has passed, so after an earlier error these three fields still
  // hold what the caller had in them.
  info->extra_byte = nullptr;
  info->data = nullptr;
  info->data_len = 0;
  switch (info->frame_type) {
    case TQE_READ_MODEM:
      break;
    case TQE_WRITE_MODEM:
    case TQE_CONTROL_MODEM:
    case TQE_KEY_NEGO:
    case TQE_TRANS_DATA:
      // Register 0x8000 is the one that may come without data. info->data is then still non-null
      // with data_len 0, so go by the length.
      if (len == TQE_FRAME_MIN && info->reg_id != 0x8000) {
        ECMGR_LOGE("there is no data");
        return TQE_ERR_LEN_FIELD;
      }
      info->data = frame + 7;
      info->data_len = static_cast<uint16_t>(len - TQE_FRAME_MIN);
      break;
    // These answers yield only the status byte; data stays null even when more bytes follow.
    case TQE_WRITE_EC | TQE_ANSWER_BIT:
    case TQE_CONTROL_EC | TQE_ANSWER_BIT:
      if (len == TQE_FRAME_MIN) {
        ECMGR_LOGE("there is no err_code");
        return TQE_ERR_LEN_FIELD;
      }
      info->extra_byte = frame + 7;
      break;
    // Status byte and data are both required, so the shortest accepted frame is 11 bytes, with a
    // data_len of 1.
    case TQE_READ_EC | TQE_ANSWER_BIT:
    case TQE_KEY_NEGO | TQE_ANSWER_BIT:
      if (len == TQE_FRAME_MIN) {
        ECMGR_LOGE("there is no err_code");
        return TQE_ERR_LEN_FIELD;
      }
      if (len == TQE_FRAME_MIN + 1) {
        ECMGR_LOGE("there is no data");
        return TQE_ERR_LEN_FIELD;
      }
      info->extra_byte = frame + 7;
      info->data = frame + 8;
      info->data_len = static_cast<uint16_t>(len - TQE_FRAME_MIN - 1);
      break;
    // Here the status byte may stand alone: 10 bytes give no data, 12 bytes give a data_len of 2.
    case TQE_TRANS_DATA | TQE_ANSWER_BIT:
      if (len == TQE_FRAME_MIN) {
        ECMGR_LOGE("there is no err_code");
        return TQE_ERR_LEN_FIELD;
      }
      info->extra_byte = frame + 7;
      if (len > TQE_FRAME_MIN + 1) {
        info->data = frame + 8;
        info->data_len = static_cast<uint16_t>(len - TQE_FRAME_MIN - 1);
      }
      break;
    // Also reached by the plain requests 0x00, 0x10 and 0x20, of which only the answer types are
    // accepted.
    default:
      ECMGR_LOGE("control code: 0x%x is not support", info->frame_type);
      return TQE_ERR_UNSUPPORTED;
  }
  return 0;
}
