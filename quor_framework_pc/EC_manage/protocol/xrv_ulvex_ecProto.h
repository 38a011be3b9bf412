// The tqe frame, the EC frame format of every OEM type but 2:
//   0x7E | address | type | length (u16 LE, whole frame) | register (u16 LE) |
//   rest of the payload | sum of every byte before it | 0x7F
// A frame is 9 to 4096 bytes. Each request type has an answer type with bit 7 set.
#ifndef XRV_ULVEX_ECPROTO_H
#define XRV_ULVEX_ECPROTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TQE_START_BYTE 0x7E
#define TQE_END_BYTE 0x7F
#define TQE_HEAD_LEN 5
#define TQE_FRAME_MIN 9
#define TQE_FRAME_MAX 4096
#define TQE_FRAME_OVERHEAD 7  // start, address, type, length, checksum, end

// Frame types.
#define TQE_READ_EC 0x00
#define TQE_WRITE_EC 0x10
#define TQE_CONTROL_EC 0x20
#define TQE_READ_MODEM 0x30
#define TQE_WRITE_MODEM 0x40
#define TQE_CONTROL_MODEM 0x50
#define TQE_KEY_NEGO 0x60
#define TQE_TRANS_DATA 0x70
#define TQE_ANSWER_BIT 0x80

// Frame errors of the analysis (besides 7 and 8).
#define TQE_ERR_PARAM 7
#define TQE_ERR_LENGTH 8
#define TQE_ERR_UNSUPPORTED 10
#define TQE_ERR_START 2405
#define TQE_ERR_ADDRESS 2406
#define TQE_ERR_LEN_FIELD 2407
#define TQE_ERR_CHECKSUM 2408
#define TQE_ERR_END 2409

// A frame taken apart (pointers into the frame) or to be built (pointers to the
// caller's bytes).
typedef struct {
  uint8_t frame_type;
  uint16_t reg_id;
  const uint8_t* extra_byte;  // the result or status byte, first after the register
  const uint8_t* data;
  uint16_t data_len;
} tqe_data_info;

uint8_t xrv_ulvex_ecProto_checkSum(const uint8_t* buf, uint16_t len);
// Frames a finished payload; the frame's length, or 0 when it would exceed 4096
// bytes or out_size.
uint16_t xrv_ulvex_ecProto_createFrame(uint8_t type, const uint8_t* payload, uint16_t payload_len, uint8_t* out,
                                       uint16_t out_size);
uint16_t xrv_ulvex_ecProto_frame_pack(const tqe_data_info* info, uint8_t* out, uint16_t out_size);
// 0, or the error of the first check that fails; frame_type and reg_id are
// filled as soon as the length is within 9..4096, also when a later check fails.
int32_t xrv_ulvex_ecProto_frame_analysis(const uint8_t* frame, uint16_t len, tqe_data_info* info);

#ifdef __cplusplus
}
#endif

#endif
