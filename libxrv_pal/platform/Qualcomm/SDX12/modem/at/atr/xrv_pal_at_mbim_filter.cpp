/*
 * Carries MBIM filter commands and state between the host and the daemon. A host command's three
 * numbers pick a row of ath_tables, whose handler either answers from local state or relays a
 * fixed line to the daemon's entry and lets a callback turn the reply into the host's answer. In
 * the other direction, the daemon's two-number command is turned into an unsolicited text for the
 * host and an answer to the daemon. Both directions meet in ulvex_cbb_state, which records how far
 * each side's start-up has come, so the handshake works whichever side is ready first.
 */
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_pal_at_mbim_relay.h"

#include <cstdio>
#include <cstring>

#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mbim.h"

// The daemon defines the filter entry; a program without it (the simulator, the
// library's own tests) still loads, and the rows that need the daemon answer ERROR.
#pragma weak xrv_ulvex_mbim_filter_cmd_msg_callback

extern "C" {
// filter_state is set by the host's handshake; devmgr_state by the daemon's operation 4 or by its
// reply to a relayed handshake.
xrv_ulvex_cbb_state ulvex_cbb_state = {XRV_MBIM_FILTER_STATE_UNKNOWN, XRV_MBIM_FILTER_STATE_UNKNOWN};
}

namespace {

constexpr uint32_t kFilterReady = 1;
constexpr size_t kUrcBufSize = 257;

void answer_number(uint32_t n) {
  // The longest text is 11 characters of prefix, 10 digits and the NUL, 22 in all.
  char text[32];
  std::snprintf(text, sizeof text, "+QXRVLH2M: %u", n);
  xrv_at::answer_info(text);
}

// Confirmation and event rows: the daemon's OK is the host's OK.
uint32_t reply_ok_only(at_info*, const char* reply) {
  // Not answered leaves the ERROR to the dispatcher, so the callbacks send nothing themselves on
  // this path.
  if (!xrv_pal_mbim_filter_reply_ok(reply)) {
    XRV_LOGE(XRV_AT_TAG, "filter entry refused the row");
    return XRV_AT_NOT_ANSWERED;
  }
  xrv_at::answer_ok();
  return XRV_AT_ANSWERED;
}

uint32_t work_mode_query_cb(at_info*, const char* reply) {
  if (!xrv_pal_mbim_filter_reply_ok(reply)) return XRV_AT_NOT_ANSWERED;
  // The 0 demands the prefix: an OK without a +QXRVLA2D: line yields mode 0. The handshake passes
  // 1 and so also accepts a reply that begins with the bare number.
  answer_number(xrv_pal_mbim_filter_reply_number(reply, 0));
  return XRV_AT_ANSWERED;
}

uint32_t ready_handshake_cb(at_info*, const char* reply) {
  if (!xrv_pal_mbim_filter_reply_ok(reply)) return XRV_AT_NOT_ANSWERED;
  const uint32_t state = xrv_pal_mbim_filter_reply_number(reply, 1);
  // Recorded before the answer goes out: the host may act on the answer at once.
  ulvex_cbb_state.devmgr_state = state;
  answer_number(state);
  return XRV_AT_ANSWERED;
}

// An internal line and its reply handler, one per relayed row.
struct Relay {
  const char* line;
  xrv_mbim_filter_reply_fn reply;
};

uint32_t relay(at_info* owner, const Relay& r) { return xrv_mbim_filter_send_at_cmd(owner, r.reply, r.line); }

const Relay kWorkModeQuery = {"AT+QXRVLA2D=2,0\r\n", work_mode_query_cb};
const Relay kHandshake = {"AT+QXRVLA2D=0,1\r\n", ready_handshake_cb};
// Host row 1,1,n is relayed as 1,n and row 2,1,n as 3,n, so 2,1,4 goes out as 3,4. Keep these
// lines in step with ath_tables.
const Relay kDisableConfirm = {"AT+QXRVLA2D=1,0\r\n", reply_ok_only};
const Relay kEnableConfirm = {"AT+QXRVLA2D=1,1\r\n", reply_ok_only};
const Relay kBusyConfirm = {"AT+QXRVLA2D=1,2\r\n", reply_ok_only};
const Relay kEnduser = {"AT+QXRVLA2D=3,1\r\n", reply_ok_only};
const Relay kUninstall = {"AT+QXRVLA2D=3,2\r\n", reply_ok_only};
const Relay kRadioOff = {"AT+QXRVLA2D=3,3\r\n", reply_ok_only};
const Relay kRadioOn = {"AT+QXRVLA2D=3,4\r\n", reply_ok_only};
const Relay kTryAcquireLock = {"AT+QXRVLA2D=3,5\r\n", reply_ok_only};
const Relay kReleaseLock = {"AT+QXRVLA2D=3,6\r\n", reply_ok_only};
const Relay kEnduserNotify = {"AT+QXRVLA2D=3,7\r\n", reply_ok_only};

uint32_t xrv_mbim_filter_query_ulvex_func(at_info*) {
  answer_number(xrv_ulvex_get_main_switch_flag() == 1 ? 1 : 0);
  return XRV_AT_ANSWERED;
}

uint32_t xrv_mbim_filter_service_mode_query_func(at_info*) {
  uint8_t modes[xrv_at::kServiceModeNvSize];
  if (!xrv_at::read_service_modes(modes)) {
    XRV_LOGE(XRV_AT_TAG, "service mode query: NV read failed");
    // Refused rather than answered with 0, since 0 is a real mode value, factory mode.
    return XRV_AT_NOT_ANSWERED;
  }
  answer_number(modes[xrv_at::kServiceModeByte]);
  return XRV_AT_ANSWERED;
}

uint32_t xrv_mbim_filter_wroking_mode_query_func(at_info* o) { return relay(o, kWorkModeQuery); }

uint32_t xrv_mbim_filter_ready_handshake_func(at_info* o) {
  // Recorded before the daemon's state is looked at, so that a daemon reporting later finds the
  // filter ready and the host is told.
  ulvex_cbb_state.filter_state = kFilterReady;
  // The daemon has not reported yet, so it is not asked. Its later operation 4 reaches the host as
  // the text 0,2,value.
  if (ulvex_cbb_state.devmgr_state == XRV_MBIM_FILTER_STATE_UNKNOWN) {
    answer_number(XRV_MBIM_FILTER_STATE_UNKNOWN);
    return XRV_AT_ANSWERED;
  }
  return relay(o, kHandshake);
}

uint32_t xrv_mbim_filter_disable_filter_confirm_func(at_info* o) { return relay(o, kDisableConfirm); }
uint32_t xrv_mbim_filter_enable_filter_confirm_func(at_info* o) { return relay(o, kEnableConfirm); }
uint32_t xrv_mbim_filter_busy_flag_confirm_func(at_info* o) { return relay(o, kBusyConfirm); }
uint32_t xrv_mbim_filter_enduser_event_func(at_info* o) { return relay(o, kEnduser); }
uint32_t xrv_mbim_filter_uninstall_filter_event_func(at_info* o) { return relay(o, kUninstall); }
uint32_t xrv_mbim_filter_radio_off_event_func(at_info* o) { return relay(o, kRadioOff); }
uint32_t xrv_mbim_filter_radio_on_event_func(at_info* o) { return relay(o, kRadioOn); }
uint32_t xrv_mbim_filter_try_acquire_lock_event_func(at_info* o) { return relay(o, kTryAcquireLock); }
uint32_t xrv_mbim_filter_release_lock_event_func(at_info* o) { return relay(o, kReleaseLock); }
uint32_t xrv_mbim_filter_enduser_notify_event_func(at_info* o) { return relay(o, kEnduserNotify); }

// Exactly n numbers; false otherwise.
bool parse_numbers(const char* params, uint16_t n, uint32_t* out) {
  xrv_at::ParamList list;
  // Both missing and extra parameters are refused. out may be partly filled on failure, so callers
  // must not use it then.
  if (!list.parse(params) || list.count() != n) return false;
  for (uint16_t i = 0; i < n; ++i) {
    if (!list.number(i, &out[i])) return false;
  }
  return true;
}

// format must hold exactly one %u. XRV_AT_ANSWERED here means only that the text went out; the
// command itself still has to be answered by the caller.
uint32_t send_urc(const char* format, uint32_t value) {
  char urc[kUrcBufSize];
  std::snprintf(urc, sizeof urc, format, value);
  if (xrv_pal_ulvex_mbim_notify_urc(urc) != 0) {
    XRV_LOGE(XRV_AT_TAG, "MBIM urc not sent");
    return XRV_AT_NOT_ANSWERED;
  }
  return XRV_AT_ANSWERED;
}

// Operations 5 and 6: the text to the host, then OK to the daemon.
uint32_t indicate(const char* format, uint32_t value) {
  // The daemon gets its OK only once the text was accepted for sending; otherwise the command ends
  // in ERROR.
  if (send_urc(format, value) != XRV_AT_ANSWERED) return XRV_AT_NOT_ANSWERED;
  xrv_at::answer_ok();
  return XRV_AT_ANSWERED;
}

uint32_t xrv_mbim_filter_working_mode_indicate(uint32_t value) { return indicate("+QXRVLH2M: 1,2,%u\r", value); }

uint32_t xrv_mbim_filter_logical_channel_lock_state_indicate(uint32_t value) {
  return indicate("+QXRVLH2M: 2,2,%u\r", value);
}

uint32_t xrv_mbim_filter_devmgr_init_state_indicate(uint32_t value) {
  // Stored even if the host cannot be told below, so a later handshake no longer stops at the
  // unknown state.
  ulvex_cbb_state.devmgr_state = value;
  // Read once, before the host hears of it: the host may act on the text at once.
  const uint32_t filter_state = ulvex_cbb_state.filter_state;
  // Without a ready filter no text is sent; the host learns the state when it makes its handshake.
  if (filter_state == kFilterReady && send_urc("+QXRVLH2M: 0,2,%u\r", value) != XRV_AT_ANSWERED) {
    return XRV_AT_NOT_ANSWERED;
  }
  char text[32];
  // An unknown filter is written as 2 explicitly, whatever number the constant has; after a
  // handshake the answer is 0,1.
  if (filter_state == XRV_MBIM_FILTER_STATE_UNKNOWN) {
    std::snprintf(text, sizeof text, "+QXRVLA2D: 0,2");
  } else {
    std::snprintf(text, sizeof text, "+QXRVLA2D: 0,%d", static_cast<int>(filter_state));
  }
  xrv_at::answer_info(text);
  return XRV_AT_ANSWERED;
}

}  // namespace

extern "C" {

// Each row is the three-number key and its handler. Raise XRV_MBIM_FILTER_ROWS together with the
// table: too many rows do not compile, and missing ones become zeroed rows with a null handler.
const xrv_mbim_filter_row ath_tables[XRV_MBIM_FILTER_ROWS] = {
    {0, 0, 0, xrv_mbim_filter_query_ulvex_func},
    {0, 0, 1, xrv_mbim_filter_service_mode_query_func},
    {0, 0, 2, xrv_mbim_filter_wroking_mode_query_func},
    {0, 1, 0, xrv_mbim_filter_ready_handshake_func},
    {1, 1, 0, xrv_mbim_filter_disable_filter_confirm_func},
    {1, 1, 1, xrv_mbim_filter_enable_filter_confirm_func},
    {1, 1, 2, xrv_mbim_filter_busy_flag_confirm_func},
    {2, 1, 1, xrv_mbim_filter_enduser_event_func},
    {2, 1, 2, xrv_mbim_filter_uninstall_filter_event_func},
    {2, 1, 3, xrv_mbim_filter_radio_off_event_func},
    {2, 1, 4, xrv_mbim_filter_radio_on_event_func},
    {2, 1, 5, xrv_mbim_filter_try_acquire_lock_event_func},
    {2, 1, 6, xrv_mbim_filter_release_lock_event_func},
    {2, 1, 7, xrv_mbim_filter_enduser_notify_event_func},
};
const uint32_t ath_tables_size = XRV_MBIM_FILTER_ROWS;

int xrv_pal_mbim_filter_reply_ok(const char* reply) {
  return reply && (std::strstr(reply, "OK") || std::strstr(reply, "ok")) ? 1 : 0;
}

// "+QXRVLA2D: 2" gives 2. A null reply, a required prefix that is absent or a place without digits
// gives 0, and 4294967296 or more gives 0xFFFFFFFF.
uint32_t xrv_pal_mbim_filter_reply_number(const char* reply, int from_start_if_missing) {
  if (!reply) return 0;
  static const char kPrefix[] = "+QXRVLA2D:";
  const char* p = std::strstr(reply, kPrefix);
  if (p) {
    p += sizeof kPrefix - 1;
  } else if (from_start_if_missing) {
    p = reply;
  } else {
    return 0;
  }
  while (*p == ' ') ++p;
  // Wider than the result, so the next multiplication cannot wrap before the limit is tested.
  uint64_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<uint32_t>(n);
}

uint32_t xrv_mbim_filter_send_at_cmd(at_info* owner, xrv_mbim_filter_reply_fn reply_fn, const char* line) {
  // The entry is a weak symbol, so its address is null when the program does not define it, and
  // calling it would crash.
  if (!xrv_ulvex_mbim_filter_cmd_msg_callback) {
    XRV_LOGE(XRV_AT_TAG, "no MBIM filter entry in this program");
    return XRV_AT_NOT_ANSWERED;
  }
  // One byte more than the daemon is told of, kept for the final NUL. The buffer is local, so a
  // reply handler must not keep the pointer.
  char reply[XRV_MBIM_FILTER_REPLY_CAP + 1];
  std::memset(reply, 0, sizeof reply);
  // The length is a constant, not measured from line, so relayed lines must keep one shape; those
  // above are all 17 characters.
  xrv_ulvex_mbim_filter_cmd_msg_callback(line, XRV_MBIM_FILTER_LINE_LEN, reply, XRV_MBIM_FILTER_REPLY_CAP);
  reply[XRV_MBIM_FILTER_REPLY_CAP] = '\0';
  return reply_fn(owner, reply);
}

uint32_t quorvel_HandleCmd_QXRVLH2M_set(at_info* owner, const char* params) {
  uint32_t key[3];
  if (!parse_numbers(params, 3, key)) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLH2M needs three numbers");
    return XRV_AT_NOT_ANSWERED;
  }
  for (const xrv_mbim_filter_row& row : ath_tables) {
    if (row.category == key[0] && row.target == key[1] && row.item == key[2]) {
      // A zeroed row has no handler and is treated as not found.
      if (!row.handler) break;
      return row.handler(owner);
    }
  }
  XRV_LOGE(XRV_AT_TAG, "AT+QXRVLH2M row %u,%u,%u not found", key[0], key[1], key[2]);
  return XRV_AT_NOT_ANSWERED;
}

uint32_t quorvel_HandleCmd_QXRVLA2D_set(at_info*, const char* params) {
  uint32_t v[2];
  if (!parse_numbers(params, 2, v)) {
    XRV_LOGE(XRV_AT_TAG, "AT+QXRVLA2D needs two numbers");
    return XRV_AT_NOT_ANSWERED;
  }
  // Operations 4, 5 and 6 reach the host as 0,2, 1,2 and 2,2, followed by the value: "5,1" becomes
  // "+QXRVLH2M: 1,2,1".
  switch (v[0]) {
    case 4:
      return xrv_mbim_filter_devmgr_init_state_indicate(v[1]);
    case 5:
      return xrv_mbim_filter_working_mode_indicate(v[1]);
    case 6:
      return xrv_mbim_filter_logical_channel_lock_state_indicate(v[1]);
    default:
      break;
  }
  XRV_LOGE(XRV_AT_TAG, "AT+QXRVLA2D operation %u invalid", v[0]);
  return XRV_AT_NOT_ANSWERED;
}

}  // extern "C"
