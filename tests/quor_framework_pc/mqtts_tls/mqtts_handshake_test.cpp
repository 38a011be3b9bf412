// The TLS connection through the engine against the scripted broker's TLS side, with
// certificates made for each test.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "../mqe/mqe_test_util.h"
#include "mqtts_tls.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_log.h"

using mqe_test::pump_until;
using mqe_test::Recorder;
using xrv_test::FakeBroker;
using xrv_test::FakeBrokerConn;
using xrv_test::mqtt_packet;
using xrv_test::mqtt_string;
using xrv_test::MqttPacket;
using xrv_test::operator+;

namespace {

int g_handoffs = 0;

class Handshake : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
    xrv_test::make_dirs(root_.at("/pki"));
    xrv_test::make_dirs(root_.at("/data/ulvex"));
    ASSERT_TRUE(pki_.make(root_.at("/pki")));
    g_handoffs = 0;
    mqe_client_hooks hooks = mqe_hooks_alone();
    hooks.socket_handoff = [](int32_t) {
      ++g_handoffs;
      return 0;
    };
    ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
    configure(2, 1);
    mqe_ = mqe_new("123456789012345", true, &rec_);
    rec_.install(mqe_);
    mqe_->tls = true;
  }
  void TearDown() override {
    mqe_destroy(mqe_);
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
    mqe_client_hooks_set(nullptr);
    RootedTest::TearDown();
  }
  void configure(uint32_t authmode, uint32_t debug_level, const char* key_path = "/pki/client.key",
                 uint32_t min_minor = 3, uint32_t max_minor = 3) {
    xrv_ulvex_tls_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.min_minor_ver = min_minor;
    cfg.max_minor_ver = max_minor;
    cfg.hs_timeout_ms = 10000;
    cfg.debug_level = debug_level;
    cfg.authmode = authmode;
    std::strcpy(cfg.ca_path, "/pki/ca.crt");
    std::strcpy(cfg.cert_path, "/pki/client.crt");
    std::strcpy(cfg.key_path, key_path);
    // Stored as it is: the record writer takes none of the versions and levels
    // the library cannot use, which a record of an older version may hold.
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_TLS_CFG, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
    xrv_ulvex_mbedtls_nvm_init();
    xrv_ulvex_mbedtls_load_cert();
  }
  FakeBroker::Tls server(const std::string& crt, const std::string& key, bool mutual) {
    return FakeBroker::Tls{crt, key, mutual ? pki_.ca_crt : std::string()};
  }
  xrv_test::TestPki pki_;
  mqe_instance* mqe_ = nullptr;
  Recorder rec_;
};

TEST_F(Handshake, MutualTlsCarriesTheWholeExchange) {
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
  FakeBroker broker(xrv_test::well_behaved_broker, &tls);
  ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  EXPECT_EQ(1, g_handoffs);
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1; }));
  EXPECT_EQ(std::vector<int>{0}, rec_.connects);
  ASSERT_EQ(0, mqe_subscribe(mqe_, nullptr, "echo/#", 2));
  for (int qos = 0; qos <= 2; ++qos) ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "echo/t", 3, "abc", qos, false));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.message_count() == 3 && rec_.count(rec_.publishes) == 3; }));
  EXPECT_EQ("abc", rec_.messages[2].payload);
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
  EXPECT_TRUE(broker.wait_done(1, 5000));
}

TEST_F(Handshake, AServerFromAnotherCaIsRefused) {
  FakeBroker::Tls tls = server(pki_.rogue_server_crt, pki_.rogue_server_key, false);
  FakeBroker broker([](FakeBrokerConn&) {}, &tls);
  EXPECT_EQ(MQE_RC_TLS_FAILED, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  EXPECT_EQ(0, g_handoffs) << "the socket thread is not woken";
  EXPECT_EQ(-1, mqe_->sock);
  EXPECT_TRUE(xrv_test::diag_contains("mqtt tls handshake failed"));
  EXPECT_EQ(-1, xrv_ulvex_mbedtls_get_ctx()->net.fd);
}

TEST_F(Handshake, ACertificateForAnotherNameIsRefused) {
  FakeBroker::Tls tls = server(pki_.other_name_crt, pki_.other_name_key, false);
  FakeBroker broker([](FakeBrokerConn&) {}, &tls);
  EXPECT_EQ(MQE_RC_TLS_FAILED, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  EXPECT_EQ(0, g_handoffs);
}

// A broker reached at an address must list that address among its certificate's
// addresses: a name, even one that reads like the address, does not do. A host
// that the resolver reads as an address, in whatever spelling ("0177.0.0.1" and
// "127.1" are 127.0.0.1), reaches that address and is checked as it: a
// certificate that names the spelling as a DNS name does not do either.
TEST_F(Handshake, AtAnAddressTheCertificateMustListIt) {
  struct {
    const char* what;
    const char* host;
    std::string crt;
    std::string key;
    bool accepted;
  } cases[] = {
      {"address listed", "127.0.0.1", pki_.server_crt, pki_.server_key, true},
      {"another name only", "127.0.0.1", pki_.other_name_crt, pki_.other_name_key, false},
      {"the address as a name", "127.0.0.1", pki_.address_as_name_crt, pki_.other_name_key, false},
      {"octal spelling as a name", "0177.0.0.1", pki_.octal_as_name_crt, pki_.other_name_key, false},
      {"octal spelling, address listed", "0177.0.0.1", pki_.server_crt, pki_.server_key, true},
      {"short spelling, address listed", "127.1", pki_.server_crt, pki_.server_key, true},
      {"short spelling, the address as a name", "127.1", pki_.address_as_name_crt, pki_.other_name_key, false},
  };
  int accepted = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    xrv_diag_sink_clear();
    rec_.connects.clear();
    FakeBroker::Tls tls = server(c.crt, c.key, true);
    FakeBroker broker(
        c.accepted ? xrv_test::well_behaved_broker : [](FakeBrokerConn&) {}, &tls);
    const int rc = mqe_connect_bind(mqe_, c.host, broker.port(), 60, nullptr);
    // An unusual spelling is named in the log with the address it reads as.
    EXPECT_EQ(std::string(c.host) != "127.0.0.1",
              xrv_test::diag_contains(std::string("broker host ") + c.host + " is the address 127.0.0.1"));
    if (c.accepted) {
      ++accepted;
      ASSERT_EQ(0, rc);
      ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1; }));
      ASSERT_EQ(0, mqe_disconnect(mqe_));
      EXPECT_FALSE(xrv_test::diag_contains("does not list the address"));
    } else {
      EXPECT_EQ(MQE_RC_TLS_FAILED, rc);
      EXPECT_TRUE(xrv_test::diag_contains("broker certificate does not list the address 127.0.0.1"));
    }
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
  }
  EXPECT_EQ(accepted, g_handoffs);
}

// Over TLS too, a broker that stops reading ends a write after the keep-alive
// (here 1 s) without progress: the connection is lost, reported once.
TEST_F(Handshake, AWriteToABrokerThatStopsReadingEndsTheConnection) {
  std::atomic<bool> release{false};
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
  FakeBroker broker(
      [&](FakeBrokerConn& c) {
        ASSERT_TRUE(c.expect(0x10));
        c.send(0x20, {0, 0});
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // reads nothing more
      },
      &tls);
  ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 1, nullptr));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1; }));
  // More than the sockets' buffers hold.
  const std::string payload(16 * 1048576, 'p');
  std::atomic<int> rc{-100};
  std::thread writer(
      [&] { rc = mqe_publish(mqe_, nullptr, "t", static_cast<int>(payload.size()), payload.data(), 0, false); });
  // A generous wait for the writer, far beyond the bound; then the broker goes,
  // which frees a writer that would have waited for ever.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (rc == -100 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(-100, rc.load()) << "the write waited for ever";
  release = true;
  broker.stop();
  writer.join();
  EXPECT_EQ(MQE_RC_TRANSPORT, rc.load());
  EXPECT_EQ(std::vector<int>{MQE_RC_TRANSPORT}, rec_.disconnects);
  EXPECT_EQ(-1, mqe_->sock.load());
}

TEST_F(Handshake, VerificationOffConnectsAnywayAndSaysSoAtEveryConnect) {
  configure(0, 1);
  FakeBroker::Tls tls = server(pki_.rogue_server_crt, pki_.rogue_server_key, false);
  FakeBroker broker(xrv_test::well_behaved_broker, &tls);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
    ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == static_cast<size_t>(i + 1); }));
    ASSERT_EQ(0, mqe_disconnect(mqe_));
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
  }
  int errors = 0;
  for (const std::string& line : xrv_test::diag_lines()) {
    if (line.find("TLS peer verification is off") != std::string::npos) ++errors;
  }
  EXPECT_EQ(2, errors);
}

// TLS versions in the stored record that the library cannot negotiate: each
// takes its default at the start, named in the log, and the connection is made
// with TLS 1.2 instead of the handshake failing, or worse.
TEST_F(Handshake, StoredVersionsTheLibraryCannotNegotiateMeanTls12) {
  struct {
    uint32_t min_minor;
    uint32_t max_minor;
  } cases[] = {{5, 5}, {0x656b6f74, 0}, {3, 9}, {0xFFFFFFFF, 3}};
  size_t connected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_minor) + "/" + std::to_string(c.max_minor));
    xrv_diag_sink_clear();
    configure(2, 1, "/pki/client.key", c.min_minor, c.max_minor);
    FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
    FakeBroker broker(xrv_test::well_behaved_broker, &tls);
    ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
    ++connected;
    ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == connected; }));
    ASSERT_EQ(0, mqe_disconnect(mqe_));
    EXPECT_TRUE(xrv_test::diag_contains("_minor_ver ") && xrv_test::diag_contains(", the default 3 taken"))
        << "the replacement is logged";
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
  }
}

TEST_F(Handshake, OptionalModeNeedsNoClientKey) {
  configure(1, 1, "/pki/missing.key");
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, false);
  FakeBroker broker(xrv_test::well_behaved_broker, &tls);
  ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1; }));
  EXPECT_TRUE(xrv_test::diag_contains("TLS peer verification is optional"));
}

TEST_F(Handshake, RequiredModeFailsWithoutItsFiles) {
  configure(2, 1, "/pki/missing.key");
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
  FakeBroker broker([](FakeBrokerConn&) {}, &tls);
  EXPECT_EQ(MQE_RC_TLS_SETUP, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("TlsSock Cfg: read client key file failed"));
}

// A credential file that cannot be read stops the attempt before any connection:
// the broker sees none, the result is the set-up's own, the log names the file and
// the reason, and nothing claims a failed handshake.
TEST_F(Handshake, AnUnreadableCredentialIsNamedAndNoHandshakeIsClaimed) {
  enum Which { kCa, kCert, kKey };
  enum Spoil { kMissing, kDirectory, kEmpty };
  struct Case {
    const char* name;
    Which which;
    Spoil spoil;
    const char* reader_line;  // the TLS layer's reading of the file
    const char* open_line;    // the open's line that names the file
    const char* step;         // the engine's line
  } cases[] = {
      {"client certificate missing", kCert, kMissing, "file /creds/client.crt: No such file or directory",
       "read client cert file failed, file /creds/client.crt",
       "client certificate failed: no handshake tried (file /creds/client.crt)"},
      {"client certificate a directory", kCert, kDirectory, "read file failed, file /creds/client.crt: Is a directory",
       "read client cert file failed, file /creds/client.crt",
       "client certificate failed: no handshake tried (file /creds/client.crt)"},
      {"client key empty", kKey, kEmpty, "file /creds/client.key holds 0 bytes",
       "read client key file failed, file /creds/client.key",
       "client key failed: no handshake tried (file /creds/client.key)"},
      {"CA file a directory", kCa, kDirectory, "read file failed, file /creds/ca.crt: Is a directory",
       "read CA file failed, file /creds/ca.crt", "CA file failed: no handshake tried (file /creds/ca.crt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = "/creds";
    xrv_test::remove_tree(root_.at(dir));
    xrv_test::make_dirs(root_.at(dir));
    const std::string names[] = {"/ca.crt", "/client.crt", "/client.key"};
    for (int k = 0; k < 3; ++k) {
      const std::string path = root_.at(dir + names[k]);
      if (k != c.which) {
        root_.write_file(dir + names[k], root_.read_file("/pki" + names[k]));
      } else if (c.spoil == kDirectory) {
        xrv_test::make_dirs(path);
      } else if (c.spoil == kEmpty) {
        root_.write_file(dir + names[k], "");
      }
    }
    xrv_ulvex_tls_cfg cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.min_minor_ver = 3;
    cfg.max_minor_ver = 3;
    cfg.hs_timeout_ms = 10000;
    cfg.debug_level = 1;
    cfg.authmode = 2;
    std::strcpy(cfg.ca_path, "/creds/ca.crt");
    std::strcpy(cfg.cert_path, "/creds/client.crt");
    std::strcpy(cfg.key_path, "/creds/client.key");
    ASSERT_EQ(0, xrv_ulvex_mbedtls_save_custom_cfg_file(&cfg));
    xrv_ulvex_mbedtls_nvm_init();
    FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
    FakeBroker broker([](FakeBrokerConn&) {}, &tls);
    xrv_diag_sink_clear();
    EXPECT_EQ(MQE_RC_TLS_SETUP, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
    EXPECT_EQ(0, g_handoffs);
    // Counted once the attempt has ended, the connections the broker's thread
    // has not taken yet included: none at all, whatever the log calls one.
    EXPECT_EQ(0, broker.stop_and_count()) << "a connection was made before the credentials were read";
    EXPECT_TRUE(xrv_test::diag_contains(c.reader_line));
    EXPECT_TRUE(xrv_test::diag_contains(c.open_line));
    EXPECT_TRUE(xrv_test::diag_contains(std::string("mqtt tls not set up, ") + c.step));
    EXPECT_FALSE(xrv_test::diag_contains("handshake failed"));
  }
}

TEST_F(Handshake, ASilentServerEndsTheOpenAfterTheReadTimeOut) {
  FakeBroker silent([](FakeBrokerConn& c) {
    c.wait_closed(8000);  // swallows the ClientHello, answers nothing
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MQE_RC_TLS_FAILED, mqe_connect_bind(mqe_, "localhost", silent.port(), 60, nullptr));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
}

TEST_F(Handshake, HalfAPacketOverTlsWaitsInsteadOfLosingTheConnection) {
  std::atomic<bool> half_sent{false};
  std::atomic<bool> go_on{false};
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
  FakeBroker broker(
      [&](FakeBrokerConn& c) {
        ASSERT_TRUE(c.expect(0x10));
        c.send(0x20, {0, 0});
        std::vector<uint8_t> pub = mqtt_packet(0x30, mqtt_string("t") + std::vector<uint8_t>(50, 'w'));
        c.write(std::vector<uint8_t>(pub.begin(), pub.begin() + 10));
        half_sent = true;
        while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.write(std::vector<uint8_t>(pub.begin() + 10, pub.end()));
        c.wait_closed(3000);
      },
      &tls);
  ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1 && half_sent.load(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(0, mqe_loop_read(mqe_, 1));
  EXPECT_TRUE(rec_.disconnects.empty());
  go_on = true;
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.message_count() == 1; }));
  EXPECT_EQ(50, rec_.messages[0].payload_len);
  EXPECT_TRUE(rec_.disconnects.empty());
}

TEST_F(Handshake, SecretsStayOutOfTheLogEvenWithTlsDebugOn) {
  configure(2, 2);  // the most the table takes
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
  FakeBroker::Tls tls = server(pki_.server_crt, pki_.server_key, true);
  FakeBroker broker(xrv_test::well_behaved_broker, &tls);
  ASSERT_EQ(0, mqe_username_pw_set(mqe_, "user", "Pa55-s3cret"));
  ASSERT_EQ(0, mqe_connect_bind(mqe_, "localhost", broker.port(), 60, nullptr));
  ASSERT_TRUE(pump_until(mqe_, [&] { return rec_.count(rec_.connects) == 1; }));
  std::string key_file = root_.read_file("/pki/client.key");
  std::string key_line = key_file.substr(key_file.find('\n') + 1, 40);
  bool saw_tls_debug = false;
  for (const std::string& line : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, line.find("Pa55-s3cret")) << line;
    EXPECT_EQ(std::string::npos, line.find(key_line)) << line;
    if (line.find("[MQTTS]") != std::string::npos) saw_tls_debug = true;
  }
  EXPECT_TRUE(saw_tls_debug) << "TLS debug output reaches the log";
  EXPECT_EQ(2u, xrv_ulvex_mbedtls_get_ctx()->cfg.debug_level);
}

uint8_t g_fault_flags[5];
int g_handoff_rc = 0;

// Every way a connect attempt gives up after its socket was made leaves no
// descriptor open: a refused connect, the TCP fault switch, a refused handshake,
// a hand-off the socket thread did not take; and one that fails before any socket
// (an unreadable client key) opens none. The log line shows the attempt ended
// where the case means it to.
TEST_F(Handshake, AnAttemptThatGivesUpLeavesNoDescriptorOpen) {
  mqe_client_hooks hooks = mqe_hooks_alone();
  hooks.socket_handoff = [](int32_t) {
    ++g_handoffs;
    return g_handoff_rc;
  };
  hooks.recovery_flags = [] { return static_cast<const uint8_t*>(g_fault_flags); };
  ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
  uint16_t gone_port;
  {
    FakeBroker gone([](FakeBrokerConn&) {});
    gone_port = gone.port();
  }
  enum Broker { kNone, kPlain, kTls, kRogueTls };
  struct Case {
    const char* name;
    Broker broker;
    bool fault_switch;
    int handoff_rc;
    const char* key_path;
    int rc;
    const char* line;
  } cases[] = {
      {"connect refused", kNone, false, 0, "/pki/client.key", MQE_RC_TCP_FAILED, "tcp connect falid"},
      {"TCP fault switch", kPlain, true, 0, "/pki/client.key", MQE_RC_TCP_FAILED,
       "recovery_errorcode->fail_for_mqtt_tcp_connect:1"},
      {"handshake refused", kRogueTls, false, 0, "/pki/client.key", MQE_RC_TLS_FAILED, "mqtt tls handshake failed"},
      {"hand-off refused", kTls, false, 22, "/pki/client.key", MQE_RC_TCP_FAILED, "xrv_pal_sem_post, ret=22."},
      {"client key unreadable", kTls, false, 0, "/pki/missing.key", MQE_RC_TLS_SETUP,
       "client key failed: no handshake tried"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    configure(2, 1, c.key_path);
    g_fault_flags[0] = c.fault_switch ? 1 : 0;
    g_handoff_rc = c.handoff_rc;
    mqe_->tls = c.broker != kPlain;
    FakeBroker::Tls tls = c.broker == kRogueTls ? server(pki_.rogue_server_crt, pki_.rogue_server_key, false)
                                                : server(pki_.server_crt, pki_.server_key, true);
    std::unique_ptr<FakeBroker> broker;
    if (c.broker != kNone) broker.reset(new FakeBroker([](FakeBrokerConn&) {}, c.broker == kPlain ? nullptr : &tls));
    const uint16_t port = broker ? broker->port() : gone_port;
    xrv_diag_sink_clear();
    const std::map<int, std::string> before = xrv_test::open_fds();
    EXPECT_EQ(c.rc, mqe_connect_bind(mqe_, "localhost", port, 60, nullptr));
    EXPECT_TRUE(xrv_test::diag_contains(c.line));
    EXPECT_EQ(-1, mqe_->sock);
    // The broker's side of the connection is closed once its thread has ended.
    if (broker) broker->stop_and_count();
    EXPECT_EQ("", xrv_test::fds_left_open(before));
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
  }
  g_fault_flags[0] = 0;
  g_handoff_rc = 0;
}

}  // namespace
