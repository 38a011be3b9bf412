// Host requests handed from the library's AT front end to the daemon, and what
// the daemon uses of the front end to own and answer them.
//
// The host's vendor AT lines arrive on "ipc thread". The front end parses a line
// and either answers it itself or builds one request record of the command's
// family on its stack and calls the daemon's registered callback with
// (request, length of the family's record, 0). The daemon copies the record,
// carries the operation out and answers through xrv_pal_at_resp before its
// callback returns. Every host line gets exactly one answer: when the callback
// returns without answering, the front end answers ERROR; a second answer for
// the same line is dropped.
//
// Records are little-endian u32 numbers and NUL-terminated texts, zero where an
// operation does not use a field. Each family has its fixed size (the length
// passed with the request); a record is never longer than sizeof(at_req_cmd).
#ifndef XRV_PAL_AT_REQ_CMD_H
#define XRV_PAL_AT_REQ_CMD_H

#include "xrv_pal_api.h"

#include <stddef.h>
#include <stdint.h>

#include "xrv_pal_apn_profile.h"

#ifdef __cplusplus
extern "C" {
#endif

// Families: head.at_cmd_id, which picks the daemon's manager.
enum {
  XRV_AT_CMD_ID_BS = 0,     // AT+QXRVLBS, bootstrap
  XRV_AT_CMD_ID_CNT = 1,    // AT+QXRVLCNT, connection manager
  XRV_AT_CMD_ID_ESIM = 2,   // AT+QXRVLESIM, eSIM service
  XRV_AT_CMD_ID_LCT = 3,    // location test; the front end sends none
  XRV_AT_CMD_ID_DEV = 4,    // AT+QXRVLDEV, device manager
  XRV_AT_CMD_ID_SPC = 5,    // AT+QXRVLSPC, client
  XRV_AT_CMD_ID_EC = 6,     // AT+QXRVLEC, EC link
  XRV_AT_CMD_ID_LOG = 7,    // AT+QXRVLLOG, logging
  XRV_AT_CMD_ID_RECO = 8,   // AT+QXRVLRECO, recovery
  XRV_AT_CMD_ID_POC = 9,    // AT+QXRVLPOC, device manager's POC handling
  XRV_AT_CMD_ID_SER = 10,   // AT+QXRVLSER, service mode
  XRV_AT_CMD_ID_DIAG = 11,  // AT+QXRVLDIAG, diagnosis mode
  XRV_AT_CMD_ID_H2M = 12,   // MBIM filter; the front end calls the filter entry directly
  XRV_AT_CMD_ID_COUNT = 13,
};

// Record sizes by family (the length passed with a request).
#define XRV_AT_REQ_SIZE_BS 88
#define XRV_AT_REQ_SIZE_CNT 116
#define XRV_AT_REQ_SIZE_ESIM 152
#define XRV_AT_REQ_SIZE_DEV 260
#define XRV_AT_REQ_SIZE_SPC 48
#define XRV_AT_REQ_SIZE_EC 276
#define XRV_AT_REQ_SIZE_LOG 12
#define XRV_AT_REQ_SIZE_RECO 20
#define XRV_AT_REQ_SIZE_POC 20
#define XRV_AT_REQ_SIZE_SER 12
#define XRV_AT_REQ_SIZE_DIAG 12

// head.oper asking a family for everything it can show (AT+QXRVLBS?, AT+QXRVLRECO?).
#define XRV_AT_REQ_OPER_ALL 255

typedef struct {
  uint32_t at_cmd_id;  // XRV_AT_CMD_ID_*
  uint32_t oper;       // operation within the family
} at_req_head;

// Family 0, AT+QXRVLBS: value holds a number (value) or a text (value_text, at
// most 75 characters); mcc the MCC text of the cached entry an operation changes.
typedef struct {
  at_req_head head;
  union {
    uint32_t value;
    char value_text[76];
  };
  char mcc[4];
} at_req_cmd_bs;

// Family 1, AT+QXRVLCNT: value the number after the operation, text the APN or
// time text (at most 99 characters).
typedef struct {
  at_req_head head;
  uint32_t value;
  char text[100];
  uint32_t reserved;  // zero
} at_req_cmd_cnt;

// Family 2, AT+QXRVLESIM: eid (at most 32 characters), value a number (value) or
// the ICCID, activation code or token (value_text, at most 100 characters), mcc
// (at most 3 characters).
typedef struct {
  at_req_head head;
  char eid[36];
  union {
    uint32_t value;
    char value_text[104];
  };
  char mcc[4];
} at_req_cmd_esim;

// Family 4, AT+QXRVLDEV, operations 0-6 and 10: two numbers. value2 lies where the
// APN record of operations 11 and 12 keeps apn_type (at_req_cmd_dev_apn).
typedef struct {
  at_req_head head;
  uint32_t value1;
  uint8_t reserved1[100];  // zero
  uint32_t value2;
  uint8_t reserved2[144];  // zero
} at_req_cmd_dev;

// Family 4, AT+QXRVLDEV, operations 11 and 12: the new IoT attach or internet APN.
typedef struct {
  at_req_head head;
  apn_profile apn;
} at_req_cmd_dev_apn;

// The largest MQTT keep-alive (the cloud configuration's Heart), s: the keep-alive
// goes out in 16 bits, where a larger one would wrap. The host's AT+QXRVLSPC and
// the platform's configuration messages both refuse more.
#define XRV_MQTT_KEEPALIVE_MAX_S 65535

// Family 5, AT+QXRVLSPC: value the first number, or pc_vendor the vendor text of
// oper 13 (at most 30 characters); value2 the second number of a pair;
// mqtt_status the status of oper 18.
typedef struct {
  at_req_head head;
  union {
    uint32_t value;
    char pc_vendor[32];
  };
  uint32_t value2;
  uint32_t mqtt_status;
} at_req_cmd_spc;

// Family 6, AT+QXRVLEC: value1 a number or the command code text (value1_text, at
// most 4 characters); value2 a number or the data text (value2_text, at most 256
// characters).
typedef struct {
  at_req_head head;
  union {
    uint32_t value1;
    char value1_text[8];
  };
  union {
    uint32_t value2;
    char value2_text[260];
  };
} at_req_cmd_ec;

// Family 7, AT+QXRVLLOG.
typedef struct {
  at_req_head head;
  uint32_t value;
} at_req_cmd_log;

// Family 8, AT+QXRVLRECO; value3 is 0 when the host left it out.
typedef struct {
  at_req_head head;
  uint32_t value1;
  uint32_t value2;
  uint32_t value3;
} at_req_cmd_reco;

// Family 9, AT+QXRVLPOC.
typedef struct {
  at_req_head head;
  uint32_t value1;
  uint32_t value2;
  uint32_t value3;
} at_req_cmd_poc;

// Families 10 and 11, AT+QXRVLSER and AT+QXRVLDIAG (oper 1): value the new mode
// as the host gave it.
typedef struct {
  at_req_head head;
  uint32_t value;
} at_req_cmd_ser;

typedef struct {
  at_req_head head;
  uint32_t value;
} at_req_cmd_diag;

// A request of any family. The front end builds the whole record zeroed and
// passes the family's size; a receiver copies that many bytes into a zeroed
// at_req_cmd of its own and reads the member of the family that head names.
typedef union {
  at_req_head head;
  at_req_cmd_bs bs;
  at_req_cmd_cnt cnt;
  at_req_cmd_esim esim;
  at_req_cmd_dev dev;
  at_req_cmd_dev_apn dev_apn;
  at_req_cmd_spc spc;
  at_req_cmd_ec ec;
  at_req_cmd_log log;
  at_req_cmd_reco reco;
  at_req_cmd_poc poc;
  at_req_cmd_ser ser;
  at_req_cmd_diag diag;
} at_req_cmd;

// The record size of a family, 0 for ids that carry no request (3, 12 and above).
static inline uint32_t xrv_at_req_family_size(uint32_t at_cmd_id) {
  switch (at_cmd_id) {
    case XRV_AT_CMD_ID_BS:
      return XRV_AT_REQ_SIZE_BS;
    case XRV_AT_CMD_ID_CNT:
      return XRV_AT_REQ_SIZE_CNT;
    case XRV_AT_CMD_ID_ESIM:
      return XRV_AT_REQ_SIZE_ESIM;
    case XRV_AT_CMD_ID_DEV:
      return XRV_AT_REQ_SIZE_DEV;
    case XRV_AT_CMD_ID_SPC:
      return XRV_AT_REQ_SIZE_SPC;
    case XRV_AT_CMD_ID_EC:
      return XRV_AT_REQ_SIZE_EC;
    case XRV_AT_CMD_ID_LOG:
      return XRV_AT_REQ_SIZE_LOG;
    case XRV_AT_CMD_ID_RECO:
      return XRV_AT_REQ_SIZE_RECO;
    case XRV_AT_CMD_ID_POC:
      return XRV_AT_REQ_SIZE_POC;
    case XRV_AT_CMD_ID_SER:
      return XRV_AT_REQ_SIZE_SER;
    case XRV_AT_CMD_ID_DIAG:
      return XRV_AT_REQ_SIZE_DIAG;
    default:
      return 0;
  }
}

// ---- Owner, answers ----

// The daemon's AT callback: request is valid only during the call and holds
// length bytes (the family's size); reserved is 0. It answers through
// xrv_pal_at_resp before it returns.
typedef void (*xrv_pal_at_cmd_msg_cb_t)(const at_req_cmd* request, uint32_t length, uint32_t reserved);

// What the daemon hands to xrv_pal_at_register; read once, during the call.
typedef struct {
  const char* name;   // 1 to 255 characters
  uint32_t id;        // not 0; only logged
  uint32_t reserved;  // 0, not read
  xrv_pal_at_cmd_msg_cb_t cb;
} xrv_pal_at_register_param;

#define XRV_PAL_AT_OWNER_NAME_MAX 256

// The owner record the front end keeps for the life of the process; the first
// argument of every command handler.
typedef struct {
  char name[XRV_PAL_AT_OWNER_NAME_MAX];
  int64_t id;
  xrv_pal_at_cmd_msg_cb_t cb;
} at_info;

// The daemon's answer to a forwarded command.
typedef struct {
  int32_t result;    // 0 success, any other value ERROR
  const char* text;  // information text of a success, or null
  uint32_t len;      // length of text with its NUL, 0 without text
} at_result;

// Answers travel to the modem's AT service as {u32 result; text of at most 8188
// bytes, without its NUL} on this socket.
#define XRV_PAL_AT_CLIENT_PATH "/data/xrv_pal_at_client.sock"
#define XRV_PAL_AT_ANSWER_TEXT_MAX 8188
#define XRV_PAL_AT_RESULT_OK 0u
#define XRV_PAL_AT_RESULT_ERROR 1u

// Registers the daemon as the owner of the host's vendor commands (IPC message 4).
// Call once, after the IPC server has started. 0 registered; 7 param, name or cb
// null, id 0, or a name of 0 or more than 255 characters; 3 no memory; -1 the IPC
// server has no free slot.
XRV_PAL_API int32_t xrv_pal_at_register(const xrv_pal_at_register_param* param);

// The daemon's answer to the request it was called with: result non-zero sends
// ERROR, result 0 with text and len sends the text (cut to 8188 characters) as an
// information answer, otherwise OK. 0 once the answer was handed on; -1 for a
// null answer (nothing is sent).
XRV_PAL_API int32_t xrv_pal_at_resp(const void* request, const at_result* answer);

// Sends one answer {result, text} (text may be null; cut to 8188 characters).
// 0 sent, -1 not sent (logged). While a host line is being handled, a second
// answer for it is dropped and logged (-1). Any thread.
XRV_PAL_API int32_t xrv_pal_at_send_ipc_response(uint32_t result, const char* text);

// Unsolicited results go to the modem's AT service, as one datagram of the bare
// text (no NUL, no header), on this socket.
#define XRV_PAL_AT_URC_PATH "/data/xrv_pal_fwa.sock"

// Sends text to the host as an unsolicited result. A failure (no listener, an
// empty text) is logged and dropped; a null text is logged and refused. Any
// thread; the caller keeps text.
XRV_PAL_API void xrv_pal_at_send_urc(const char* text);

// ---- Gates ----

// 1 when the feature main switch file's first byte is the character 1, else 0
// (missing, empty or unreadable file included).
XRV_PAL_API uint32_t xrv_ulvex_get_main_switch_flag(void);

// The access lock of the switch and mode commands: 1 when the command may change
// things (factory service mode, which also sets ulvex_auth_flag, or an
// authenticated host), 0 when closed or NV 114 is unreadable. Sends no answer.
XRV_PAL_API uint32_t xrv_auth_flag_check(void);

// The diagnosis gate: 1 when the command may go on (factory service mode or
// diagnosis mode on). 0 when refused; the gate has then answered the line
// (ERROR, with "need enter diag mode first" unless NV 114 was unreadable).
XRV_PAL_API uint32_t xrv_ulvex_is_diag_mode(void);
XRV_PAL_API uint32_t xrv_ulvex_check_diag_mode(void);  // the same gate

// 1 once the host authenticated or the access lock saw factory mode; cleared only
// by a restart of the process. Written on "ipc thread" only.
XRV_PAL_API extern uint8_t ulvex_auth_flag;

// ---- MBIM filter entry ----

// The daemon's filter entry, defined by the daemon and called by the front end in
// process on "ipc thread" with an internal line such as "AT+QXRVLA2D=2,0\r\n",
// its length with the NUL (18), a zeroed reply buffer and the reply's capacity
// (64; the buffer holds one byte more, so the reply stays NUL-terminated).
// The library binds it at load time; in a program without it, the filter rows
// that need the daemon answer ERROR.
XRV_PAL_API void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply,
                                                        uint32_t reply_capacity);

#ifdef __cplusplus
}

#include <type_traits>

static_assert(std::is_standard_layout<at_req_cmd>::value && std::is_trivially_copyable<at_req_cmd>::value,
              "requests cross the library boundary as plain bytes");
static_assert(std::is_standard_layout<at_info>::value, "owner record crosses the library boundary");
static_assert(sizeof(at_req_head) == 8, "request head");
static_assert(sizeof(at_req_cmd_bs) == XRV_AT_REQ_SIZE_BS && offsetof(at_req_cmd_bs, value) == 8 &&
                  offsetof(at_req_cmd_bs, mcc) == 84,
              "bootstrap request layout");
static_assert(sizeof(at_req_cmd_cnt) == XRV_AT_REQ_SIZE_CNT && offsetof(at_req_cmd_cnt, value) == 8 &&
                  offsetof(at_req_cmd_cnt, text) == 12 && offsetof(at_req_cmd_cnt, reserved) == 112,
              "connection request layout");
static_assert(sizeof(at_req_cmd_esim) == XRV_AT_REQ_SIZE_ESIM && offsetof(at_req_cmd_esim, eid) == 8 &&
                  offsetof(at_req_cmd_esim, value) == 44 && offsetof(at_req_cmd_esim, mcc) == 148,
              "eSIM request layout");
static_assert(sizeof(at_req_cmd_dev) == XRV_AT_REQ_SIZE_DEV && offsetof(at_req_cmd_dev, value1) == 8 &&
                  offsetof(at_req_cmd_dev, value2) == 112,
              "device manager request layout");
static_assert(sizeof(at_req_cmd_dev_apn) == XRV_AT_REQ_SIZE_DEV && offsetof(at_req_cmd_dev_apn, apn) == 8 &&
                  offsetof(at_req_cmd_dev_apn, apn.apn_type) == offsetof(at_req_cmd_dev, value2),
              "device manager APN request layout");
static_assert(sizeof(at_req_cmd_spc) == XRV_AT_REQ_SIZE_SPC && offsetof(at_req_cmd_spc, value) == 8 &&
                  offsetof(at_req_cmd_spc, pc_vendor) == 8 && offsetof(at_req_cmd_spc, value2) == 40 &&
                  offsetof(at_req_cmd_spc, mqtt_status) == 44,
              "client request layout");
static_assert(sizeof(at_req_cmd_ec) == XRV_AT_REQ_SIZE_EC && offsetof(at_req_cmd_ec, value1) == 8 &&
                  offsetof(at_req_cmd_ec, value2) == 16,
              "EC request layout");
static_assert(sizeof(at_req_cmd_log) == XRV_AT_REQ_SIZE_LOG && offsetof(at_req_cmd_log, value) == 8,
              "logging request layout");
static_assert(sizeof(at_req_cmd_reco) == XRV_AT_REQ_SIZE_RECO && offsetof(at_req_cmd_reco, value1) == 8 &&
                  offsetof(at_req_cmd_reco, value2) == 12 && offsetof(at_req_cmd_reco, value3) == 16,
              "recovery request layout");
static_assert(sizeof(at_req_cmd_poc) == XRV_AT_REQ_SIZE_POC && offsetof(at_req_cmd_poc, value1) == 8 &&
                  offsetof(at_req_cmd_poc, value2) == 12 && offsetof(at_req_cmd_poc, value3) == 16,
              "POC request layout");
static_assert(sizeof(at_req_cmd_ser) == XRV_AT_REQ_SIZE_SER && offsetof(at_req_cmd_ser, value) == 8,
              "service mode request layout");
static_assert(sizeof(at_req_cmd_diag) == XRV_AT_REQ_SIZE_DIAG && offsetof(at_req_cmd_diag, value) == 8,
              "diagnosis mode request layout");
static_assert(sizeof(at_req_cmd) == XRV_AT_REQ_SIZE_EC, "the largest family fixes the union's size");
static_assert(offsetof(at_info, name) == 0 && offsetof(at_info, id) == 256, "owner record layout");
#endif

#endif
