// The client's message dispatch: what each id calls, and that every parameter a
// message carries is freed exactly once, whatever happens in its case.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "xrv_test_client_fixture.h"
#include "pc_client_nvm.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_queue_post.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define PC_CLIENT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define PC_CLIENT_TEST_ASAN 1
#endif
#endif

namespace {

using pc_client_test::ClientModemTest;
using pc_client_test::ClientTest;
using pc_client_test::wait_for;

// Whether a block that was handed to the client has been released. Only an
// address-sanitizer build can tell (and it aborts on a second release); elsewhere
// the check is the double-free and leak detection of the allocator itself.
bool released(const void* p) {
#ifdef PC_CLIENT_TEST_ASAN
  return __asan_address_is_poisoned(p) != 0;
#else
  (void)p;
  return true;
#endif
}

void store_nv(uint32_t id, const void* rec, uint32_t size) {
  ASSERT_EQ(0, xrv_pal_nvm_write(id, static_cast<const uint8_t*>(rec), size));
}

// NV records that make every POC-related case act: IoT service mode, a profile
// check pending, POC deactivated.
void store_poc_world(uint8_t service_mode, uint32_t dl_flag, uint8_t activate_status) {
  ser_mode_nv ser = {service_mode, 0, 0};
  store_nv(XRV_ULVEX_SER_DIAG_NV_ID, &ser, sizeof ser);
  ulvex_flag_nv flag;
  std::memset(&flag, 0, sizeof flag);
  flag.dl_flag = dl_flag;
  store_nv(XRV_ULVEX_FLAG_NV_ID, &flag, sizeof flag);
  poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, activate_status, 0, 0};
  store_nv(XRV_ULVEX_POC_NV_ID, &poc, sizeof poc);
}

// The platform connection up, with the configuration and IMEI its publications use.
void connected_with_configuration() {
  xrv_test::ClientLinks::get().set_connection_state(CNTMGR_CONNECTED);
  xrv_test::ClientLinks::get().set_result("mqtts_get_state", MQTT_CONNECTTED);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  std::snprintf(xrv_ulvex_pc_client_get_info()->imei, sizeof xrv_ulvex_pc_client_get_info()->imei, "%s",
                "861234567890123");
}

// The publications on a topic of the device ("device/<imei>/<suffix>").
std::vector<xrv_test::LinkCall> published(const std::string& suffix) {
  std::vector<xrv_test::LinkCall> out;
  for (const auto& c : xrv_test::ClientLinks::get().calls("mqtts_publish_req")) {
    if (c.text == "device/861234567890123/" + suffix) out.push_back(c);
  }
  return out;
}

// Whether bytes hold the piece (a protobuf field as encoded, say).
bool holds(const std::vector<uint8_t>& bytes, const std::string& piece) {
  return std::search(bytes.begin(), bytes.end(), piece.begin(), piece.end()) != bytes.end();
}

// A short text as protobuf writes it: its length, then the text; with its field's
// tag in front when a field number is given.
std::string pb_text(const std::string& text, int field = 0) {
  std::string out;
  if (field) out.push_back(static_cast<char>(field << 3 | 2));
  out.push_back(static_cast<char>(text.size()));
  return out + text;
}
// A small number field as protobuf writes it.
std::string pb_number(int field, int value) {
  return std::string{static_cast<char>(field << 3), static_cast<char>(value)};
}

// The parameters a message id carries in this system, and what its case does
// when they are all there: the call it makes out of the client, or (for a case
// that makes none here) a line it logs or a message it posts.
struct Shape {
  uint32_t id;
  uint8_t needs;     // bit 0 param1, bit 1 param2, bit 2 param3
  size_t sizes[3];   // heap sizes of the parameters (0: none)
  const char* call;  // the call out of the client, or null
  const char* line;  // else a line the case logs, or null
  int posts;         // else the message the case posts, or -1
};

const Shape kShapes[] = {
    {0, 0, {0, 0, 0}, "devmgr_sync_global_dpd_info", nullptr, -1},
    {1, 0, {0, 0, 0}, "devmgr_poc_deactivate_req", nullptr, -1},
    {2, 0, {0, 0, 0}, "devmgr_poc_check_req", nullptr, -1},
    {3, 1, {272, 0, 0}, "cntmgr_establish_connection_req", nullptr, -1},
    {4, 0, {0, 0, 0}, "cntmgr_release_connection_req", nullptr, -1},
    {5, 0, {0, 0, 0}, "bootstrap_external_query_req", nullptr, -1},
    {6, 1, {3464, 0, 0}, "mqtts_connect_req", nullptr, -1},
    {7, 0, {0, 0, 0}, "mqtts_disconnect_req", nullptr, -1},
    {8, 0, {0, 0, 0}, "esim_get_provisioning_profile", nullptr, -1},  // the basic report
    {9, 0, {0, 0, 0}, "location_get_info", nullptr, -1},              // the real-time report
    {10, 3, {4, 2, 0}, "mqtts_publish_req", nullptr, -1},
    {11, 3, {8, 1, 0}, "esim_get_provisioning_profile", nullptr, -1},  // kind 0: the basic report
    {12, 1, {120, 0, 0}, "mqtts_publish_req", nullptr, -1},
    {13, 1, {1, 0, 0}, "cntmgr_redial_connection_req", nullptr, -1},
    {14, 0, {0, 0, 0}, "devmgr_event_send_event_task", nullptr, -1},
    {15, 1, {4, 0, 0}, "mqtts_subscribe_req", nullptr, -1},
    {16, 1, {4, 0, 0}, nullptr, "ec service mode notify, mode: 2", -1},
    {17, 0, {0, 0, 0}, "devmgr_poc_check_req", nullptr, -1},
    {18, 0, {0, 0, 0}, "esimsrv_clean_provisioning_profile_nv_to_poc", nullptr, -1},
    {19, 0, {0, 0, 0}, nullptr, nullptr, -1},
    {20, 0, {0, 0, 0}, nullptr, "ondemand wakeup, cause: 2", -1},
    {21, 1, {16, 0, 0}, "sms_get_message_request", nullptr, -1},
    {22, 0, {0, 0, 0}, nullptr, "ondemand wakeup, cause: 3", -1},
    {23, 0, {0, 0, 0}, nullptr, nullptr, XRV_ULVEX_CLIENT_PDN_RELEASE_REQ},
    {24, 0, {0, 0, 0}, "devmgr_poc_check_req", nullptr, -1},
    {25, 0, {0, 0, 0}, nullptr, nullptr, -1},
    {26, 7, {4, 4, 24}, "mqtts_publish_req", nullptr, -1},
    {27, 1, {sizeof(pc_client_urc_cell), 0, 0}, "at_send_urc", nullptr, -1},
    {28, 1, {1168, 0, 0}, "devmgr_mbb2iot_record_device_status", nullptr, -1},
    {29, 0, {8, 8, 8}, nullptr, nullptr, -1},  // an unknown id: whatever it carries is freed too
};

// Builds a message of that shape with some parameters left out (mask of the ones
// given); texts and numbers are filled so that every case can run. blocks lists
// every heap block handed over (message 27's text too).
pc_client_msg build(const Shape& s, uint8_t given, std::vector<void*>* blocks) {
  pc_client_msg m{s.id, nullptr, nullptr, nullptr};
  void** slots[3] = {&m.param1, &m.param2, &m.param3};
  for (int i = 0; i < 3; ++i) {
    if (s.sizes[i] == 0 || !(given & (1 << i))) continue;
    void* p = xrv_pal_malloc(static_cast<uint32_t>(s.sizes[i]));
    std::memset(p, 0, s.sizes[i]);
    *slots[i] = p;
    blocks->push_back(p);
  }
  if (s.id == 10 && m.param2) *static_cast<int16_t*>(m.param2) = 4;
  if (s.id == 11 && m.param1) std::strcpy(static_cast<char*>(m.param1), "cid-1");
  if (s.id == 16 && m.param1) *static_cast<int32_t*>(m.param1) = 2;
  if (s.id == 13 && m.param1) *static_cast<uint8_t*>(m.param1) = 1;
  if (s.id == 26 && m.param2) *static_cast<int32_t*>(m.param2) = 100;
  if (s.id == 21 && m.param1) *static_cast<sms_store_state*>(m.param1) = sms_store_state{1, 1, 1, 3};
  if (s.id == 27 && m.param1) {
    auto* cell = static_cast<pc_client_urc_cell*>(m.param1);
    cell->text = static_cast<char*>(xrv_pal_malloc(5));
    std::strcpy(cell->text, "0A0B");
    cell->length = 4;
    blocks->push_back(cell->text);
  }
  return m;
}

class DispatchTableTest : public ClientModemTest {
 protected:
  void SetUp() override {
    ClientModemTest::SetUp();
    start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
    ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
    connected_with_configuration();
  }
};

TEST_F(DispatchTableTest, EveryIdCallsItsCaseAndFreesEachParameterOnce) {
  for (const Shape& s : kShapes) {
    // Every subset of the parameters the id carries: all of them, and each one
    // missing in turn.
    std::vector<uint8_t> masks = {7};
    for (int i = 0; i < 3; ++i) {
      if (s.sizes[i]) masks.push_back(static_cast<uint8_t>(7 & ~(1 << i)));
    }
    for (uint8_t given : masks) {
      SCOPED_TRACE("id " + std::to_string(s.id) + " given " + std::to_string(given));
      store_poc_world(XRV_ULVEX_IOT_SERVICE_MODE, 5, XRV_ULVEX_POC_DEACTIVATED);
      info()->basic_info_reported = 0;
      pc_client_msg queued;
      while (next(&queued)) pc_client::free_message_params(&queued);
      links().clear_calls();
      xrv_diag_sink_clear();
      std::vector<void*> blocks;
      pc_client_msg m = build(s, given, &blocks);
      xrv_ulvex_pc_client_queue_process(&m);
      EXPECT_EQ(nullptr, m.param1);
      EXPECT_EQ(nullptr, m.param2);
      EXPECT_EQ(nullptr, m.param3);
      for (void* b : blocks) EXPECT_TRUE(released(b));
      bool complete = (s.needs & given) == s.needs;
      if (s.call) {
        EXPECT_EQ(complete ? 1u : 0u, links().count(s.call));
      }
      if (s.line) {
        EXPECT_EQ(complete, xrv_test::diag_contains(s.line));
      }
      if (s.posts >= 0) {
        std::vector<uint32_t> posted;
        while (next(&queued)) {
          posted.push_back(queued.msg_id);
          pc_client::free_message_params(&queued);
        }
        EXPECT_EQ(complete, std::count(posted.begin(), posted.end(), static_cast<uint32_t>(s.posts)) == 1);
      }
      EXPECT_EQ(complete, !xrv_test::diag_contains("fatal error!, invalid msg->param1 is NULL"));
      EXPECT_TRUE(xrv_test::diag_contains("msg id: " + std::to_string(s.id)));
    }
  }
}

TEST_F(DispatchTableTest, AnUnknownIdDoesNothingButTheErrorCheck) {
  xrv_ulvex_pc_client_error_code_set(1, 2703);
  process(29);
  EXPECT_TRUE(links().calls("recovery_abnormal_event_recovery").size() == 1);
  std::vector<std::string> others;
  for (const auto& c : links().calls()) {
    if (c.name != "recovery_abnormal_event_recovery" && c.name != "logging_critical_log_recorder_req") {
      others.push_back(c.name);
    }
  }
  EXPECT_TRUE(others.empty());
}

TEST_F(DispatchTableTest, ANullMessageIsDroppedWithoutTheErrorCheck) {
  xrv_ulvex_pc_client_error_code_set(1, 2703);
  xrv_ulvex_pc_client_queue_process(nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("invalid msg is NULL"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
  EXPECT_EQ(1, xrv_ulvex_pc_client_get_error_record()->if_error);
}

TEST_F(ClientTest, ActionResultWithANonZeroStatusPublishesNothingAndFreesAll) {
  connected_with_configuration();
  int32_t* status = heap_value<int32_t>(1);
  int32_t* result = heap_value<int32_t>(100);
  uint8_t ctx[28] = {7, 0, 0, 0, 'c', 'i', 'd', '-', '7'};
  void* context = heap_copy(ctx, sizeof ctx);
  process(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, status, result, context);
  EXPECT_EQ(0u, links().count("mqtts_publish_req"));
  EXPECT_TRUE(released(status) && released(result) && released(context));
  // Status 0: the answer of type 0 with the transaction id and command id from the
  // context, the EC's 400 as error 1, status 7.
  process(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, heap_value<int32_t>(0), heap_value<int32_t>(400),
          heap_copy(ctx, sizeof ctx));
  auto answers = published("action/result");
  ASSERT_EQ(1u, answers.size());
  EXPECT_TRUE(holds(answers[0].bytes, pb_text("7", 2))) << "txid 7";
  EXPECT_TRUE(holds(answers[0].bytes, pb_text("cid-7", 4))) << "cid";
  EXPECT_TRUE(holds(answers[0].bytes, pb_number(5, 1) + pb_number(6, 7))) << "error 1, status 7";
}

// A real-time single report asks for a GNSS fix with its command id; when the
// fix cannot be asked for and the report cannot go out either, the case fails.
TEST_F(ClientModemTest, AFailingSingleReportStillFreesBothParameters) {
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
  connected_with_configuration();
  info()->work_mode = XRV_ULVEX_DQN_MODE_WORKING;  // not asleep: a fix first
  links().set_result("location_a_locate_req", -1);
  links().set_result("mqtts_publish_req", -1);
  char* cid = static_cast<char*>(heap_copy("cid-9", 6));
  uint8_t* type = heap_value<uint8_t>(1);
  process(XRV_ULVEX_CLIENT_SINGLE_REPORT_REQ, cid, type);
  auto calls = links().calls("location_a_locate_req");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("cid-9", calls[0].text);
  EXPECT_EQ(std::vector<long long>{LOCATION_MODE_GNSS}, calls[0].args);
  EXPECT_EQ(1u, published("report").size());
  EXPECT_TRUE(xrv_test::diag_contains("single report error"));
  EXPECT_TRUE(released(cid) && released(type));
}

TEST_F(ClientTest, ConnectMessagesWithoutTheirRecordCallNothingAndRaiseNoError) {
  process(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ);
  process(XRV_ULVEX_CLIENT_DQN_CONNECT_REQ);
  EXPECT_EQ(0u, links().count("cntmgr_establish_connection_req"));
  EXPECT_EQ(0u, links().count("mqtts_connect_req"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
}

TEST_F(ClientTest, ConnectRequestHandsTheServerInfoOn) {
  connected_with_configuration();
  xrv_in_use_server_info si;
  std::memset(&si, 0, sizeof si);
  std::strcpy(si.host, "broker.example");
  si.port = 8883;
  void* copy = heap_copy(&si, sizeof si);
  process(XRV_ULVEX_CLIENT_DQN_CONNECT_REQ, copy);
  auto calls = links().calls("mqtts_connect_req");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("broker.example", calls[0].text);
  EXPECT_EQ(std::vector<long long>{8883}, calls[0].args);
  EXPECT_TRUE(released(copy));
  links().set_result("mqtts_connect_req", 2005);
  process(XRV_ULVEX_CLIENT_DQN_CONNECT_REQ, heap_copy(&si, sizeof si));
  EXPECT_TRUE(xrv_test::diag_contains("connect dqn req error"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
}

TEST_F(ClientTest, ReleaseDisconnectsFirstAndReleasesOnlyAfterASuccess) {
  connected_with_configuration();
  process(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ);
  std::vector<std::string> order;
  for (const auto& c : links().calls()) {
    if (c.name == "mqtts_disconnect_req" || c.name == "cntmgr_release_connection_req") order.push_back(c.name);
  }
  EXPECT_EQ((std::vector<std::string>{"mqtts_disconnect_req", "cntmgr_release_connection_req"}), order);
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));

  links().clear_calls();
  links().set_result("mqtts_disconnect_req", 2005);
  process(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ);
  EXPECT_EQ(0u, links().count("cntmgr_release_connection_req"));
  auto reco = links().calls("recovery_abnormal_event_recovery");
  ASSERT_EQ(1u, reco.size());
  EXPECT_EQ(std::vector<long long>{2703}, reco[0].args);
  EXPECT_TRUE(xrv_test::diag_contains("disconnect dqn connection req error"));

  links().clear_calls();
  links().set_result("mqtts_disconnect_req", 0);
  links().set_result("cntmgr_release_connection_req", -1);
  process(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ);
  EXPECT_TRUE(xrv_test::diag_contains("release PDN connection req error"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
}

TEST_F(ClientTest, DisconnectClearsTheWakeUpFlagEvenWhenItFails) {
  connected_with_configuration();
  info()->sms_ctx.wakeup_flag = 1;
  links().set_result("mqtts_disconnect_req", 2005);
  process(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ);
  EXPECT_EQ(0, info()->sms_ctx.wakeup_flag.load());
  EXPECT_EQ(1u, links().count("mqtts_disconnect_req"));
  EXPECT_TRUE(xrv_test::diag_contains("disconnect dqn req error"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
}

TEST_F(ClientTest, BootstrapMessageQueriesOnlyWhileTheDataCallIsUp) {
  for (int32_t state : {-1, 0, 1, 2}) {
    links().set_connection_state(state);
    process(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ);
  }
  EXPECT_EQ(0u, links().count("bootstrap_external_query_req"));
  EXPECT_TRUE(xrv_test::diag_contains("PDN release status, can not do boostrap"));
  EXPECT_EQ(0u, links().count("recovery_abnormal_event_recovery"));
  links().set_connection_state(CNTMGR_CONNECTED);
  process(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ);
  EXPECT_EQ(1u, links().count("bootstrap_external_query_req"));
  EXPECT_NE(nullptr, links().bootstrap_cb());
}

TEST_F(ClientTest, ARefusedBootstrapQueryReports2703OnceAfterItsMessage) {
  links().set_connection_state(CNTMGR_CONNECTED);
  links().set_result("bootstrap_external_query_req", -1);
  process(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ);
  auto reco = links().calls("recovery_abnormal_event_recovery");
  auto crit = links().calls("logging_critical_log_recorder_req");
  ASSERT_EQ(1u, reco.size());
  ASSERT_EQ(1u, crit.size());
  EXPECT_EQ(std::vector<long long>{2703}, reco[0].args);
  EXPECT_EQ((std::vector<long long>{6, 2703, 0}), crit[0].args);
  EXPECT_TRUE(xrv_test::diag_contains("bootstrap dqn req error"));
}

TEST_F(ClientTest, ConnectResultHandsTheValueOn) {
  connected_with_configuration();
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  process(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT, heap_value<int32_t>(11));
  EXPECT_TRUE(xrv_test::diag_contains("dqn connect result: 11"));
  EXPECT_EQ(0u, links().count("mqtts_subscribe_req"));
  process(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT, heap_value<int32_t>(0));
  EXPECT_TRUE(xrv_test::diag_contains("dqn connect result: 0"));
  EXPECT_EQ(1u, links().count("mqtts_subscribe_req"));
  xrv_ulvex_pc_client_timer_stop();
}

// ---- reports ----

struct RealReportCase {
  const char* name;
  int32_t mode;
  int charging;  // power status charging state the EC reports
  int32_t ac, dc;
  bool rearmed;
  int32_t period;  // expected to the GNSS wait
};

TEST_F(ClientModemTest, RealTimeReportPicksItsPeriodAndRearmsOnlyInWorkingAndOnDemandMode) {
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  connected_with_configuration();
  // Location on: a report in working or on-demand mode arms the GNSS wait.
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  std::snprintf(cfg.Locate, sizeof cfg.Locate, "1");
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg));
  const RealReportCase cases[] = {
      {"working on AC", 1, 1, 600, 1200, true, 600},      {"working on battery", 1, 0, 600, 1200, true, 1200},
      {"on-demand on AC", 2, 0xFF, 700, 1300, true, 700}, {"sleep mode reports once", 0, 1, 600, 1200, false, 0},
      {"working with no period", 1, 0, 600, 0, false, 0}, {"working with a negative period", 1, 1, -5, 600, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    links().clear_calls();
    xrv_diag_sink_clear();
    xrv_pal_timer_stop(info()->real_rep_timer.timer);
    xrv_pal_timer_stop(info()->start_gnss_timer.timer);
    info()->work_mode = c.mode;
    info()->rpt_cfg = {c.ac, 0, c.dc, 0};
    info()->last_real_rep_time = 0;
    links().set_result("power.charging_sta", c.charging);
    process(XRV_ULVEX_CLIENT_REAL_INFO_RPT);
    EXPECT_EQ(1u, published("report").size());
    EXPECT_NE(0u, info()->last_real_rep_time);
    EXPECT_EQ(c.charging, info()->ec_power_status.charging_sta);
    EXPECT_EQ(c.rearmed ? 1 : 0, xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
    // The GNSS wait, armed only outside sleep mode; the period it is taken from.
    EXPECT_EQ(c.mode == 0 ? 0 : 1, xrv_pal_timer_isRunning(info()->start_gnss_timer.timer));
    if (c.rearmed) {
      const std::string period = std::to_string(c.period);
      EXPECT_TRUE(xrv_test::diag_contains(" AC mode, use acRpt: " + period) ||
                  xrv_test::diag_contains("DC mode, use dcRpt: " + period));
    }
  }
  xrv_pal_timer_stop(info()->real_rep_timer.timer);
  xrv_pal_timer_stop(info()->start_gnss_timer.timer);
}

// The log file as a recorder: each line written to it, and how many counted
// locks (the context lock among them) its thread held as it wrote it. Lines go
// to the file on the logging thread, under the log's own mutex, each synced.
class LockedLogLines {
 public:
  LockedLogLines() {
    cookie_io_functions_t io{};
    io.write = [](void* self, const char* buf, size_t size) -> ssize_t {
      static_cast<LockedLogLines*>(self)->add(std::string(buf, size));
      return static_cast<ssize_t>(size);
    };
    file_ = fopencookie(this, "w", io);
    pthread_mutex_lock(&xrv_log_mutex);
    kept_fd_ = xrv_pal_log_fd;
    kept_enable_ = xrv_pal_file_logging_enable;
    xrv_pal_log_fd = file_;
    xrv_pal_file_logging_enable = file_ ? 1 : kept_enable_;
    pthread_mutex_unlock(&xrv_log_mutex);
  }
  ~LockedLogLines() {
    pthread_mutex_lock(&xrv_log_mutex);
    xrv_pal_log_fd = kept_fd_;
    xrv_pal_file_logging_enable = kept_enable_;
    pthread_mutex_unlock(&xrv_log_mutex);
    if (file_) std::fclose(file_);
  }
  bool ready() const { return file_ != nullptr; }
  // The lines holding text, each with the locks held as it was written.
  std::vector<std::pair<std::string, int>> with(const std::string& text) const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& l : lines_) {
      if (l.first.find(text) != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // The lines written while a counted lock was held.
  std::string under_a_lock() const {
    std::string out;
    for (const auto& l : lines_) {
      if (l.second != 0) out += l.first;
    }
    return out;
  }

 private:
  void add(const std::string& text) {
    // One fflush per line: a write holds one line, or its parts.
    lines_.emplace_back(text, xrv_ulvex_queue_locks_held());
  }
  FILE* file_ = nullptr;
  FILE* kept_fd_ = nullptr;
  uint8_t kept_enable_ = 0;
  std::vector<std::pair<std::string, int>> lines_;
};

// A real-time report logs what it found (power, the period it takes, a period
// that arms nothing) after it lets go of the context lock: with file logging
// each line is synced to the file, and the platform's configuration, on the
// socket thread, waits for that lock meanwhile.
TEST_F(ClientModemTest, ARealTimeReportLogsItsLinesOutsideTheContextLock) {
  start_modem();  // the report reads the serving cell, its signal and data class
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  const struct {
    const char* name;
    int charging;
    int32_t ac, dc;
    const char* period_line;
    const char* refusal;  // the timer's refusal of the period, or null
  } cases[] = {
      {"on AC", 1, 600, 1200, " AC mode, use acRpt: 600", nullptr},
      {"on battery", 0, 600, 1200, "DC mode, use dcRpt: 1200", nullptr},
      {"on battery with no period", 0, 600, 0, "DC mode, use dcRpt: 0", "real_rep_timer: period 0 s, not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_pal_timer_stop(info()->real_rep_timer.timer);
    info()->work_mode = XRV_ULVEX_DQN_MODE_WORKING;
    info()->rpt_cfg = {c.ac, 0, c.dc, 0};
    links().set_result("power.charging_sta", c.charging);
    LockedLogLines file;
    ASSERT_TRUE(file.ready());
    process(XRV_ULVEX_CLIENT_REAL_INFO_RPT);
    const auto power = file.with("POWER: " + std::to_string(c.charging) + ", BATTERY: ");
    const auto period = file.with(c.period_line);
    ASSERT_EQ(1u, power.size());
    ASSERT_EQ(1u, period.size());
    if (c.refusal) {
      EXPECT_EQ(1u, file.with(c.refusal).size());
    }
    EXPECT_EQ("", file.under_a_lock()) << "lines written while the context lock was held";
    EXPECT_EQ(c.dc > 0 || c.charging != 0 ? 1 : 0, xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
  }
  xrv_pal_timer_stop(info()->real_rep_timer.timer);
}

// The platform's configuration sets a new period on the socket thread, under the
// context lock, while a real-time report is being made on the client thread:
// here it lands after the report took its period, as the report asks for the
// GNSS wait. The next report comes after the new period, not the old one.
TEST_F(ClientModemTest, APeriodSetWhileAReportIsMadeIsTheOneTheNextReportFollows) {
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
  // The stored configuration: working mode, real-time reports on, an hour apart.
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  cfg.Mode = XRV_ULVEX_DQN_MODE_WORKING;
  cfg.Rpt = 1;
  cfg.AcRpt = cfg.DcRpt = 3600;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg));
  info()->work_mode = XRV_ULVEX_DQN_MODE_WORKING;
  info()->rpt_cfg = {3600, 0, 3600, 0};
  std::snprintf(info()->imei, sizeof info()->imei, "%s", "861234567890123");
  links().set_result("power.charging_sta", 1);
  // The report's own content is gathered after it armed the next one.
  links().on_call("location_get_info", [] {
    // The platform's config/set {txid "7", acrpt 1} as the socket thread takes
    // it in, through the client's own door for the platform's messages.
    const std::string set = std::string("\x12\x01", 2) + "7" + std::string("\x20\x01", 2);
    char set_topic[XRV_ULVEX_DQN_TOPIC_LEN];
    pc_mqtts::topic(set_topic, "config/set");
    std::thread socket_thread([&] {
      std::string bytes = set;
      xrv_ulvex_pc_client_dqn_message_callback(set_topic, &bytes[0], static_cast<uint32_t>(bytes.size()));
    });
    socket_thread.join();
  });
  process(XRV_ULVEX_CLIENT_REAL_INFO_RPT);
  ASSERT_EQ(1u, links().count("location_get_info"));
  ASSERT_TRUE(xrv_test::diag_contains("set acrpt 1")) << "the configuration was not taken";
  pc_client_msg m{};
  const bool reported = wait_for([&] { return next(&m); }, 30000);
  xrv_pal_timer_stop(info()->real_rep_timer.timer);
  ASSERT_TRUE(reported) << "the report timer kept the period read before the new one was set";
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_REAL_INFO_RPT), m.msg_id);
  mpcclient_nv stored;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&stored));
  EXPECT_EQ(1, stored.AcRpt);
}

TEST_F(ClientModemTest, BasicReportIsSentOncePerIccidAndRetriedAfterAFailure) {
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678905678\n");
  connected_with_configuration();
  links().set_result("mqtts_publish_req", -1);
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  EXPECT_TRUE(xrv_test::diag_contains(" report modem info failed, need logging"));
  EXPECT_EQ(0, info()->basic_info_reported);
  links().set_result("mqtts_publish_req", 0);
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  auto sent = published("info");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(1, info()->basic_info_reported);
  EXPECT_STREQ("89860012345678905678", info()->reported_iccid);
  EXPECT_TRUE(holds(sent[1].bytes, "89860012345678905678")) << "the report carries the ICCID";
}

TEST_F(ClientModemTest, AShorterNewIccidIsStoredWholeAndReportedOnce) {
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
  connected_with_configuration();
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  EXPECT_STREQ("89860012345678901234", info()->reported_iccid);
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 8986001234\n");
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  process(XRV_ULVEX_CLIENT_BASIC_INFO_RPT);
  EXPECT_STREQ("8986001234", info()->reported_iccid);
  EXPECT_EQ(2u, published("info").size());
}

// The bytes go up whole, as the passthrough's hexadecimal data, and no further.
TEST_F(ClientTest, EcUploadPassesTheCopyAndItsLength) {
  connected_with_configuration();
  uint8_t data[5] = {0x01, 0xAB, 0x00, 0xFF, 0x77};
  void* copy = heap_copy(data, sizeof data);
  process(XRV_ULVEX_CLIENT_EC_DATA_UPLOAD_REQ, copy, heap_value<int16_t>(4));
  auto sent = published("passthrough");
  ASSERT_EQ(1u, sent.size());
  EXPECT_TRUE(holds(sent[0].bytes, pb_text("01ab00ff"))) << "the four bytes in hexadecimal";
  EXPECT_TRUE(released(copy));
}

TEST_F(ClientTest, EcUrcGoesToTheHostUnchanged) {
  auto* cell = static_cast<pc_client_urc_cell*>(xrv_pal_malloc(sizeof(pc_client_urc_cell)));
  cell->text = static_cast<char*>(heap_copy("7E39A0", 7));
  cell->length = 6;
  char* text = cell->text;
  process(XRV_ULVEX_CLIENT_EC_DATA_URC_RPT, cell);
  auto calls = links().calls("at_send_urc");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("7E39A0", calls[0].text);
  EXPECT_TRUE(released(cell) && released(text));
}

// ---- POC, recovery, device manager ----

TEST_F(ClientTest, ProfileCheckFlowRunsOnlyInIotServiceModeWithACheckPending) {
  struct Case {
    const char* name;
    uint32_t id;
    uint8_t mode;
    uint32_t dl_flag;
    bool check;
    uint32_t dl_after;
  };
  const Case cases[] = {
      {"24 with a recorded result", 24, 2, 2, false, 2}, {"24 with a check pending", 24, 2, 0, true, 0},
      {"17 clears the flag first", 17, 2, 2, true, 0},   {"2 clears the flag first", 2, 2, 2, true, 0},
      {"default mode never checks", 17, 1, 5, false, 0}, {"factory mode never checks", 24, 0, 5, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    links().clear_calls();
    store_poc_world(c.mode, c.dl_flag, 0);
    process(c.id);
    EXPECT_EQ(c.check ? 1u : 0u, links().count("devmgr_poc_check_req"));
    uint32_t dl = 99;
    ASSERT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_read(&dl));
    EXPECT_EQ(c.dl_after, dl);
  }
}

TEST_F(ClientTest, ProfileCheckFlowEndsWhenItsRecordsCannotBeRead) {
  process(XRV_ULVEX_CLIENT_POC_CHECK_FLOW_START);  // no NV 114
  EXPECT_TRUE(xrv_test::diag_contains("read service control nvm fail"));
  EXPECT_EQ(0u, links().count("devmgr_poc_check_req"));
}

TEST_F(ClientTest, ProfileSyncCleansTheProvisioningEntryOnlyWhenNotActivated) {
  for (uint8_t status : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(status));
    links().clear_calls();
    store_poc_world(2, 2, status);
    process(XRV_ULVEX_CLIENT_POC_PROFILE_SYNC_AT);
    EXPECT_EQ(1u, links().count("esimsrv_get_all_profiles_info"));
    bool clean = status == 0 || status == 3;
    EXPECT_EQ(clean ? 1u : 0u, links().count("esimsrv_clean_provisioning_profile_nv_to_poc"));
  }
}

TEST_F(ClientTest, RebootRequestReboots) {
  process(XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ);
  auto sys = xrv_test::recorded("system");
  EXPECT_NE(std::find(sys.begin(), sys.end(), "reboot -f"), sys.end());
}

TEST_F(ClientTest, NotifyDevmgrPostsTheCommandEndEvent) {
  process(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR);
  auto calls = links().calls("devmgr_event_send_event_task");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<long long>{255, 7, 82, 0}), calls[0].args);
  links().set_result("devmgr_event_send_event_task", -1);
  process(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR);
  EXPECT_TRUE(xrv_test::diag_contains("devicemgr event send event task failed"));
}

// Recovery's 2 resets the SIM; the host's service mode 1 reaches the EC's side.
TEST_F(ClientTest, RecoveryAndServiceModeRequestsPassTheirValue) {
  process(XRV_ULVEX_CLIENT_RECOVERY_REQ, heap_value<uint8_t>(2));
  process(XRV_ULVEX_CLIENT_POC_DEBUG_AT, heap_value<int32_t>(1));
  EXPECT_EQ(1u, links().count("devmgr_sim_reset_request"));
  EXPECT_EQ(0u, links().count("cntmgr_redial_connection_req"));
  EXPECT_TRUE(xrv_test::diag_contains("ec service mode notify, mode: 1"));
}

TEST_F(ClientTest, OnDemandMessagesWakeUpWithTheirCause) {
  process(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY);
  process(XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY);
  std::vector<std::string> causes;
  for (const std::string& line : xrv_test::diag_lines()) {
    const size_t at = line.find("ondemand wakeup, cause: ");
    if (at != std::string::npos) causes.push_back(line.substr(at + 24, 1));
  }
  EXPECT_EQ((std::vector<std::string>{"2", "3"}), causes);
  // The delayed disconnect posts the release; with no queue to take it, it fails.
  process(XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT);
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ), m.msg_id);
  pc_client::free_message_params(&m);
  EXPECT_FALSE(xrv_test::diag_contains("ondemand_pdn_release_process failed"));
  pc_client_test::retire_client_queue();
  process(XRV_ULVEX_CLIENT_ONDEMAND_DELAY_DISCONNECT);
  EXPECT_TRUE(xrv_test::diag_contains("ondemand_pdn_release_process failed"));
}

TEST_F(ClientModemTest, SimResetAfterAFailedDownloadResetsTheCurrentSlot) {
  process(XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL);  // no modem: the reset fails
  EXPECT_TRUE(xrv_test::diag_contains("reco MBB failed!"));
  xrv_diag_sink_clear();
  start_modem("[slot0]\ncard = present\nactive = 1\niccid = 89860012345678901234\n");
  EXPECT_EQ(0, xrv_ulvex_pc_client_reco_after_dpd_fail());
  EXPECT_TRUE(xrv_test::diag_contains("reset SIM start"));
  EXPECT_FALSE(xrv_test::diag_contains("reco MBB failed!"));
}

}  // namespace
