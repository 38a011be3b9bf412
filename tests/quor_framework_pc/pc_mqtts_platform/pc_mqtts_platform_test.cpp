// Platform messaging end to end: the daemon's platform connection over TLS to the
// local platform's broker through the real MQTT client, with and without payload
// encryption; the platform sends actions and configuration built from the shared
// schemas and decodes what the device publishes.
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "mqtts_client.h"
#include "mqtts_client_internal.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller.h"
#include "xrv_local_platform.h"
#include "xrv_local_platform_dqn.h"
#include "xrv_test_client_fixture.h"
#include "xrv_test_sealed.h"
#include "xrv_ulvex_location_srv.h"

namespace {

constexpr const char* kImei = "866123456789013";
constexpr const char* kUser = "dqn-device";
constexpr const char* kPassword = "dqn-device-secret";
constexpr const char* kKeyHex = "000102030405060708090a0b0c0d0e0f";

struct World {
  std::unique_ptr<xrv_test::TempRoot> root;
  std::unique_ptr<xrv_sim::Modem> modem;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::string error;
  int init_result = -1;
};

World& world() {
  static World* w = [] {
    signal(SIGPIPE, SIG_IGN);
    World* nw = new World;
    nw->root.reset(new xrv_test::TempRoot());
    xrv_sim::Scenario scenario;
    scenario.load_text(std::string("[identity]\nimei = ") + kImei + "\n");
    nw->modem.reset(new xrv_sim::Modem(scenario));
    if (!nw->modem->start()) nw->error = "simulated modem did not start";
    try {
      xrv::sim::LocalPlatformOptions options;
      options.root = nw->root->path();
      nw->platform.reset(new xrv::sim::LocalPlatform(options));
    } catch (const std::exception& e) {
      nw->error = e.what();
    }
    nw->init_result = xrv_ulvex_mqtts_client_init();
    return nw;
  }();
  return *w;
}

class Cleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    if (world().platform) world().platform->stop();
    if (world().modem) world().modem->stop();
  }
};
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new Cleanup);

// The password as a device with payload security sends it: base64 of the GCM
// ciphertext and tag under the payload key and nonce.
std::string sealed_password() {
  uint8_t key[16];
  for (int k = 0; k < 16; ++k) key[k] = static_cast<uint8_t>(k);
  uint8_t iv[12];
  xrv_ulvex_pc_client_dqn_get_payload_nonce(iv);
  return xrv_test::seal_gcm_base64(kPassword, key, sizeof key, iv);
}

int32_t connected_state() { return 3; }

class PlatformTest : public pc_client_test::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(0, world().init_result);
    // A platform that cannot start fails the test with its reason; it is not skipped.
    if (!world().platform) FAIL() << "the local platform did not start: " << world().error;
    p_ = world().platform.get();
    // The device's certificates, which the platform wrote under the first root.
    std::error_code ec;
    std::filesystem::copy(world().root->path() + "/etc", root_.path() + "/etc",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::skip_existing, ec);
    p_->reset_records();
    ASSERT_EQ(0, xrv_ulvex_pc_client_timer_init());
    std::snprintf(info()->imei, sizeof info()->imei, "%s", kImei);
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_init());
    // The daemon's own calls, with the data call taken as up.
    mq_ = *xrv_ulvex_pc_client_links_default();
    mq_.cntmgr_get_connection_status = connected_state;
    xrv_ulvex_pc_client_links_set(&mq_);
    xrv_ulvex_pc_client_dqn_connect_state_reset();
    pc_mqtts_delays d{10, 60000, 60000, 60000};
    xrv_ulvex_pc_client_dqn_set_delays(&d);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::vector<std::string> lines;
      for (auto& l : xrv_test::diag_lines()) {
        if (l.find("DQN") != std::string::npos || l.find("MQTT") != std::string::npos) lines.push_back(l);
      }
      for (size_t k = lines.size() > 60 ? lines.size() - 60 : 0; k < lines.size(); ++k)
        std::printf("%s\n", lines[k].c_str());
    }
    if (p_) {
      xrv_ulvex_pc_client_dqn_disconnect_process();
      EXPECT_TRUE(mqtt_done_with_client()) << "the MQTT client still works on the connection";
    }
    xrv_ulvex_pc_client_links_set(nullptr);
    xrv_ulvex_pc_client_dqn_set_delays(nullptr);
    ClientTest::TearDown();
  }

  // Waits until the MQTT client's threads are done with the client's context, which
  // the fixture then wipes: the connection has ended, the client thread has handled
  // all that was posted to it (the report of the end among them, when it ran there),
  // and the socket thread has left the engine (a message or the end it was
  // reporting), which it does not enter again before the next connect. False after
  // 30 s.
  static bool mqtt_done_with_client() {
    constexpr int kMs = 30000;
    if (!pc_client_test::wait_for([] { return xrv_ulvex_mqtts_get_state() == MQTT_IDLE; }, kMs)) return false;
    // A timer message with an id that no timer has: its line comes after everything
    // posted before it.
    static uint32_t no_such_timer = 99;
    auto marks = [] {
      size_t n = 0;
      for (const std::string& line : xrv_test::diag_lines()) n += line.find("invalid timer id") != std::string::npos;
      return n;
    };
    const size_t before = marks();
    if (xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_TIMER_MSG, &no_such_timer) != 0) return false;
    return pc_client_test::wait_for([&] { return marks() > before; }, kMs) &&
           pc_client_test::wait_for([] { return xrv_ulvex_mqtts_socket_thread_in_engine() == 0; }, kMs);
  }

  xrv_in_use_server_info server(int32_t encrypt_type) {
    xrv_in_use_server_info s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.host, sizeof s.host, "%s", p_->mqtts().host.c_str());
    s.port = p_->mqtts().port;
    std::snprintf(s.username, sizeof s.username, "%s", kUser);
    std::snprintf(s.password, sizeof s.password, "%s", kPassword);
    std::snprintf(s.protocol, sizeof s.protocol, "mqtts");
    s.encryptType = encrypt_type;
    std::snprintf(s.encryptKey, sizeof s.encryptKey, "%s", kKeyHex);
    return s;
  }

  // Handles client messages as the client thread would, until cond holds.
  bool pump_until(const std::function<bool()>& cond, int ms = 20000) {
    return pc_client_test::wait_for(
        [&] {
          pc_client_msg m;
          while (pc_client::take_next_message(&m, false)) xrv_ulvex_pc_client_queue_process(&m);
          return cond();
        },
        ms);
  }

  std::vector<xrv::sim::DqnPublished> of(const std::string& kind) {
    std::vector<xrv::sim::DqnPublished> out;
    for (auto& m : xrv::sim::dqn_published(*p_, kImei)) {
      if (m.kind == kind) out.push_back(m);
    }
    return out;
  }

  void connect(int32_t encrypt_type) {
    xrv_in_use_server_info s = server(encrypt_type);
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
    ASSERT_TRUE(pump_until([&] { return !of("info").empty() && !of("config/get/result").empty(); }, 30000));
  }

  void round_trip() {
    // Subscription to the device's own prefix.
    bool subscribed = false;
    for (auto& sub : p_->subscriptions(kImei))
      subscribed = subscribed || sub.topic == std::string("device/") + kImei + "/#";
    EXPECT_TRUE(subscribed);
    auto info_msg = of("info").at(0);
    EXPECT_EQ("", info_msg.error);
    EXPECT_EQ(1978695, info_msg.number("fixed_number"));
    EXPECT_EQ(kImei, info_msg.text("imei"));
    auto ver = of("config/get/result").at(0);
    EXPECT_EQ("1.7", ver.text("p_ver"));
    EXPECT_TRUE(ver.has("version"));
    EXPECT_FALSE(ver.has("mode"));

    // An action from the platform, answered on the socket thread. The broker
    // says that it went to the device, subscribed as it is; one for a device
    // that is not connected went nowhere.
    const xrv::sim::DqnSent sent = xrv::sim::dqn_action(*p_, kImei, R"({"txid":"7","type":9,"cid":"cmd-7"})");
    EXPECT_EQ(std::string("device/") + kImei + "/action", sent.topic);
    EXPECT_GT(sent.length, 0u);
    EXPECT_EQ(1, sent.receivers);
    EXPECT_EQ(0, xrv::sim::dqn_action(*p_, "866123456789099", R"({"txid":"6","type":9,"cid":"x"})").receivers);
    ASSERT_TRUE(pump_until([&] { return !of("action/result").empty(); }));
    auto result = of("action/result").at(0);
    EXPECT_EQ("7", result.text("txid"));
    EXPECT_EQ(9, result.number("type"));
    EXPECT_EQ("cmd-7", result.text("cid"));
    EXPECT_EQ(1, result.number("error"));
    EXPECT_EQ(7, result.number("status"));

    // Configuration change and read-back.
    EXPECT_EQ(1,
              xrv::sim::dqn_config_set(*p_, kImei, R"({"txid":"8","acrpt":600,"offline_time":30,"lat":0})").receivers);
    ASSERT_TRUE(pump_until([&] { return !of("config/set/result").empty(); }));
    auto set = of("config/set/result").at(0);
    EXPECT_EQ("8", set.text("txid"));
    EXPECT_EQ(0, set.number("error"));
    EXPECT_EQ(1, set.number("status"));
    mpcclient_nv c;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&c));
    EXPECT_EQ(600, c.AcRpt);
    EXPECT_EQ(1800, c.offline_time);
    xrv::sim::dqn_config_get(*p_, kImei);
    ASSERT_TRUE(pump_until([&] { return of("config/get/result").size() >= 2; }));
    auto get = of("config/get/result").at(1);
    EXPECT_EQ(600, get.number("acrpt"));
    EXPECT_EQ(1800, get.number("offline_time"));
    EXPECT_TRUE(get.has("lat"));  // zero, present
    EXPECT_FALSE(get.has("p_ver"));

    // A real-time report.
    process(XRV_ULVEX_CLIENT_REAL_INFO_RPT);
    ASSERT_TRUE(pump_until([&] { return !of("report").empty(); }));
    auto report = of("report").at(0);
    EXPECT_EQ("", report.error);
    EXPECT_TRUE(report.has("ip"));
    EXPECT_TRUE(report.has("rssi"));
  }

  xrv::sim::LocalPlatform* p_ = nullptr;
  pc_client_links mq_{};
};

TEST_F(PlatformTest, PlainPayloadsRoundTripOverTls) {
  p_->set_device(kImei, kUser, kPassword);
  connect(0);
  round_trip();
  EXPECT_EQ("tls", p_->connections(kImei).back().transport);
}

TEST_F(PlatformTest, EncryptedPayloadsRoundTrip) {
  std::string body = std::string(R"({"imei":")") + kImei + R"(","username":")" + kUser + R"(","password":")" +
                     sealed_password() + R"(","encryptType":1,"encryptKey":")" + kKeyHex + R"("})";
  p_->control("POST", "/mqtt/devices", body);
  connect(1);
  // What travels is not the plain message.
  auto raw = p_->published(kImei);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(std::string::npos, raw.back().payload.find(kImei));
  round_trip();
  // No password, key or payload text in the log.
  for (const std::string& line : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
    EXPECT_EQ(std::string::npos, line.find(kKeyHex)) << line;
    EXPECT_EQ(std::string::npos, line.find("cmd-7\"")) << line;
  }
}

// What the configuration's follow-ups hand to the services, recorded instead of
// carried out (they run on the MQTT socket thread).
std::mutex g_follow_mutex;
std::vector<std::string> g_follow_ups;
void follow(const std::string& what) {
  std::lock_guard<std::mutex> g(g_follow_mutex);
  g_follow_ups.push_back(what);
}
std::vector<std::string> follow_ups() {
  std::lock_guard<std::mutex> g(g_follow_mutex);
  return g_follow_ups;
}
void clear_follow_ups() {
  std::lock_guard<std::mutex> g(g_follow_mutex);
  g_follow_ups.clear();
}

// The record field behind each numeric field of config/set.
int32_t stored_of(const mpcclient_nv& c, const std::string& field) {
  static const std::map<std::string, int32_t mpcclient_nv::*> fields = {
      {"mode", &mpcclient_nv::Mode},
      {"acrpt", &mpcclient_nv::AcRpt},
      {"ac_sleep", &mpcclient_nv::AcSleep},
      {"dc_rpt", &mpcclient_nv::DcRpt},
      {"dc_sleep", &mpcclient_nv::DcSleep},
      {"gnss", &mpcclient_nv::Gnss},
      {"heart", &mpcclient_nv::Heart},
      {"gfType", &mpcclient_nv::Gtype},
      {"tmin", &mpcclient_nv::tmin},
      {"tmax", &mpcclient_nv::tmax},
      {"islog", &mpcclient_nv::Islog},
      {"logRpt", &mpcclient_nv::LogRpt},
      {"offLog", &mpcclient_nv::OffLog},
      {"logNum", &mpcclient_nv::LogNum},
      {"mbbcfg1", &mpcclient_nv::Mbbcfg1},
      {"mbbcfg2", &mpcclient_nv::Mbbcfg2},
      {"mbbcfg3", &mpcclient_nv::Mbbcfg3},
      {"apmcfg1", &mpcclient_nv::Apmcfg1},
      {"apmcfg2", &mpcclient_nv::Apmcfg2},
      {"eccfg", &mpcclient_nv::Eccfg},
      {"agps1", &mpcclient_nv::agps1},
      {"nts", &mpcclient_nv::Nts},
      {"rpt", &mpcclient_nv::Rpt},
      {"work_time", &mpcclient_nv::workTime},
      {"offline_time", &mpcclient_nv::offline_time},
  };
  return c.*fields.at(field);
}

class ConfigRangeTest : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    if (HasFatalFailure()) return;
    clear_follow_ups();
    mq_.cntmgr_set_traffic_period_ms = [](uint32_t ms) { follow("traffic_period " + std::to_string(ms)); };
    mq_.cntmgr_start_iot_traffic_stat = []() -> int32_t {
      follow("start_traffic");
      return 0;
    };
    mq_.cntmgr_stop_iot_traffic_stat = [] { follow("stop_traffic"); };
    mq_.cntmgr_clear_iot_traffic_recorder = [] { follow("clear_traffic"); };
    mq_.ecmgr_heartbeat_set = [](const uint32_t* s) -> int32_t {
      follow("heartbeat " + std::to_string(*s));
      return 0;
    };
    mq_.devmgr_set_wm_switch_time = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e) -> int32_t {
      follow("switch_times " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," +
             std::to_string(d) + "," + std::to_string(e));
      return 0;
    };
    mq_.location_set_cfg = [](const locate_cfg*) { follow("locate_cfg"); };
    mq_.logging_set_upload_cfg = [](const ulvex_logging_config*) -> int32_t {
      follow("logger_cfg");
      return 0;
    };
    xrv_ulvex_pc_client_links_set(&mq_);
    p_->set_device(kImei, kUser, kPassword);
    connect(0);
  }

  // Sends one config/set and returns its answer.
  xrv::sim::DqnPublished set(const std::string& txid, const std::string& fields) {
    xrv::sim::dqn_config_set(*p_, kImei, "{\"txid\":\"" + txid + "\"," + fields + "}");
    xrv::sim::DqnPublished answer;
    pump_until([&] {
      for (auto& m : of("config/set/result")) {
        if (m.text("txid") == txid) answer = m;
      }
      return !answer.fields_json.empty();
    });
    return answer;
  }

  // A refused message: the answer says it failed, and NV 128, the follow-ups and
  // the report settings are as they were before it.
  void expect_refused_whole(const xrv::sim::DqnPublished& answer, const mpcclient_nv& before,
                            const pc_client_rpt_cfg& rpt_before) {
    ASSERT_FALSE(answer.fields_json.empty()) << "no answer";
    EXPECT_EQ(1, answer.number("error")) << answer.fields_json;
    EXPECT_EQ(2, answer.number("status")) << answer.fields_json;
    mpcclient_nv after;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&after));
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
    EXPECT_TRUE(follow_ups().empty()) << follow_ups().front();
    EXPECT_EQ(0, std::memcmp(&rpt_before, &info()->rpt_cfg, sizeof rpt_before));
  }
};

// A configuration message with one value outside the range in which its uses are
// well defined is refused whole: nothing of it is stored or handed on, no
// reconnect is asked for, the answer says it failed, and the log names the
// value. The other fields of each message are valid ones that would change
// something (a report period, the version, the traffic switch, the heartbeat).
TEST_F(ConfigRangeTest, AValueOutsideItsRangeRefusesTheWholeMessage) {
  const std::string gnss_over = std::to_string(xrv_ulvex_location_srv_gnss_max_s() + 1);
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"mode", "-1"},        {"mode", "3"},         {"acrpt", "0"},         {"acrpt", "-1"},
      {"acrpt", "4294968"},  {"ac_sleep", "0"},     {"ac_sleep", "-5"},     {"dc_rpt", "0"},
      {"dc_rpt", "4294968"}, {"dc_sleep", "0"},     {"gnss", "0"},          {"gnss", gnss_over},
      {"heart", "-5"},       {"heart", "70000"},    {"tmin", "0"},          {"tmin", "-1"},
      {"tmin", "4294968"},   {"tmax", "0"},         {"tmax", "-1"},         {"islog", "-1"},
      {"logRpt", "-1"},      {"logRpt", "71583"},   {"offLog", "-1"},       {"offLog", "71583"},
      {"logNum", "0"},       {"logNum", "62"},      {"mbbcfg1", "-1"},      {"mbbcfg1", "1093"},
      {"mbbcfg2", "1093"},   {"mbbcfg3", "65536"},  {"apmcfg1", "-1"},      {"apmcfg1", "71583"},
      {"apmcfg2", "-1"},     {"eccfg", "-1"},       {"eccfg", "71583"},     {"work_time", "0"},
      {"work_time", "-1"},   {"offline_time", "0"}, {"offline_time", "-1"}, {"offline_time", "71583"},
  };
  int n = 100;
  for (const auto& b : bad) {
    const std::string txid = std::to_string(++n);
    SCOPED_TRACE(b.first + "=" + b.second);
    std::map<std::string, std::string> fields = {
        {"acrpt", "1800"}, {"version", "\"v-refused\""}, {"nts", "1"}, {"eccfg", "9"}, {"heart", "45"}};
    if (b.first == "acrpt") fields.erase("acrpt"), fields["dc_rpt"] = "1800";
    fields[b.first] = b.second;
    std::string json;
    for (auto& f : fields) json += (json.empty() ? "\"" : ",\"") + f.first + "\":" + f.second;

    mpcclient_nv before;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&before));
    const pc_client_rpt_cfg rpt_before = info()->rpt_cfg;
    const int32_t mode_before = info()->work_mode;
    info()->cfg_change_reconnect.store(0);
    xrv_pal_timer_stop(info()->kep_online_timer.timer);
    clear_follow_ups();

    expect_refused_whole(set(txid, json), before, rpt_before);
    mpcclient_nv after;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&after));
    EXPECT_EQ(stored_of(before, b.first), stored_of(after, b.first));
    EXPECT_EQ(before.AcRpt, after.AcRpt);
    EXPECT_STREQ(before.Version, after.Version);
    EXPECT_EQ(0, info()->cfg_change_reconnect.load());
    EXPECT_EQ(0, xrv_pal_timer_isRunning(info()->kep_online_timer.timer));
    EXPECT_EQ(mode_before, info()->work_mode);
    EXPECT_TRUE(xrv_test::diag_contains("set " + b.first + " " + b.second + " refused: out of range"));
  }
}

// The edges of each range are taken, stored as sent (offline_time in seconds) and
// handed on: 0 where it means something (the EC heartbeat stops, a device-manager
// time stays, the log timers stop), any value for the switches and settings that
// are only compared or stored.
TEST_F(ConfigRangeTest, TheEdgesOfEachRangeAreTaken) {
  const std::string gnss_max = std::to_string(xrv_ulvex_location_srv_gnss_max_s());
  struct Edge {
    std::string field, value;
    int32_t stored;
    std::string follow_up;  // one of the follow-ups it must cause; empty: none looked for
  };
  const std::vector<Edge> edges = {
      {"mode", "0", 0, ""},
      {"mode", "2", 2, ""},
      {"acrpt", "1", 1, "traffic_period"},
      {"acrpt", "4294967", 4294967, "traffic_period"},
      {"ac_sleep", "1", 1, ""},
      {"ac_sleep", "4294967", 4294967, ""},
      {"dc_rpt", "1", 1, ""},
      {"dc_sleep", "4294967", 4294967, ""},
      {"gnss", "1", 1, "locate_cfg"},
      {"gnss", gnss_max, std::stoi(gnss_max), "locate_cfg"},
      {"heart", "0", 0, ""},
      {"heart", "65535", 65535, ""},
      // tmin may not pass the stored tmax: each edge alone, in an order that
      // keeps the pair in order after every step.
      {"tmax", "4294967", 4294967, ""},
      {"tmin", "4294967", 4294967, ""},
      {"tmin", "1", 1, ""},
      {"tmax", "1", 1, ""},
      {"islog", "0", 0, "logger_cfg"},
      {"islog", "2", 2, "logger_cfg"},
      {"logRpt", "0", 0, "logger_cfg"},
      {"logRpt", "71582", 71582, "logger_cfg"},
      {"offLog", "71582", 71582, "logger_cfg"},
      {"logNum", "1", 1, "logger_cfg"},
      {"logNum", "61", 61, "logger_cfg"},
      {"mbbcfg1", "0", 0, "switch_times"},
      {"mbbcfg1", "1092", 1092, "switch_times"},
      {"mbbcfg2", "1092", 1092, "switch_times"},
      {"mbbcfg3", "1092", 1092, "switch_times"},
      {"apmcfg1", "0", 0, "switch_times"},
      {"apmcfg1", "71582", 71582, "switch_times"},
      {"apmcfg2", "71582", 71582, "switch_times"},
      {"eccfg", "0", 0, "heartbeat 0"},
      {"eccfg", "71582", 71582, "heartbeat 4294920"},
      {"work_time", "1", 1, ""},
      {"work_time", "4294967", 4294967, ""},
      {"offline_time", "1", 60, ""},
      {"offline_time", "71582", 4294920, ""},
      {"nts", "-7", -7, "stop_traffic"},
      {"rpt", "5", 5, ""},
      {"agps1", "-3", -3, ""},
      {"gfType", "-1", -1, "locate_cfg"},
  };
  int n = 300;
  for (const Edge& e : edges) {
    const std::string txid = std::to_string(++n);
    SCOPED_TRACE(e.field + "=" + e.value);
    clear_follow_ups();
    auto answer = set(txid, "\"" + e.field + "\":" + e.value);
    ASSERT_FALSE(answer.fields_json.empty()) << "no answer";
    EXPECT_EQ(0, answer.number("error")) << answer.fields_json;
    EXPECT_EQ(1, answer.number("status")) << answer.fields_json;
    mpcclient_nv after;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&after));
    EXPECT_EQ(e.stored, stored_of(after, e.field));
    if (!e.follow_up.empty()) {
      bool seen = false;
      for (const std::string& f : follow_ups()) seen = seen || f.rfind(e.follow_up, 0) == 0;
      EXPECT_TRUE(seen) << "no " << e.follow_up;
    }
  }
}

// A text is taken whole or not at all: at the most characters its field and the
// service it goes to keep, it is stored as sent; one character more refuses the
// whole message (nothing stored or handed on, the answer says it failed) and the
// log names the field, the text's length and the limit.
TEST_F(ConfigRangeTest, ATextLongerThanItsFieldRefusesTheWholeMessage) {
  struct Text {
    std::string field;
    size_t limit;
    std::string (*stored)(const mpcclient_nv& c);
  };
  const std::vector<Text> texts = {
      {"locate", 10, [](const mpcclient_nv& c) { return std::string(c.Locate, strnlen(c.Locate, sizeof c.Locate)); }},
      {"version", 10,
       [](const mpcclient_nv& c) { return std::string(c.Version, strnlen(c.Version, sizeof c.Version)); }},
      {"token", 100, [](const mpcclient_nv& c) { return std::string(c.Token, strnlen(c.Token, sizeof c.Token)); }},
      {"url", 100, [](const mpcclient_nv& c) { return std::string(c.Url, strnlen(c.Url, sizeof c.Url)); }},
      {"logurl", 255, [](const mpcclient_nv& c) { return std::string(c.LogUrl, strnlen(c.LogUrl, sizeof c.LogUrl)); }},
      {"company", 30,
       [](const mpcclient_nv& c) { return std::string(c.Company, strnlen(c.Company, sizeof c.Company)); }},
  };
  int n = 500;
  for (const Text& t : texts) {
    SCOPED_TRACE(t.field);
    // At the limit: stored whole.
    const std::string whole = "1" + std::string(t.limit - 1, 'w');
    auto answer = set(std::to_string(++n), "\"" + t.field + "\":\"" + whole + "\"");
    ASSERT_FALSE(answer.fields_json.empty()) << "no answer";
    EXPECT_EQ(0, answer.number("error")) << answer.fields_json;
    EXPECT_EQ(1, answer.number("status")) << answer.fields_json;
    mpcclient_nv before;
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&before));
    EXPECT_EQ(whole, t.stored(before));

    // One more: the message is refused, its valid report period included.
    const std::string longer = "1" + std::string(t.limit, 'x');
    const pc_client_rpt_cfg rpt_before = info()->rpt_cfg;
    clear_follow_ups();
    expect_refused_whole(set(std::to_string(++n), "\"acrpt\":1800,\"" + t.field + "\":\"" + longer + "\""), before,
                         rpt_before);
    EXPECT_TRUE(xrv_test::diag_contains("set " + t.field + " refused: " + std::to_string(t.limit + 1) +
                                        " characters (at most " + std::to_string(t.limit) + ")"));
  }
}

TEST_F(PlatformTest, WrongPasswordIsRefusedAndForcesABootstrap) {
  p_->set_device(kImei, kUser, "another-secret");
  xrv_in_use_server_info s = server(0);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
  ASSERT_TRUE(pump_until([&] { return xrv_test::diag_contains("force do bootstrap now"); }));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
}

}  // namespace
