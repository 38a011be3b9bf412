// Stored records with a field their table refuses, as an older release or an
// update cut short could leave them in a module's NV, met by the whole system:
// the daemon's start gives each such field its default (a cached country whose
// answer it spoils is dropped whole), names the record and the field in its log
// and never the value of a text, writes the record back, and the device reaches
// the platform and stays reachable.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bootstrap_nv_records.h"
#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "esimsrv_context.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_client_nv.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace xrv_e2e {
namespace {

template <class Record>
void plant(uint32_t nv, const Record& r) {
  ASSERT_EQ(0, xrv_pal_nvm_write(nv, reinterpret_cast<const uint8_t*>(&r), sizeof r));
}

template <class Record>
Record stored(E2eRun& run, uint32_t nv) {
  Record r;
  std::memset(&r, 0, sizeof r);
  EXPECT_EQ(0, xrv_seam_host_set_root(run.root().c_str()));
  EXPECT_EQ(0, xrv_pal_nvm_read(nv, reinterpret_cast<uint8_t*>(&r), sizeof r));
  return r;
}

// A cached country as the service's answer leaves it: its broker, valid for a day.
bootstrap_info_list_entry country(const char* mcc, const char* host) {
  bootstrap_info_list_entry e;
  std::memset(&e, 0, sizeof e);
  std::strcpy(e.mcc, mcc);
  e.info.port = 8883;
  std::strcpy(e.info.protocol, "mqtts");
  std::strcpy(e.info.host, host);
  e.info.cache_time = static_cast<int64_t>(std::time(nullptr)) + 86400;
  return e;
}

bool logged(E2eRun& run, const std::string& line) { return run.log_find(line) != std::string::npos; }

// Planted before the first start, in the run's own country (460) and two
// others: a cached broker with a port in its host (its settings would be used
// as they are until their cache time, every connect failing to resolve it), a
// country whose broker has a port, a country of two digits, a retry interval of
// 0, an EC address above the 7-bit range and an eSIM table slot of five digits.
// Before, each blocked the store of its record (the cache after every answer of
// the service) or was used as it stood.
TEST(RecordsE2e, RecordsPlantedBeforeTheStartAreMendedAndTheDeviceReachesThePlatform) {
  RunOptions options;
  options.scenario_extra = "[ec]\ncharging = 1\nbattery = 80\n";
  options.before_start = [](E2eRun& run) {
    ASSERT_EQ(0, xrv_seam_host_set_root(run.root().c_str()));
    auto* list = new bootstrap_list_nv();
    bootstrap_list_default(list);
    list->info_list[0] = country("460", "127.0.0.1:40299");
    list->info_list[1] = country("262", "h.example:8883");
    list->info_list[2] = country("46", "broker.example");
    plant(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, *list);
    delete list;
    bootstrap_fw_version_nv settings;
    bootstrap_settings_default(&settings);
    settings.bootstrap_flag = 1;
    settings.last_retry_time = 0;
    plant(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, settings);
    ecmgr_i2c_nv i2c;
    std::memset(&i2c, 0, sizeof i2c);
    std::memcpy(i2c.version, "1.0", 3);
    i2c.cfg.mode = 2;
    i2c.cfg.speed = 2;
    i2c.cfg.address = 200;
    plant(XRV_PAL_NVM_ID_EC_I2C, i2c);
    ulvex_esimsrv_save_switch_iccid tables;
    std::memset(&tables, 0, sizeof tables);
    std::memcpy(tables.version, ESIMSRV_TABLES_VERSION, sizeof ESIMSRV_TABLES_VERSION);
    std::strcpy(tables.provisioning_iccid[1], "12345");
    plant(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, tables);
  };
  E2eRun run(options);
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // Each spoiled field was named with the record and why, and took its default.
  for (const char* line : {
           "bootstrap cache list record: slot 0: host holds a ':', slot 0 takes its default",
           "bootstrap cache list record: slot 1: host holds a ':', slot 1 takes its default",
           "bootstrap cache list record: slot 2: mcc shorter than 3",
           "bootstrap settings record: last_retry_time 0 outside 1-7200, the default 7200 s taken",
           "ecmgr i2c record: i2c address 200 outside 0-127, the default 57 taken",
           "esim profile tables record: profile 1: iccid not an ICCID of 19 or 20 digits (5 characters)",
       }) {
    EXPECT_TRUE(logged(run, line)) << line;
  }
  // The country's cached broker was not used: the service was asked, and its
  // answer stored with the rest of the cache.
  bool answered = false;
  for (const auto& q : run.platform().http_requests("/bootstrap/v2")) answered = answered || q.status == 200;
  EXPECT_TRUE(answered) << "no bootstrap answer: the spoiled cache was used";
  EXPECT_FALSE(logged(run, "mqtt dns failed"));
  EXPECT_FALSE(logged(run, "store of the cache list failed"));
  const auto* list = new bootstrap_list_nv(stored<bootstrap_list_nv>(run, XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST));
  EXPECT_STREQ("460", list->info_list[0].mcc);
  for (const auto& e : list->info_list) {
    EXPECT_EQ(nullptr, std::strchr(e.info.host, ':')) << e.mcc;
    EXPECT_NE(std::string("46"), e.mcc);
  }
  delete list;
  EXPECT_EQ(7200u, stored<bootstrap_fw_version_nv>(run, XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION).last_retry_time);
  EXPECT_EQ(0x39, stored<ecmgr_i2c_nv>(run, XRV_PAL_NVM_ID_EC_I2C).cfg.address);
  EXPECT_STREQ(
      "", stored<ulvex_esimsrv_save_switch_iccid>(run, XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID).provisioning_iccid[1]);

  // The EC is reached at its own address: a command of the EC is answered.
  const size_t mark = run.console("ec tqe 0x30 0x3000");
  EXPECT_FALSE(run.wait_console("ec: reply", mark, kStepMs).empty()) << "the EC's command went unanswered";
  expect_round_trip(run, "31");
  run.expect_no_secret_leaks();
}

// The cloud configuration spoiled while the daemon was stopped: a first
// reconnect delay of 0 (no reconnect would ever be armed), a keep-alive above
// 16 bits (CONNECT would carry it cut), a token and a will topic with a line
// break and a vendor text with an escape (each would reach a message or a
// header). The restarted daemon gives each its default and says so, no stored
// text it refuses reaches the platform, a setting of another field is taken,
// and after a loss the device reconnects.
TEST(RecordsE2e, ACloudConfigurationSpoiledBetweenTwoStartsIsMendedAtTheSecond) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  run.kill_daemon();
  mpcclient_nv cfg = stored<mpcclient_nv>(run, XRV_PAL_NVM_ID_DQN_CFG);
  cfg.tmin = 0;
  cfg.Heart = 70000;
  std::memset(cfg.Token, 0, sizeof cfg.Token);
  std::strcpy(cfg.Token, "tok\rX-Injected: 1");
  std::strcpy(cfg.Will_topic, "dev/will\r\nX-Will: 1");
  std::strcpy(cfg.Pc_vendor, "acme\x1b[2J");
  plant(XRV_PAL_NVM_ID_DQN_CFG, cfg);
  JournalMarks m = run.marks();
  const size_t log_mark = run.daemon_log_size();
  run.restart_daemon();
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back at the platform after the restart";

  for (const char* line : {
           "dqn config record: tmin 0 outside 1-4294967, the default 5 s taken",
           "dqn config record: Heart 70000 outside 0-65535, the default 30 s taken",
           "dqn config record: Token holds a control character (0x0D), the default taken",
           "dqn config record: Will_topic holds a control character (0x0D), the default taken",
           "dqn config record: Pc_vendor holds a control character (0x1B), the default taken",
       }) {
    EXPECT_NE(std::string::npos, run.log_find(line, log_mark)) << line;
  }
  for (const char* text : {"X-Injected", "X-Will", "acme"}) {
    EXPECT_EQ(std::string::npos, run.daemon_log().find(text)) << "a stored text in the log: " << text;
  }
  // The CONNECT: the default keep-alive, no will topic with a line break.
  for (const auto& c : run.platform().connections(run.imei(), m.connections)) {
    if (!c.connect_seen) continue;
    EXPECT_EQ(30, c.keepalive);
    EXPECT_EQ(std::string::npos, c.will.topic.find('\r')) << c.will.topic;
  }
  // What the device publishes carries no text the table refuses.
  auto got = wait_messages(run, "config/get/result", m.published, 1, kStepMs);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(std::string::npos, got.front().fields_json.find("X-Injected")) << got.front().fields_json;
  auto info = wait_messages(run, "info", m.published, 1, kStepMs);
  ASSERT_FALSE(info.empty()) << "no basic information after the restart";
  EXPECT_EQ("pebbled", info.front().text("pc_vendor")) << info.front().fields_json;

  // A setting of another field is taken and answered.
  const uint64_t since = run.published_mark();
  xrv::sim::dqn_config_set(run.platform(), run.imei(), "{\"txid\":\"40\",\"gnss\":200}");
  auto set = wait_messages(run, "config/set/result", since, 1, kStepMs,
                           [](const Message& r) { return r.text("txid") == "40"; });
  ASSERT_FALSE(set.empty()) << "the setting was not answered";
  EXPECT_EQ(0, static_cast<int>(set.front().number("error"))) << set.front().fields_json;

  // A loss: the reconnect is armed, and the device is back.
  m = run.marks();
  run.platform().drop_connections(run.imei());
  EXPECT_TRUE(back_at_platform(run, m, kRoadMs)) << "no reconnect after the loss";
  EXPECT_FALSE(logged(run, "re_con_timer: period 0 s, not started"));
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
