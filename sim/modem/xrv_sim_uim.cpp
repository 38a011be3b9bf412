// UIM of the simulated modem: two physical slots (removable SIM and eUICC), the
// card in the active slot, EF IMSI, PIN1 with its retries, slot switching and the
// vendor SIM power messages; card-status (0x32) and slot-status (0x48)
// indications to the clients that registered for them.
#include "xrv_qmi_uim.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex text as bytes; stops at the first character that is not a hex digit.
std::vector<uint8_t> hex_bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) break;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

// Digits (hex digits allowed, as the filler F) as BCD, low nibble first, 0xF
// filling an odd last byte; any other character counts as F.
size_t bcd_digits(const std::string& digits, uint8_t* out, size_t size) {
  size_t n = 0;
  auto digit = [](char c) { return static_cast<uint8_t>(nibble(c) < 0 ? 0xF : nibble(c)); };
  for (size_t i = 0; i < digits.size() && n < size; i += 2) {
    uint8_t lo = digit(digits[i]);
    uint8_t hi = i + 1 < digits.size() ? digit(digits[i + 1]) : 0xF;
    // "460" becomes 0x64, 0xF0: the first digit of each pair is the low nibble, and the missing
    // fourth digit is F. Digits that do not fit in size bytes are dropped.
    out[n++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return n;
}

// Lays one scenario section over a slot. The slot's present values are the fallbacks, so load must
// set its defaults before calling this.
void load_slot(Slot& s, const Scenario& sc, const std::string& sec) {
  std::string card = sc.get(sec, "card", s.card_state == 1 ? "present" : s.card_state == 2 ? "error" : "absent");
  // A word other than "present" or "error" counts as an absent card.
  s.card_state = card == "present" ? 1 : card == "error" ? 2 : 0;
  s.active = sc.get_bool(sec, "active", s.active);
  s.iccid = sc.get(sec, "iccid", s.iccid);
  // The ATR is replaced as a whole, and only when the key exists; otherwise the default bytes
  // stay.
  if (sc.has(sec, "atr")) s.atr = hex_bytes(sc.get(sec, "atr"));
  s.apps = static_cast<uint32_t>(sc.get_int(sec, "apps", s.apps));
  s.app_type = static_cast<uint32_t>(sc.get_int(sec, "app_type", s.app_type));
  s.pin = sc.get(sec, "pin", s.pin);
  s.pin_retries = static_cast<uint32_t>(sc.get_int(sec, "pin_retries", s.pin_retries));
  s.puk_retries = static_cast<uint32_t>(sc.get_int(sec, "puk_retries", s.puk_retries));
  s.imsi = sc.get(sec, "imsi", s.imsi);
  s.imsi_path = sc.get(sec, "imsi_path", s.imsi_path);
  s.hot_swap = static_cast<int>(sc.get_int(sec, "hot_swap", s.hot_swap));
  // Done last, so that an absent or faulty card has no ATR even if the scenario gives one.
  if (s.card_state != 1) s.atr.clear();
}

// Slot 0 starts as an active SIM with one application, slot 1 as an inactive eUICC with no
// profile; the scenario is applied on top.
void load(ModemState& st, const Scenario& sc) {
  Slot& sim = st.slots[0];
  sim.card_state = 1;
  sim.active = true;
  sim.iccid = "89860012345678901234";
  sim.atr = {0x3B, 0x9F, 0x96, 0x80, 0x1F, 0xC7, 0x80, 0x31, 0xA0, 0x73};
  sim.apps = 1;
  sim.imsi = "460011234567890";
  Slot& euicc = st.slots[1];
  euicc.card_state = 1;
  euicc.euicc = true;
  euicc.iccid = "89049032000000000001";
  euicc.atr = {0x3B, 0x9F, 0x97, 0xC0, 0x0A, 0x3F, 0xC6, 0x82, 0x80, 0x31};
  euicc.apps = 0;
  load_slot(sim, sc, "slot0");
  load_slot(euicc, sc, "slot1");
  // At most one slot may be active, and slot 0 wins. A scenario that wants slot 1 active must also
  // set slot 0 inactive.
  if (sim.active && euicc.active) euicc.active = false;
}

// A card without a PIN, or with its PIN verified, is ready. Otherwise the retries decide: PIN
// tries left ask for the PIN, none left ask for the PUK, and with both at zero the card is blocked
// for good.
uint32_t app_state(const Slot& s) {
  if (!s.pin.empty() && !s.pin_verified) {
    if (s.pin_retries > 0) return UIM_APP_STATE_PIN1_OR_UPIN_REQ_V01;
    if (s.puk_retries > 0) return UIM_APP_STATE_PUK1_OR_PUK_REQ_V01;
    return UIM_APP_STATE_PIN1_PERM_BLOCKED_V01;
  }
  return UIM_APP_STATE_READY_V01;
}

// The card of the active slot; app_override >= 0 reports that state instead
// (the "detected" step after a power-up).
void fill_card_status(const ModemCore& m, uim_card_status_type_v01& cs, uint32_t* hot_swap, int app_override) {
  cs.index_gw_pri = 0;
  cs.index_1x_pri = 0xFFFF;
  cs.index_gw_sec = 0xFFFF;
  cs.index_1x_sec = 0xFFFF;
  cs.card_info_len = 1;
  int a = m.active_slot();
  uim_card_info_type_v01& ci = cs.card_info[0];
  *hot_swap = UIM_HOT_SWAP_STATUS_REMOVED_V01;
  // The card count above is already 1, so with no active slot the reply still has one card entry,
  // left as the caller's record had it.
  if (a < 0) return;
  const Slot& s = m.st.slots[a];
  // A powered-down card is reported just like an empty slot, including the hot-swap status.
  if (!s.powered || s.card_state == 0) return;
  *hot_swap = UIM_HOT_SWAP_STATUS_PRESENT_V01;
  ci.card_state = s.card_state;
  // A card in error shows its state but no application.
  if (s.card_state != 1) return;
  // At most one application is listed, however many the slot counts: apps = 3 still gives a length
  // of 1. The full count goes out in fill_slots.
  ci.app_info_len = s.apps < 1 ? 0 : 1;
  if (ci.app_info_len) {
    uim_app_info_type_v01& app = ci.app_info[0];
    app.app_type = s.app_type;
    app.app_state = app_override >= 0 ? static_cast<uint32_t>(app_override) : app_state(s);
    app.pin1_retries = static_cast<uint8_t>(s.pin_retries);
    app.puk1_retries = static_cast<uint8_t>(s.puk_retries);
  }
}

// A template because the slots-status response and the slot-status indication are different
// records with the same slot fields. Both therefore report the same view of the state.
template <class T>
void fill_slots(const ModemState& st, T& r) {
  r.physical_slot_status_valid = 1;
  r.physical_slot_status_len = 2;
  r.physical_slot_info_valid = 1;
  r.physical_slot_info_len = 2;
  for (int i = 0; i < 2; ++i) {
    const Slot& s = st.slots[i];
    uim_physical_slot_status_type_v01& ps = r.physical_slot_status[i];
    // The physical state ignores power: a powered-down card is still present here, while
    // fill_card_status reports it as removed.
    ps.physical_card_status = s.card_state;
    ps.physical_slot_state = s.active ? UIM_SLOT_STATE_ACTIVE_V01 : UIM_SLOT_STATE_INACTIVE_V01;
    ps.logical_slot = s.active ? 1 : 0;
    if (s.card_state == 1) ps.iccid_len = static_cast<uint32_t>(bcd_digits(s.iccid, ps.iccid, sizeof ps.iccid));
    uim_physical_slot_info_type_v01& pi = r.physical_slot_info[i];
    pi.num_app = s.card_state == 1 ? s.apps : 0;
    // An ATR longer than the record's array is cut to fit; an empty or faulty slot has a cleared
    // ATR and so a length of 0.
    pi.atr_value_len = static_cast<uint32_t>(s.atr.size() < sizeof pi.atr_value ? s.atr.size() : sizeof pi.atr_value);
    std::memcpy(pi.atr_value, s.atr.data(), pi.atr_value_len);
    pi.is_euicc = s.euicc ? 1 : 0;
  }
}

// The usable card of the active slot, or null when no slot is active, the slot is off, the card is
// absent or in error, or it has no application (an eUICC without a profile). The pointer leads
// into the modem state, so verify_pin changes the slot through it.
Slot* card_in_use(ModemCore& m) {
  int a = m.active_slot();
  if (a < 0) return nullptr;
  Slot& s = m.st.slots[a];
  return s.powered && s.card_state == 1 && s.apps > 0 ? &s : nullptr;
}

void read_transparent(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<uim_read_transparent_req_msg_v01>(req, len);
  auto& r = out.record<uim_read_transparent_resp_msg_v01>();
  Slot* s = card_in_use(m);
  // A card still waiting for its PIN or PUK is refused in the same way as no card.
  if (!s || app_state(*s) != UIM_APP_STATE_READY_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_SIM_NOT_INITIALIZED_V01};
    return;
  }
  // Each file id is stored low byte first, so these are 3F00 7FFF and 3F00 7F20. The slot answers
  // on just one of them, the second only when imsi_path is exactly "7f20".
  const uint8_t path_7fff[] = {0x00, 0x3F, 0xFF, 0x7F};
  const uint8_t path_7f20[] = {0x00, 0x3F, 0x20, 0x7F};
  const uint8_t* want = s->imsi_path == "7f20" ? path_7f20 : path_7fff;
  if (q.file_id.file_id != 0x6F07 || q.file_id.path_len != 4 || std::memcmp(q.file_id.path, want, 4) != 0 ||
      s->imsi.empty()) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INFO_UNAVAILABLE_V01};
    return;
  }
  // EF IMSI: a length byte, then the parity nibble and the digits in BCD.
  uint8_t ef[9];
  std::memset(ef, 0xFF, sizeof ef);
  // The leading nibble is 9 for an odd number of digits and 1 for an even one. The 15 digits
  // 460011234567890 become 9460011234567890, stored as 49 06 10 21 43 65 87 09 with a length byte
  // of 8. An even count leaves an F in the last byte.
  std::string digits = std::string(s->imsi.size() % 2 ? "9" : "1") + s->imsi;
  size_t n = bcd_digits(digits, ef + 1, sizeof ef - 1);
  ef[0] = static_cast<uint8_t>(n);
  // A requested length of 0 means the whole file. A longer request than the 9 bytes of ef is cut
  // to 9, so the copy stays inside the array.
  uint32_t want_len = q.read_transparent.length ? q.read_transparent.length : sizeof ef;
  uint32_t take = want_len < sizeof ef ? want_len : sizeof ef;
  r.read_result_valid = 1;
  r.read_result.content_len = take;
  std::memcpy(r.read_result.content, ef, take);
}

void verify_pin(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<uim_verify_pin_req_msg_v01>(req, len);
  auto& r = out.record<uim_verify_pin_resp_msg_v01>();
  Slot* s = card_in_use(m);
  if (!s) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_SIM_NOT_INITIALIZED_V01};
    return;
  }
  // The length must be checked before the PIN text is built from it below.
  if (q.verify_pin.pin_id != 1 || q.verify_pin.pin_value_len > QMI_UIM_PIN_MAX_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  // There is nothing to verify on a card without a PIN or with the PIN already accepted, and no
  // try is used up.
  if (s->pin.empty() || s->pin_verified) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_NO_EFFECT_V01};
    return;
  }
  // From here on every reply carries the retries, success included; the refusals above leave them
  // out.
  r.retries_left_valid = 1;
  if (s->pin_retries == 0) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_PIN_BLOCKED_V01};
    r.retries_left = {0, static_cast<uint8_t>(s->puk_retries)};
    return;
  }
  std::string given(q.verify_pin.pin_value, q.verify_pin.pin_value_len);
  if (given == s->pin) {
    s->pin_verified = true;
    // The right PIN restores three tries, whatever count the scenario began with.
    s->pin_retries = 3;
  } else {
    --s->pin_retries;
    // The wrong PIN that uses the last try is answered as blocked, not as incorrect: with one try
    // left the count is already 0 here.
    r.resp = {QMI_RESULT_FAILURE_V01,
              s->pin_retries ? uint32_t{QMI_ERR_INCORRECT_PIN_V01} : uint32_t{QMI_ERR_PIN_BLOCKED_V01}};
  }
  r.retries_left = {static_cast<uint8_t>(s->pin_retries), static_cast<uint8_t>(s->puk_retries)};
  // The card status changes only when the PIN is accepted or becomes blocked. A wrong PIN with
  // tries left is told in the reply alone.
  if (s->pin_verified || s->pin_retries == 0) m.uim_card_status_changed(50);
  if (s->pin_verified) m.card_network_changed();
}

void event_reg(ModemCore&, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<uim_event_reg_req_msg_v01>(req, len);
  auto& r = out.record<uim_event_reg_resp_msg_v01>();
  // The new mask replaces the old one, so a client must send all the events it wants each time; a
  // mask of 0 ends its indications.
  c.uim_event_mask = q.event_mask;
  r.event_mask_valid = 1;
  r.event_mask = q.event_mask;
}

void get_card_status(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<uim_get_card_status_resp_msg_v01>();
  r.card_status_valid = 1;
  r.hot_swap_valid = 1;
  r.hot_swap_len = 1;
  fill_card_status(m, r.card_status, &r.hot_swap[0], -1);
  int a = m.active_slot();
  // A scenario value of 0 or more overrides the derived hot-swap status, and a negative one keeps
  // it. This must follow fill_card_status, which writes the same field.
  if (a >= 0 && m.st.slots[a].hot_swap >= 0) r.hot_swap[0] = static_cast<uint32_t>(m.st.slots[a].hot_swap);
}

void switch_slot(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<uim_switch_slot_req_msg_v01>(req, len);
  auto& r = out.record<uim_switch_slot_resp_msg_v01>();
  // There is one logical slot, and physical slots are numbered from 1 in messages but from 0 in
  // the state.
  if (q.logical_slot != 1 || q.physical_slot < 1 || q.physical_slot > 2) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  int to = static_cast<int>(q.physical_slot) - 1;
  // A stuck switch gives no error, yet neither slot changes and no indication follows.
  if (m.st.slot_switch_stuck) return;
  if (m.st.slots[to].active) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_NO_EFFECT_V01};
    return;
  }
  // With two slots, 1 - to is the other one. Both flags must change before the calls below,
  // because each indication is filled from the state at the time of the call, not when its delay
  // ends.
  m.st.slots[1 - to].active = false;
  m.st.slots[to].active = true;
  // The card coming into use asks for its PIN again, even if it was verified earlier.
  m.st.slots[to].pin_verified = false;
  m.uim_slot_status_changed(100);
  m.uim_card_status_changed(300);
  m.pdc_refresh_events();
  m.nas_serving_system_changed();
  m.card_network_changed();
}

void get_slots_status(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  fill_slots(m.st, out.record<uim_get_slots_status_resp_msg_v01>());
}

// Shared by the two power handlers. This response has its own result and error fields instead of
// the usual resp, and echoes the slot even when the request is refused.
void power(ModemCore& m, const uint8_t* req, size_t len, Reply& out, bool up) {
  auto q = request_as<uim_vendor_power_req_msg_v01>(req, len);
  auto& r = out.record<uim_vendor_power_resp_msg_v01>();
  r.slot = q.slot;
  if (q.slot < 1 || q.slot > 2) {
    r.result = QMI_RESULT_FAILURE_V01;
    r.error = QMI_ERR_INVALID_ARG_V01;
    return;
  }
  Slot& s = m.st.slots[q.slot - 1];
  if (s.powered == up) {
    r.result = QMI_RESULT_FAILURE_V01;
    r.error = QMI_ERR_NO_EFFECT_V01;
    return;
  }
  s.powered = up;
  s.pin_verified = false;
  // An inactive slot only keeps its new power flag: card status describes the active slot, so
  // there is nothing to announce.
  if (!s.active) return;
  if (up) {
    // Clients first see the application as detected, then in its real state. Both records are
    // filled now and differ in the application state and the delay.
    m.uim_card_status_changed_detected(100);
    m.uim_card_status_changed(300);
    m.pdc_refresh_events();
  } else {
    m.uim_card_status_changed(50);
  }
  m.nas_serving_system_changed();
  m.card_network_changed();
}

void power_down(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  power(m, req, len, out, false);
}
void power_up(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) { power(m, req, len, out, true); }

const HandlerRow kRows[] = {
    {QMI_UIM_READ_TRANSPARENT_REQ_V01, "read transparent", read_transparent},
    {QMI_UIM_VERIFY_PIN_REQ_V01, "verify pin", verify_pin},
    {QMI_UIM_EVENT_REG_REQ_V01, "event reg", event_reg},
    {QMI_UIM_GET_CARD_STATUS_REQ_V01, "get card status", get_card_status},
    {QMI_UIM_SWITCH_SLOT_REQ_V01, "switch slot", switch_slot},
    {QMI_UIM_GET_SLOTS_STATUS_REQ_V01, "get slots status", get_slots_status},
    {QMI_UIM_VENDOR_POWER_DOWN_REQ_V01, "vendor power down", power_down},
    {QMI_UIM_VENDOR_POWER_UP_REQ_V01, "vendor power up", power_up},
};

void send_card_status(ModemCore& m, uint32_t delay_ms, int app_override) {
  uim_status_change_ind_msg_v01 ind{};
  ind.card_status_valid = 1;
  uint32_t hot_swap = 0;
  fill_card_status(m, ind.card_status, &hot_swap, app_override);
  // Widened to 64 bits so that the product cannot overflow before the division. A delay of 300 at
  // 50 percent becomes 150.
  delay_ms = static_cast<uint32_t>(uint64_t{delay_ms} * m.st.card_delay_percent / 100u);
  m.indicate(
      XRV_QMI_SVC_UIM, QMI_UIM_STATUS_CHANGE_IND_V01, ind,
      [](const ClientConn& c) { return (c.uim_event_mask & UIM_EVENT_CARD_STATUS_BIT_V01) != 0; }, delay_ms);
}

}  // namespace

void ModemCore::uim_card_status_changed(uint32_t delay_ms) { send_card_status(*this, delay_ms, -1); }

void ModemCore::uim_card_status_changed_detected(uint32_t delay_ms) {
  send_card_status(*this, delay_ms, UIM_APP_STATE_DETECTED_V01);
}

// Unlike the card-status delay, this one is not scaled by card_delay_percent.
void ModemCore::uim_slot_status_changed(uint32_t delay_ms) {
  uim_slot_status_change_ind_msg_v01 ind{};
  fill_slots(st, ind);
  indicate(
      XRV_QMI_SVC_UIM, QMI_UIM_SLOT_STATUS_CHANGE_IND_V01, ind,
      [](const ClientConn& c) { return (c.uim_event_mask & UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01) != 0; }, delay_ms);
}

// A card put in or taken out of a slot: the slot status changes at once, and the
// card status too when the slot is the active one.
void ModemCore::uim_set_card(int slot, bool present) {
  // The mutex must be recursive: pdc_refresh_events, called below, takes it again.
  std::lock_guard<std::recursive_mutex> g(mu);
  if (slot < 0 || slot > 1) return;
  Slot& s = st.slots[slot];
  s.card_state = present ? 1 : 0;
  s.pin_verified = false;
  // Removal clears the ATR, so a card put back needs one; an ATR still held is kept.
  if (present && s.atr.empty()) s.atr = {0x3B, 0x9F, 0x96, 0x80, 0x1F, 0xC7, 0x80, 0x31, 0xA0, 0x73};
  if (!present) s.atr.clear();
  uim_slot_status_changed(0);
  // The calls below concern the card in use, so a change in the other slot ends with the slot
  // status.
  if (s.active) {
    uim_card_status_changed(50);
    if (present) pdc_refresh_events();
    nas_serving_system_changed();
    card_network_changed();
  }
}

// Sets the profile count of slot 1, with a negative count taken as 0. The slot status shows the
// full number, while the card status goes on showing one application at most.
void ModemCore::uim_set_euicc_profiles(int count) {
  std::lock_guard<std::recursive_mutex> g(mu);
  Slot& s = st.slots[1];
  s.apps = count < 0 ? 0 : static_cast<uint32_t>(count);
  uim_slot_status_changed(0);
  if (s.active) {
    uim_card_status_changed(50);
    card_network_changed();
  }
}

// Stores the profile enabled on the eUICC and returns whether anything changed. It sends nothing
// itself; the caller decides on indications. An empty ICCID means no enabled profile and leaves
// the slot with no application and no IMSI.
bool ModemCore::uim_set_profile(const std::string& enabled_iccid) {
  std::lock_guard<std::recursive_mutex> g(mu);
  Slot& s = st.slots[1];
  const uint32_t apps = enabled_iccid.empty() ? 0u : 1u;
  // The profile's subscriber: the home network's code and the ICCID's last ten digits.
  const std::string imsi =
      enabled_iccid.empty() ? std::string()
                            : "46001" + enabled_iccid.substr(enabled_iccid.size() > 10 ? enabled_iccid.size() - 10 : 0);
  // ICCID 89049032000000000001 gives IMSI 460010000000001. Comparing all three values makes a
  // repeated call harmless: the PIN stays verified and no indication is due.
  if (s.iccid == enabled_iccid && s.apps == apps && s.imsi == imsi) return false;
  s.iccid = enabled_iccid;
  s.apps = apps;
  s.imsi = imsi;
  s.pin_verified = false;
  return true;
}

void ModemCore::uim_follow_euicc(const std::string& enabled_iccid, bool indicate) {
  std::lock_guard<std::recursive_mutex> g(mu);
  // The profile is stored first, whether or not indications are wanted; they go out only for a
  // real change.
  if (uim_set_profile(enabled_iccid) && indicate) uim_profile_indications();
}

const ServiceTable& uim_service() {
  static const ServiceTable t = {XRV_QMI_SVC_UIM, "UIM", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

}  // namespace xrv_sim
