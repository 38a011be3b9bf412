/*
 * Answers an AT read command with the ICCID of the enabled eSIM profile, which it gets by sending
 * APDUs to the card through AT+CSIM. The handler builds one IccidQuery, whose run moves to the
 * second slot when the first is active, opens a logical channel, selects the application, asks for
 * the profile list, and then undoes the channel and the slot in that order. Each step goes through
 * exchange, which shares one command and one reply buffer, and fail undoes whatever the recorded
 * channel and slot state says is still open. The two parsers at the end work on plain buffers and
 * touch neither modem nor card.
 */
#include "xrv_pal_at_esim_iccid.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "xrv_pal_at_client.h"
#include "xrv_pal_codeTrans.h"
#include "xrv_pal_at_util.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sim.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_pal_thread.h"

namespace {

// With the defaults a slot switch is given up after 6 reads, each preceded by a sleep of 1000 ms,
// so after about 6 seconds.
constexpr uint32_t kDefaultPollMs = 1000;
constexpr uint32_t kDefaultPollReads = 6;
std::atomic<uint32_t> g_poll_ms{kDefaultPollMs};
std::atomic<uint32_t> g_poll_reads{kDefaultPollReads};

constexpr uint32_t kFirstSlot = 0;
constexpr uint32_t kSecondSlot = 1;
constexpr uint32_t kMaxBasicChannel = 3;
// Counted in hex digits: 256 data bytes and 2 status bytes make 516.
constexpr size_t kCsimHexMax = 2 * (256 + 2);
constexpr int kMaxGetResponses = 32;

constexpr uint16_t kSwOk = 0x9000;
constexpr uint8_t kSw1MoreData = 0x61;
constexpr uint8_t kSw1ProactivePending = 0x91;  // success, the card has a command for the terminal

uint8_t sw1(uint16_t sw) { return static_cast<uint8_t>(sw >> 8); }
// 61xx is deliberately not success here: it means data is still to be fetched, and callers that
// accept it test for it themselves.
bool sw_success(uint16_t sw) { return sw == kSwOk || sw1(sw) == kSw1ProactivePending; }

// One BER-TLV element.
struct Tlv {
  uint32_t tag = 0;
  const uint8_t* value = nullptr;
  uint32_t len = 0;
};

// Reads the element at p (tags of up to three bytes, lengths of up to two);
// false when it is malformed or runs past end.
bool read_tlv(const uint8_t*& p, const uint8_t* end, Tlv* t) {
  if (p >= end) return false;
  uint32_t tag = *p++;
  // Low five bits all set mean that the tag goes on, and a set top bit in a following byte means
  // one more. BF has them set and 2D ends the tag, which gives 0xBF2D.
  if ((tag & 0x1F) == 0x1F) {
    int more = 0;
    do {
      if (p >= end || ++more > 2) return false;
      tag = (tag << 8) | *p;
    } while (*p++ & 0x80);
  }
  if (p >= end) return false;
  uint32_t len = *p++;
  // 81 and 82 announce one or two length bytes, high byte first: 82 01 2C gives 300. Smaller
  // values are the length itself.
  if (len == 0x81 || len == 0x82) {
    const int bytes = len == 0x81 ? 1 : 2;
    if (end - p < bytes) return false;
    len = 0;
    for (int i = 0; i < bytes; ++i) len = (len << 8) | *p++;
  } else if (len > 0x80) {
    return false;
  }
  // Compares with the bytes left instead of forming p + len, which could lie outside the buffer.
  // On failure p may stand partway through an element, so callers give up rather than read on.
  if (static_cast<size_t>(end - p) < len) return false;
  t->tag = tag;
  t->value = p;
  t->len = len;
  p += len;
  return true;
}

constexpr uint32_t kTagProfileInfoList = 0xBF2D;
constexpr uint32_t kTagListOk = 0xA0;
constexpr uint32_t kTagProfileInfo = 0xE3;
constexpr uint32_t kTagIccid = 0x5A;
constexpr uint32_t kTagProfileState = 0x95;
constexpr uint32_t kIccidBytes = 10;
constexpr uint8_t kStateEnabled = 1;

// The ICCID's digits are stored as swapped nibbles (a filler F for 19 digits).
void iccid_text(const uint8_t* bcd, char out[XRV_ICCID_TEXT_SIZE]) {
  // The low nibble comes first: byte 0x98 becomes "89", and a last byte 0xF1 becomes "1F", so the
  // filler stays in the text. Ten bytes need 21 characters with the NUL.
  static const char kHex[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < kIccidBytes; ++i) {
    out[2 * i] = kHex[bcd[i] & 0x0F];
    out[2 * i + 1] = kHex[bcd[i] >> 4];
  }
  out[2 * kIccidBytes] = '\0';
}

// ---- The exchanges of one query ----

struct HeapText {
  // A failed allocation leaves p null; run tests for that before the first exchange. Copying is
  // deleted because two owners would free the same block.
  explicit HeapText(uint32_t size) : p(static_cast<char*>(xrv_pal_malloc(size))), size(size) {
    if (p) std::memset(p, 0, size);
  }
  ~HeapText() { xrv_pal_free(p); }
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* p;
  uint32_t size;
};

class IccidQuery {
 public:
  IccidQuery() : reply_(XRV_CSIM_REPLY_SIZE), command_(XRV_CSIM_COMMAND_SIZE) {}

  // true with the ICCID (empty when no profile is enabled); false after the
  // clean-up of a failure.
  bool run(char iccid[XRV_ICCID_TEXT_SIZE]);

 private:
  bool exchange(xrv_csim_response* rsp, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool switch_to_second_slot();
  bool quorvel_at_send_termal_cap();
  bool quorvel_at_close_apdu_channel(uint32_t channel);
  bool quorvel_at_open_apdu_channel();
  bool quorvel_at_select_isdr();
  bool quorvel_at_get_iccid(char iccid[XRV_ICCID_TEXT_SIZE]);
  bool fail(const char* step);

  HeapText reply_;
  HeapText command_;
  uint32_t start_slot_ = 255;
  // Set as soon as a switch is accepted and cleared once it is undone; fail relies on it to know
  // whether to go back to start_slot_.
  bool switched_ = false;
  uint32_t channel_ = 0;  // the open logical channel, 0 when none
};

// True means only that the card gave a status, not that it agreed; the caller must judge rsp->sw.
// The parser copies the data into rsp, so the next exchange may reuse reply_.
bool IccidQuery::exchange(xrv_csim_response* rsp, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(command_.p, command_.size, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted to write, so a result equal to the size already means a
  // cut-off command.
  if (n <= 0 || static_cast<uint32_t>(n) >= command_.size) return false;
  uint32_t got = 0;
  if (xrv_pal_at_send(command_.p, static_cast<uint32_t>(n), reply_.p, reply_.size, &got) != 0) {
    XRV_LOGE(XRV_AT_TAG, "AT+CSIM exchange failed");
    return false;
  }
  if (xrv_pal_csim_parse_reply(reply_.p, rsp) != 0) {
    XRV_LOGE(XRV_AT_TAG, "AT+CSIM reply without an APDU answer");
    return false;
  }
  return true;
}

bool IccidQuery::switch_to_second_slot() {
  if (xrv_pal_sim_slot_switch(kSecondSlot) != 0) {
    XRV_LOGE(XRV_AT_TAG, "switch to the second slot refused");
    return false;
  }
  // Set before the polling, so that a slot which never becomes active is still switched back by
  // fail.
  switched_ = true;
  uint32_t current = start_slot_;
  const uint32_t reads = g_poll_reads.load();
  for (uint32_t i = 0; i < reads && current != kSecondSlot; ++i) {
    xrv_pal_thread_msleep(g_poll_ms.load());
    current = static_cast<uint32_t>(xrv_pal_get_current_sim_slot());
  }
  if (current != kSecondSlot) {
    // The APDUs would reach the other card.
    XRV_LOGE(XRV_AT_TAG, "second slot never reported active (slot %u)", current);
    return false;
  }
  return true;
}

bool IccidQuery::quorvel_at_send_termal_cap() {
  xrv_csim_response rsp;
  // The number after AT+CSIM= counts hex digits, not bytes: this APDU has 10 bytes, hence 20. It
  // must change along with the APDU text.
  return exchange(&rsp, "AT+CSIM=20,\"%s\"\r\n", "80AA000005A903830107") && sw_success(rsp.sw);
}

bool IccidQuery::quorvel_at_close_apdu_channel(uint32_t channel) {
  xrv_csim_response rsp;
  return exchange(&rsp, "AT+CSIM=10,\"007080%02X00\"\r\n", channel) && sw_success(rsp.sw);
}

bool IccidQuery::quorvel_at_open_apdu_channel() {
  xrv_csim_response rsp;
  if (!exchange(&rsp, "AT+CSIM=10,\"%s\"\r\n", "0070000001") || !sw_success(rsp.sw) || rsp.len != 1) return false;
  const uint32_t channel = rsp.data[0];
  // Channel 0 is the basic channel, which is always open, and 0 also stands for "none" in
  // channel_.
  if (channel == 0) return false;
  if (channel > kMaxBasicChannel) {
    // Only the basic channels can be addressed by these class bytes.
    quorvel_at_close_apdu_channel(channel);
    return false;
  }
  channel_ = channel;
  return true;
}

bool IccidQuery::quorvel_at_select_isdr() {
  xrv_csim_response rsp;
  if (!exchange(&rsp, "AT+CSIM=44,\"%02XA4040010A0000005591010FFFFFFFF890000010000\"\r\n", channel_)) return false;
  // 61xx is enough here, since the answer to the selection is not used and need not be fetched.
  return sw_success(rsp.sw) || sw1(rsp.sw) == kSw1MoreData;
}

bool IccidQuery::quorvel_at_get_iccid(char iccid[XRV_ICCID_TEXT_SIZE]) {
  xrv_csim_response rsp;
  // The channel goes into the low bits of the class byte: channel 1 gives 81 here and 01 in GET
  // RESPONSE. The tags 5A and 95 asked for are the two that xrv_pal_csim_enabled_iccid looks for.
  if (!exchange(&rsp, "AT+CSIM=26,\"%02XE2910008BF2D045C025A9500\"\r\n", (channel_ + 0x80) & 0xFF)) return false;
  std::vector<uint8_t> data(rsp.data, rsp.data + rsp.len);
  // The card may hand the answer out in pieces, each fetched with GET RESPONSE.
  for (int round = 0; sw1(rsp.sw) == kSw1MoreData; ++round) {
    // Bounds a card that keeps announcing more data. The size is tested before each fetch, so the
    // last piece may still take the total past the limit.
    if (round == kMaxGetResponses || data.size() > XRV_CSIM_DATA_MAX) return false;
    // The low status byte is passed back as the length to fetch: 611C asks for 1C, or 28 bytes.
    if (!exchange(&rsp, "AT+CSIM=10,\"%02XC00000%02X\"\r\n", channel_, rsp.sw & 0xFF)) return false;
    data.insert(data.end(), rsp.data, rsp.data + rsp.len);
  }
  if (!sw_success(rsp.sw)) {
    XRV_LOGE(XRV_AT_TAG, "GetProfilesInfo status %04X", rsp.sw);
    return false;
  }
  // A result of 0, no enabled profile, counts as success with an empty text; only a malformed list
  // fails.
  return xrv_pal_csim_enabled_iccid(data.data(), static_cast<uint32_t>(data.size()), iccid) >= 0;
}

// The channel is closed before the slot changes, because it belongs to the card now in use.
// Results are ignored, as nothing more can be undone, and the constant false lets run return the
// call directly.
bool IccidQuery::fail(const char* step) {
  XRV_LOGE(XRV_AT_TAG, "ICCID query failed at %s", step);
  if (channel_ != 0) {
    quorvel_at_close_apdu_channel(channel_);
    channel_ = 0;
  }
  if (switched_) {
    xrv_pal_sim_slot_switch(start_slot_);
    switched_ = false;
  }
  return false;
}

bool IccidQuery::run(char iccid[XRV_ICCID_TEXT_SIZE]) {
  iccid[0] = '\0';
  start_slot_ = static_cast<uint32_t>(xrv_pal_get_current_sim_slot());
  // Nothing has been changed on the modem yet, so this returns without going through fail.
  if (!reply_.p || !command_.p) {
    XRV_LOGE(XRV_AT_TAG, "ICCID query buffers not allocated");
    return false;
  }
  if (start_slot_ == kFirstSlot && !switch_to_second_slot()) return fail("slot switch");
  if (!quorvel_at_send_termal_cap()) return fail("terminal capability");
  // A channel 1 left open by an earlier, interrupted query.
  quorvel_at_close_apdu_channel(1);
  if (!quorvel_at_open_apdu_channel()) return fail("open channel");
  if (!quorvel_at_select_isdr()) return fail("select ISD-R");
  if (!quorvel_at_get_iccid(iccid)) return fail("GetProfilesInfo");
  if (!quorvel_at_close_apdu_channel(channel_)) return fail("close channel");
  // Cleared only after a successful close; if the close fails, fail tries it once more. switched_
  // below follows the same rule.
  channel_ = 0;
  if (switched_) {
    if (xrv_pal_sim_slot_switch(start_slot_) != 0) return fail("switch back");
    switched_ = false;
  }
  return true;
}

}  // namespace

extern "C" {

// Turns +CSIM: 6,"019000" into one data byte 01 and status 0x9000. out is written only after every
// check has passed, so a refused reply leaves it untouched.
int32_t xrv_pal_csim_parse_reply(const char* reply, xrv_csim_response* out) {
  if (!reply || !out || xrv_pal_at_final_result(reply) != 1) return -1;
  const char* p = std::strstr(reply, "+CSIM:");
  if (!p) return -1;
  p += 6;
  while (*p == ' ') ++p;
  size_t n = 0;
  if (*p < '0' || *p > '9') return -1;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<size_t>(*p - '0');
    // Checked at each digit, so a long number can neither overflow n nor exceed the bytes buffer.
    if (n > kCsimHexMax) return -1;
  }
  if (*p++ != ',') return -1;
  while (*p == ' ') ++p;
  const bool quoted = *p == '"';
  if (quoted) ++p;
  // Four digits are the bare status word. The strnlen test proves that n characters exist before
  // they are converted and before p[n] is read.
  if (n < 4 || n % 2 != 0 || strnlen(p, n) != n) return -1;
  uint8_t bytes[kCsimHexMax / 2 + 1];
  if (xrv_pal_hex2str(p, static_cast<uint32_t>(n), bytes, sizeof bytes) != static_cast<int>(n / 2)) return -1;
  if (quoted && p[n] != '"') return -1;
  out->len = static_cast<uint32_t>(n / 2 - 2);
  std::memcpy(out->data, bytes, out->len);
  out->sw = static_cast<uint16_t>((bytes[n / 2 - 2] << 8) | bytes[n / 2 - 1]);
  return 0;
}

// Returns 1 with the first enabled profile's ICCID, 0 with an empty text when there is none, and
// -1 when the structure is malformed before one is found.
int32_t xrv_pal_csim_enabled_iccid(const uint8_t* data, uint32_t len, char iccid[XRV_ICCID_TEXT_SIZE]) {
  if (!iccid) return -1;
  iccid[0] = '\0';
  if (!data) return -1;
  const uint8_t* p = data;
  Tlv top;
  if (!read_tlv(p, data + len, &top) || top.tag != kTagProfileInfoList) return -1;
  const uint8_t* q = top.value;
  Tlv list;
  if (!read_tlv(q, top.value + top.len, &list) || list.tag != kTagListOk) return -1;
  for (const uint8_t* e = list.value; e < list.value + list.len;) {
    Tlv entry;
    if (!read_tlv(e, list.value + list.len, &entry)) return -1;
    if (entry.tag != kTagProfileInfo) continue;
    const uint8_t* bcd = nullptr;
    bool enabled = false;
    for (const uint8_t* f = entry.value; f < entry.value + entry.len;) {
      Tlv field;
      if (!read_tlv(f, entry.value + entry.len, &field)) return -1;
      // Both fields are gathered before deciding, so their order within the entry does not matter.
      if (field.tag == kTagIccid && field.len == kIccidBytes) bcd = field.value;
      if (field.tag == kTagProfileState && field.len == 1) enabled = field.value[0] == kStateEnabled;
    }
    if (enabled && bcd) {
      iccid_text(bcd, iccid);
      return 1;
    }
  }
  return 0;
}

void xrv_pal_esim_iccid_set_slot_poll(uint32_t interval_ms, uint32_t reads) {
  // Only a pair of zeros restores the defaults. 0 and 3 mean three reads without a pause; 500 and
  // 0 mean no read at all, so a needed slot switch then fails.
  g_poll_ms = interval_ms == 0 && reads == 0 ? kDefaultPollMs : interval_ms;
  g_poll_reads = interval_ms == 0 && reads == 0 ? kDefaultPollReads : reads;
}

uint32_t quorvel_HandleCmd_QXESIMICCID_read(at_info*) {
  char iccid[XRV_ICCID_TEXT_SIZE];
  bool ok = false;
  {
    IccidQuery query;  // its buffers are gone before the answer leaves
    ok = query.run(iccid);
  }
  if (!ok) {
    xrv_at::answer_error();
    return XRV_AT_ANSWERED;
  }
  char text[64];
  // With no enabled profile the host gets an empty pair of quotes, not ERROR.
  std::snprintf(text, sizeof text, "+QXESIMICCID: \"%s\"", iccid);
  xrv_at::answer_info(text);
  return XRV_AT_ANSWERED;
}

}  // extern "C"
