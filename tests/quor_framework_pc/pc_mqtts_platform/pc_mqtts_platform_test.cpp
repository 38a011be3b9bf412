// Platform messaging end to end: the daemon's platform connection over TLS to the
// local platform's broker through the real MQTT client, with and without payload
// encryption; the platform sends actions and configuration built from the shared
// schemas and decodes what the device publishes.
#include <signal.h>

#include <filesystem>
#include <memory>

#include "mqtts_client.h"
#include "pc_client_links.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_links.h"
#include "xrv_local_platform.h"
#include "xrv_local_platform_dqn.h"
#include "xrv_test_client_fixture.h"
#include "xrv_test_sealed.h"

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
    const pc_client_links* own = xrv_ulvex_pc_client_links_default();
    pc_client_links& t = links().table();
    t.dqn_connect_result_process = own->dqn_connect_result_process;
    t.dqn_rep_basic_info_process = own->dqn_rep_basic_info_process;
    t.dqn_rep_real_info_process = own->dqn_rep_real_info_process;
    // The daemon's own calls, with the data call taken as up.
    mq_ = *xrv_ulvex_pc_mqtts_links_default();
    mq_.cntmgr_get_connection_status = connected_state;
    xrv_ulvex_pc_mqtts_links_set(&mq_);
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
      for (size_t k = lines.size() > 60 ? lines.size() - 60 : 0; k < lines.size(); ++k) std::printf("%s\n", lines[k].c_str());
    }
    if (p_) {
      xrv_ulvex_pc_client_dqn_disconnect_process();
      for (int k = 0; k < 500 && xrv_ulvex_mqtts_get_state() != MQTT_IDLE; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    xrv_ulvex_pc_mqtts_links_set(nullptr);
    xrv_ulvex_pc_client_dqn_set_delays(nullptr);
    ClientTest::TearDown();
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
    return pc_client_test::wait_for([&] {
      pc_client_msg m;
      while (pc_client::take_next_message(&m, false)) xrv_ulvex_pc_client_queue_process(&m);
      return cond();
    }, ms);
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
    for (auto& sub : p_->subscriptions(kImei)) subscribed = subscribed || sub.topic == std::string("device/") + kImei + "/#";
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
    EXPECT_EQ(1, xrv::sim::dqn_config_set(*p_, kImei, R"({"txid":"8","acrpt":600,"offline_time":30,"lat":0})").receivers);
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
  pc_mqtts_links mq_{};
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

TEST_F(PlatformTest, WrongPasswordIsRefusedAndForcesABootstrap) {
  p_->set_device(kImei, kUser, "another-secret");
  xrv_in_use_server_info s = server(0);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
  ASSERT_TRUE(pump_until([&] { return xrv_test::diag_contains("force do bootstrap now"); }));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
}

}  // namespace
