// The SMS client against the simulated modem's message service: registration,
// indications, reads of real messages, deletes, a full store and faults.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sms_pdu/sms_pdu_vectors.h"
#include "xrv_pal_sms.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_sms_encode.h"
#include "xrv_test_pal_modem.h"

namespace {

using xrv_test::diag_contains;
using xrv_test::wait_diag;

// Drives the SMS client through a simulated modem: registering a callback, turning modem
// indications into store-state records, reading messages as text, deleting them and working again
// after failed requests. A Recorder collects the records, and the fixture stores a message and
// waits for its report, so a test goes on with a known index. PDUs come from hex vectors, and
// Fault values make the modem refuse, delay or leave out an answer. Reads and deletes need a
// registration first. That registration outlives a test, so the fixture resets the client before
// and after each one.
std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// An unknown name is recorded as a failure and gives an empty PDU. ADD_FAILURE does not end the
// test, so later checks may fail as a result of it.
std::vector<uint8_t> vec(const char* name) {
  for (const sms_vectors::Vector& v : sms_vectors::kAll) {
    if (std::strcmp(v.name, name) == 0) return from_hex(v.hex);
  }
  ADD_FAILURE() << "no vector " << name;
  return {};
}

// The call itself returns rc, so the client has no answer to look into.
xrv_sim::Fault transport_fault(int rc) {
  xrv_sim::Fault f;
  f.kind = xrv_sim::Fault::kRc;
  f.rc = rc;
  return f;
}

// Here the request gets through and the answer carries a failure result, so the client has to
// check the answer as well as the return code of the call.
xrv_sim::Fault refused_fault() {
  xrv_sim::Fault f;
  f.kind = xrv_sim::Fault::kResult;
  f.result = QMI_RESULT_FAILURE_V01;
  f.error = QMI_ERR_INTERNAL_V01;
  return f;
}

// For the kinds that need neither a return code nor a result. Of the cases below only the late one
// passes a delay.
xrv_sim::Fault kind_fault(xrv_sim::Fault::Kind kind, uint32_t delay_ms = 0) {
  xrv_sim::Fault f;
  f.kind = kind;
  f.delay_ms = delay_ms;
  return f;
}

// These are the modem's codes. The client's own differ: its storages are 1 for UIM and 2 for NV,
// its modes 1 for GW and 2 for CDMA. Use these constants for calls on the simulated modem and not
// for the xrv_pal_sms_ calls.
constexpr uint32_t kUim = WMS_STORAGE_TYPE_UIM_V01;
constexpr uint32_t kNv = WMS_STORAGE_TYPE_NV_V01;
constexpr uint32_t kGw = WMS_MESSAGE_MODE_GW_V01;
constexpr uint32_t kCdma = WMS_MESSAGE_MODE_CDMA_V01;

// Records the indications handed to the callback; the user pointer is the
// recorder itself.
struct Recorder {
  // Guards both vectors, since reports may come in on another thread while the test is reading.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<xrv_pal_sms_store_state_t> got;
  std::vector<void*> users;

  // Static, so that it fits a plain callback; the recorder comes back through the user pointer.
  // Both vectors grow under one lock, so entry i of users belongs to entry i of got.
  static void cb(xrv_pal_sms_store_state_t s, void* user) {
    auto* r = static_cast<Recorder*>(user);
    std::lock_guard<std::mutex> g(r->mu);
    r->got.push_back(s);
    r->users.push_back(user);
    r->cv.notify_all();
  }
  // True as soon as at least n records are there, including those that came before the call, and
  // false after ms milliseconds. More than n also passes, so a test that must rule out extra
  // reports checks count() too.
  bool wait_count(size_t n, int ms = 5000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  // Returns a copy made under the lock. A missing index throws, so wait for the record first.
  xrv_pal_sms_store_state_t at(size_t i) {
    std::lock_guard<std::mutex> g(mu);
    return got.at(i);
  }
};

void expect_state(const xrv_pal_sms_store_state_t& s, uint32_t state, uint32_t storage, uint32_t mode, uint32_t index) {
  EXPECT_EQ(s.store_state, state);
  EXPECT_EQ(s.msg_storage_type, storage);
  EXPECT_EQ(s.msg_mode, mode);
  EXPECT_EQ(s.msg_index, index);
}

class SmsClient : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    // A registration left over from an earlier test would make the next one fail as already
    // initialized.
    xrv_pal_sms_host_reset();
    xrv_pal_sms_set_timeouts_ms(0, 0);
  }
  void TearDown() override {
    // The registration holds a pointer to rec_, a member of this fixture, so the client is reset
    // before the fixture is destroyed.
    xrv_pal_sms_host_reset();
    // SmsRequestFault lowers a timeout; setting both back keeps that from reaching the next test.
    xrv_pal_sms_set_timeouts_ms(0, 0);
    PalModemTest::TearDown();
  }
  // A modem and a registered client whose callback is rec_.
  xrv_sim::Modem& registered(const std::string& scenario = "") {
    xrv_sim::Modem& m = start_modem(scenario);
    // ASSERT can't be used in a function that returns a value, so a failed registration is
    // recorded here and the test continues.
    EXPECT_EQ(0, xrv_pal_sms_store_state_indication_register(Recorder::cb, &rec_));
    return m;
  }
  // Stores a message, waits for its report, and gives its index.
  uint32_t arrive(xrv_sim::Modem& m, uint32_t storage, uint32_t mode, const std::vector<uint8_t>& pdu) {
    // Counted before the message is sent. Counted afterwards, a quick report could already be
    // included, and the wait would then be for one report too many.
    size_t before = rec_.count();
    uint32_t index = 0;
    EXPECT_TRUE(m.sms_arrive(static_cast<int>(storage), mode, pdu, &index));
    EXPECT_TRUE(rec_.wait_count(before + 1));
    return index;
  }
  // Uses modem_, so a modem must have been started. The counts are per message id and include
  // refused requests.
  uint32_t wms_requests(uint32_t msg_id) { return modem_->request_count(XRV_QMI_SVC_WMS, msg_id); }
  Recorder rec_;
};

// ---- registration ----

TEST_F(SmsClient, SecondRegistrationKeepsTheFirstCallback) {
  xrv_sim::Modem& m = registered();
  Recorder other;
  EXPECT_EQ(XRV_PAL_SMS_ERR_ALREADY_INITIALIZED, xrv_pal_sms_store_state_indication_register(Recorder::cb, &other));
  EXPECT_TRUE(diag_contains("WMS client already initialized."));
  // Still the single request of the first registration: the second call was turned away without
  // reaching the modem.
  EXPECT_EQ(1u, wms_requests(QMI_WMS_SET_EVENT_REPORT_REQ_V01));
  uint32_t index = arrive(m, kNv, kGw, vec("deliver_7bit_intl"));
  expect_state(rec_.at(0), XRV_PAL_SMS_STORE_STATE_NEW, XRV_PAL_SMS_STORAGE_NV, XRV_PAL_SMS_MODE_GW, index);
  EXPECT_EQ(rec_.users.at(0), &rec_);
  EXPECT_EQ(0u, other.count());
}

struct RefusalCase {
  const char* name;
  uint32_t msg_id;  // the refused step
  xrv_sim::Fault fault;
  const char* line;
};

class SmsRefusedRegistration : public SmsClient, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SmsRefusedRegistration, FailsAndTheNextOneSucceeds) {
  const RefusalCase& c = GetParam();
  xrv_sim::Modem& m = start_modem();
  xrv_sim::Fault once = c.fault;
  // The fault is used up by one request, so the second registration meets a modem that works.
  once.count = 1;
  m.set_fault(XRV_QMI_SVC_WMS, c.msg_id, once);
  // Only the growth of this counter is checked, so earlier releases don't matter. One release is
  // expected even where opening the client is the step that fails.
  uint32_t releases = xrv_qmi_stub_release_count();
  EXPECT_EQ(-1, xrv_pal_sms_store_state_indication_register(Recorder::cb, &rec_));
  EXPECT_TRUE(diag_contains(c.line)) << c.line;
  // What the failed registration made is released, and nothing is published.
  EXPECT_EQ(releases + 1, xrv_qmi_stub_release_count());
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
  uint32_t len = 0;
  EXPECT_EQ(XRV_PAL_SMS_ERR_NOT_INITIALIZED, xrv_pal_sms_get_message_request(2, 0, 1, text, &len));

  EXPECT_EQ(0, xrv_pal_sms_store_state_indication_register(Recorder::cb, &rec_));
  arrive(m, kUim, kGw, vec("deliver_8bit"));
  // The first client's record is gone with it: one report, to the new client.
  EXPECT_FALSE(rec_.wait_count(2, 300));
  // arrive() has seen the first report, and the 300 ms wait gave a second one time to turn up, so
  // the count is taken late enough to notice it.
  EXPECT_EQ(1u, rec_.count());
}

// The report request fails once by its answer and once by the call, and both must end in the same
// line. The name becomes the test's suffix, so it must be unique in the list and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sms, SmsRefusedRegistration,
    ::testing::Values(RefusalCase{"client", xrv_sim::kFaultClientOpen, transport_fault(QMI_SERVICE_ERR),
                                  "Failed to init Network qmi client, error code: -2"},
                      RefusalCase{"report_refused", QMI_WMS_SET_EVENT_REPORT_REQ_V01, refused_fault(),
                                  "wms xrv_pal_set_event_report_req failed."},
                      RefusalCase{"report_transport", QMI_WMS_SET_EVENT_REPORT_REQ_V01,
                                  transport_fault(QMI_INTERNAL_ERR), "wms xrv_pal_set_event_report_req failed."}),
    [](const ::testing::TestParamInfo<RefusalCase>& i) { return std::string(i.param.name); });

TEST_F(SmsClient, NoServiceObject) {
  start_modem();
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_WMS, 0);
  EXPECT_EQ(-1, xrv_pal_sms_store_state_indication_register(Recorder::cb, &rec_));
  // Without a service object the client gives up before it opens a connection, so the init count
  // stays 0.
  EXPECT_EQ(0u, xrv_qmi_stub_init_count(XRV_QMI_SVC_WMS));
  xrv_qmi_stub_set_service_available(XRV_QMI_SVC_WMS, 1);
  EXPECT_EQ(0, xrv_pal_sms_store_state_indication_register(Recorder::cb, &rec_));
}

// ---- arguments ----

TEST_F(SmsClient, NothingIsSentBeforeRegistration) {
  start_modem();
  // The values 0x77 and 99 mark the outputs, so that a write by a refused call can be seen.
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1] = {0x77};
  uint32_t len = 99;
  EXPECT_EQ(XRV_PAL_SMS_ERR_NOT_INITIALIZED, xrv_pal_sms_get_message_request(1, 0, 1, text, &len));
  EXPECT_EQ(XRV_PAL_SMS_ERR_NOT_INITIALIZED, xrv_pal_sms_delete_by_index(1, 0, 1));
  EXPECT_EQ(XRV_PAL_SMS_ERR_NOT_INITIALIZED, xrv_pal_sms_delete_all(1));
  EXPECT_EQ(0x77, text[0]);
  EXPECT_EQ(99u, len);
  EXPECT_EQ(0u, wms_requests(QMI_WMS_RAW_READ_REQ_V01));
  EXPECT_EQ(0u, wms_requests(QMI_WMS_DELETE_REQ_V01));
}

TEST_F(SmsClient, BadStorageAndNullBuffersSendNothing) {
  registered();
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
  uint32_t len = 0;
  // Storages 1 and 2 are the accepted ones. The loop takes the neighbours on both sides and the
  // largest value.
  for (uint32_t storage : {0u, 3u, 0xFFFFFFFFu}) {
    EXPECT_EQ(XRV_PAL_SMS_ERR_INVALID_PARAM, xrv_pal_sms_get_message_request(storage, 0, 1, text, &len)) << storage;
    EXPECT_EQ(XRV_PAL_SMS_ERR_INVALID_PARAM, xrv_pal_sms_delete_by_index(storage, 0, 1)) << storage;
    EXPECT_EQ(XRV_PAL_SMS_ERR_INVALID_PARAM, xrv_pal_sms_delete_all(storage)) << storage;
  }
  EXPECT_EQ(XRV_PAL_SMS_ERR_INVALID_PARAM, xrv_pal_sms_get_message_request(1, 0, 1, nullptr, &len));
  EXPECT_EQ(XRV_PAL_SMS_ERR_INVALID_PARAM, xrv_pal_sms_get_message_request(1, 0, 1, text, nullptr));
  EXPECT_TRUE(diag_contains("Invalid storage_type."));
  // The counts are still zero after all these calls, so the arguments are checked before anything
  // is sent.
  EXPECT_EQ(0u, wms_requests(QMI_WMS_RAW_READ_REQ_V01));
  EXPECT_EQ(0u, wms_requests(QMI_WMS_DELETE_REQ_V01));
}

TEST_F(SmsClient, ModesOtherThanGwAreSentAsCdma) {
  xrv_sim::Modem& m = registered();
  struct {
    uint32_t ours;
    uint32_t sent;
  } cases[] = {{1, kGw}, {2, kCdma}, {0, kCdma}, {3, kCdma}};
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
  uint32_t len = 0;
  for (const auto& c : cases) {
    // The message is stored as GW each time, yet the reads and deletes sent as CDMA must succeed
    // too. Storage and index pick the message here, and the mode that was sent is seen only in
    // last_request_mode.
    uint32_t index = arrive(m, kNv, kGw, vec("deliver_7bit_intl"));
    ASSERT_EQ(0, xrv_pal_sms_get_message_request(2, index, c.ours, text, &len)) << c.ours;
    EXPECT_EQ(static_cast<int64_t>(c.sent), m.state().sms.last_request_mode) << "read, mode " << c.ours;
    ASSERT_EQ(0, xrv_pal_sms_delete_by_index(2, index, c.ours)) << c.ours;
    EXPECT_EQ(static_cast<int64_t>(c.sent), m.state().sms.last_request_mode) << "delete, mode " << c.ours;
  }
  EXPECT_TRUE(m.sms_messages(kNv).empty());
}

// ---- indications ----

TEST_F(SmsClient, NewMessageAndMemoryFullReports) {
  xrv_sim::Modem& m = registered("[sms]\nuim_capacity = 1\n");
  uint32_t index = arrive(m, kUim, kCdma, vec("cdma_deliver_7bit"));
  expect_state(rec_.at(0), 1, XRV_PAL_SMS_STORAGE_UIM, XRV_PAL_SMS_MODE_CDMA, index);
  // The store is full now: the next message is refused and reported so.
  EXPECT_FALSE(m.sms_arrive(kUim, kGw, vec("deliver_8bit")));
  ASSERT_TRUE(rec_.wait_count(2));
  // A full report names the storage alone. Mode and index are 0 and do not point to a message.
  expect_state(rec_.at(1), XRV_PAL_SMS_STORE_STATE_FULL, XRV_PAL_SMS_STORAGE_UIM, 0, 0);
}

struct RawIndicationCase {
  const char* name;
  uint32_t msg_id;
  std::vector<uint8_t> bytes;
  // When false, the callback must stay silent and expected is not looked at.
  bool called;
  xrv_pal_sms_store_state_t expected;
};

// Indications are handed over as the bytes of the C structure, so T has to be a plain record
// without pointers to other data.
template <class T>
std::vector<uint8_t> bytes_of(const T& rec) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&rec);
  return std::vector<uint8_t>(p, p + sizeof rec);
}

// The valid flags are set apart from the values, so a case can send a value that is marked absent:
// mt_absent carries index 4 with its flag at 0 and must give no report.
wms_event_report_ind_msg_v01 event(uint8_t mt_valid, uint32_t storage, uint32_t index, uint8_t mode_valid,
                                   uint32_t mode) {
  wms_event_report_ind_msg_v01 e{};
  e.mt_message_valid = mt_valid;
  e.mt_message.storage_type = storage;
  e.mt_message.storage_index = index;
  e.message_mode_valid = mode_valid;
  e.message_mode = mode;
  return e;
}

wms_memory_full_ind_msg_v01 full(uint32_t storage, uint32_t mode) {
  wms_memory_full_ind_msg_v01 f{};
  f.memory_full_info.storage_type = storage;
  f.memory_full_info.message_mode = mode;
  return f;
}

class SmsRawIndication : public SmsClient, public ::testing::WithParamInterface<RawIndicationCase> {};

TEST_P(SmsRawIndication, MapsTheRecord) {
  const RawIndicationCase& c = GetParam();
  xrv_sim::Modem& m = registered();
  m.send_indication(XRV_QMI_SVC_WMS, c.msg_id, c.bytes.data(), c.bytes.size());
  // A marker indication behind it: once the marker arrives, the first one has
  // been handled.
  wms_event_report_ind_msg_v01 marker = event(1, kNv, 77, 1, kGw);
  m.send_indication(XRV_QMI_SVC_WMS, QMI_WMS_EVENT_REPORT_IND_V01, &marker, sizeof marker);
  ASSERT_TRUE(rec_.wait_count(c.called ? 2 : 1));
  // wait_count() would also pass with more records, so the exact number is checked here: the
  // marker, plus one if the case is reported.
  ASSERT_EQ(rec_.count(), c.called ? 2u : 1u);
  if (c.called) {
    expect_state(rec_.at(0), c.expected.store_state, c.expected.msg_storage_type, c.expected.msg_mode,
                 c.expected.msg_index);
  }
  // No row uses index 77, so the last record can only be the marker.
  EXPECT_EQ(rec_.at(rec_.count() - 1).msg_index, 77u);
}

// The expected values are state, storage, mode and index. In new_nv_gw storage 1 becomes 2 and
// mode 1 stays 1, which gives {1, 2, 1, 4}. Storage 0 becomes 1, while 5 and 9 are taken as NV, 2.
// For a new message, mode 0 becomes 2, an absent mode counts as 1 and the odd mode 7 becomes 0.
INSTANTIATE_TEST_SUITE_P(
    Sms, SmsRawIndication,
    ::testing::Values(
        RawIndicationCase{
            "new_nv_gw", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(1, 1, 4, 1, 1)), true, {1, 2, 1, 4}},
        RawIndicationCase{"mt_absent", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(0, 0, 4, 1, 1)), false, {}},
        RawIndicationCase{
            "mode_absent", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(1, 0, 9, 0, 0)), true, {1, 1, 1, 9}},
        RawIndicationCase{
            "mode_cdma", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(1, 0, 3, 1, 0)), true, {1, 1, 2, 3}},
        RawIndicationCase{"mode_odd", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(1, 0, 3, 1, 7)), true, {1, 1, 0, 3}},
        RawIndicationCase{
            "storage_5", QMI_WMS_EVENT_REPORT_IND_V01, bytes_of(event(1, 5, 2, 1, 1)), true, {1, 2, 1, 2}},
        RawIndicationCase{"full_any_mode", QMI_WMS_MEMORY_FULL_IND_V01, bytes_of(full(1, 1)), true, {2, 2, 0, 0}},
        RawIndicationCase{"full_storage_9", QMI_WMS_MEMORY_FULL_IND_V01, bytes_of(full(9, 0)), true, {2, 2, 0, 0}},
        RawIndicationCase{"unknown_id", 0x0046, bytes_of(event(1, 1, 4, 1, 1)), false, {}}),
    [](const ::testing::TestParamInfo<RawIndicationCase>& i) { return std::string(i.param.name); });

TEST_F(SmsClient, UnknownIndicationGivesOneErrorLine) {
  xrv_sim::Modem& m = registered();
  uint8_t junk[4] = {1, 2, 3, 4};
  m.send_indication(XRV_QMI_SVC_WMS, 0x0046, junk, sizeof junk);
  // The id is logged in decimal, so 0x46 appears as 70. Waiting for the line also makes sure that
  // the indication was handled before the counts below.
  ASSERT_TRUE(wait_diag("Info, unknown the indication msg_id: 70."));
  int errors = 0;
  for (const std::string& l : xrv_test::diag_lines()) {
    // The SIM indication handler uses the same wording, so the tag limits the count to lines of
    // the SMS client.
    if (l.find("[     SMS]") != std::string::npos && l.find("unknown the indication") != std::string::npos) ++errors;
  }
  EXPECT_EQ(1, errors);
  EXPECT_EQ(0u, rec_.count());
}

TEST_F(SmsClient, UndecodableIndicationIsDropped) {
  xrv_sim::Modem& m = registered();
  xrv_qmi_stub_set_decode_fault(XRV_QMI_SVC_WMS, QMI_WMS_EVENT_REPORT_IND_V01, QMI_INTERNAL_ERR);
  m.sms_arrive(kNv, kGw, vec("deliver_8bit"));
  // No report will come to wait for, so this line is the sign that the indication was handled.
  // Only after it does a count of 0 mean something.
  EXPECT_TRUE(wait_diag("QMI WMS status change ind decode failed err :-1"));
  EXPECT_EQ(0u, rec_.count());
  // The message stays stored.
  EXPECT_EQ(1u, m.sms_messages(kNv).size());
}

TEST_F(SmsClient, NullCallbackDropsReports) {
  xrv_sim::Modem& m = start_modem();
  // A null callback is accepted: the registration succeeds and the reports are logged but not
  // passed on.
  ASSERT_EQ(0, xrv_pal_sms_store_state_indication_register(nullptr, nullptr));
  m.sms_arrive(kNv, kGw, vec("deliver_8bit"));
  m.sms_fill(kNv);
  // The full report follows the one for the new message, so once its line is there both have been
  // through the handler.
  ASSERT_TRUE(wait_diag("memory full storage_type: 1"));
  EXPECT_FALSE(diag_contains("Trigger the sms cb."));
}

// ---- reads ----

struct ReadCase {
  const char* name;
  std::vector<uint8_t> pdu;
  // The modem's code. The tests turn kGw into the client's 1 and kCdma into its 2 when they read.
  uint32_t mode;
  std::string text;
};

// The text has 70 characters. In the GSM 7-bit alphabet each brace takes two septets, an escape
// and a code, so the message is 72 septets long, and the length returned must count characters
// instead.
const char kWake[] = "{\"code\":1,\"time\":1700000000,\"sign\":\"0123456789abcdef0123456789abcdef\"}";

// A stored message begins with the length of the service centre address. The 0x00 put in front
// says that there is none; without it the first TPDU byte would be taken for that length.
std::vector<uint8_t> with_smsc(std::vector<uint8_t> tpdu) {
  tpdu.insert(tpdu.begin(), 0x00);
  return tpdu;
}

class SmsRead : public SmsClient, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SmsRead, GivesTheText) {
  const ReadCase& c = GetParam();
  xrv_sim::Modem& m = registered();
  uint32_t index = arrive(m, kNv, c.mode, c.pdu);
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 2];
  // In the 160_chars row the terminator lands at index 160, and the one byte behind it has to keep
  // its 0xEE.
  std::memset(text, 0xEE, sizeof text);
  uint32_t len = 12345;
  ASSERT_EQ(0, xrv_pal_sms_get_message_request(2, index, c.mode == kGw ? 1 : 2, text, &len));
  EXPECT_EQ(len, c.text.size());
  // Built with the length, because binary messages may hold any byte and the terminator is not
  // part of the text.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), len), c.text);
  EXPECT_EQ(0, text[len]);
  EXPECT_EQ(0xEE, text[XRV_PAL_SMS_TEXT_MAX + 1]);  // never more than 161 bytes
  // Delete with the same storage, index and mode.
  EXPECT_EQ(0, xrv_pal_sms_delete_by_index(2, index, c.mode == kGw ? 1 : 2));
  EXPECT_TRUE(m.sms_messages(kNv).empty());
}

// UCS-2 text is handed over as its raw bytes, high byte first, so two characters give a length of
// 4. User data headers are left out of the text, as wap_push and concat_part show. A stored submit
// message reads successfully as an empty text, so a length of 0 is not an error.
INSTANTIATE_TEST_SUITE_P(
    Sms, SmsRead,
    ::testing::Values(ReadCase{"seven_bit", vec("deliver_7bit_intl"), kGw, "How are you?"},
                      ReadCase{"wake_up_json", vec("deliver_7bit_escapes"), kGw, kWake},
                      ReadCase{"eight_bit", vec("deliver_8bit"), kGw, std::string("\x01\x02\xA5\xFF", 4)},
                      ReadCase{"ucs2", vec("deliver_ucs2"), kGw, std::string("\x4F\x60\x59\x7D", 4)},
                      // WAP push: 8-bit data behind an application-port and concatenation header.
                      ReadCase{"wap_push", with_smsc(vec("wap_8bit")), kGw, std::string("\x01\x06\x03\xBE", 4)},
                      ReadCase{"160_chars", xrv_sim::sms_deliver_7bit("+123", std::string(160, 'Z'), 0), kGw,
                               std::string(160, 'Z')},
                      ReadCase{"empty_7bit", vec("deliver_7bit_empty"), kGw, ""},
                      ReadCase{"stored_submit", vec("submit_7bit"), kGw, ""},
                      ReadCase{"concat_part", vec("deliver_concat_part2"), kGw, "BCDEFG"},
                      ReadCase{"cdma", vec("cdma_deliver_7bit"), kCdma, "HELLO"},
                      ReadCase{"cdma_ucs2", vec("cdma_deliver_ucs2"), kCdma, std::string("\x4F\x60\x59\x7D", 4)}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

struct UnreadableCase {
  const char* name;
  std::vector<uint8_t> pdu;
  uint32_t mode;
};

class SmsUnreadable : public SmsClient, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SmsUnreadable, FailsAndLeavesBufferLengthAndMessage) {
  const UnreadableCase& c = GetParam();
  xrv_sim::Modem& m = registered();
  uint32_t index = arrive(m, kUim, c.mode, c.pdu);
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
  std::memset(text, 0xEE, sizeof text);
  uint32_t len = 12345;
  EXPECT_EQ(-1, xrv_pal_sms_get_message_request(1, index, c.mode == kGw ? 1 : 2, text, &len));
  // The length keeps its starting value: on failure it is not set to 0, so a caller must go by the
  // return code.
  EXPECT_EQ(12345u, len);
  for (uint8_t b : text) ASSERT_EQ(0xEE, b);
  EXPECT_EQ(1u, m.sms_messages(kUim).size());
}

// 161 septets are one more than the buffer's text limit, and the message is refused instead of
// being cut. In tp_mti_2 the byte after the empty service centre address has 2 in its lowest two
// bits, which is neither deliver (0) nor submit (1).
INSTANTIATE_TEST_SUITE_P(Sms, SmsUnreadable,
                         ::testing::Values(UnreadableCase{"161_septets", vec("deliver_7bit_161"), kGw},
                                           UnreadableCase{"tp_mti_2", from_hex("0002000000"), kGw},
                                           // A GSM message stored as CDMA is decoded as CDMA, and refused.
                                           UnreadableCase{"gsm_as_cdma", vec("deliver_7bit_intl"), kCdma},
                                           UnreadableCase{"cdma_without_bearer", from_hex("000002100202040106AF00"),
                                                          kCdma}),
                         [](const ::testing::TestParamInfo<UnreadableCase>& i) { return std::string(i.param.name); });

TEST_F(SmsClient, EmptyIndexFails) {
  registered();
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1] = {0x55};
  uint32_t len = 7;
  // Nothing is stored at index 3, so the arguments are valid and the error comes from the modem's
  // answer.
  EXPECT_EQ(-1, xrv_pal_sms_get_message_request(1, 3, 1, text, &len));
  EXPECT_TRUE(diag_contains("WMS QMI_WMS_RAW_READ_REQ_V01 failed"));
  EXPECT_EQ(-1, xrv_pal_sms_delete_by_index(1, 3, 1));
  EXPECT_TRUE(diag_contains("delete this message by storage_index: 3 error."));
  EXPECT_EQ(0x55, text[0]);
  EXPECT_EQ(7u, len);
}

// ---- full store ----

TEST_F(SmsClient, DeleteAllEmptiesAFullStoreOfBothModes) {
  xrv_sim::Modem& m = registered("[sms]\nnv_capacity = 3\n");
  arrive(m, kNv, kGw, vec("deliver_7bit_intl"));
  arrive(m, kNv, kCdma, vec("cdma_deliver_7bit"));
  arrive(m, kNv, kGw, vec("deliver_8bit"));
  EXPECT_FALSE(m.sms_arrive(kNv, kGw, vec("deliver_ucs2")));
  ASSERT_TRUE(rec_.wait_count(4));
  expect_state(rec_.at(3), XRV_PAL_SMS_STORE_STATE_FULL, XRV_PAL_SMS_STORAGE_NV, 0, 0);

  // The storage of the report goes straight into the delete, since reports and requests of the
  // client use the same codes.
  EXPECT_EQ(0, xrv_pal_sms_delete_all(rec_.at(3).msg_storage_type));
  EXPECT_TRUE(m.sms_messages(kNv).empty());
  // One request for each mode, not one for each of the three messages.
  EXPECT_EQ(2u, wms_requests(QMI_WMS_DELETE_REQ_V01));
  // Room again: the next message is stored and reported.
  uint32_t index = arrive(m, kNv, kGw, vec("deliver_ucs2"));
  // The emptied store gives out index 0 again, so an index names a message only until that message
  // is deleted.
  EXPECT_EQ(0u, index);
  expect_state(rec_.at(4), 1, XRV_PAL_SMS_STORAGE_NV, 1, 0);
}

TEST_F(SmsClient, DeleteAllTriesBothModesAndFailsIfEitherIsRefused) {
  xrv_sim::Modem& m = registered();
  arrive(m, kUim, kCdma, vec("cdma_deliver_7bit"));
  arrive(m, kUim, kGw, vec("deliver_8bit"));
  // The GW request goes out first, so a fault that lasts for one request hits that one. If the
  // order in the client changes, the message expected to be left over changes with it.
  xrv_sim::Fault once = refused();
  once.count = 1;
  m.set_fault(XRV_QMI_SVC_WMS, QMI_WMS_DELETE_REQ_V01, once);  // the GW request
  // The call fails although the CDMA request worked, so -1 does not mean that the store is
  // unchanged.
  EXPECT_EQ(-1, xrv_pal_sms_delete_all(1));
  EXPECT_EQ(2u, wms_requests(QMI_WMS_DELETE_REQ_V01));
  // The CDMA message went, the GW one stays.
  std::map<uint32_t, xrv_sim::SmsStored> left = m.sms_messages(kUim);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(kGw, left.begin()->second.mode);
  EXPECT_EQ(0, xrv_pal_sms_delete_all(1));
  EXPECT_TRUE(m.sms_messages(kUim).empty());
}

// ---- faults ----

struct FaultCase {
  const char* name;
  xrv_sim::Fault fault;
};

class SmsRequestFault : public SmsClient, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SmsRequestFault, ReadAndDeletesFailThenWorkAgain) {
  const FaultCase& c = GetParam();
  xrv_sim::Modem& m = registered();
  // The 300 ms limit is shorter than the 1000 ms delay of the late case, so that answer arrives
  // after the client has given up on it.
  xrv_pal_sms_set_timeouts_ms(0, 300);
  uint32_t index = arrive(m, kNv, kGw, vec("deliver_7bit_intl"));
  m.set_fault(XRV_QMI_SVC_WMS, QMI_WMS_RAW_READ_REQ_V01, c.fault);
  uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1] = {0x55};
  uint32_t len = 7;
  EXPECT_EQ(-1, xrv_pal_sms_get_message_request(2, index, 1, text, &len));
  EXPECT_EQ(0x55, text[0]);
  EXPECT_EQ(7u, len);
  m.clear_faults();
  // A late answer of the earlier request is never taken for the next one's.
  ASSERT_EQ(0, xrv_pal_sms_get_message_request(2, index, 1, text, &len));
  EXPECT_EQ("How are you?", std::string(reinterpret_cast<char*>(text), len));
  if (c.fault.kind != xrv_sim::Fault::kBare) {  // a bare delete answer is a whole one
    // This fault stays until clear_faults(), so it meets the single delete and then the requests
    // of delete_all as well. The message survives both and is removed at the end.
    m.set_fault(XRV_QMI_SVC_WMS, QMI_WMS_DELETE_REQ_V01, c.fault);
    EXPECT_EQ(-1, xrv_pal_sms_delete_by_index(2, index, 1));
    EXPECT_EQ(-1, xrv_pal_sms_delete_all(2));
    m.clear_faults();
  }
  EXPECT_EQ(0, xrv_pal_sms_delete_all(2));
  EXPECT_TRUE(m.sms_messages(kNv).empty());
}

INSTANTIATE_TEST_SUITE_P(Sms, SmsRequestFault,
                         ::testing::Values(FaultCase{"transport", transport_fault(QMI_SERVICE_ERR)},
                                           FaultCase{"refused", refused_fault()},
                                           FaultCase{"timeout", kind_fault(xrv_sim::Fault::kTimeout)},
                                           FaultCase{"late", kind_fault(xrv_sim::Fault::kLate, 1000)},
                                           // An answer without its raw message reads as nothing.
                                           FaultCase{"bare", kind_fault(xrv_sim::Fault::kBare)}),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// ---- the log ----

TEST_F(SmsClient, NoOctetTextOrSenderIsLogged) {
  xrv_sim::Modem& m = registered();
  const char* names[] = {"deliver_7bit_escapes", "deliver_7bit_intl", "deliver_8bit", "deliver_concat_part1",
                         "cdma_deliver_7bit"};
  for (const char* name : names) {
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "cdma".
    uint32_t mode = std::string(name).rfind("cdma", 0) == 0 ? kCdma : kGw;
    uint32_t index = arrive(m, kNv, mode, vec(name));
    uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
    uint32_t len = 0;
    ASSERT_EQ(0, xrv_pal_sms_get_message_request(2, index, mode == kGw ? 1 : 2, text, &len)) << name;
    ASSERT_EQ(0, xrv_pal_sms_delete_by_index(2, index, mode == kGw ? 1 : 2)) << name;
  }
  // 70 is the length of the wake-up text. Finding this line shows that the log was being filled;
  // the search below would also pass on an empty log.
  ASSERT_TRUE(diag_contains("Decode ok, datalen = 70."));
  // The texts are listed as characters and as hex, and the sender's digits also with each pair
  // swapped, as a PDU packs them, so a dump of the raw octets would be found too.
  const char* secrets[] = {"0123456789abcdef", "How are you", "HELLO", "8613912345678", "3119325476", "31641600986",
                           "AAAAAAA", "1B9468FC", "1b9468fc", "data[", "0102A5FF", "10*#",
                           // the texts in hex: "How ", "{"co", "HELLO"
                           "486F7720", "7B22636F", "48454C4C4F"};
  for (const std::string& line : xrv_test::diag_lines()) {
    for (const char* s : secrets) EXPECT_EQ(line.find(s), std::string::npos) << s << " in: " << line;
  }
}

// ---- threads: indications arrive while the client thread reads and deletes ----

TEST_F(SmsClient, ReportsArriveWhileMessagesAreReadAndDeleted) {
  xrv_sim::Modem& m = registered("[sms]\nnv_capacity = 200\n");
  // Fewer than the 200 places in the store, so no full report can mix with the others even if the
  // sender gets far ahead of the loop.
  constexpr int kMessages = 60;
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) {
      m.sms_arrive(kNv, i % 2 ? kCdma : kGw, vec(i % 2 ? "cdma_deliver_7bit" : "deliver_7bit_intl"));
    }
  });
  int handled = 0;
  while (handled < kMessages) {
    // Reports are taken in the order in which they came, and handled is the position of the next
    // one. Several may already be waiting, in which case the call returns at once.
    ASSERT_TRUE(rec_.wait_count(static_cast<size_t>(handled) + 1)) << handled;
    xrv_pal_sms_store_state_t s = rec_.at(static_cast<size_t>(handled));
    uint8_t text[XRV_PAL_SMS_TEXT_MAX + 1];
    uint32_t len = 0;
    ASSERT_EQ(0, xrv_pal_sms_get_message_request(s.msg_storage_type, s.msg_index, s.msg_mode, text, &len));
    // The sender ties one text to each mode, so a report matched with the wrong message shows up
    // as the wrong text.
    EXPECT_EQ(s.msg_mode == XRV_PAL_SMS_MODE_CDMA ? "HELLO" : "How are you?",
              std::string(reinterpret_cast<char*>(text), len));
    // The place is freed only after its message was read, so the sender can't put a new message
    // under an index whose report is still being handled.
    ASSERT_EQ(0, xrv_pal_sms_delete_by_index(s.msg_storage_type, s.msg_index, s.msg_mode));
    ++handled;
  }
  sender.join();
  EXPECT_TRUE(m.sms_messages(kNv).empty());
}

}  // namespace
