// The brix frame, the EC frame format of OEM type 2:
//   flags (bit 7 CRC present, bit 6 flag, bits 0-1 packet type) | code |
//   length (u16 LE, whole frame) | data | CRC-8 when bit 7 is set
// A received frame is 4 to 1280 bytes; one the module builds is at most 1279.
#ifndef XRV_ULVEX_BRIXECPROTO_H
#define XRV_ULVEX_BRIXECPROTO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BRIX_HEAD_LEN 4
#define BRIX_FRAME_MIN 4
#define BRIX_FRAME_MAX 1280
#define BRIX_PACK_MAX 1279
#define BRIX_ANNOUNCE_LEN 7
#define BRIX_CRC_BIT 0x80
#define BRIX_FLAG_BIT 0x40
#define BRIX_TYPE_MASK 0x03

// Packet types.
#define BRIX_PACKET_RESPONSE 0
#define BRIX_PACKET_EC_COMMAND 1
#define BRIX_PACKET_MODEM_EVENT 2
#define BRIX_PACKET_ANNOUNCE 3

// Results of the check.
#define BRIX_CHECK_CRC 1
#define BRIX_CHECK_LENGTH 2
#define BRIX_CHECK_MISMATCH 5

typedef struct {
  uint8_t crc_state;  // 1 when the frame ends with a CRC byte
  uint8_t flag;       // bit 6 of the flags
  uint8_t packet_type;
  uint8_t code;
  uint16_t data_len;
  const uint8_t* data;  // null when data_len is 0
  uint8_t crc;          // the received CRC byte
} brix_data_info;

// CRC-8, polynomial 0x07, initial value 0, no reflection, no final XOR.
uint8_t xrv_ulvex_brixEcProto_calculate_crc(const uint8_t* buf, uint16_t len);
// Builds a frame in out (zeroed by the caller); its length, or 0.
uint16_t xrv_ulvex_brixEcProto_frame_pack(const brix_data_info* info, uint8_t* out, uint16_t out_size);
// 0, 1 (CRC), 2 (no bytes, or a length field above 1280) or 5 (length field
// differs from len).
int32_t xrv_ulvex_brixEcProto_checkFrame(const uint8_t* buf, uint16_t len, uint16_t* offset, uint16_t* frame_len);
// 0, 7 (null argument, or a packet type the module does not receive) or 8 (length).
int32_t xrv_ulvex_brixEcProto_frame_analysis(const uint8_t* frame, uint16_t len, brix_data_info* info);

#ifdef __cplusplus
}
#endif

#endif
