// SIM and slot queries through the UIM client. Every line carries the module
// tag "NET".
#include "xrv_pal_sim.h"

#include <string.h>

#include <cstring>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_utils.h"
#include "xrv_qmi_uim.h"

// The UIM indication handler of the SIM indications; the client is created with
// it so that the one client also carries the card and slot indications.
extern "C" void xrv_pal_uim_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_len,
                                       void* cb_data) __attribute__((weak));

namespace {

const char* const kTag = "NET";
constexpr unsigned kUimTimeoutMs = 3000;
constexpr uint16_t kEfImsi = 0x6F07;
// One length byte and the eight digit bytes counted by kImsiDigitBytes: 1 + 8 = 9.
constexpr uint16_t kEfImsiReadLength = 9;
// EF IMSI holds at most 8 digit bytes after its length byte: 15 digits and the
// type-and-parity nibble.
constexpr uint32_t kImsiDigitBytes = 8;
constexpr uint32_t kAtReplySize = 1024;

// Wraps the shared client lookup with a log line. A null handle is passed on as it is, and each
// caller turns it into its own failure code.
qmi_client_type uim_client() {
  qmi_client_type h = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_UIM, xrv_pal_uim_qmi_ind_cb);
  if (!h) XRV_LOGE(kTag, "Fail to get uim client");
  return h;
}

// Sends an empty request and fills resp. Callers take anything but 0 as a failure and must still
// check physical_slot_status_valid, since a successful answer may leave the list out.
int get_slots_status(qmi_client_type h, uim_get_slots_status_resp_msg_v01& resp) {
  uim_get_slots_status_req_msg_v01 req{};
  return xrv_pal_qmi_send_checked(h, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, "QMI_UIM_GET_SLOTS_STATUS_REQ_V01", req, resp,
                                  kUimTimeoutMs);
}

int get_card_status(qmi_client_type h, uim_get_card_status_resp_msg_v01& resp) {
  // The card status request carries no fields: it goes without a request body.
  int rc = qmi_client_send_msg_sync(h, QMI_UIM_GET_CARD_STATUS_REQ_V01, nullptr, 0, &resp, sizeof resp, kUimTimeoutMs);
  // The raw send bypasses xrv_pal_qmi_send_checked, so the transport code and the result and error
  // of the answer are checked together here.
  return xrv_pal_qmi_check_response("QMI_UIM_GET_CARD_STATUS_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                    static_cast<int>(resp.resp.error));
}

// Caps the reported length at the size of the array, so that loops over the slots stay inside it
// whatever the answer claims.
uint32_t slot_count(const uim_get_slots_status_resp_msg_v01& resp) {
  return resp.physical_slot_status_len < QMI_UIM_PHYSICAL_SLOTS_MAX_V01 ? resp.physical_slot_status_len
                                                                        : QMI_UIM_PHYSICAL_SLOTS_MAX_V01;
}

// Index of the first entry marked active, or -1.
int active_entry(const uim_get_slots_status_resp_msg_v01& resp) {
  for (uint32_t i = 0; i < slot_count(resp); ++i) {
    if (resp.physical_slot_status[i].physical_slot_state == UIM_SLOT_STATE_ACTIVE_V01) return static_cast<int>(i);
  }
  return -1;
}

// Reads EF IMSI under DF 7FFF, then under DF 7F20 when that read is not
// answered with success. 0 with the answer in resp, -1 after logging.
int read_ef_imsi(qmi_client_type h, uim_read_transparent_resp_msg_v01& resp) {
  // Each path is two file ids, low byte first: 00 3F is 3F00, the master file, and FF 7F is 7FFF.
  static const uint8_t kPaths[2][4] = {{0x00, 0x3F, 0xFF, 0x7F}, {0x00, 0x3F, 0x20, 0x7F}};
  for (const uint8_t* path : kPaths) {
    uim_read_transparent_req_msg_v01 req{};
    req.session_information.session_type = UIM_SESSION_TYPE_PRIMARY_GW_V01;
    req.file_id.file_id = kEfImsi;
    req.file_id.path_len = 4;
    std::memcpy(req.file_id.path, path, 4);
    req.read_transparent.offset = 0;
    req.read_transparent.length = kEfImsiReadLength;
    // Cleared for each try, so that nothing of a failed first read can pass for the answer of the
    // second.
    resp = uim_read_transparent_resp_msg_v01{};
    if (xrv_pal_qmi_send_checked(h, QMI_UIM_READ_TRANSPARENT_REQ_V01, "QMI_UIM_READ_TRANSPARENT_REQ_V01", req, resp,
                                 kUimTimeoutMs) == 0) {
      // An answer that succeeds without a read result ends the search: the second path is tried
      // only when the request itself fails.
      if (!resp.read_result_valid) {
        XRV_LOGE(kTag, "imsi info is invaild");
        return -1;
      }
      XRV_LOGI(kTag, "IMSI len %d", static_cast<int>(resp.read_result.content_len));
      return 0;
    }
  }
  XRV_LOGE(kTag, "qmi_client_send_msg_sync QMI_UIM_READ_TRANSPARENT_REQ_V01 fail");
  return -1;
}

// The digit bytes of an EF IMSI answer (after its length byte), at most 8.
uint32_t imsi_digit_bytes(const uim_read_transparent_resp_msg_v01& resp) {
  // Capped first at the content array, then reduced by the length byte, then capped at the digit
  // bytes. A content_len of 9 gives 8, 5 gives 4, 20 gives 8, and 0 or 1 gives 0, which also keeps
  // the subtraction from wrapping around.
  uint32_t n = resp.read_result.content_len;
  if (n > QMI_UIM_CONTENT_MAX_V01) n = QMI_UIM_CONTENT_MAX_V01;
  if (n <= 1) return 0;
  n -= 1;
  return n < kImsiDigitBytes ? n : kImsiDigitBytes;
}

// Copies the text after its first character (the type-and-parity nibble).
void copy_after_type_digit(const char* text, uint32_t len, char* out) {
  // Writes len characters including the terminator, so out needs room for them: 16 decoded
  // characters become 15 digits and a NUL. Empty input gives an empty string instead of a copy of
  // len - 1 bytes with a wrapped length.
  if (len == 0) {
    out[0] = '\0';
    return;
  }
  std::memcpy(out, text + 1, len - 1);
  out[len - 1] = '\0';
}

}  // namespace

extern "C" {

// Gives the indication code the same client and handler as the queries here, so both work on one
// connection. Unlike uim_client it logs nothing on failure; that is left to the caller.
qmi_client_type xrv_pal_qmi_get_uim_client(void) {
  return xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_UIM, xrv_pal_uim_qmi_ind_cb);
}

// Returns the zero-based position of the active entry in the slot list. When the list is valid but
// no entry is active the answer is 0, the same as for an active first slot;
// XRV_PAL_SIM_SLOT_UNKNOWN stands for a failed query or an invalid list.
int32_t xrv_pal_get_current_sim_slot(void) {
  qmi_client_type h = uim_client();
  if (!h) return XRV_PAL_SIM_SLOT_UNKNOWN;
  uim_get_slots_status_resp_msg_v01 resp{};
  if (get_slots_status(h, resp) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail");
    return XRV_PAL_SIM_SLOT_UNKNOWN;
  }
  if (!resp.physical_slot_status_valid) {
    XRV_LOGE(kTag, "physical_slot_status invalid");
    return XRV_PAL_SIM_SLOT_UNKNOWN;
  }
  int active = active_entry(resp);
  int32_t slot = 0;
  if (active >= 0) {
    slot = active;
    XRV_LOGI(kTag, "logical_slot id %d", resp.physical_slot_status[active].logical_slot);
  }
  XRV_LOGI(kTag, "physical_slot id %d", static_cast<int>(slot));
  return slot;
}

// Combines two queries: the slot list tells which slot is active and whether it has an ICCID, the
// card status gives the card and application state. The argument is ignored, as the active slot is
// looked up anew. Each failure returns at once with its own status, so the final choice below
// works on two valid answers.
int32_t xrv_pal_get_sim_status(uint32_t) {
  qmi_client_type h = uim_client();
  if (!h) return XRV_PAL_SIM_STATUS_FAILED;
  uim_get_slots_status_resp_msg_v01 slots{};
  if (get_slots_status(h, slots) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail");
    return XRV_PAL_SIM_STATUS_SLOTS_FAILED;
  }
  if (!slots.physical_slot_status_valid) {
    XRV_LOGE(kTag, "physical_slot_status invalid");
    return XRV_PAL_SIM_STATUS_NOT_AVAILABLE;
  }
  const int active = active_entry(slots);
  // With no active entry the first slot is assumed, while has_iccid stays false.
  const int index = active < 0 ? 0 : active;
  const bool has_iccid = active >= 0 && slots.physical_slot_status[active].iccid_len != 0;

  uim_get_card_status_resp_msg_v01 cards{};
  if (get_card_status(h, cards) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_CARD_STATUS_REQ_V01 fail");
    return XRV_PAL_SIM_STATUS_FAILED;
  }
  if (!cards.card_status_valid) {
    XRV_LOGE(kTag, "card_status_valid invalid");
    return XRV_PAL_SIM_STATUS_NOT_AVAILABLE;
  }
  // The first card; a card or application the answer leaves out reads as zeros.
  uim_card_info_type_v01 card{};
  if (cards.card_status.card_info_len > 0) card = cards.card_status.card_info[0];
  // Limits the search to the array. If no application is a USIM, usim stays 0 and the first
  // application's state is used.
  uint32_t apps = card.app_info_len < QMI_UIM_APPS_MAX_V01 ? card.app_info_len : QMI_UIM_APPS_MAX_V01;
  uint32_t usim = 0;
  for (uint32_t i = 0; i < apps; ++i) {
    if (card.app_info[i].app_type == UIM_APP_TYPE_USIM_V01) {
      usim = i;
      break;
    }
  }
  XRV_LOGI(kTag, "usim app index %d", static_cast<int>(usim));
  // Without applications the state is unknown, which matches none of the PIN, PUK or ready cases
  // below.
  const uint32_t app_state = apps > 0 ? card.app_info[usim].app_state : UIM_APP_STATE_UNKNOWN_V01;

  int32_t status;
  // The order decides. A missing card counts only for index 0, and a PIN or PUK request goes
  // before the profile check. The ICCID check of index 1 goes before ready, so index 1 with
  // iccid_len 0 and a ready application gives NO_PROFILE, not READY. Index 1 with an ICCID but no
  // applications falls through to NO_CARD.
  if (index == 0 && card.card_state != UIM_CARD_STATE_PRESENT_V01) {
    status = XRV_PAL_SIM_STATUS_NO_CARD;
  } else if (app_state == UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01) {
    status = XRV_PAL_SIM_STATUS_PIN1_REQUIRED;
  } else if (app_state == UIM_APP_STATE_PUK1_OR_PUK_REQ_V01) {
    status = XRV_PAL_SIM_STATUS_PUK1_REQUIRED;
  } else if (index == 1 && !has_iccid) {
    status = XRV_PAL_SIM_STATUS_NO_PROFILE;
  } else if (app_state == UIM_APP_STATE_READY_V01) {
    status = XRV_PAL_SIM_STATUS_READY;
  } else {
    status = XRV_PAL_SIM_STATUS_NO_CARD;
  }
  XRV_LOGI(kTag, "sim status: %d", static_cast<int>(status));
  return status;
}

// Takes the ICCID of the first slot that is active and has one. A result of 0 with the buffer
// untouched means that no slot qualified, so a caller that needs to tell the cases apart should
// clear the buffer first. A null argument gives 7, a failed query -1.
int32_t xrv_pal_get_iccid(char* iccid) {
  if (iccid == nullptr) {
    XRV_LOGE(kTag, "get iccid failed for param");
    return 7;
  }
  qmi_client_type h = uim_client();
  if (!h) return -1;
  uim_get_slots_status_resp_msg_v01 resp{};
  if (get_slots_status(h, resp) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_SLOTS_STATUS_REQ_V01 fail");
    return -1;
  }
  if (!resp.physical_slot_status_valid) {
    XRV_LOGE(kTag, "physical_slot_status invalid");
    return -1;
  }
  for (uint32_t i = 0; i < slot_count(resp); ++i) {
    const uim_physical_slot_status_type_v01& slot = resp.physical_slot_status[i];
    if (slot.physical_slot_state != UIM_SLOT_STATE_ACTIVE_V01 || slot.iccid_len == 0) continue;
    const uint8_t len =
        static_cast<uint8_t>(slot.iccid_len < QMI_UIM_ICCID_LEN_MAX_V01 ? slot.iccid_len : QMI_UIM_ICCID_LEN_MAX_V01);
    char text[XRV_PAL_ICCID_BUF_SIZE] = {0};
    xrv_pal_decode_rawbcd_to_ascii(slot.iccid, text, len);
    // Two characters for each BCD byte, 20 for a 10-byte ICCID, and no terminator: the caller's
    // buffer must already hold zeros behind them to be read as a string.
    std::memcpy(iccid, text, 2u * len);
    XRV_LOGI(kTag, "get_iccid %s", text);
    return 0;
  }
  return 0;
}

// Differs from xrv_pal_get_imsi in the decoding: the shared BCD helper does it, and the number of
// bytes comes from the answer's length alone, not from the file's own length byte.
int32_t xrv_qmi_uim_get_imsi(char* imsi) {
  if (imsi == nullptr) return -1;
  qmi_client_type h = uim_client();
  if (!h) return -1;
  uim_read_transparent_resp_msg_v01 resp{};
  if (read_ef_imsi(h, resp) != 0) return -1;
  char text[20] = {0};
  uint32_t len = 0;
  // The + 1 skips the file's length byte. At two digits a byte, 8 bytes make 16 characters, which
  // fit in text with its terminator.
  if (xrv_pal_bcd_to_ascii(resp.read_result.content + 1, imsi_digit_bytes(resp), text, sizeof text, &len) != 0) {
    return -1;
  }
  copy_after_type_digit(text, len, imsi);
  return 0;
}

// Decodes the digits itself, low nibble first. For 08 09 10 10 10 32 54 76 98 the length byte 08
// allows 16 nibbles, which read 9001010123456789; dropping the leading type nibble leaves
// 001010123456789. The caller's buffer needs 16 bytes for 15 digits and the NUL.
int32_t xrv_pal_get_imsi(char* imsi) {
  if (imsi == nullptr) {
    XRV_LOGE(kTag, "get imsi failed for param");
    return 7;
  }
  qmi_client_type h = uim_client();
  if (!h) return -1;
  uim_read_transparent_resp_msg_v01 resp{};
  if (read_ef_imsi(h, resp) != 0) return -1;
  static const char kNibbles[] = "0123456789*#ABC";
  const uint8_t* bytes = resp.read_result.content + 1;
  const uint32_t nibbles_in_file = 2u * resp.read_result.content[0];
  const uint32_t nibbles_read = 2u * imsi_digit_bytes(resp);
  // The file's length byte may claim more than was read, so the smaller count wins: a claim of 8
  // bytes with only 4 read gives 8 nibbles, not 16.
  const uint32_t nibbles = nibbles_in_file < nibbles_read ? nibbles_in_file : nibbles_read;
  char text[2 * kImsiDigitBytes + 1] = {0};
  uint32_t len = 0;
  for (uint32_t i = 0; i < nibbles; ++i) {
    uint8_t nibble = (i % 2 == 0) ? (bytes[i / 2] & 0x0F) : (bytes[i / 2] >> 4);
    // The filler nibble F ends the number. Stopping here also keeps the index within the 15
    // symbols of kNibbles.
    if (nibble == 0x0F) break;
    text[len++] = kNibbles[nibble];
  }
  copy_after_type_digit(text, len, imsi);
  return 0;
}

// Asks over the AT channel, not through the UIM client, and takes the first quoted text of a reply
// that contains OK. The caller gets exactly XRV_PAL_EID_LEN characters without a terminator, and
// its buffer is written only on success.
int32_t xrv_pal_get_eid(char* eid) {
  if (eid == nullptr) {
    XRV_LOGE(kTag, "get EID failed for param");
    return 7;
  }
  static const char kCmd[] = "AT+QXESIMID=1\r\n";
  char reply[kAtReplySize] = {0};
  uint32_t reply_len = 0;
  if (xrv_pal_at_send(kCmd, sizeof kCmd, reply, sizeof reply, &reply_len) != 0) {
    XRV_LOGE(kTag, "AT cmd send failed");
    return -1;
  }
  // A reply without OK is treated like one without a quote, so both end in the one error branch
  // below.
  const char* quote = (strstr(reply, "OK") || strstr(reply, "ok")) ? strchr(reply, '"') : nullptr;
  // The quoted EID must hold its 32 characters; a shorter text is no EID.
  const size_t available = quote ? strcspn(quote + 1, "\"\r\n") : 0;
  if (quote == nullptr || available < XRV_PAL_EID_LEN) {
    XRV_LOGE(kTag, "AT cmd response ERROR");
    return -1;
  }
  char text[XRV_PAL_EID_BUF_SIZE] = {0};
  std::memcpy(text, quote + 1, XRV_PAL_EID_LEN);
  std::memcpy(eid, text, XRV_PAL_EID_LEN);
  XRV_LOGI(kTag, "operater success, eid: %s", text);
  return 0;
}

int32_t xrv_pal_sim_verify_pin(const char* pin) {
  if (pin == nullptr) {
    XRV_LOGE(kTag, "pin_code_ptr pointer is NULL\r\n");
    return -1;
  }
  // Looking one character past the limit is enough to tell a PIN that is too long from one of full
  // length, without reading further into the caller's memory.
  const size_t len = strnlen(pin, XRV_PAL_PIN_MAX_LEN + 1);
  if (len > XRV_PAL_PIN_MAX_LEN) {
    XRV_LOGE(kTag, "pin code too long");
    return -1;
  }
  qmi_client_type h = uim_client();
  if (!h) return -1;
  // An unknown slot is not an error here: anything but 1 selects the primary session.
  const int32_t slot = xrv_pal_get_current_sim_slot();
  uim_verify_pin_req_msg_v01 req{};
  uim_verify_pin_resp_msg_v01 resp{};
  req.session_information.session_type = slot == 1 ? UIM_SESSION_TYPE_SECONDARY_GW_V01
                                                   : UIM_SESSION_TYPE_PRIMARY_GW_V01;
  req.verify_pin.pin_id = 1;
  req.verify_pin.pin_value_len = static_cast<uint32_t>(len);
  std::memcpy(req.verify_pin.pin_value, pin, len);
  int rc =
      xrv_pal_qmi_send_checked(h, QMI_UIM_VERIFY_PIN_REQ_V01, "QMI_UIM_VERIFY_PIN_REQ_V01", req, resp, kUimTimeoutMs);
  // The PIN stays in memory no longer than the request needs it.
  explicit_bzero(&req, sizeof req);
  if (rc != 0) {
    XRV_LOGE(kTag, "qmi_client_send_msg_sync QMI_UIM_VERIFY_PIN_REQ_V01 fail");
    return -1;
  }
  XRV_LOGE(kTag, "verify PIN successfully");
  return 0;
}

// Returns 1 when the hot-swap status says that a card is present while the card state says absent,
// 0 otherwise, and 255 when the status could not be read. xrv_pal_sim_slot_switch stores the value
// to recognise this case later.
int32_t xrv_pal_check_sim_protect_event(void) {
  qmi_client_type h = uim_client();
  if (!h) return 255;
  uim_get_card_status_resp_msg_v01 resp{};
  if (get_card_status(h, resp) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_UIM_GET_CARD_STATUS_REQ_V01 fail");
    return 255;
  }
  if (!resp.card_status_valid) {
    XRV_LOGE(kTag, "card_status_valid invalid");
    return 0;
  }
  if (!resp.hot_swap_valid || resp.hot_swap_len == 0 || resp.hot_swap[0] != UIM_HOT_SWAP_STATUS_PRESENT_V01) {
    return 0;
  }
  // An empty card list counts as an absent card, so together with a present hot-swap status it
  // also gives 1.
  const uint32_t card_state = resp.card_status.card_info_len > 0 ? resp.card_status.card_info[0].card_state
                                                                 : UIM_CARD_STATE_ABSENT_V01;
  if (card_state == UIM_CARD_STATE_ABSENT_V01) {
    XRV_LOGI(kTag, "In SIM protect scene");
    return 1;
  }
  if (card_state == UIM_CARD_STATE_PRESENT_V01) XRV_LOGI(kTag, "Not in SIM protect scene");
  return 0;
}

}  // extern "C"
