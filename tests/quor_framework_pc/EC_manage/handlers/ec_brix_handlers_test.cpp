// The brix command handlers driven from the simulated EC through the EC link's
// threads: frame handling and error answers, every read and write code at its
// boundaries, and what reaches the client.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ec_handlers_fixture.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"

namespace {

using ec_handlers::Bytes;
using xrv_sim::ecwire::brix_frame;

const char kBrix[] =
    "[ec]\nprotocol = brix\n"
    "[identity]\nimei = 864508030000001\nfirmware = SDX12.LE.1.0.12.34_R01\n"
    "[slot0]\niccid = 89860012345678901234\n"
    "[at]\neid = 89049032004008882600012345678901\n"
    "reply.AT+QXOEMUSBID = \\r\\n+QXOEMUSBID:2C7C,0125\\r\\n\\r\\nOK\\r\\n\n";

Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class BrixHandlersTest : public ec_handlers::EcHandlersTest {
 protected:
  void start(const std::string& extra = "") { start_all(std::string(kBrix) + extra, 2); }
  // The response to an EC command of a code with this payload.
  xrv_sim::EcWrite cmd(uint8_t code, const Bytes& payload, bool crc = true) {
    return ask(brix_frame(1, code, payload, crc));
  }
  uint8_t status(uint8_t code, const Bytes& payload) {
    auto r = cmd(code, payload);
    EXPECT_EQ(0, r.type);
    EXPECT_TRUE(r.ok) << r.error;
    return r.code;
  }
  void answer(uint32_t event, std::function<void(void*, ecmgr_result*)> f) { client_.on(event, std::move(f)); }
  void accept(uint32_t event) {
    client_.on(event, [](void*, ecmgr_result* r) { r->result = 0; });
  }
};

// ---- frame handling ----

TEST_F(BrixHandlersTest, ErrorAnswers) {
  start();
  // A wrong CRC: 80 03 05 00 and its CRC, nothing dispatched.
  auto r = ask(xrv_sim::ecwire::brix_damaged(brix_frame(1, 0x83, {}, true), xrv_sim::ecwire::Damage::Checksum));
  EXPECT_EQ(brix_frame(0, 3, {}, true), r.raw);
  EXPECT_TRUE(client_.seen(ECMGR_EVENT_MODULE_STATE_GET).empty());
  // A length field that differs from the announced length, or one above 1280.
  r = ask(xrv_sim::ecwire::brix_damaged(brix_frame(1, 0x83, {1}, false), xrv_sim::ecwire::Damage::LengthField));
  EXPECT_EQ(brix_frame(0, 5, {}, true), r.raw);
  Bytes over = brix_frame(1, 0x83, {1}, false);
  over[2] = 0x01;
  over[3] = 0x05;
  r = ask(over);
  EXPECT_EQ(brix_frame(0, 5, {}, true), r.raw);
  // A code in neither table, with and without CRC.
  EXPECT_EQ(Bytes({0x00, 0x02, 0x04, 0x00}), cmd(0x05, {}, false).raw);
  EXPECT_EQ(brix_frame(0, 2, {}, true), cmd(0x05, {}, true).raw);
  // A frame of packet type 2 is not answered.
  EXPECT_TRUE(unanswered(brix_frame(2, 0x80, {1}, true)));
  EXPECT_TRUE(xrv_test::diag_contains("packet_type: 0x02 is error."));
  EXPECT_TRUE(ec().violations().empty());
}

TEST_F(BrixHandlersTest, AnnouncementsAndLengthLimits) {
  start();
  // An announcement of another form, and one of 1281 bytes, read nothing further.
  EXPECT_EQ(2, cmd(0x80, {}).code);
  const size_t reads_before = bus().transfers().size();
  ec().send(brix_frame(1, 0x80, {}, true), xrv_sim::ecwire::Damage::Announce);
  ASSERT_TRUE(ec().wait_idle(5000));
  ASSERT_TRUE(xrv_test::wait_diag("data is error", 15000));
  ec().send(brix_frame(1, 0x80, {}, true), xrv_sim::ecwire::Damage::Overlong);
  ASSERT_TRUE(ec().wait_idle(5000));
  ASSERT_TRUE(xrv_test::wait_diag("data_len: 1281 is too large", 15000));
  auto t = bus().transfers();
  ASSERT_EQ(reads_before + 2, t.size());
  EXPECT_EQ(7, t[reads_before].lengths[0]);
  EXPECT_EQ(7, t[reads_before + 1].lengths[0]);
  // A 1280-byte frame is read whole and handled.
  auto r = cmd(106, Bytes(1275, 0x33));
  EXPECT_EQ(1280u, bus().transfers()[bus().transfers().size() - 2].lengths[0]);
  EXPECT_EQ(BRIX_STATUS_LENGTH, r.code);
  EXPECT_TRUE(xrv_test::diag_contains("device authenticate signature payload is too large, 1275"));
}

// Every frame read is recorded as application data 1000, every frame handed to
// the write as 2000; a refused write is not.
TEST_F(BrixHandlersTest, ApplicationDataOfFramesReadAndWritten) {
  const uint32_t level = xrv_pal_log_get_level();
  xrv_pal_log_set_level(XRV_PAL_LOG_TRACE);
  xrv_test::start_ec_logging();
  start();
  cmd(0x80, {});
  ASSERT_TRUE(ec().wait_idle(5000));
  ec().send(xrv_sim::ecwire::brix_damaged(brix_frame(1, 0x83, {}, true), xrv_sim::ecwire::Damage::Checksum));
  ASSERT_TRUE(xrv_test::wait_until([&] { return ec().write_count() == 2; }));
  auto lines_with = [](const char* text) {
    size_t n = 0;
    for (const auto& l : xrv_test::diag_lines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  // A write is recorded once it is done: its line may come just after the EC
  // has seen the write.
  xrv_test::wait_until([&] { return lines_with("application data 2000") >= 2; });
  EXPECT_EQ(2u, lines_with("application data 1000"));
  EXPECT_EQ(2u, lines_with("application data 2000"));
  // Each is a line of the log with the frame's bytes as hexadecimal text: the
  // command 0x80 as read, and the module's response (status 2, not supported).
  // The write's line may reach the log just after the EC has seen the write.
  xrv_test::wait_until([&] { return xrv_test::ec_log_lines(" EC_SRV 2000 ").size() >= 2; });
  const auto read_lines = xrv_test::ec_log_lines(" EC_SRV 1000 ");
  const auto written_lines = xrv_test::ec_log_lines(" EC_SRV 2000 ");
  ASSERT_EQ(2u, read_lines.size());
  ASSERT_EQ(2u, written_lines.size());
  EXPECT_NE(std::string::npos, read_lines[0].find("BOM'81 80 05 00 ")) << read_lines[0];
  EXPECT_NE(std::string::npos, written_lines[0].find("BOM'80 02 05 00 ")) << written_lines[0];
  xrv_pal_log_set_level(level);
}

// ---- read codes ----

TEST_F(BrixHandlersTest, UnsupportedReadsAnswer2WithoutPayload) {
  start();
  for (uint8_t code : {0x80, 0xB0, 0xB1, 0xB2, 0xB3}) {
    auto r = cmd(code, {1, 2, 3});
    EXPECT_EQ(2, r.code) << int(code);
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(BrixHandlersTest, FirmwareVersion) {
  start();
  auto r = cmd(0x81, {});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Bytes({34, 12}), r.body);
}

TEST_F(BrixHandlersTest, FirmwareVersionThatDoesNotSplit) {
  // Four dots only; a part of three characters is refused rather than overrun.
  for (const char* version : {"SDX12.LE.1.0.12_R", "SDX12.LE.1.0.123.4_R", "SDX12.LE.1.0.1.234"}) {
    SCOPED_TRACE(version);
    start_all(std::string("[ec]\nprotocol = brix\n[identity]\nfirmware = ") + version + "\n", 2);
    EXPECT_EQ(14, status(0x81, {}));
    TearDown();
    SetUp();
  }
}

TEST_F(BrixHandlersTest, StaticData) {
  start();
  auto r = cmd(0x82, {});
  EXPECT_EQ(0, r.code);
  ASSERT_EQ(74u, r.body.size());
  EXPECT_EQ(Bytes({0x7C, 0x2C, 0x25, 0x01}), Bytes(r.body.begin(), r.body.begin() + 4));
  EXPECT_EQ(str("89049032004008882600012345678901"), Bytes(r.body.begin() + 4, r.body.begin() + 36));
  EXPECT_EQ(cat(str("864508030000001"), {0}), Bytes(r.body.begin() + 36, r.body.begin() + 52));
  EXPECT_EQ(cat(str("89860012345678901234"), {0, 0}), Bytes(r.body.begin() + 52, r.body.end()));
}

TEST_F(BrixHandlersTest, StaticDataWithFieldsMissing) {
  start_all(
      "[ec]\nprotocol = brix\n[identity]\nimei = 86450803000000\n[at]\neid = 8904903200400888260001234567890\n"
      "reply.AT+QXOEMUSBID = \\r\\nOK\\r\\n+QXOEMUSBID:12,3456\n",  // six digits, nothing after them
      2);
  auto r = cmd(0x82, {});
  EXPECT_EQ(0, r.code);
  ASSERT_EQ(74u, r.body.size());
  EXPECT_EQ(Bytes({0x12, 0x00, 0x56, 0x34}), Bytes(r.body.begin(), r.body.begin() + 4));
  EXPECT_EQ(Bytes(48, 0), Bytes(r.body.begin() + 4, r.body.begin() + 52));  // the short EID and IMEI
}

TEST_F(BrixHandlersTest, ModuleState) {
  start();
  EXPECT_EQ(14, status(0x83, {}));  // the client's no-op leaves the result
  uint32_t provisioning = 9, ready = 2;
  answer(ECMGR_EVENT_MODULE_STATE_GET, [&](void*, ecmgr_result* res) {
    auto* s = static_cast<ecmgr_module_state*>(res->p_data);
    s->md_provisin_state = provisioning;
    s->active_md_ready = ready;
    res->result = 0;
  });
  auto r = cmd(0x83, {});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Bytes({9, 2}), r.body);
  provisioning = 2;
  ready = 0;
  EXPECT_EQ(14, status(0x83, {}));
  provisioning = 3;
  ready = 3;
  EXPECT_EQ(14, status(0x83, {}));
}

TEST_F(BrixHandlersTest, Location) {
  start();
  uint32_t type = 1;
  answer(ECMGR_EVENT_LOCATION_GET, [&](void*, ecmgr_result* res) {
    auto* l = static_cast<ecmgr_loc_resp*>(res->p_data);
    l->data_type = type;
    l->time = {2024, 5, 17, 9, 30, 1};
    l->latitude = 3112345;
    l->longitude = -100;
    l->altitude = 12;
    l->radius = 30;
    res->result = 0;
  });
  auto r = cmd(0x84, {});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(
      Bytes({1, 0xE8, 0x07, 5, 17, 9, 30, 1, 0x99, 0x7D, 0x2F, 0x00, 0x9C, 0xFF, 0xFF, 0xFF, 12, 0, 0, 0, 30, 0, 0, 0}),
      r.body);
  type = 255;
  EXPECT_EQ(0, status(0x84, {}));
  type = 2;
  EXPECT_EQ(14, status(0x84, {}));
}

TEST_F(BrixHandlersTest, ServerConfig) {
  start();
  EXPECT_EQ(14, status(0x90, {}));
  ecmgr_server_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  answer(ECMGR_EVENT_SERVER_CONFIG_GET, [&](void*, ecmgr_result* res) {
    std::memcpy(res->p_data, &cfg, sizeof cfg);
    res->result = 0;
  });
  cfg.trans_proto = 2;
  cfg.hash_algorithm = 2;
  std::memcpy(cfg.mqtt_url, "mqtt.a.com", 10);
  cfg.mqtt_url_len = 10;
  std::memset(cfg.fingerprint, 0xF1, 64);
  auto r = cmd(0x90, {});
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(cat(cat(Bytes({2, 2}), cat(str("mqtt.a.com"), {0})), Bytes(48, 0xF1)), r.body);
  // A URL of 64 bytes has no zero after it.
  std::memset(cfg.mqtt_url, 'u', 64);
  cfg.mqtt_url_len = 64;
  cfg.hash_algorithm = 1;
  r = cmd(0x90, {});
  ASSERT_EQ(0, r.code);
  ASSERT_EQ(2u + 64 + 32, r.body.size());
  EXPECT_EQ(0xF1, r.body[66]);
  // A length beyond the record's array is refused, nothing copied.
  cfg.mqtt_url_len = 65;
  EXPECT_EQ(14, status(0x90, {}));
  cfg.mqtt_url_len = 3;
  cfg.trans_proto = 0;
  EXPECT_EQ(14, status(0x90, {}));
}

TEST_F(BrixHandlersTest, TransportConfig) {
  start();
  EXPECT_EQ(14, status(0x91, {}));
  ecmgr_transport_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  answer(ECMGR_EVENT_TRANSPORT_CONFIG_GET, [&](void*, ecmgr_result* res) {
    std::memcpy(res->p_data, &cfg, sizeof cfg);
    res->result = 0;
  });
  cfg.proto = 1;
  cfg.pub_qos = 2;
  cfg.keep_alive = 0x1234;
  cfg.lwt_flags = 0x1F;  // retain, QoS 3, will, clean session
  std::memset(cfg.lwt_msg, 'm', 32);
  cfg.lwt_msg_len = 32;
  std::memcpy(cfg.lwt_sub_topic, "t", 1);
  cfg.lwt_sub_topic_len = 1;
  std::memcpy(cfg.user_name, "u", 1);
  cfg.user_name_len = 1;
  auto r = cmd(0x91, {});
  ASSERT_EQ(0, r.code);
  Bytes want = {1, 2, 0x34, 0x12, 0xF8};
  want = cat(want, Bytes(32, 'm'));        // 32 characters: no zero
  want = cat(want, {'t', 0, 0, 0, 0, 0});  // then the empty texts' zeros
  want = cat(want, {'u', 0});
  EXPECT_EQ(want, r.body);
  cfg.lwt_msg_len = 31;
  r = cmd(0x91, {});
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(0, r.body[5 + 31]);
  // A length beyond what its field holds is refused.
  cfg.ep_uid_len = 129;
  EXPECT_EQ(14, status(0x91, {}));
  cfg.ep_uid_len = 0;
  cfg.pub_qos = 3;
  EXPECT_EQ(14, status(0x91, {}));
}

TEST_F(BrixHandlersTest, DeviceCertificate) {
  start();
  EXPECT_EQ(14, status(0x9A, {}));
  ecmgr_device_certificate cert;
  std::memset(&cert, 0, sizeof cert);
  answer(ECMGR_EVENT_DEVICE_CERT_GET, [&](void*, ecmgr_result* res) {
    std::memcpy(res->p_data, &cert, sizeof cert);
    res->result = 0;
  });
  cert.format = 1;
  cert.type = 1;
  auto r = cmd(0x9A, {});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Bytes({0, 0, 1, 1}), r.body);
  cert.certificate_size = 1023;
  std::memset(cert.certificate, 0xCE, 1023);
  r = cmd(0x9A, {});
  ASSERT_EQ(0, r.code);
  EXPECT_EQ(1027u, r.body.size());
  cert.certificate_size = 1024;
  EXPECT_EQ(14, status(0x9A, {}));
  cert.certificate_size = 1;
  cert.format = 2;
  EXPECT_EQ(14, status(0x9A, {}));
}

TEST_F(BrixHandlersTest, ServerConnection) {
  start();
  EXPECT_EQ(14, status(0xE0, {}));  // the preset 255
  uint32_t state = 1;
  answer(ECMGR_EVENT_SERVER_CONN_GET, [&](void*, ecmgr_result* res) {
    *static_cast<uint32_t*>(res->p_data) = state;
    res->result = 0;
  });
  auto r = cmd(0xE0, {});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(Bytes({1}), r.body);
  state = 2;
  EXPECT_EQ(14, status(0xE0, {}));
}

// ---- write codes ----

TEST_F(BrixHandlersTest, WritesWithoutAClientAnswerAreRefused) {
  start();
  EXPECT_EQ(15, status(4, {9}));
  EXPECT_EQ(15, status(9, str("MFG_ENTER")));
  EXPECT_EQ(15, status(96, {1}));
}

TEST_F(BrixHandlersTest, AcquireLocation) {
  start();
  accept(ECMGR_EVENT_LOCATION_ACQUIRE);
  client_.data_size(ECMGR_EVENT_LOCATION_ACQUIRE, 4);
  EXPECT_EQ(0, status(4, {9, 7, 7}));
  EXPECT_EQ(0, status(4, {0}));
  EXPECT_EQ(15, status(4, {2}));
  EXPECT_EQ(15, status(4, {}));
  auto seen = client_.seen(ECMGR_EVENT_LOCATION_ACQUIRE);
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ(Bytes({9, 0, 0, 0}), seen[0].data);
}

TEST_F(BrixHandlersTest, KeywordCommands) {
  start();
  accept(ECMGR_EVENT_MODEM_CTRL_SET);
  client_.data_size(ECMGR_EVENT_MODEM_CTRL_SET, 4);
  const struct {
    uint8_t code;
    const char* payload;
    uint8_t status;
    uint8_t value;
  } cases[] = {
      {9, "MFG_ENTER and more", 0, 0},
      {9, "MFG_EXIT", 0, 1},
      {9, "MFG_EXI", 15, 0},
      {10, "ACTNETPROF", 0, 2},
      {11, "PROV_START", 0, 3},
      {11, "PROV_CMPLT", 0, 4},
      {12, "HCOMM=ON", 0, 5},
      {12, "HCOMM=OFF", 0, 6},
      {13, "DISABLE", 0, 7},
      {14, "DEINIT", 0, 8},
      {15, "PRST", 0, 9},
      {15, "PRS", 15, 0},
      {10, "", 15, 0},
  };
  size_t reported = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, status(c.code, str(c.payload))) << c.payload;
    auto seen = client_.seen(ECMGR_EVENT_MODEM_CTRL_SET);
    if (c.status == 0) {
      ++reported;
      ASSERT_EQ(reported, seen.size());
      EXPECT_EQ(c.value, seen.back().data[0]) << c.payload;
    }
    EXPECT_EQ(reported, seen.size());
  }
}

TEST_F(BrixHandlersTest, ServerConnectionWrite) {
  start();
  accept(ECMGR_EVENT_SERVER_CONN_SET);
  EXPECT_EQ(0, status(96, {1}));
  EXPECT_EQ(0, status(96, {0}));
  EXPECT_EQ(5, status(96, {0, 0}));
  EXPECT_EQ(5, status(96, {2}));
  EXPECT_EQ(5, status(96, {}));
  EXPECT_EQ(2u, client_.seen(ECMGR_EVENT_SERVER_CONN_SET).size());
}

TEST_F(BrixHandlersTest, ServerConfigWrite) {
  start();
  accept(ECMGR_EVENT_SERVER_CONFIG_SET);
  client_.data_size(ECMGR_EVENT_SERVER_CONFIG_SET, sizeof(ecmgr_server_config));
  const Bytes url = cat(str("ab"), {0});
  EXPECT_EQ(0, status(16, cat(cat({1, 1}, url), Bytes(32, 0xF0))));
  auto seen = client_.seen(ECMGR_EVENT_SERVER_CONFIG_SET);
  ASSERT_EQ(1u, seen.size());
  ecmgr_server_config cfg;
  std::memcpy(&cfg, seen[0].data.data(), sizeof cfg);
  EXPECT_EQ(1u, cfg.trans_proto);
  EXPECT_EQ(2, cfg.mqtt_url_len);
  EXPECT_STREQ("ab", cfg.mqtt_url);
  EXPECT_EQ(0xF0, cfg.fingerprint[31]);
  EXPECT_EQ(5, status(16, cat(cat({1, 1}, url), Bytes(33, 0xF0))));
  EXPECT_EQ(5, status(16, cat(cat({0, 1}, url), Bytes(32, 0xF0))));
  EXPECT_EQ(0, status(16, cat(cat({2, 3}, Bytes(64, 'u')), Bytes(64, 0xF0))));
  EXPECT_EQ(5, status(16, cat({1, 4}, url)));
  EXPECT_EQ(16, status(16, {}));
  // A URL that runs to the payload's end without its zero.
  EXPECT_EQ(5, status(16, cat({1, 1}, str("abc"))));
}

TEST_F(BrixHandlersTest, TransportConfigWrite) {
  start();
  accept(ECMGR_EVENT_TRANSPORT_CONFIG_SET);
  client_.data_size(ECMGR_EVENT_TRANSPORT_CONFIG_SET, sizeof(ecmgr_transport_config));
  auto texts = [](size_t lwt, bool lwt_zero) {
    Bytes p = {1, 2, 0x34, 0x12, 0xF8};
    p = cat(p, Bytes(lwt, 'm'));
    if (lwt_zero) p.push_back(0);
    p = cat(p, {'t', 0, 0, 0, 0, 0, 'u', 0});
    return p;
  };
  ecmgr_transport_config cfg;
  const struct {
    size_t chars;
    bool zero;
    uint16_t len;
  } lwt[] = {{30, true, 30}, {31, true, 32}, {32, false, 32}};
  for (const auto& c : lwt) {
    ASSERT_EQ(0, status(17, texts(c.chars, c.zero)));
    std::memcpy(&cfg, client_.seen(ECMGR_EVENT_TRANSPORT_CONFIG_SET).back().data.data(), sizeof cfg);
    EXPECT_EQ(c.len, cfg.lwt_msg_len) << c.chars;
    EXPECT_EQ(1, cfg.lwt_sub_topic_len) << c.chars;
    EXPECT_EQ('t', cfg.lwt_sub_topic[0]) << c.chars;
    EXPECT_EQ(1, cfg.user_name_len);
  }
  EXPECT_EQ(0x1234, cfg.keep_alive);
  EXPECT_EQ(0x1F, cfg.lwt_flags);
  EXPECT_EQ(1u, cfg.proto);
  EXPECT_EQ(2u, cfg.pub_qos);
  EXPECT_EQ(16, status(17, {}));
  EXPECT_EQ(5, status(17, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(5, status(17, {0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // A payload that ends inside a text field, or before the last one.
  Bytes cut = texts(30, true);
  cut.resize(cut.size() - 1);
  EXPECT_EQ(5, status(17, cut));
  EXPECT_EQ(5, status(17, {0, 0, 0, 0, 0, 'm', 'm'}));
}

TEST_F(BrixHandlersTest, DeviceCertificateWrite) {
  start();
  accept(ECMGR_EVENT_DEVICE_CERT_SET);
  client_.data_size(ECMGR_EVENT_DEVICE_CERT_SET, sizeof(ecmgr_device_certificate));
  EXPECT_EQ(0, status(26, cat({0x00, 0x04, 1, 1}, Bytes(1024, 0xCE))));
  ecmgr_device_certificate cert;
  std::memcpy(&cert, client_.seen(ECMGR_EVENT_DEVICE_CERT_SET).back().data.data(), sizeof cert);
  EXPECT_EQ(1024, cert.certificate_size);
  EXPECT_EQ(0xCE, cert.certificate[1023]);
  EXPECT_EQ(5, status(26, cat({0x01, 0x04, 1, 1}, Bytes(1025, 0xCE))));
  EXPECT_EQ(5, status(26, {0, 0, 1, 1}));
  EXPECT_EQ(16, status(26, {}));
  // A size beyond the bytes that came.
  EXPECT_EQ(5, status(26, cat({10, 0, 1, 1}, Bytes(9, 0xCE))));
  EXPECT_EQ(1u, client_.seen(ECMGR_EVENT_DEVICE_CERT_SET).size());
}

TEST_F(BrixHandlersTest, UnsupportedWrites) {
  start();
  for (uint8_t code : {48, 49, 50, 51}) {
    EXPECT_EQ(2, status(code, {7})) << int(code);
    EXPECT_EQ(5, status(code, {})) << int(code);
  }
  EXPECT_TRUE(xrv_test::diag_contains("write dpr setting is: 7"));
  EXPECT_TRUE(client_.seen().empty());  // nothing reported
}

TEST_F(BrixHandlersTest, OutOfBandDataWrite) {
  start();
  std::vector<ecmgr_oob_data> got;
  std::vector<Bytes> data;
  client_.data_size(ECMGR_EVENT_TRANS_DATA, sizeof(ecmgr_oob_data));  // the brix record
  answer(ECMGR_EVENT_TRANS_DATA, [&](void* evt, ecmgr_result* res) {
    auto* oob = static_cast<ecmgr_oob_data*>(evt);
    got.push_back(*oob);
    data.push_back(Bytes(oob->data_payload, oob->data_payload + oob->oobdatalen));
    res->result = 0;
  });
  EXPECT_EQ(0, status(97, cat(cat({1}, str("ab")), {0, 7, 8, 9})));
  ASSERT_EQ(1u, got.size());
  EXPECT_EQ(2, got[0].mqtt_subtoplen);
  EXPECT_STREQ("ab", got[0].mqtt_subtopic);
  EXPECT_EQ(Bytes({7, 8, 9}), data[0]);
  EXPECT_EQ(0, status(97, cat(cat({0}, str("ab")), {0})));
  EXPECT_EQ(0, data[1].size());
  EXPECT_EQ(0, status(97, cat(cat({2}, Bytes(64, 's')), {5})));
  EXPECT_EQ(64, got[2].mqtt_subtoplen);
  EXPECT_EQ(Bytes({5}), data[2]);
  // A subtopic that runs to the payload's end without its zero.
  EXPECT_EQ(5, status(97, cat({1}, str("abc"))));
  EXPECT_EQ(5, status(97, {}));
  EXPECT_EQ(3u, got.size());
}

TEST_F(BrixHandlersTest, SignatureWrite) {
  start();
  std::vector<size_t> lens;
  answer(ECMGR_EVENT_DEV_CERT_AUTH_SIGN, [&](void* evt, ecmgr_result* res) {
    lens.push_back(static_cast<ecmgr_auth_sign_data*>(evt)->len);
    res->result = 0;
  });
  EXPECT_EQ(0, status(106, Bytes(1274, 0x5E)));
  EXPECT_EQ(5, status(106, Bytes(1275, 0x5E)));
  EXPECT_EQ(5, status(106, {}));
  EXPECT_EQ(std::vector<size_t>({1274}), lens);
}

// The text-field rule on its own.
TEST(BrixTextField, FindZeroByte) {
  const uint8_t buf[] = {'a', 'b', 0, 'c', 'd', 'e'};
  EXPECT_EQ(3, xrv_ulvex_ecmgr_find_zero_byte(buf, 0, 32));
  EXPECT_EQ(1, xrv_ulvex_ecmgr_find_zero_byte(buf, 2, 32));
  EXPECT_EQ(2, xrv_ulvex_ecmgr_find_zero_byte(buf, 0, 2));  // the zero is the M-th byte: text
  EXPECT_EQ(1, xrv_ulvex_ecmgr_find_zero_byte(buf, 0, 1));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_find_zero_byte(nullptr, 0, 4));
  EXPECT_EQ(3, xrv_ulvex_ecmgr_find_zero_byte_bounded(buf, 6, 0, 32));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_find_zero_byte_bounded(buf, 6, 3, 32));  // crosses the end
  EXPECT_EQ(3, xrv_ulvex_ecmgr_find_zero_byte_bounded(buf, 6, 3, 3));    // exactly up to it
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_find_zero_byte_bounded(buf, 6, 6, 3));
}

}  // namespace
