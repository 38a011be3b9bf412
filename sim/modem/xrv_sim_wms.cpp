// WMS of the simulated modem: two message stores (UIM and NV), new-message
// reports to the clients that asked for them, memory-full reports, raw reads
// and deletes; and the "sms" control words.
#include <sstream>

#include "xrv_qmi_wms.h"
#include "xrv_sim_euicc.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_core.h"
#include "xrv_sim_sms_encode.h"

namespace xrv_sim {

namespace {

// The position in this array is also the index into SmsStores::store, so the order must stay UIM,
// then NV. The same words name a store in the console commands and begin the scenario keys, as in
// "uim.0".
const char* const kStoreNames[2] = {"uim", "nv"};

bool store_of(const std::string& word, uint32_t* out) {
  for (uint32_t i = 0; i < 2; ++i) {
    if (word == kStoreNames[i]) {
      *out = i;
      return true;
    }
  }
  return false;
}

bool mode_of(const std::string& word, uint32_t* mode) {
  if (word == "gw") {
    *mode = WMS_MESSAGE_MODE_GW_V01;
  } else if (word == "cdma") {
    *mode = WMS_MESSAGE_MODE_CDMA_V01;
  } else {
    return false;
  }
  return true;
}

// Only the CDMA mode gets the CDMA format; any other mode value falls to GW point-to-point.
uint32_t format_of_mode(uint32_t mode) {
  return mode == WMS_MESSAGE_MODE_CDMA_V01 ? WMS_MESSAGE_FORMAT_CDMA_V01 : WMS_MESSAGE_FORMAT_GW_PP_V01;
}

void load(ModemState& st, const Scenario& sc) {
  SmsStores& s = st.sms;
  // The current capacity is passed as the default, so a scenario without the key leaves it
  // unchanged. Both capacities must be set before the loop below, which they bound.
  s.store[0].capacity = static_cast<uint32_t>(sc.get_int("sms", "uim_capacity", s.store[0].capacity));
  s.store[1].capacity = static_cast<uint32_t>(sc.get_int("sms", "nv_capacity", s.store[1].capacity));
  uint32_t def = 0;
  // A word that names no store leaves default_store as it was.
  if (store_of(sc.get("sms", "default_store", kStoreNames[s.default_store]), &def)) s.default_store = def;
  for (uint32_t st_i = 0; st_i < 2; ++st_i) {
    // Only indexes below the capacity are looked up: with a capacity of 20, uim.0 to uim.19 are
    // loaded and a key uim.20 is ignored. Gaps between indexes are allowed.
    for (uint32_t i = 0; i < s.store[st_i].capacity; ++i) {
      std::string key = std::string(kStoreNames[st_i]) + "." + std::to_string(i);
      if (!sc.has("sms", key)) continue;
      std::istringstream in(sc.get("sms", key));
      std::string mode_word, hex, tag_word;
      in >> mode_word >> hex >> tag_word;
      SmsStored m;
      // A malformed entry is skipped without an error and the rest still load. The length limit
      // matters later: raw_read copies the octets into a reply buffer without checking their size
      // again.
      if (!mode_of(mode_word, &m.mode) || !csim_unhex(hex, &m.octets) || m.octets.size() > WMS_MESSAGE_LENGTH_MAX_V01) {
        continue;
      }
      m.format = format_of_mode(m.mode);
      // Any third word other than "read", or none, leaves the message not read.
      m.tag = tag_word == "read" ? WMS_TAG_TYPE_MT_READ_V01 : WMS_TAG_TYPE_MT_NOT_READ_V01;
      s.store[st_i].messages[i] = m;
    }
  }
}

// An upper bound is enough because the type is unsigned: a negative store number cast to uint32_t
// becomes huge and fails here. Each use of a caller's storage number as an index into store[2]
// comes after this check.
bool valid_store(uint32_t storage) { return storage <= WMS_STORAGE_TYPE_NV_V01; }

void set_event_report(ModemCore&, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wms_set_event_report_req_msg_v01>(req, len);
  out.record<wms_set_event_report_resp_msg_v01>();
  // The choice is kept per client connection, and sms_arrive uses it to pick who hears of a new
  // message. A request without the field leaves the earlier choice standing.
  if (q.report_mt_message_valid) c.wms_mt_events = q.report_mt_message != 0;
}

void raw_read(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wms_raw_read_req_msg_v01>(req, len);
  wms_raw_read_resp_msg_v01& r = out.record<wms_raw_read_resp_msg_v01>();
  // Noted before the checks below, so a request that fails still leaves its mode here; -1 also
  // stands for a request that carried no mode.
  m.st.sms.last_request_mode = q.message_mode_valid ? q.message_mode : -1;
  const wms_message_memory_storage_identification_type_v01& id = q.message_memory_storage_identification;
  if (!valid_store(id.storage_type)) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  SmsStore& store = m.st.sms.store[id.storage_type];
  auto it = store.messages.find(id.storage_index);
  if (it == store.messages.end()) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_INDEX_V01};
    return;
  }
  // A reference, not a copy, so that the tag change at the end reaches the store. The reply takes
  // the old tag first: the first read of a new message reports it as not read, the second as read.
  SmsStored& msg = it->second;
  r.raw_message_data.tag_type = msg.tag;
  r.raw_message_data.format = msg.format;
  r.raw_message_data.data_len = static_cast<uint32_t>(msg.octets.size());
  std::memcpy(r.raw_message_data.data, msg.octets.data(), msg.octets.size());
  // A message read once is no longer new.
  if (msg.tag == WMS_TAG_TYPE_MT_NOT_READ_V01) msg.tag = WMS_TAG_TYPE_MT_READ_V01;
}

void delete_messages(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wms_delete_req_msg_v01>(req, len);
  wms_delete_resp_msg_v01& r = out.record<wms_delete_resp_msg_v01>();
  m.st.sms.last_request_mode = q.message_mode_valid ? q.message_mode : -1;
  if (!valid_store(q.storage_type)) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  SmsStore& store = m.st.sms.store[q.storage_type];
  // With an index, the mode and tag of the request are not compared with the message; an index
  // that holds nothing is an error.
  if (q.index_valid) {
    if (store.messages.erase(q.index) == 0) r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_INDEX_V01};
    return;
  }
  // Without an index: every message of the request's mode (and tag, if given).
  for (auto it = store.messages.begin(); it != store.messages.end();) {
    // A condition the request leaves out matches everything, so a request with neither mode nor
    // tag empties the store. With mode GW and tag read, a GW message not yet read and a CDMA
    // message both stay. Matching nothing is not an error here, unlike the delete by index.
    bool mode_ok = !q.message_mode_valid || it->second.mode == q.message_mode;
    bool tag_ok = !q.tag_type_valid || it->second.tag == q.tag_type;
    // erase returns the iterator after the removed entry; the erased one is no longer valid and
    // could not be advanced.
    it = mode_ok && tag_ok ? store.messages.erase(it) : std::next(it);
  }
}

const HandlerRow kRows[] = {
    {QMI_WMS_SET_EVENT_REPORT_REQ_V01, "set event report", set_event_report},
    {QMI_WMS_RAW_READ_REQ_V01, "raw read", raw_read},
    {QMI_WMS_DELETE_REQ_V01, "delete", delete_messages},
};

void report_memory_full(ModemCore& m, uint32_t storage, uint32_t mode) {
  wms_memory_full_ind_msg_v01 ind{};
  ind.memory_full_info.storage_type = storage;
  ind.memory_full_info.message_mode = mode;
  // The modem tells every client of the service.
  m.indicate(XRV_QMI_SVC_WMS, QMI_WMS_MEMORY_FULL_IND_V01, ind, [](const ClientConn&) { return true; });
}

// The lowest free index of the store, or false when it is full.
bool free_index(const SmsStore& store, uint32_t* index) {
  // Counting from 0 reuses the gaps that deletes leave: with 0 and 2 taken, the next message goes
  // to 1.
  for (uint32_t i = 0; i < store.capacity; ++i) {
    if (!store.messages.count(i)) {
      *index = i;
      return true;
    }
  }
  return false;
}

}  // namespace

const ServiceTable& wms_service() {
  static const ServiceTable t = {XRV_QMI_SVC_WMS, "WMS", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

// Stores one message at the lowest free index and reports it to the clients that asked. Returns
// false for an invalid store, too many octets or a full store, and then leaves *index untouched.
bool Modem::sms_arrive(int storage, uint32_t mode, const std::vector<uint8_t>& octets, uint32_t* index) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  SmsStores& s = core_->st.sms;
  uint32_t st_i = storage == kSmsDefaultStore ? s.default_store : static_cast<uint32_t>(storage);
  if (!valid_store(st_i) || octets.size() > WMS_MESSAGE_LENGTH_MAX_V01) return false;
  uint32_t at = 0;
  // A full store drops the message: clients get the memory-full report in place of the new-message
  // report.
  if (!free_index(s.store[st_i], &at)) {
    report_memory_full(*core_, st_i, mode);
    return false;
  }
  SmsStored m;
  m.mode = mode;
  m.format = format_of_mode(mode);
  m.octets = octets;
  // Stored before the report goes out, so that the index the report names already holds the
  // message.
  s.store[st_i].messages[at] = m;
  wms_event_report_ind_msg_v01 ind{};
  ind.mt_message_valid = 1;
  ind.mt_message.storage_type = st_i;
  ind.mt_message.storage_index = at;
  ind.message_mode_valid = 1;
  ind.message_mode = mode;
  core_->indicate(XRV_QMI_SVC_WMS, QMI_WMS_EVENT_REPORT_IND_V01, ind,
                  [](const ClientConn& c) { return c.wms_mt_events; });
  if (index) *index = at;
  return true;
}

// Fills the free places only and returns how many it added: a store of 20 that holds 3 gains 17.
// No new-message reports are sent for the fillers. A store already full adds 0 but still sends the
// memory-full report.
uint32_t Modem::sms_fill(uint32_t storage) {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  if (!valid_store(storage)) return 0;
  SmsStore& store = core_->st.sms.store[storage];
  std::vector<uint8_t> filler = sms_deliver_7bit("+10000000000", "filler", 0);
  uint32_t added = 0;
  // Each pass searches again from index 0; the loop ends because each pass fills the place just
  // found. The fillers keep the default tag, format and mode of SmsStored.
  for (uint32_t at = 0; free_index(store, &at); ++added) {
    SmsStored m;
    m.octets = filler;
    store.messages[at] = m;
  }
  report_memory_full(*core_, storage, WMS_MESSAGE_MODE_GW_V01);
  return added;
}

std::map<uint32_t, SmsStored> Modem::sms_messages(uint32_t storage) const {
  std::lock_guard<std::recursive_mutex> g(core_->mu);
  if (!valid_store(storage)) return {};
  // Returns a copy made under the lock, so the caller can walk it after the lock is released.
  return core_->st.sms.store[storage].messages;
}

// sms inject <uim|nv> <gw|cdma> <hex> | sms text <uim|nv> <text> |
// sms full <uim|nv> | sms list
std::string Modem::sms_command(const std::string& rest) {
  std::istringstream in(rest);
  std::string op, store_word;
  in >> op;
  uint32_t storage = 0;
  // Handled before the store word is read, since list takes none. With one new GW message of 30
  // octets the answer reads "OK uim 1/20 [0 gw new 30] nv 0/50".
  if (op == "list") {
    std::ostringstream out;
    out << "OK";
    for (uint32_t s = 0; s < 2; ++s) {
      std::map<uint32_t, SmsStored> msgs = sms_messages(s);
      out << " " << kStoreNames[s] << " " << msgs.size() << "/" << state().sms.store[s].capacity;
      for (const auto& m : msgs) {
        out << " [" << m.first << " " << (m.second.mode == WMS_MESSAGE_MODE_CDMA_V01 ? "cdma" : "gw") << " "
            << (m.second.tag == WMS_TAG_TYPE_MT_NOT_READ_V01 ? "new" : "read") << " " << m.second.octets.size() << "]";
      }
    }
    return out.str();
  }
  in >> store_word;
  if (!store_of(store_word, &storage)) return "ERROR sms inject|text|full <uim|nv> ... | sms list";
  uint32_t index = 0;
  if (op == "full") {
    sms_fill(storage);
    return "OK";
  }
  if (op == "inject") {
    std::string mode_word, hex, extra;
    uint32_t mode = 0;
    std::vector<uint8_t> octets;
    in >> mode_word >> hex >> extra;
    // A word after the hex is refused, so hex typed with spaces is not cut short unnoticed. The
    // store and length are checked before sms_arrive is called, which leaves a full store as its
    // only reason to return false.
    if (!mode_of(mode_word, &mode) || !extra.empty() || !csim_unhex(hex, &octets) || octets.empty() ||
        octets.size() > WMS_MESSAGE_LENGTH_MAX_V01) {
      return "ERROR sms inject <uim|nv> <gw|cdma> <hex of at most 255 octets>";
    }
    return sms_arrive(static_cast<int>(storage), mode, octets, &index) ? "OK " + std::to_string(index)
                                                                       : "ERROR store full";
  }
  if (op == "text") {
    std::string text;
    // The rest of the line is taken whole, so spaces inside the text survive; only those before it
    // are stripped. A line with nothing but spaces gives an empty text.
    std::getline(in, text);
    size_t start = text.find_first_not_of(' ');
    text = start == std::string::npos ? "" : text.substr(start);
    std::vector<uint8_t> pdu = sms_deliver_7bit("+8613912345678", text, std::time(nullptr));
    if (pdu.empty()) return "ERROR text longer than 160 septets";
    return sms_arrive(static_cast<int>(storage), WMS_MESSAGE_MODE_GW_V01, pdu, &index) ? "OK " + std::to_string(index)
                                                                                       : "ERROR store full";
  }
  return "ERROR sms inject|text|full <uim|nv> ... | sms list";
}

}  // namespace xrv_sim
