// SMS codec of the platform library: turns a short message in the raw form the
// modem stores it into a decoded record (sender, time stamp, text). Every decoder
// takes the message's length and reads nothing beyond it; a malformed message is
// refused with -1 and a cleared record, never decoded in part.
#ifndef XRV_PAL_SMS_PDU_H
#define XRV_PAL_SMS_PDU_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SMSPDU_ADDR_SIZE 18
#define SMSPDU_SCTS_SIZE 21
#define SMSPDU_DATA_SIZE 161
#define SMSPDU_MAX_OCTETS 160

#define SMSPDU_OPTION_OA 1u
#define SMSPDU_OPTION_SCTS 2u
#define SMSPDU_OPTION_DA 4u

#define SMSPDU_DECODE_FAIL ((uint32_t)-1)

enum { SMSPDU_TYPE_DELIVER = 0, SMSPDU_TYPE_SUBMIT = 1 };

typedef enum {
  SMSPDU_7_BITS = 0,
  SMSPDU_8_BITS = 1,
  SMSPDU_UCS2 = 2,
  SMSPDU_UNSUPPORTED = 3,
} SmsPduEncoding;

typedef struct {
  char oa[SMSPDU_ADDR_SIZE];
  char scts[SMSPDU_SCTS_SIZE];
  uint8_t data[SMSPDU_DATA_SIZE];
  uint32_t dataLen;
} SmsPduDelivered;

typedef struct {
  char da[SMSPDU_ADDR_SIZE];
  uint8_t data[SMSPDU_DATA_SIZE];
  uint32_t dataLen;
} SmsPduSubmitted;

typedef struct {
  uint32_t type;    // SMSPDU_TYPE_DELIVER or SMSPDU_TYPE_SUBMIT
  uint32_t option;  // SMSPDU_OPTION_* of the fields filled
  union {
    SmsPduDelivered delivered;
    SmsPduSubmitted submitted;
  } u;
} SmsPduMessage;

#ifdef __cplusplus
static_assert(sizeof(SmsPduDelivered) == 204, "SmsPduDelivered layout");
static_assert(sizeof(SmsPduSubmitted) == 184, "SmsPduSubmitted layout");
static_assert(sizeof(SmsPduMessage) == 212, "SmsPduMessage layout");
#endif

// GSM SMS-DELIVER or SMS-SUBMIT with its leading SMSC information.
XRV_PAL_API uint32_t DecodeGsmPdu(const uint8_t* pdu, uint32_t len, SmsPduMessage* msg);
// The same for a bare TPDU (no SMSC information); the address is skipped.
XRV_PAL_API uint32_t DecodeGsmPdu_WAP(const uint8_t* pdu, uint32_t len, SmsPduMessage* msg);
// CDMA SMS transport-layer message.
XRV_PAL_API uint32_t DecodeCdmaPdu(const uint8_t* msg, uint32_t len, SmsPduMessage* rec);

// Unpacks septets from src (src_len octets) through the GSM default alphabet into
// dst; returns the characters written, 0 for a count below 1, -1 when dst is full
// or src too short.
XRV_PAL_API int32_t UnpackGsm7Bit(const uint8_t* src, uint32_t src_len, int32_t septets, uint8_t* dst,
                                  uint32_t dst_size);

// Concatenation tracker: one per process.
typedef struct {
  uint8_t busy;
  uint8_t refnum;
  uint8_t maxnum;
  uint8_t curnum;
  uint32_t max_len;
  uint32_t received;
} SplicingState;

// The tracker's step with the caller's work area of XRV_PAL_SMS_SPLICING_WORK_SIZE
// octets (SplicingPdu's own lives only for the call): cleared, then the part is
// placed where it lies wholly inside it. A test hands one with a guard behind it.
#define XRV_PAL_SMS_SPLICING_WORK_SIZE 1024
XRV_PAL_API uint32_t xrv_pal_sms_splicing_into(uint8_t* work, uint8_t refnum, uint8_t maxnum, uint8_t curnum,
                                               const uint8_t* text, uint32_t len);
XRV_PAL_API SplicingState xrv_pal_sms_splicing_state(void);
XRV_PAL_API void xrv_pal_sms_splicing_reset(void);

#ifdef __cplusplus
}
#endif

#endif
