// The platform's configuration messages: every field into NV 128, the follow-ups in
// their order, the answers, and config/get.
#include "pc_mqtts_fixture.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_location_srv.h"

namespace mqtts_ctl_test {
namespace {

class ConfigTest : public MqttsTest {
 protected:
  Fields set_and_answer(const Fields& f) {
    mq().clear();
    inbound("config/set", encode_config(f));
    auto answers = mq().published("config/set/result");
    EXPECT_EQ(1u, answers.size());
    return answers.empty() ? Fields{} : decode_config_result(answers[0].payload);
  }
};

struct Stored {
  const char* field;
  std::string value;
  std::function<std::string(const mpcclient_nv&)> read;
  std::vector<std::string> follow_ups;  // neighbour calls the field causes
};

std::string i(int32_t v) { return std::to_string(v); }

TEST_F(ConfigTest, EveryFieldIsStoredAndRaisesItsFollowUps) {
  std::vector<Stored> cases = {
      {"acrpt", "600", [](const mpcclient_nv& c) { return i(c.AcRpt); }, {"traffic_period"}},
      {"ac_sleep", "100", [](const mpcclient_nv& c) { return i(c.AcSleep); }, {}},
      {"dc_rpt", "900", [](const mpcclient_nv& c) { return i(c.DcRpt); }, {"traffic_period"}},
      {"dc_sleep", "101", [](const mpcclient_nv& c) { return i(c.DcSleep); }, {}},
      {"gnss", "60", [](const mpcclient_nv& c) { return i(c.Gnss); }, {"locate_cfg"}},
      {"heart", "45", [](const mpcclient_nv& c) { return i(c.Heart); }, {}},
      {"locate", "1abcdefghi", [](const mpcclient_nv& c) { return std::string(c.Locate); }, {"locate_cfg"}},
      {"gfType", "5", [](const mpcclient_nv& c) { return i(c.Gtype); }, {"locate_cfg"}},
      {"lng", "113.5", [](const mpcclient_nv& c) { return std::to_string(c.Lng).substr(0, 5); }, {"locate_cfg"}},
      {"rLat", "-22.25", [](const mpcclient_nv& c) { return std::to_string(c.rLat).substr(0, 6); }, {"locate_cfg"}},
      {"version",
       "v123456789",
       [](const mpcclient_nv& c) { return std::string(c.Version, strnlen(c.Version, 11)); },
       {}},
      {"token",
       std::string(100, 't'),
       [](const mpcclient_nv& c) { return i(static_cast<int32_t>(strnlen(c.Token, 101))); },
       {"locate_cfg"}},
      {"url", "https://lbs/x", [](const mpcclient_nv& c) { return std::string(c.Url); }, {}},
      {"tmin", "7", [](const mpcclient_nv& c) { return i(c.tmin); }, {}},
      {"tmax", "70", [](const mpcclient_nv& c) { return i(c.tmax); }, {}},
      {"islog", "1", [](const mpcclient_nv& c) { return i(c.Islog); }, {"logger_cfg"}},
      {"logRpt", "30", [](const mpcclient_nv& c) { return i(c.LogRpt); }, {"logger_cfg"}},
      {"offLog", "31", [](const mpcclient_nv& c) { return i(c.OffLog); }, {"logger_cfg"}},
      {"logNum", "32", [](const mpcclient_nv& c) { return i(c.LogNum); }, {"logger_cfg"}},
      {"logurl", "https://log/up", [](const mpcclient_nv& c) { return std::string(c.LogUrl); }, {"logger_cfg"}},
      {"company", "ACME", [](const mpcclient_nv& c) { return std::string(c.Company); }, {"logger_cfg"}},
      {"mbbcfg1", "16", [](const mpcclient_nv& c) { return i(c.Mbbcfg1); }, {"switch_times"}},
      {"mbbcfg2", "3", [](const mpcclient_nv& c) { return i(c.Mbbcfg2); }, {"switch_times"}},
      {"mbbcfg3", "4", [](const mpcclient_nv& c) { return i(c.Mbbcfg3); }, {"switch_times"}},
      {"apmcfg1", "1000", [](const mpcclient_nv& c) { return i(c.Apmcfg1); }, {"switch_times"}},
      {"apmcfg2", "11", [](const mpcclient_nv& c) { return i(c.Apmcfg2); }, {"switch_times"}},
      {"eccfg", "7", [](const mpcclient_nv& c) { return i(c.Eccfg); }, {"heartbeat 420"}},
      {"agps1", "8", [](const mpcclient_nv& c) { return i(c.agps1); }, {}},
      {"agps2", "9", [](const mpcclient_nv& c) { return i(c.agps2); }, {}},
      {"agpscfg", "10", [](const mpcclient_nv& c) { return i(c.agpscfg); }, {}},
      {"nts", "1", [](const mpcclient_nv& c) { return i(c.Nts); }, {"start_traffic"}},
      {"rpt", "0", [](const mpcclient_nv& c) { return i(c.Rpt); }, {}},
      {"work_time", "40", [](const mpcclient_nv& c) { return i(c.workTime); }, {}},
      {"offline_time", "30", [](const mpcclient_nv& c) { return i(c.offline_time); }, {}},
  };
  for (const Stored& c : cases) {
    SCOPED_TRACE(c.field);
    Fields answer = set_and_answer({{"txid", "42"}, {c.field, c.value}});
    EXPECT_EQ("42", answer["txid"]);
    EXPECT_EQ("0", answer["error"]);
    EXPECT_EQ("1", answer["status"]);
    std::string want = c.value;
    if (std::string(c.field) == "token") want = "100";
    if (std::string(c.field) == "offline_time") want = "1800";
    if (std::string(c.field) == "lng") want = "113.5";
    if (std::string(c.field) == "rLat") want = "-22.25";
    EXPECT_EQ(want, c.read(cfg()));
    for (const std::string& f : c.follow_ups) {
      EXPECT_GE(mq().count(f), 1u) << f;
    }
  }
}

TEST_F(ConfigTest, FollowUpsRunInOrder) {
  info()->ec_power_status.charging_sta = 1;
  mpcclient_nv c = cfg();
  c.Mode = 1;
  store(c);
  set_and_answer({{"txid", "1"},
                  {"nts", "2"},
                  {"rpt", "1"},
                  {"acrpt", "3600"},
                  {"gnss", "10"},
                  {"mbbcfg1", "9"},
                  {"heart", "20"},
                  {"eccfg", "1"},
                  {"islog", "1"}});
  std::vector<std::string> order;
  for (auto& call : mq().calls()) order.push_back(call.substr(0, call.find(' ')));
  EXPECT_EQ((std::vector<std::string>{"stop_traffic", "clear_traffic", "traffic_period", "locate_cfg", "switch_times",
                                      "heartbeat", "logger_cfg"}),
            order);
  EXPECT_EQ(3601000u, mq().traffic_period_ms);
  EXPECT_EQ(3600, info()->rpt_cfg.AcRpt);
  EXPECT_EQ(1, info()->cfg_change_reconnect.load());  // heart: reconnect
  EXPECT_TRUE(armed(info()->kep_online_timer));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
}

TEST_F(ConfigTest, TrafficPeriodFollowsThePowerSource) {
  struct {
    uint8_t ac;
    const char* field;
    const char* value;
    uint32_t ms;
  } cases[] = {{1, "acrpt", "600", 1800000u},  {1, "acrpt", "1800", 1801000u}, {1, "acrpt", "3600", 3601000u},
               {1, "acrpt", "7199", 7200000u}, {1, "acrpt", "7200", 7200000u}, {1, "acrpt", "10000", 7200000u},
               {0, "dc_rpt", "2000", 2001000u}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    info()->ec_power_status.charging_sta = c.ac;
    set_and_answer({{"txid", "1"}, {c.field, c.value}});
    EXPECT_EQ(c.ms, mq().traffic_period_ms);
  }
  // One rule for 7200 s wherever it is computed.
  EXPECT_EQ(7200000u, xrv_ulvex_pc_client_dqn_traffic_period_ms(7200));
  EXPECT_EQ(1800000u, xrv_ulvex_pc_client_dqn_traffic_period_ms(-5));
}

TEST_F(ConfigTest, ModeReconnectsOnlyWhenChanged) {
  mpcclient_nv c = cfg();
  c.Mode = 1;
  store(c);
  set_and_answer({{"txid", "1"}, {"mode", "1"}});
  EXPECT_EQ(0, info()->cfg_change_reconnect.load());
  set_and_answer({{"txid", "2"}, {"mode", "2"}});
  EXPECT_EQ(1, info()->cfg_change_reconnect.load());
  EXPECT_EQ(2, info()->work_mode);
  EXPECT_EQ(2, cfg().Mode);
}

TEST_F(ConfigTest, EmptyMessageRewritesUnchangedAndSucceeds) {
  mpcclient_nv before = cfg();
  Fields a = set_and_answer({});
  EXPECT_EQ("0", a["txid"]);
  EXPECT_EQ("0", a["error"]);
  mpcclient_nv after = cfg();
  EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
}

TEST_F(ConfigTest, UndecodableChangesNothingAndAnswersFailure) {
  mpcclient_nv before = cfg();
  // A valid version field followed by a truncated text: the version must not stick.
  std::string payload = encode_config({{"version", "new"}}) + std::string("\x52\x09\x41", 3);
  Fields a = set_and_answer({});  // prime: empty message
  mq().clear();
  inbound("config/set", payload);
  auto answers = mq().published("config/set/result");
  ASSERT_EQ(1u, answers.size());
  a = decode_config_result(answers[0].payload);
  EXPECT_EQ("0", a["txid"]);
  EXPECT_EQ("1", a["error"]);
  EXPECT_EQ("2", a["status"]);
  EXPECT_STREQ(before.Version, cfg().Version);
}

TEST_F(ConfigTest, FailedNvWriteIsAnsweredAsFailure) {
  xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1);
  Fields a = set_and_answer({{"txid", "3"}, {"tmin", "9"}});
  EXPECT_EQ("1", a["error"]);
  EXPECT_EQ("2", a["status"]);
  EXPECT_TRUE(xrv_test::diag_contains("fatal error! write dqn NV failed"));
}

// A message the device could not store changes nothing: no follow-up, no
// context, no reconnect (heart=45 with the store failing once dropped the
// connection 5 s later and came back with the old keep-alive). The answer says
// it was not stored. The same message stored afterwards takes effect.
TEST_F(ConfigTest, AMessageTheDeviceCouldNotStoreChangesNothingAndReconnectsNothing) {
  struct Case {
    Fields fields;
    std::function<bool()> took_effect;
  };
  auto called = [](const char* name) { return [name] { return mq().count(name) > 0; }; };
  const Case cases[] = {
      {{{"heart", "45"}}, [] { return info()->cfg_change_reconnect.load() == 1; }},
      {{{"mode", "2"}}, [] { return info()->work_mode == 2 && info()->cfg_change_reconnect.load() == 1; }},
      {{{"rpt", "1"}, {"acrpt", "900"}}, [] { return info()->rpt_cfg.AcRpt == 900 && mq().count("traffic_period"); }},
      {{{"dc_sleep", "101"}}, [] { return info()->rpt_cfg.DcSleep == 101; }},
      {{{"nts", "1"}}, called("start_traffic")},
      {{{"gnss", "200"}}, called("locate_cfg")},
      {{{"mbbcfg1", "16"}}, called("switch_times")},
      {{{"eccfg", "7"}}, called("heartbeat")},
      {{{"islog", "1"}}, called("logger_cfg")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields.begin()->first);
    mpcclient_nv before = cfg();
    before.Mode = 1;
    before.Rpt = 0;
    store(before);
    info()->work_mode = 1;
    info()->rpt_cfg = pc_client_rpt_cfg{before.AcRpt, before.AcSleep, before.DcRpt, before.DcSleep};
    info()->cfg_change_reconnect.store(0);
    xrv_pal_timer_stop(info()->kep_online_timer.timer);
    drain();
    seen_.clear();
    xrv_diag_sink_clear();
    Fields sent = c.fields;
    sent["txid"] = "21";
    ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_WRITE, 1));
    Fields a = set_and_answer(sent);
    EXPECT_EQ("21", a["txid"]);
    EXPECT_EQ("1", a["error"]);
    EXPECT_EQ("2", a["status"]);
    EXPECT_EQ("not stored: the device could not write its configuration", a["detail"]);
    EXPECT_EQ(0u, a.count("reason")) << "no field of it was refused";
    EXPECT_TRUE(xrv_test::diag_contains("fatal error! write dqn NV failed, nothing changed"));
    EXPECT_TRUE(mq().calls().empty()) << mq().calls().front();
    EXPECT_FALSE(c.took_effect());
    EXPECT_EQ(0, info()->cfg_change_reconnect.load());
    EXPECT_FALSE(armed(info()->kep_online_timer)) << "a disconnect is due";
    EXPECT_EQ(1, info()->work_mode);
    EXPECT_EQ(before.AcRpt, info()->rpt_cfg.AcRpt);
    EXPECT_EQ(before.DcSleep, info()->rpt_cfg.DcSleep);
    const mpcclient_nv after = cfg();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
    // Stored, the same message takes effect.
    mq().clear();
    set_and_answer(sent);
    EXPECT_TRUE(c.took_effect());
  }
}

// A refused message's answer names the fields it refused (reason) and says what
// is wrong with each (detail), as the log does; an answer of success carries
// neither.
TEST_F(ConfigTest, ARefusalsAnswerNamesTheFieldsAndWhy) {
  struct Case {
    Fields fields;
    const char* reason;  // null: left out
    const char* detail;
  };
  const Case cases[] = {
      {{{"heart", "70000"}}, "heart", "heart 70000 refused: out of range (0 to 65535 s)"},
      {{{"acrpt", "0"}, {"locate", "12345678901"}},
       "acrpt,locate",
       "acrpt 0 refused: out of range (1 to 4294967 s); locate refused: 11 characters (at most 10)"},
      {{{"txid", "12abc"}, {"heart", "45"}}, "txid", "txid refused: not a whole decimal number"},
      {{{"tmin", "70"}, {"tmax", "60"}}, "tmin", "tmin 70 refused: above tmax 60"},
      {{{"offline_time", "0"}}, "offline_time", "offline_time 0 refused: out of range (1 to 71582 min)"},
      {{{"token", "ApiKey X\r\nX-Evil: 1"}}, "token", "token refused: holds a control character (0x0D)"},
      {{{"heart", "45"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail ? c.detail : "accepted");
    Fields sent = c.fields;
    if (!sent.count("txid")) sent["txid"] = "5";
    Fields a = set_and_answer(sent);
    EXPECT_EQ(c.detail ? "1" : "0", a["error"]);
    if (c.reason) {
      EXPECT_EQ(c.reason, a["reason"]);
    } else {
      EXPECT_EQ(0u, a.count("reason"));
    }
    if (c.detail) {
      EXPECT_EQ(c.detail, a["detail"]);
      // The log says the same, in its own line for each field.
      EXPECT_TRUE(xrv_test::diag_contains(std::string(c.detail).substr(0, std::string(c.detail).find(';'))));
    } else {
      EXPECT_EQ(0u, a.count("detail"));
    }
  }
  // A field stored before that its table no longer takes never refuses the
  // message: the record is mended (the field takes its default) and the set is
  // stored, answered as any success.
  mpcclient_nv planted = cfg();
  std::memcpy(planted.Token, "ApiKey X\r\nX-Old-Cfg: 1", sizeof "ApiKey X\r\nX-Old-Cfg: 1");
  store(planted);
  Fields a = set_and_answer({{"txid", "6"}, {"heart", "45"}});
  EXPECT_EQ("0", a["error"]);
  EXPECT_EQ(0u, a.count("reason"));
  EXPECT_EQ(45, cfg().Heart);
  EXPECT_STREQ(XRV_ULVEX_DQN_DEFAULT_TOKEN, cfg().Token);
}

// A transaction id that is not a whole number within 0 to INT32_MAX refuses the
// message: nothing of it is stored, the answer says it failed and echoes the id
// as it came, never another number. The largest id is taken and echoed as is.
TEST_F(ConfigTest, ATxidThatIsNotAWholeNumberInRangeRefusesTheMessageAndIsEchoedAsReceived) {
  struct {
    std::string txid;
    bool accepted;
    const char* logged;
  } cases[] = {
      {"4294967399", false, "txid 4294967399 refused: out of range (0 to 2147483647)"},
      {"2147483648", false, "txid 2147483648 refused: out of range (0 to 2147483647)"},
      {"12abc", false, "txid refused: not a whole decimal number"},
      {"-1", false, "txid refused: not a whole decimal number"},
      {" 7", false, "txid refused: not a whole decimal number"},
      {"123456789012345678", false, "txid 123456789012345678 refused: out of range (0 to 2147483647)"},
      {std::string(40, '9'), false, "txid refused: out of range (0 to 2147483647)"},
      {"2147483647", true, nullptr},
      {"0", true, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.txid);
    mpcclient_nv before = cfg();
    before.Heart = 30;
    store(before);
    xrv_diag_sink_clear();
    Fields a = set_and_answer({{"txid", c.txid}, {"heart", "45"}});
    EXPECT_EQ(c.accepted ? "0" : "1", a["error"]);
    EXPECT_EQ(c.accepted ? "1" : "2", a["status"]);
    EXPECT_EQ(c.txid.substr(0, 15), a["txid"]);
    EXPECT_EQ(c.accepted ? 45 : 30, cfg().Heart);
    if (c.logged) {
      EXPECT_TRUE(xrv_test::diag_contains(c.logged)) << c.logged;
    }
  }
}

// The answer to a configuration message goes through the MQTT client's queue;
// NV 128's update lock, held for the record's change, is released before it
// waits for room there (the host's configuration commands take that lock too).
TEST_F(ConfigTest, TheAnswerWaitsForRoomWithTheRecordsLockReleased) {
  LockingReader mqtt_thread([] { xrv_pal_nvm_update_lock(XRV_ULVEX_DQN_CFG_NV_ID); },
                            [] { xrv_pal_nvm_update_unlock(XRV_ULVEX_DQN_CFG_NV_ID); });
  mq().publish_hook = [&](const pubparam* p) {
    return std::string(p->topic).find("config/set/result") != std::string::npos ? mqtt_thread.post(11) : 0;
  };
  Fields f;
  f["heart"] = "61";
  inbound("config/set", encode_config(f));
  mqtt_thread.finish();
  EXPECT_TRUE(mqtt_thread.lock_was_free()) << "NV 128's update lock was held while the answer waited for room";
  EXPECT_EQ((std::vector<uint64_t>{LockingReader::kFiller, 11}), mqtt_thread.read());
  EXPECT_EQ(61, cfg().Heart);
}

// The keep-alive goes out in 16 bits and a GNSS acquisition must end: a value
// outside those fields' meaning refuses the whole message. Nothing of it is
// stored or handed on, the version it carries included, and the answer says the
// message failed; the same message with a value in range applies whole.
TEST_F(ConfigTest, HeartOrGnssOutsideItsRangeRefusesTheWholeMessage) {
  const std::string gnss_max = i(static_cast<int32_t>(xrv_ulvex_location_srv_gnss_max_s()));
  const std::string gnss_over = i(static_cast<int32_t>(xrv_ulvex_location_srv_gnss_max_s()) + 1);
  struct {
    const char* field;
    std::string value;
    bool accepted;
  } cases[] = {{"heart", "-5", false},  {"heart", "65536", false},  {"heart", "99999999", false},
               {"heart", "0", true},    {"heart", "65535", true},   {"gnss", "-1", false},
               {"gnss", "0", false},    {"gnss", gnss_over, false}, {"gnss", "1", true},
               {"gnss", gnss_max, true}};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value);
    mpcclient_nv before = cfg();
    before.Heart = 30;
    before.Gnss = 300;
    before.AcRpt = 3600;
    std::snprintf(before.Version, sizeof before.Version, "v-old");
    store(before);
    info()->cfg_change_reconnect.store(0);
    info()->rpt_cfg.AcRpt = 3600;
    Fields a = set_and_answer(
        {{"txid", "5"}, {c.field, c.value}, {"acrpt", "900"}, {"version", "v-new"}, {"eccfg", "9"}, {"islog", "1"}});
    EXPECT_EQ(c.accepted ? "0" : "1", a["error"]);
    EXPECT_EQ(c.accepted ? "1" : "2", a["status"]);
    EXPECT_EQ("5", a["txid"]);
    const mpcclient_nv after = cfg();
    if (!c.accepted) {
      EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
      EXPECT_TRUE(mq().calls().empty()) << mq().calls().front();
      EXPECT_EQ(0, info()->cfg_change_reconnect.load());
      EXPECT_EQ(3600, info()->rpt_cfg.AcRpt);
      EXPECT_TRUE(xrv_test::diag_contains(std::string("set ") + c.field + " " + c.value + " refused: out of range"));
      continue;
    }
    EXPECT_EQ(std::stoi(c.value), std::string(c.field) == "heart" ? after.Heart : after.Gnss);
    EXPECT_EQ(900, after.AcRpt);
    EXPECT_STREQ("v-new", after.Version);
    EXPECT_EQ(900, info()->rpt_cfg.AcRpt);
    EXPECT_EQ(1u, mq().count("heartbeat"));
    EXPECT_EQ(1u, mq().count("logger_cfg"));
    EXPECT_EQ(std::string(c.field) == "heart" ? 1 : 0, info()->cfg_change_reconnect.load());
  }
}

// The record's URLs, token and company code are defaults and placeholders: the
// location and logging services get one only when the message itself carries it,
// and keep the bootstrap's otherwise.
TEST_F(ConfigTest, LocationAndLoggingGetOnlyTheUrlsAndTokenTheMessageCarries) {
  mpcclient_nv c = cfg();
  std::snprintf(c.Token, sizeof c.Token, "geo_crumb");
  std::snprintf(c.Url, sizeof c.Url, "https://placeholder/api/lbs/locate");
  std::snprintf(c.LogUrl, sizeof c.LogUrl, "https://placeholder/api/log/upload");
  std::snprintf(c.Company, sizeof c.Company, "DEFAULTCO");
  store(c);
  set_and_answer({{"txid", "1"}, {"islog", "1"}, {"gnss", "200"}});
  ASSERT_EQ(1u, mq().count("locate_cfg"));
  ASSERT_EQ(1u, mq().count("logger_cfg"));
  EXPECT_STREQ("", mq().locate_cfg_seen.url);
  EXPECT_STREQ("", mq().locate_cfg_seen.token);
  EXPECT_EQ(200u, mq().locate_cfg_seen.acquisition_duration);
  EXPECT_STREQ("", mq().logger_cfg_seen.token);
  EXPECT_STREQ("", mq().logger_cfg_seen.LogURL);
  EXPECT_STREQ("", mq().logger_cfg_seen.Company_code);
  EXPECT_EQ(1u, mq().logger_cfg_seen.logging_func_switch);
  // The record itself keeps its own.
  EXPECT_STREQ("geo_crumb", cfg().Token);
  EXPECT_STREQ("https://placeholder/api/log/upload", cfg().LogUrl);

  // Carried, they are handed on.
  set_and_answer({{"txid", "2"},
                  {"gnss", "201"},
                  {"url", "https://lbs.example/api/lbs/locate"},
                  {"token", "tok-2"},
                  {"logurl", "https://log.example/api/log/upload"},
                  {"company", "ACME"}});
  EXPECT_STREQ("https://lbs.example/api/lbs/locate", mq().locate_cfg_seen.url);
  EXPECT_STREQ("tok-2", mq().locate_cfg_seen.token);
  EXPECT_STREQ("tok-2", mq().logger_cfg_seen.token);
  EXPECT_STREQ("https://log.example/api/log/upload", mq().logger_cfg_seen.LogURL);
  EXPECT_STREQ("ACME", mq().logger_cfg_seen.Company_code);
}

TEST_F(ConfigTest, ConfigGetReportsTheStoredRecord) {
  mpcclient_nv c = cfg();
  c.Gtype = 5;
  c.offline_time = 1800;
  std::snprintf(c.Token, sizeof c.Token, "tok");
  store(c);
  inbound("config/get", "");
  auto got = mq().published("config/get/result");
  ASSERT_EQ(1u, got.size());
  Fields f = decode_config(got[0].payload);
  EXPECT_EQ("0", f["txid"]);
  EXPECT_EQ("1", f["gfType"]);
  EXPECT_EQ("1800", f["offline_time"]);
  EXPECT_EQ(i(c.Mode), f["mode"]);
  EXPECT_EQ(i(c.Heart), f["heart"]);
  EXPECT_EQ("tok", f["token"]);
  EXPECT_EQ(0u, f.count("time"));   // no network time
  EXPECT_EQ(0u, f.count("p_ver"));  // only the version report fills it
  EXPECT_EQ(43u, f.size() + 2);     // every field but time and p_ver (field 20)

  mq().clear();
  mq().ntp_known = true;
  inbound("config/get", "");
  f = decode_config(mq().published("config/get/result").at(0).payload);
  EXPECT_EQ("20261214090507", f["time"]);
}

// A NUL inside a text would store only what precedes it: the whole message is
// refused as for a text too long, its other fields included.
TEST_F(ConfigTest, ATextWithANulInsideRefusesTheWholeMessage) {
  for (const char* field : {"locate", "version", "url", "company"}) {
    SCOPED_TRACE(field);
    const mpcclient_nv before = cfg();
    Fields a = set_and_answer({{"txid", "8"}, {field, std::string("ab\0cd", 5)}, {"acrpt", "900"}});
    EXPECT_EQ("1", a["error"]);
    EXPECT_EQ("2", a["status"]);
    const mpcclient_nv after = cfg();
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before)) << "NV 128 changed";
    EXPECT_TRUE(mq().calls().empty()) << mq().calls().front();
    EXPECT_TRUE(xrv_test::diag_contains(std::string("set ") + field + " refused: a NUL character inside the text"));
  }
}

// The configuration version is logged when a message sets it, with the value it
// sets; a message without one names no version.
TEST_F(ConfigTest, TheVersionIsLoggedOnlyWhenTheMessageSetsIt) {
  mpcclient_nv c = cfg();
  std::snprintf(c.Version, sizeof c.Version, "v-old");
  store(c);
  auto version_lines = [] {
    std::vector<std::string> out;
    for (const std::string& line : xrv_test::diag_lines()) {
      if (line.find("set version") != std::string::npos) out.push_back(line);
    }
    return out;
  };
  set_and_answer({{"txid", "1"}, {"heart", "40"}});
  EXPECT_TRUE(version_lines().empty()) << version_lines().front();
  set_and_answer({{"txid", "2"}, {"version", "v-new"}});
  const std::vector<std::string> lines = version_lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("set version v-new")) << lines[0];
  EXPECT_STREQ("v-new", cfg().Version);
}

// A record an older version stored may hold a value its table now refuses (a
// line break in the token). It never blocks a message that sets other fields:
// the token takes its default (logged by field, never its text) and the
// message is taken and applied; a message that carries a token of its own takes
// that one.
TEST_F(ConfigTest, AStoredValueTheTableRefusesNeverBlocksAMessageOfOtherFields) {
  struct {
    Fields extra;
    const char* token;
  } cases[] = {
      {{}, XRV_ULVEX_DQN_DEFAULT_TOKEN},
      {{{"token", "ApiKey fresh"}}, "ApiKey fresh"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.token);
    mpcclient_nv before = cfg();
    std::memcpy(before.Token, "ApiKey X\r\nX-Old-Cfg: 1", sizeof "ApiKey X\r\nX-Old-Cfg: 1");
    before.Heart = 30;
    before.Mode = 1;
    before.AcRpt = 3600;
    store(before);
    info()->work_mode = 1;
    info()->rpt_cfg.AcRpt = 3600;
    info()->cfg_change_reconnect.store(0);
    xrv_diag_sink_clear();
    Fields sent = {{"txid", "12"}, {"heart", "45"}, {"mode", "2"}, {"acrpt", "900"}, {"islog", "1"}, {"gnss", "200"}};
    for (const auto& e : c.extra) sent[e.first] = e.second;
    Fields a = set_and_answer(sent);
    EXPECT_EQ("12", a["txid"]);
    EXPECT_EQ("0", a["error"]);
    EXPECT_EQ("1", a["status"]);
    const mpcclient_nv after = cfg();
    EXPECT_STREQ(c.token, after.Token);
    EXPECT_TRUE(
        xrv_test::diag_contains("dqn config record: Token holds a control character (0x0D), the default taken"));
    for (const std::string& line : xrv_test::diag_lines()) {
      EXPECT_EQ(std::string::npos, line.find("X-Old-Cfg")) << line;
    }
    EXPECT_EQ(45, after.Heart);
    EXPECT_EQ(2, after.Mode);
    EXPECT_EQ(900, after.AcRpt);
    EXPECT_EQ(1, info()->cfg_change_reconnect.load());
    EXPECT_EQ(2, info()->work_mode);
    EXPECT_EQ(900, info()->rpt_cfg.AcRpt);
    EXPECT_EQ(1u, mq().count("locate_cfg"));
    EXPECT_EQ(1u, mq().count("logger_cfg"));
    EXPECT_FALSE(xrv_test::diag_contains("record refused"));
  }
}

TEST_F(ConfigTest, TokenAndPayloadNeverLogged) {
  set_and_answer({{"txid", "1"}, {"token", "SECRET-TOKEN-123"}});
  for (const std::string& line : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, line.find("SECRET-TOKEN-123")) << line;
  }
}

}  // namespace
}  // namespace mqtts_ctl_test
