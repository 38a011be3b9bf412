/*
 * Stands in for the neighbours that platform messaging calls and lets a test read back what they
 * were asked to do. The code under test calls through a table of function pointers; the doubles
 * behind it return values the test has set and note calls, publications or arguments in the one
 * MqLinks object. Payloads are in Protocol Buffers wire format, turned to and from text maps by
 * schema tables kept here. The fixture first sets up the client context, then installs the doubles
 * over its table, so a test changes settings only after SetUp. The call and publication lists are
 * guarded by a mutex, while the settings are plain members.
 */
#include "pc_mqtts_fixture.h"

#include "xrv_pal_nv.h"

#include <cstdio>
#include <cstring>

#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "pc_client_callbacks.h"
#include "pc_client_fault_flags.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_queue_post.h"

namespace mqtts_ctl_test {

namespace {

// A field of a schema as the tests see it: number, name, kind ('s' text, 'i'
// signed varint, 'u' unsigned varint, 'd' double, 'm' message of the sub-schema).
struct F {
  int number;
  const char* name;
  // When encoding, the kind picks the wire type: 's' gives 2, 'd' gives 1 and anything else a
  // varint. When decoding, the wire type comes from the data, and only 'i' and 'm' change how the
  // value is read.
  char kind;
};
using Schema = std::vector<F>;

const Schema kCommand = {{1, "time", 's'},   {2, "txid", 's'},   {3, "type", 'i'},        {4, "cid", 's'},
                         {5, "param1", 's'}, {6, "param2", 's'}, {7, "cmd_continue", 'i'}};
// The decoder uses this sub-schema for any field of kind 'm', whatever the parent schema, so a
// nested message of another shape needs a change in decode() as well.
const Schema kParam = {{1, "key", 's'}, {2, "value", 's'}};
const Schema kCommandResult = {{1, "time", 's'},  {2, "txid", 's'},   {3, "type", 'i'},  {4, "cid", 's'},
                               {5, "error", 'i'}, {6, "status", 'i'}, {7, "params", 'm'}};
const Schema kConfigResult = {{1, "time", 's'},   {2, "txid", 's'},   {3, "error", 'i'},
                              {4, "status", 'i'}, {5, "reason", 's'}, {6, "detail", 's'}};
const Schema kConfig = {
    {1, "time", 's'},     {2, "txid", 's'},       {3, "mode", 'i'},         {4, "acrpt", 'i'},    {5, "ac_sleep", 'i'},
    {6, "dc_rpt", 'i'},   {7, "dc_sleep", 'i'},   {8, "gnss", 'i'},         {9, "heart", 'i'},    {10, "locate", 's'},
    {11, "gfType", 'i'},  {12, "lng", 'd'},       {13, "lat", 'd'},         {14, "radius", 'd'},  {15, "lLng", 'd'},
    {16, "lLat", 'd'},    {17, "rLng", 'd'},      {18, "rLat", 'd'},        {19, "version", 's'}, {20, "p_ver", 's'},
    {21, "token", 's'},   {22, "url", 's'},       {23, "tmin", 'i'},        {24, "tmax", 'i'},    {25, "islog", 'i'},
    {26, "logRpt", 'i'},  {27, "offLog", 'i'},    {28, "logNum", 'i'},      {29, "logurl", 's'},  {30, "company", 's'},
    {31, "mbbcfg1", 'i'}, {32, "mbbcfg2", 'i'},   {33, "mbbcfg3", 'i'},     {34, "apmcfg1", 'i'}, {35, "apmcfg2", 'i'},
    {36, "eccfg", 'i'},   {37, "agps1", 'i'},     {38, "agps2", 'i'},       {39, "agpscfg", 'i'}, {40, "nts", 'i'},
    {41, "rpt", 'i'},     {42, "work_time", 'i'}, {43, "offline_time", 'i'}};
const Schema kInfo = {{1, "time", 's'},
                      {2, "txid", 's'},
                      {3, "model", 's'},
                      {4, "pc_vendor", 's'},
                      {5, "imei", 's'},
                      {6, "iccid", 's'},
                      {7, "manufacture_date", 's'},
                      {8, "firmware_version", 's'},
                      {9, "eid", 's'},
                      {10, "fixed_number", 'i'},
                      {11, "cid", 's'},
                      {12, "provisioning_profile", 's'}};
const Schema kReport = {{1, "time", 's'},       {2, "txid", 's'},     {3, "locate_mode", 'i'}, {4, "lat", 'd'},
                        {5, "lng", 'd'},        {6, "radius", 'd'},   {7, "altitude", 'd'},    {8, "ip", 's'},
                        {9, "data_class", 'u'}, {10, "cell_id", 'u'}, {11, "lac", 'u'},        {12, "mcc", 'i'},
                        {13, "mnc", 'i'},       {14, "rssi", 'i'},    {15, "power", 'u'},      {16, "battery", 'u'},
                        {17, "cid", 's'},       {18, "glat", 'd'},    {19, "glng", 'd'},       {20, "grad", 'd'},
                        {21, "galt", 'd'},      {22, "age", 'i'}};

// Reads seven bits per byte, lowest group first, and moves i past what it read. Bytes ac 02 give
// 0x2c + (2 << 7) = 300. It returns false when the text ends in mid-number or when the tenth byte
// still announces another.
bool varint(const std::string& s, size_t& i, uint64_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (i >= s.size()) return false;
    uint8_t b = static_cast<uint8_t>(s[i++]);
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Ten significant digits without trailing zeros, so 65535.0 becomes "65535"; an expected value in
// a test has to be written in this form.
std::string num(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.10g", d);
  return b;
}

// Decodes by the schema; a field number it does not know fails the test.
Fields decode(const Schema& schema, const std::string& s, const std::string& prefix = "") {
  Fields out;
  // Counts how often a nested field has occurred in this message, so that each occurrence gets an
  // index of its own.
  std::map<std::string, int> repeats;
  size_t i = 0;
  while (i < s.size()) {
    uint64_t key;
    if (!varint(s, i, key)) {
      ADD_FAILURE() << "bad tag";
      return out;
    }
    // A tag holds the field number above its three low bits and the wire type in them: 58 is field
    // 7 with wire type 2.
    int number = static_cast<int>(key >> 3);
    int wire = static_cast<int>(key & 7);
    const F* f = nullptr;
    for (const F& c : schema) {
      if (c.number == number) f = &c;
    }
    if (!f) {
      ADD_FAILURE() << "unknown field " << number;
      return out;
    }
    std::string name = prefix + f->name;
    if (wire == 0) {
      uint64_t v;
      varint(s, i, v);
      // A negative number travels sign-extended to 64 bits; the casts bring it back, so ten bytes
      // that hold all ones print as "-1". Other kinds print the unsigned value.
      out[name] = f->kind == 'i' ? std::to_string(static_cast<int32_t>(static_cast<int64_t>(v))) : std::to_string(v);
    } else if (wire == 1) {
      double d;
      std::memcpy(&d, s.data() + i, 8);
      i += 8;
      out[name] = num(d);
    } else if (wire == 2) {
      uint64_t len;
      varint(s, i, len);
      std::string value = s.substr(i, len);
      i += len;
      if (f->kind == 'm') {
        int n = repeats[name]++;
        // Two params entries come out as params.0.key, params.0.value, params.1.key and
        // params.1.value, with params.count "2". Without an entry there is no count key either.
        Fields sub = decode(kParam, value, name + "." + std::to_string(n) + ".");
        out.insert(sub.begin(), sub.end());
        out[name + ".count"] = std::to_string(n + 1);
      } else {
        // A text field sent with length 0 is in the map as an empty string, which a test can tell
        // from an absent one. If a field is repeated, the last value stays.
        out[name] = value;
      }
    } else {
      ADD_FAILURE() << "wire type " << wire;
      return out;
    }
  }
  return out;
}

void put_varint(std::string& s, uint64_t v) {
  while (v >= 0x80) {
    s.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  s.push_back(static_cast<char>(v));
}

// Walks the schema rather than the map, so fields go out in the order of the table and not sorted
// by name.
std::string encode(const Schema& schema, const Fields& fields) {
  std::string s;
  for (const F& f : schema) {
    auto it = fields.find(f.name);
    if (it == fields.end()) continue;
    if (f.kind == 's') {
      // Field 2 of kind 's' gets the tag 2 << 3 | 2 = 18, then the length and the bytes.
      put_varint(s, static_cast<uint64_t>(f.number) << 3 | 2);
      put_varint(s, it->second.size());
      s += it->second;
    } else if (f.kind == 'd') {
      put_varint(s, static_cast<uint64_t>(f.number) << 3 | 1);
      double d = std::stod(it->second);
      s.append(reinterpret_cast<const char*>(&d), 8);
    } else {
      put_varint(s, static_cast<uint64_t>(f.number) << 3);
      // Going through int64_t sign-extends a negative value, the form the decoder's 'i' branch
      // expects: "-1" takes ten bytes.
      put_varint(s, static_cast<uint64_t>(static_cast<int64_t>(std::stoll(it->second))));
    }
  }
  // The loop above passes over names the schema lacks; this one fails the test for them, so a
  // misspelt field name cannot pass for a field left out on purpose.
  for (const auto& kv : fields) {
    bool known = false;
    for (const F& f : schema) known = known || kv.first == f.name;
    if (!known) {
      ADD_FAILURE() << "no field " << kv.first;
    }
  }
  return s;
}

// The table holds plain function pointers that carry no context, so the doubles reach their
// settings and records through the single object.
MqLinks& L() { return MqLinks::get(); }

int d_connect(const conparam* p) {
  L().call("connect");
  L().last_conparam = *p;
  return L().connect_rc;
}
int d_subscribe(const subparam* p) {
  L().call(std::string("subscribe ") + p->topic);
  L().last_subparam = *p;
  return L().subscribe_rc;
}
// The publication is recorded before the result is chosen, so published() also lists those that
// were refused. The mutex is free again when the hook runs, which lets a hook use the recording
// methods. Nothing goes into calls() here.
int d_publish(const pubparam* p) {
  L().add_publication(p);
  return L().publish_hook ? L().publish_hook(p) : L().publish_rc;
}
int d_disconnect() {
  L().call("disconnect");
  return L().disconnect_rc;
}
uint32_t d_state() { return L().mqtt_state; }
int32_t d_conn_status() { return L().connection_state; }
uint32_t d_pdp() { return L().pdp_type; }
// With ntp_known false the caller's structure stays untouched; otherwise each call gives the same
// fixed time.
int32_t d_ntp(cntmgr_date_time* t) {
  if (!L().ntp_known) return -1;
  t->calendar = xrv_ulvex_date_time{2026, 12, 14, 9, 5, 7};
  return 0;
}
void d_period(uint32_t ms) {
  L().call("traffic_period " + std::to_string(ms));
  L().traffic_period_ms = ms;
}
int32_t d_start_stat() {
  L().call("start_traffic");
  return 0;
}
void d_stop_stat() { L().call("stop_traffic"); }
void d_clear_stat() { L().call("clear_traffic"); }
int32_t d_traffic(cntmgr_traffic_query* t) {
  L().call("traffic_query");
  if (!L().traffic_ok) return -1;
  t->tx = L().traffic_tx;
  t->rx = L().traffic_rx;
  std::snprintf(t->start_time, sizeof t->start_time, "2026-12-01 00:00:00");
  std::snprintf(t->end_time, sizeof t->end_time, "2026-12-14 00:00:00");
  return 0;
}
// As the bootstrap does: a force taken stays pending until an exchange answers it.
int32_t d_force_bs() {
  L().call("force_bs");
  // A refused force leaves the pending mark as it was, and a second accepted one keeps it at 1: it
  // is a mark, not a count.
  if (L().force_bs_rc == 0) L().force_pending = 1;
  return L().force_bs_rc;
}
int32_t d_force_pending() { return L().force_pending; }
int32_t d_power(ecmgr_power_status* out) {
  *out = L().power;
  return 0;
}
int32_t d_heartbeat(const uint32_t* s) {
  L().call("heartbeat " + std::to_string(*s));
  return 0;
}
uint32_t d_wm() { return static_cast<uint32_t>(L().working_mode); }
uint32_t d_dm() { return static_cast<uint32_t>(L().device_mode); }
int32_t d_switch(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) {
  L().call("switch_times " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
           std::to_string(d) + "," + std::to_string(e));
  return 0;
}
// The record is static because the caller gets a pointer that must outlive this call. The codes
// are copied without a terminator into a zeroed structure.
const reg_info* d_reg() {
  static const reg_info reg = [] {
    reg_info r{};
    std::memcpy(r.mcc, "460", 3);
    std::memcpy(r.mnc, "01", 2);
    return r;
  }();
  return &reg;
}
int32_t d_locate(const locate_request* r) {
  L().call("locate " + std::to_string(r->locate_mode) + " " + r->cid);
  return L().locate_rc;
}
loc_info d_loc_info() {
  const loc_info p = L().position;
  // The current position is handed over once.
  L().position.locate_mode = -1;
  // Only the mode and these four values are reset; the other members return unchanged with the
  // next call until the test sets a new position.
  L().position.lat = L().position.lng = L().position.altitude = L().position.radius = 65535.0;
  return p;
}
void d_temp_url(const char* url, const char* company) { L().call(std::string("log_url ") + url + "|" + company); }
int32_t d_log_req(uint32_t id, uint32_t code) {
  L().call("log_req " + std::to_string(id) + "," + std::to_string(code));
  return L().logging_rc;
}
int32_t d_succ() {
  L().call("connect_succ");
  return 0;
}
// Writes at most 32 bytes with the terminator, so the caller's buffer must have that size and a
// longer profile is cut to 31 characters.
int32_t d_profile(char* out) {
  if (L().profile.empty()) return 2307;
  std::snprintf(out, 32, "%s", L().profile.c_str());
  return 0;
}
void d_loc_cfg(const locate_cfg* c) {
  // Stored before the call is noted, so a test that waits for count("locate_cfg") finds the record
  // already filled in.
  L().locate_cfg_seen = *c;
  L().call("locate_cfg");
}
int32_t d_log_cfg(const ulvex_logging_config* c) {
  L().logger_cfg_seen = *c;
  L().call("logger_cfg");
  return 0;
}
// Data for the EC: its bytes in hexadecimal, the length of that text, and the
// action's txid and command id from the context handed along, which is freed
// here as the EC link's result would free it (unless the send is refused: then
// it stays the caller's).
int32_t d_ec_send(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb, void* arg) {
  if (L().receive_ec_rc != 0) return L().receive_ec_rc;
  std::string hex;
  char two[3];
  for (uint16_t i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", data[i]);
    hex += two;
  }
  const auto* ctx = static_cast<const ec_act_ctx*>(arg);
  // The entry must be built before the context is freed below, since it reads txid and cid from
  // it. Bytes 01 ff with txid 5 and cid "a" give "01ff|4|5|a". The result callback is not invoked.
  L().ec_data.push_back(hex + "|" + std::to_string(hex.size()) + "|" + std::to_string(ctx->txid) + "|" + ctx->cid);
  xrv_pal_free(arg);
  return 0;
}
uint16_t d_ec_max() { return 4085; }

}  // namespace

Fields decode_command_result(const std::string& p) { return decode(kCommandResult, p); }
Fields decode_config_result(const std::string& p) { return decode(kConfigResult, p); }
Fields decode_config(const std::string& p) { return decode(kConfig, p); }
Fields decode_info(const std::string& p) { return decode(kInfo, p); }
Fields decode_report(const std::string& p) { return decode(kReport, p); }
std::string encode_command(const Fields& f) { return encode(kCommand, f); }
std::string encode_config(const Fields& f) { return encode(kConfig, f); }

MqLinks& MqLinks::get() {
  // Allocated once and not deleted, so a double called from another thread late in the process
  // still finds it.
  static MqLinks* l = new MqLinks;
  return *l;
}

// Puts settings and records back to their defaults, so nothing a test changed reaches the next
// one. A setting made before this call is lost.
void MqLinks::install() {
  connection_state = CNTMGR_CONNECTED;
  ntp_known = false;
  mqtt_state = MQTT_CONNECTTED;
  connect_rc = subscribe_rc = publish_rc = disconnect_rc = 0;
  traffic_ok = true;
  traffic_tx = 500;
  traffic_rx = 1000;
  locate_rc = receive_ec_rc = logging_rc = force_bs_rc = 0;
  force_pending = 0;
  xrv_ulvex_pc_client_recovery_test_flags_clear();
  power = ecmgr_power_status{};
  pdp_type = 0;
  position = loc_info{-1, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 0, 0, {}};
  profile.clear();
  working_mode = device_mode = 0;
  publish_hook = nullptr;
  std::memset(&last_conparam, 0, sizeof last_conparam);
  std::memset(&last_subparam, 0, sizeof last_subparam);
  traffic_period_ms = 0;
  ec_data.clear();
  locate_cfg_seen = locate_cfg{};
  logger_cfg_seen = ulvex_logging_config{};
  clear();
  pc_client_links& t = table_;
  // Starts from an empty table: a new double takes effect only once it is assigned to its slot
  // below.
  t = pc_client_links{};
  t.mqtts_connect_req = d_connect;
  t.mqtts_subscribe_req = d_subscribe;
  t.mqtts_publish_req = d_publish;
  t.mqtts_disconnect_req = d_disconnect;
  t.mqtts_get_state = d_state;
  t.cntmgr_get_connection_status = d_conn_status;
  t.cntmgr_get_pdp_type = d_pdp;
  t.cntmgr_get_ntp_time = d_ntp;
  t.cntmgr_set_traffic_period_ms = d_period;
  t.cntmgr_start_iot_traffic_stat = d_start_stat;
  t.cntmgr_stop_iot_traffic_stat = d_stop_stat;
  t.cntmgr_clear_iot_traffic_recorder = d_clear_stat;
  t.cntmgr_get_iot_traffic_req = d_traffic;
  t.bootstrap_force_bs = d_force_bs;
  t.bootstrap_force_pending = d_force_pending;
  t.ecmgr_power_status_get = d_power;
  t.ecmgr_heartbeat_set = d_heartbeat;
  t.devmgr_get_working_mode = d_wm;
  t.devmgr_get_device_mode = d_dm;
  t.devmgr_set_wm_switch_time = d_switch;
  t.devmgr_get_reg_info = d_reg;
  t.location_a_locate_req = d_locate;
  t.location_get_info = d_loc_info;
  t.logging_set_temp_url_cpycode = d_temp_url;
  t.logging_send_req = d_log_req;
  t.recovery_connect_succ_notify = d_succ;
  t.esim_get_provisioning_profile = d_profile;
  t.location_set_cfg = d_loc_cfg;
  t.logging_set_upload_cfg = d_log_cfg;
  t.ecmgr_trans_data_send_async = d_ec_send;
  t.ecmgr_trans_data_max = d_ec_max;
  // Comes after the assignments because the overlay needs the slots filled. A test that wants a
  // double of its own puts it into table() afterwards.
  xrv_test::ClientLinks::get().overlay(table_);
}

// The client fixture's doubles come back with its next install.
void MqLinks::uninstall() {}

// Returns a copy made under the lock, so a test can go through it while other threads go on
// publishing.
std::vector<Published> MqLinks::published() {
  std::lock_guard<std::mutex> g(mutex_);
  return published_;
}

std::vector<Published> MqLinks::published(const std::string& suffix) {
  std::vector<Published> out;
  // Works on the copy from the other overload and takes no lock itself; the mutex is not
  // recursive, so holding it here would block.
  for (auto& p : published()) {
    if (p.topic == std::string("device/") + kImei + "/" + suffix) out.push_back(p);
  }
  return out;
}

std::vector<std::string> MqLinks::calls() {
  std::lock_guard<std::mutex> g(mutex_);
  return calls_;
}

// Matches the whole entry or the name followed by a space and arguments: count("locate") finds
// "locate 1 abc" but not "locate_cfg".
size_t MqLinks::count(const std::string& name) {
  size_t n = 0;
  for (auto& c : calls()) n += c == name || c.rfind(name + " ", 0) == 0;
  return n;
}

// Empties only the two guarded lists; ec_data, the last parameters and the settings stay until
// install().
void MqLinks::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  published_.clear();
  calls_.clear();
}

void MqLinks::call(const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  calls_.push_back(name);
}

void MqLinks::add_publication(const pubparam* p) {
  EXPECT_EQ(0u, p->qos);
  EXPECT_EQ(0, p->retain);
  EXPECT_LE(p->payload_len, 9216u);
  std::lock_guard<std::mutex> g(mutex_);
  // The payload is binary and may contain zero bytes, so it is copied by length and not as a C
  // string.
  published_.push_back({p->topic, std::string(static_cast<const char*>(p->payload), p->payload_len)});
}

LockingReader::LockingReader(std::function<void()> take, std::function<void()> give)
    : take_(std::move(take)), give_(std::move(give)) {
  EXPECT_EQ(0, xrv_pal_mq_create(1, sizeof(uint64_t), "mqtts_client queue", &queue_));
  const uint32_t no_wait = 0;
  uint64_t filler = kFiller;
  EXPECT_EQ(0, xrv_pal_mq_put(queue_, &filler, sizeof filler, &no_wait));
  // With room for one message, the refused second put proves that a later post will have to wait
  // for the reader.
  EXPECT_NE(0, xrv_pal_mq_put(queue_, &filler, sizeof filler, &no_wait)) << "the queue is not full";
  reader_ = std::thread([this] {
    xrv_ulvex_queue_reader_set(queue_);
    while (!posting_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> locked{false};
    // The lock is taken on a thread of its own, so that the reader can give up waiting after 10
    // seconds and read on even if the poster holds that lock.
    std::thread handling([&] {
      take_();
      give_();
      locked = true;
    });
    lock_was_free_ = pc_client_test::wait_for([&] { return locked.load(); }, 10000);
    const uint32_t wait = 0;
    uint64_t m = 0;
    uint32_t size = sizeof m;
    // Taking the filler off makes the room that the waiting post needs.
    if (xrv_pal_mq_get(queue_, &m, &size, nullptr) == 0) read_.push_back(m);
    // The post's message follows, unless it was refused.
    pc_client_test::wait_for([&] {
      size = sizeof m;
      if (xrv_pal_mq_get(queue_, &m, &size, &wait) != 0) return false;
      read_.push_back(m);
      return true;
    });
    // Joined only after the reads: if the poster holds the lock, it lets go only once its post has
    // gone through, so joining earlier could block both sides. The thread also uses locals of this
    // function, so it must end first.
    handling.join();
  });
}

LockingReader::~LockingReader() {
  // Releases a reader that is still waiting because the test never posted; without it the join
  // would not return. The queue is deleted only when that thread has ended.
  posting_ = true;
  finish();
  xrv_ulvex_queue_reader_clear(queue_);
  xrv_pal_mq_delete(&queue_);
}

int LockingReader::post(uint64_t id) {
  // Set before the put, which may block: the reader starts to make room only when it sees this
  // flag.
  posting_ = true;
  return xrv_ulvex_queue_put(queue_, &id, sizeof id, static_cast<uint32_t>(id), "the test publication");
}

void LockingReader::finish() {
  // The check allows a second call, as when the destructor follows a test's own finish(). The join
  // also makes the reader's plain members readable from the calling thread.
  if (reader_.joinable()) reader_.join();
}

void MqttsTest::SetUp() {
  ClientTest::SetUp();
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  // The same number builds the topics in inbound() and published(), so both match the client's
  // own.
  std::snprintf(info()->imei, sizeof info()->imei, "%s", kImei);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  // Has to follow the base class's SetUp, whose table these doubles are laid over.
  mq().install();
  xrv_ulvex_pc_client_dqn_connect_state_reset();
  pc_mqtts_delays d{0, 60000, 60000, 60000};
  xrv_ulvex_pc_client_dqn_set_delays(&d);
}

void MqttsTest::TearDown() {
  mq().uninstall();
  xrv_ulvex_pc_client_dqn_set_delays(nullptr);
  // Done for each test, whether or not it used the test clock, so that no test inherits another's
  // time.
  xrv_ulvex_pc_client_dqn_set_clock(nullptr);
  ClientTest::TearDown();
}

namespace {
// Kept at namespace scope because the clock function takes no argument, and atomic because the
// client may read it on another thread.
std::atomic<uint64_t> g_test_clock_ms{0};
uint64_t test_clock() { return g_test_clock_ms.load(); }
}  // namespace

void MqttsTest::use_test_clock() {
  // The start value is stored before the clock is handed over, so the first reading is already
  // 1000000; after advance_ms(5000) it is 1005000.
  g_test_clock_ms.store(1000000);
  xrv_ulvex_pc_client_dqn_set_clock(test_clock);
}

void MqttsTest::advance_ms(uint64_t ms) { g_test_clock_ms.fetch_add(ms); }

void MqttsTest::connack() {
  // Empties the queue first, so that the next message is the result of this callback and not an
  // older one. The ids taken off stay in seen_ for armed().
  drain();
  xrv_ulvex_pc_client_dqn_conn_callback(0);
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  ASSERT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT), m.msg_id);
  // Copied out before the message's parameters are freed, since the handling below still needs it.
  const int32_t result = *static_cast<int32_t*>(m.param1);
  pc_client::free_message_params(&m);
  xrv_ulvex_pc_client_dqn_connect_result_process(result);
}

void MqttsTest::gnss_ahead(int32_t gnss_s) {
  // Starts from the stored record, so settings a test made earlier are kept apart from the two
  // changed here.
  mpcclient_nv c = cfg();
  std::snprintf(c.Locate, sizeof c.Locate, "1");
  c.Gnss = gnss_s;
  store(c);
}

bool MqttsTest::gnss_fix_asked() {
  // The cid follows the mode in the entry, which count() allows for. It counts from the last
  // clear(), so a test that looks for a second fix clears the calls first.
  return pc_client_test::wait_for([] { return mq().count("locate " + std::to_string(LOCATION_MODE_GNSS)) == 1; }, 5000);
}

mpcclient_nv MqttsTest::cfg() {
  mpcclient_nv c;
  std::memset(&c, 0, sizeof c);
  // A method that returns a value cannot use ASSERT, so after a failed read the test goes on with
  // whatever the zeroed record then holds.
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
  return c;
}

// The record as the test gives it, values the doors refuse included (as a
// record an older version wrote may hold them): stored beside the writer.
void MqttsTest::store(const mpcclient_nv& c) {
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&c), sizeof c));
}

std::vector<uint32_t> MqttsTest::drain() {
  std::vector<uint32_t> ids;
  pc_client_msg m;
  while (next(&m)) {
    ids.push_back(m.msg_id);
    // The returned list covers this call only, while seen_ keeps the ids of the whole test.
    seen_.push_back(m.msg_id);
    pc_client::free_message_params(&m);
  }
  return ids;
}

// Each poll empties the queue, so messages that came with the awaited one are gone afterwards,
// apart from their ids in seen_. An id drained before this call is not found.
bool MqttsTest::wait_posted(uint32_t id, int ms) {
  return pc_client_test::wait_for(
      [&] {
        for (uint32_t one : drain()) {
          if (one == id) return true;
        }
        return false;
      },
      ms);
}

bool MqttsTest::armed(pc_client_timer& t) {
  if (t.timer && xrv_pal_timer_isRunning(t.timer) == 1) return true;
  // A short timer may already have expired and posted its message; only a message
  // that no other timer posts tells which one.
  if (t.msg_id == XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ || t.msg_id == XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ) return false;
  drain();
  // Ids drained earlier count too, so a timer whose message wait_posted() or connack() has already
  // taken off still shows as armed.
  for (uint32_t id : seen_) {
    // The id is narrowed to eight signed bits to compare with msg_id: 200 becomes -56.
    if (static_cast<int8_t>(id) == t.msg_id) return true;
  }
  return false;
}

void MqttsTest::inbound(const std::string& suffix, const std::string& payload) {
  std::string topic = std::string("device/") + kImei + "/" + suffix;
  std::string copy = payload;
  // The callback takes a writable buffer, hence the copy. The terminator sits behind the payload
  // and is left out of the length passed on.
  copy.push_back('\0');
  xrv_ulvex_pc_client_dqn_message_callback(topic.c_str(), &copy[0], static_cast<uint32_t>(payload.size()));
}

}  // namespace mqtts_ctl_test
