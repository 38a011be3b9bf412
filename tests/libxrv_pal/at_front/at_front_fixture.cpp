/*
 * Runs the library's AT front end between a simulated AT service and two scripted receivers, a
 * registered callback and the daemon's filter entry. A line forwarded by the service reaches the
 * library's IPC server, and a receiver records what it was handed and answers as its script says.
 * The scripts and records are two process-wide objects, each with its own lock, because the
 * receivers may run on another thread than the test. Setup resets them before the server starts
 * and brings up the AT service last, when everything that answers is in place.
 */
#include "at_front_fixture.h"

#include <chrono>
#include <thread>

#include "xrv_pal_ipc.h"
#include "xrv_pal_nv.h"

namespace at_front_test {

Recorder& recorder() {
  static Recorder r;
  return r;
}

void Recorder::reset() {
  std::lock_guard<std::mutex> g(lock);
  requests.clear();
  reply = Reply::kOk;
  text.clear();
}

// Returns a copy, so the caller can compare it without the lock while further requests come in.
std::vector<std::vector<uint8_t>> Recorder::taken() {
  std::lock_guard<std::mutex> g(lock);
  return requests;
}

// The request is copied and the script read under the lock, which is released before answering, so
// the response call never runs with it held. The local text stays alive until that call returns.
void recording_cb(const at_req_cmd* request, uint32_t length, uint32_t reserved) {
  Reply reply;
  std::string text;
  {
    std::lock_guard<std::mutex> g(recorder().lock);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(request);
    recorder().requests.emplace_back(p, p + length);
    reply = recorder().reply;
    text = recorder().text;
  }
  EXPECT_EQ(reserved, 0u);
  at_result r{0, nullptr, 0};
  switch (reply) {
    case Reply::kOk:
      break;
    case Reply::kText:
      r.text = text.c_str();
      // The length counts the terminator: a text of 3 characters is passed as 4.
      r.len = static_cast<uint32_t>(text.size() + 1);
      break;
    case Reply::kError:
      r.result = 1;
      break;
    case Reply::kSilent:
      return;
    // Answers with success here and then with an error through the common call below, so one
    // request gets two differing answers.
    case Reply::kTwice:
      xrv_pal_at_resp(request, &r);
      r.result = 1;
      break;
  }
  xrv_pal_at_resp(request, &r);
}

FilterScript& filter_script() {
  static FilterScript s;
  return s;
}

void FilterScript::reset() {
  std::lock_guard<std::mutex> g(lock);
  replies.clear();
  fallback = "\r\nOK\r\n";
  lines.clear();
  lengths.clear();
  capacities.clear();
  // Calls only ever clear this flag, so a single dirty buffer stays visible until the next reset.
  reply_buffer_was_zeroed = true;
}

// The pattern fills the whole record first, so bytes that no field below sets keep known values
// and an unwanted change to them can be noticed.
std::vector<uint8_t> seeded_devmgr_record(uint8_t (*pattern)(size_t)) {
  std::vector<uint8_t> nv(564);
  for (size_t i = 0; i < nv.size(); ++i) nv[i] = pattern(i);
  std::copy_n("1.0", 4, nv.begin());  // the device manager's version, so that a set form may change it
  // Writes the low byte first: 300 in 4 bytes becomes 2C 01 00 00.
  auto put = [&](size_t off, uint32_t v, size_t n) {
    for (size_t b = 0; b < n; ++b) nv[off + b] = static_cast<uint8_t>(v >> (8 * b));
  };
  // The terminator is copied too. The 20 digits at 30 fill 30 to 50, and byte 51 keeps its pattern
  // value.
  auto text = [&](size_t off, const std::string& t) { std::copy(t.c_str(), t.c_str() + t.size() + 1, &nv[off]); };
  put(8, 300, 4);     // exception handling time
  put(12, 120, 2);    // enter primary
  put(14, 900, 2);    // enter polling
  put(16, 120, 2);    // exit IoT
  put(20, 86400, 4);  // stay in airplane mode
  put(24, 600, 4);    // handle pending command
  nv[28] = 1;         // the user's SIM: slot, profile state, ICCID, (state), PIN, radio
  nv[29] = 2;
  text(30, "89860000000000000017");
  text(52, "1234");
  nv[69] = 1;
  text(70, "8986000000000000002F");  // the user's eSIM profile
  nv[91] = 1;                        // IoT mode
  nv[92] = 1;                        // profile class
  // Two blocks of the same layout lie 235 bytes apart. In the first the types start at 194, the
  // user at 198 and the password at 263.
  for (size_t apn : {93u, 328u}) {
    text(apn, "seed.apn");
    const uint8_t types[4] = {1, 3, 2, 1};
    std::copy(types, types + 4, &nv[apn + 101]);
    text(apn + 105, "seed-user");
    text(apn + 170, "seed-pw");
  }
  return nv;
}

// Builds the expected bytes over zeros, words low byte first. Texts are written after the words
// and without a terminator, which the zeros around them supply. An offset outside the size throws
// instead of writing past the end.
std::vector<uint8_t> golden(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> words,
                            std::initializer_list<std::pair<size_t, std::string>> texts) {
  std::vector<uint8_t> out(size, 0);
  for (const auto& w : words) {
    for (int i = 0; i < 4; ++i) out.at(w.first + i) = static_cast<uint8_t>(w.second >> (8 * i));
  }
  for (const auto& t : texts) {
    for (size_t i = 0; i < t.second.size(); ++i) out.at(t.first + i) = static_cast<uint8_t>(t.second[i]);
  }
  return out;
}

// An empty request means that nothing may have been forwarded. The count is asserted first because
// the element is read next; a failure leaves this helper, not the calling test.
void expect_forwarded(const std::vector<uint8_t>& request) {
  const auto taken = recorder().taken();
  if (request.empty()) {
    EXPECT_TRUE(taken.empty()) << taken.size() << " request(s) forwarded";
    return;
  }
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0], request);
}

// The condition is checked before the deadline, so one that becomes true during the last sleep
// still counts.
bool eventually(const std::function<bool()>& cond) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void FrontEndTest::SetUp() {
  xrv_test::RootedTest::SetUp();
  xrv_test::make_dirs(root_.at("/data/ulvex"));
  xrv_test::make_dirs(root_.at("/etc"));
  xrv_test::make_dirs(root_.at("/dev/socket"));
  ulvex_auth_flag = auth_at_start_;
  ulvex_cbb_state = {XRV_MBIM_FILTER_STATE_UNKNOWN, XRV_MBIM_FILTER_STATE_UNKNOWN};
  recorder().reset();
  filter_script().reset();
  ASSERT_EQ(0, xrv_pal_ipc_server_init());
  ASSERT_TRUE(eventually([] { return xrv_test::diag_contains("ipc server listening on"); }))
      << "IPC server did not come up";
  xrv_pal_at_register_param p{"ulvex cbb test at cmd msg callback", 0x5D12, 0, recording_cb};
  ASSERT_EQ(0, xrv_pal_at_register(&p));
  at_.reset(new xrv_sim::AtService());
  ASSERT_TRUE(at_->start(0));
}

void FrontEndTest::TearDown() {
  // Setup can stop at a failed assertion before the service exists, hence the check.
  if (at_) at_->stop();
  at_.reset();
  xrv_test::RootedTest::TearDown();
}

void FrontEndTest::set_modes(uint8_t service, uint8_t diagnosis, uint8_t third) {
  const uint8_t rec[3] = {service, diagnosis, third};
  ASSERT_EQ(0, xrv_pal_nvm_write(114, rec, 3));
}

// A function that returns a value cannot use ASSERT, so a failed read is reported and the test
// goes on with the buffer.
std::vector<uint8_t> FrontEndTest::nv(uint32_t id, size_t size) {
  std::vector<uint8_t> out(size, 0);
  EXPECT_EQ(0, xrv_pal_nvm_read(id, out.data(), static_cast<uint32_t>(size)));
  return out;
}

void FrontEndTest::put_nv(uint32_t id, const std::vector<uint8_t>& bytes) {
  ASSERT_EQ(0, xrv_pal_nvm_write(id, bytes.data(), static_cast<uint32_t>(bytes.size())));
}

// The extra command gives a surplus answer to an earlier one time to arrive before the answers are
// counted.
void FrontEndTest::expect_one_answer_each() {
  EXPECT_EQ(cmd("AT+QXRVLEN=?"), text_ok("+QXRVLEN: (0,1)"));
  for (const auto& f : at_->forwards()) EXPECT_EQ(f.answers.size(), 1u) << f.line;
  EXPECT_TRUE(at_->stray_answers().empty()) << at_->stray_answers().size() << " answer(s) with none pending";
}

std::string FrontEndTest::log_text() const {
  std::string all;
  for (const auto& l : xrv_test::diag_lines()) all += l + "\n";
  return all;
}

}  // namespace at_front_test

// The daemon's filter entry, as the library finds it at load time.
extern "C" void xrv_ulvex_mbim_filter_cmd_msg_callback(const char* line, uint32_t length, char* reply,
                                                       uint32_t reply_capacity) {
  using at_front_test::filter_script;
  // Held to the end, because the chosen reply is a reference into the script and not a copy.
  std::lock_guard<std::mutex> g(filter_script().lock);
  const std::string l(line, strnlen(line, length));
  filter_script().lines.push_back(l);
  filter_script().lengths.push_back(length);
  filter_script().capacities.push_back(reply_capacity);
  for (uint32_t i = 0; i <= reply_capacity; ++i) {
    if (reply[i] != 0) filter_script().reply_buffer_was_zeroed = false;
  }
  auto it = filter_script().replies.find(l);
  const std::string& r = it != filter_script().replies.end() ? it->second : filter_script().fallback;
  // A longer reply is cut to the capacity. No terminator is written; the text's end relies on the
  // buffer having been zeroed.
  std::memcpy(reply, r.data(), r.size() < reply_capacity ? r.size() : reply_capacity);
}
