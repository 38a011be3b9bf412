// The connection set-up: the connect request from the settings, the steps after a
// success, and what each failure arms.
#include "pc_client_fault_flags.h"
#include "pc_mqtts_fixture.h"
#include "xrv_pal_time.h"

namespace mqtts_ctl_test {
namespace {

// Longer than any connection must hold to count as established (60 s at most).
constexpr uint64_t kHeldMs = 60000;

class ConnectTest : public MqttsTest {
 protected:
  static xrv_in_use_server_info server(const char* protocol, int32_t encrypt_type, const char* key) {
    xrv_in_use_server_info s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.host, sizeof s.host, "broker.example");
    s.port = 8883;
    std::snprintf(s.username, sizeof s.username, "dev-user");
    std::snprintf(s.password, sizeof s.password, "dev-PASSWORD-9");
    std::snprintf(s.protocol, sizeof s.protocol, "%s", protocol);
    s.encryptType = encrypt_type;
    std::snprintf(s.encryptKey, sizeof s.encryptKey, "%s", key);
    return s;
  }
  static bool all_zero(const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k) {
      if (p[k]) return false;
    }
    return true;
  }
  // Working mode with reports on, a report period of an hour on AC power, and
  // the EC on AC power; the stored record.
  static mpcclient_nv store_working_on_ac() {
    mpcclient_nv c = cfg();
    c.Mode = 1;
    c.Rpt = 1;
    c.AcRpt = 3600;
    store(c);
    mq().power.charging_sta = 1;
    return c;
  }
};

TEST_F(ConnectTest, RequestCarriesSettingsTlsAndPayloadKey) {
  const std::string k32 = "00112233445566778899aabbccddeeff";
  struct {
    const char* protocol;
    int32_t type;
    std::string key;
    uint8_t tls;
    uint8_t security;
  } cases[] = {
      {"mqtt", 0, "", 0, 0},
      {"mqtts", 0, k32, 1, 0},
      {"MQTTS", 1, k32, 0, 1},
      {"mqtts", 1, k32, 1, 1},
      {"mqtts", 1, "00112233445566778899AABBCCDDEEFF", 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + std::to_string(c.type) + " " + c.key);
    mq().install();
    xrv_in_use_server_info s = server(c.protocol, c.type, c.key.c_str());
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
    const conparam& cp = mq().last_conparam;
    EXPECT_STREQ("broker.example", cp.host);
    EXPECT_EQ(8883u, cp.port);
    EXPECT_STREQ("dev-user", cp.username);
    EXPECT_STREQ("dev-PASSWORD-9", cp.password);
    EXPECT_EQ(static_cast<uint32_t>(cfg().Heart), cp.keepalive);
    EXPECT_EQ(c.tls, cp.tls);
    EXPECT_EQ(c.security, cp.payload_security);
    EXPECT_TRUE(cp.conn_cb == xrv_ulvex_pc_client_dqn_conn_callback);
    EXPECT_TRUE(cp.message_cb == xrv_ulvex_pc_client_dqn_message_callback);
    EXPECT_TRUE(cp.abnormal_dis_cb == xrv_ulvex_pc_client_dqn_abnormal_dis_notify);
    if (c.security) {
      EXPECT_EQ(16u, cp.key_len);
      EXPECT_EQ(0x00, cp.key[0]);
      EXPECT_EQ(0xff, cp.key[15]);
      EXPECT_TRUE(all_zero(cp.key + 16, 16));
      uint8_t nonce[12];
      xrv_ulvex_pc_client_dqn_get_payload_nonce(nonce);
      EXPECT_EQ(0, std::memcmp(nonce, cp.iv, 12));
    } else {
      EXPECT_EQ(0u, cp.key_len);
      EXPECT_TRUE(all_zero(cp.key, sizeof cp.key));
    }
  }
  // Neither the password nor the key reaches the log.
  for (const std::string& line : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, line.find("dev-PASSWORD-9")) << line;
    EXPECT_EQ(std::string::npos, line.find(k32)) << line;
  }
}

// Payload security the device cannot honour is never replaced by clear text:
// settings that ask for it make no connect request at all, and fresh settings are
// fetched (a forced bootstrap, asked for by re_con_timer).
TEST_F(ConnectTest, SettingsWithPayloadSecurityTheDeviceCannotHonourMakeNoConnection) {
  const std::string k32 = "00112233445566778899aabbccddeeff";
  struct {
    int32_t type;
    std::string key;
    const char* why;
  } cases[] = {
      {1, "", "encryptType 1 without a payload key"},
      {1, k32.substr(0, 31), "encryptType 1 with a payload key that is not 32 hexadecimal digits"},
      {1, k32 + "0", "encryptType 1 with a payload key that is not 32 hexadecimal digits"},
      {1, k32 + "01", "encryptType 1 with a payload key that is not 32 hexadecimal digits"},
      {1, "zz" + k32.substr(2), "encryptType 1 with a payload key that is not 32 hexadecimal digits"},
      {1, std::string(32, 'z'), "encryptType 1 with a payload key that is not 32 hexadecimal digits"},
      {2, k32, "an encryptType the device does not know"},
      {-1, "", "an encryptType the device does not know"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.key);
    mq().install();
    xrv_pal_timer_stop(info()->re_con_timer.timer);
    xrv_diag_sink_clear();
    xrv_in_use_server_info s = server("mqtts", c.type, c.key.c_str());
    EXPECT_NE(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
    EXPECT_EQ(0u, mq().count("connect")) << "connected in the clear";
    EXPECT_EQ(1u, mq().count("force_bs"));
    EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
    EXPECT_TRUE(xrv_test::diag_contains(std::string("settings refused: ") + c.why + ", not connected"));
  }
  for (const std::string& line : xrv_test::diag_lines()) EXPECT_EQ(std::string::npos, line.find(k32)) << line;
}

TEST_F(ConnectTest, ErrorsOfTheConnectProcess) {
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_connect_process(nullptr));
  xrv_in_use_server_info s = server("mqtts", 0, "");
  mq().connect_rc = 2005;
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_connect_process(&s));
  EXPECT_TRUE(xrv_test::diag_contains("send connreq to mqtt client failed"));
}

// The kept EC data goes up through the MQTT client's queue, whose thread takes
// the client context's lock (in its disconnect and configuration callbacks)
// before it reads on: the upload waits for room in that queue only with the
// context's lock released. The queue here holds one message and is full.
TEST_F(ConnectTest, KeptEcDataWaitsForRoomWithTheContextLockReleased) {
  store(cfg());
  LockingReader mqtt_thread([] { xrv_ulvex_pc_client_info_lock(); }, [] { xrv_ulvex_pc_client_info_unlock(); });
  // The passthrough publish of the kept data is the post that waits for room.
  mq().publish_hook = [&](const pubparam* p) {
    return std::string(p->topic).find("/passthrough") != std::string::npos ? mqtt_thread.post(10) : 0;
  };
  auto* data = static_cast<uint8_t*>(xrv_pal_malloc(2));
  ASSERT_NE(nullptr, data);
  data[0] = 1;
  data[1] = 2;
  info()->ec_data_pending = 1;
  info()->ec_data = data;
  info()->ec_data_len = 2;
  xrv_ulvex_pc_client_dqn_connect_result_process(0);
  mqtt_thread.finish();
  EXPECT_TRUE(mqtt_thread.lock_was_free()) << "the context's lock was held while the upload waited for room";
  EXPECT_EQ(1u, mq().published("passthrough").size());
  EXPECT_EQ(0, info()->ec_data_pending) << "the upload did not get into the queue";
  EXPECT_EQ(nullptr, info()->ec_data) << "the uploaded data is still kept";
  EXPECT_EQ((std::vector<uint64_t>{LockingReader::kFiller, 10}), mqtt_thread.read());
}

TEST_F(ConnectTest, SuccessRunsItsStepsInWorkingMode) {
  store_working_on_ac();
  // 3600 s less the 3000 s since the last report: the next fix is due within 600 s.
  gnss_ahead(597);
  const mpcclient_nv c = cfg();
  info()->ec_data_pending = 1;
  auto* data = static_cast<uint8_t*>(xrv_pal_malloc(2));
  ASSERT_NE(nullptr, data);
  data[0] = 1;
  data[1] = 2;
  info()->ec_data = data;
  info()->ec_data_len = 2;
  info()->mqtt_retry_counter = 4;
  info()->mqtt_retry_time = 80;
  info()->last_real_rep_time = xrv_pal_get_sys_time() - 3000;
  ASSERT_EQ(0, xrv_pal_timer_start(info()->offline_timer.timer, 3000000, 0));
  use_test_clock();
  connack();

  EXPECT_EQ(std::string("device/") + kImei + "/#", mq().last_subparam.topic);
  auto ver = mq().published("config/get/result");
  ASSERT_EQ(1u, ver.size());
  Fields v = decode_config(ver[0].payload);
  EXPECT_EQ("1.7", v["p_ver"]);
  EXPECT_EQ(std::string(c.Version), v["version"]);
  EXPECT_EQ(3u, v.size());  // txid, version, p_ver: no time without network time
  EXPECT_EQ(0, info()->ec_data_pending);
  EXPECT_EQ(1u, mq().published("passthrough").size());
  EXPECT_EQ(1, info()->ec_power_status.charging_sta);
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->offline_timer.timer));
  // The fix ahead of the next report (in 600 s, or 599 when the up-time clock
  // ticked in between) starts at once; one ahead of a whole period would wait.
  EXPECT_TRUE(gnss_fix_asked()) << ::testing::PrintToString(mq().calls());
  EXPECT_EQ(3601000u, mq().traffic_period_ms);
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
  EXPECT_EQ(1u, mq().count("connect_succ"));
  EXPECT_EQ(3600, info()->rpt_cfg.AcRpt);
  EXPECT_EQ(1, info()->work_mode);
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_BASIC_INFO_RPT), m.msg_id);
  // The back-off starts over once the connection has held, not at the CONNACK.
  EXPECT_EQ(4, info()->mqtt_retry_counter);
  EXPECT_EQ(80, info()->mqtt_retry_time);
  advance_ms(kHeldMs);
  xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
  EXPECT_EQ(0, info()->mqtt_retry_counter);
  EXPECT_EQ(c.tmin, info()->mqtt_retry_time);
}

// The subscription is up before the connect has started its report timers: a
// configuration the platform sets meanwhile (here while the version report goes
// out) is what the report timers follow, not the copy the connect read before.
TEST_F(ConnectTest, AConfigurationSetDuringTheConnectIsNotUndoneByIt) {
  store_working_on_ac();
  gnss_ahead(117);
  info()->last_real_rep_time = xrv_pal_get_sys_time();
  bool set = false;
  mq().publish_hook = [&](const pubparam* p) {
    if (!set && std::string(p->topic).find("config/get/result") != std::string::npos) {
      set = true;
      inbound("config/set", encode_config({{"txid", "7"}, {"acrpt", "120"}}));
    }
    return 0;
  };
  connack();
  ASSERT_TRUE(set) << "no version report";
  EXPECT_EQ(120, info()->rpt_cfg.AcRpt);
  // The next report within what is left of the new period, not of the old one:
  // the fix ahead of it (Gnss 117 s) starts at once.
  EXPECT_TRUE(gnss_fix_asked()) << ::testing::PrintToString(mq().calls());
  xrv_pal_timer_stop(info()->real_rep_timer.timer);
}

TEST_F(ConnectTest, ReportTimersByRptAndMode) {
  struct {
    int32_t rpt, mode, ondemand;
    bool real, kep, online;
    int32_t work_mode;  // -1: not copied
  } cases[] = {
      {1, 2, 1, true, false, true, 2},    {1, 2, 0, true, false, false, 2},  {1, 0, 0, true, true, false, -1},
      {1, 5, 0, true, false, false, -1},  {0, 0, 0, false, true, false, -1}, {0, 2, 1, false, false, true, -1},
      {0, 1, 0, false, false, false, -1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE("rpt " + std::to_string(c.rpt) + " mode " + std::to_string(c.mode) + " od " +
                 std::to_string(c.ondemand));
    xrv_ulvex_pc_client_timer_stop();
    xrv_pal_timer_stop(info()->online_timer.timer);
    seen_.clear();
    drain();
    seen_.clear();
    info()->work_mode = -1;
    mq().install();
    mq().working_mode = c.ondemand;  // IoT: with Mode 2, on demand
    mpcclient_nv cf = cfg();
    cf.Rpt = c.rpt;
    cf.Mode = c.mode;
    cf.Sleep_online_period = 600;
    cf.workTime = 600;
    store(cf);
    xrv_ulvex_pc_client_dqn_connect_result_process(0);
    EXPECT_EQ(c.real, armed(info()->real_rep_timer));
    EXPECT_EQ(c.kep, armed(info()->kep_online_timer));
    EXPECT_EQ(c.online, armed(info()->online_timer));
    EXPECT_EQ(c.work_mode, info()->work_mode);
  }
}

TEST_F(ConnectTest, BackOffSeriesToTmaxWithPendingErrors) {
  mpcclient_nv c = cfg();
  c.tmin = 5;
  c.tmax = 14400;
  store(c);
  const int32_t delays[] = {5, 10, 20, 40, 80, 160, 320, 640, 1280, 2560, 5120, 10240, 14400, 14400};
  for (size_t k = 0; k < sizeof delays / sizeof delays[0]; ++k) {
    SCOPED_TRACE(k);
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
    xrv_ulvex_pc_client_dqn_connect_result_process(7);
    EXPECT_TRUE(xrv_test::diag_contains("retry time:" + std::to_string(delays[k]) + " "));
    EXPECT_EQ(static_cast<int32_t>(k + 1), info()->mqtt_retry_counter);
    EXPECT_EQ(delays[k] == 14400 ? 1 : 0, xrv_ulvex_pc_client_get_error_record()->if_error);
    xrv_diag_sink_clear();
  }
  EXPECT_EQ(2013, xrv_ulvex_pc_client_get_error_record()->error_code);
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  // After a success that held the next failure waits tmin again.
  use_test_clock();
  connack();
  advance_ms(kHeldMs);
  xrv_ulvex_pc_client_dqn_connect_result_process(10);
  EXPECT_TRUE(xrv_test::diag_contains("retry time:5 "));
}

TEST_F(ConnectTest, PendingErrorFollowsTheResultAtTmax) {
  mpcclient_nv c = cfg();
  c.tmin = 60;
  c.tmax = 60;  // not above tmin: the first failure already waits tmax
  store(c);
  struct {
    int32_t result, error;
  } cases[] = {{7, 2013}, {9, 2000}, {10, 2001}, {11, 2002}, {12, 2002}, {1, 2003}, {-1, 2003}};
  for (auto& k : cases) {
    SCOPED_TRACE(k.result);
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
    xrv_ulvex_pc_client_dqn_connect_result_process(k.result);
    EXPECT_EQ(1, xrv_ulvex_pc_client_get_error_record()->if_error);
    EXPECT_EQ(k.error, xrv_ulvex_pc_client_get_error_record()->error_code);
  }
}

// Every CONNACK refusal (4 credentials, 5 not authorised, 6 asked) spends the
// cached settings: each one forces the next bootstrap past the cache. The first
// retries in 5 s, refusals in a row wait like any failure, one attempt each.
TEST_F(ConnectTest, EveryRefusalForcesABootstrapAndRepeatsBackOff) {
  mpcclient_nv c = cfg();
  c.tmin = 5;
  c.tmax = 14400;
  store(c);
  struct {
    int32_t result;
    int32_t counter;     // back-off counter after it
    const char* waited;  // the back-off's wait, or null for the 5 s retry
  } cases[] = {{5, 0, nullptr},
               {4, 1, "retry time:5 "},
               {6, 2, "retry time:10 "},
               {5, 3, "retry time:20 "},
               {4, 4, "retry time:40 "}};
  size_t forced = 0;
  for (auto& k : cases) {
    SCOPED_TRACE(k.result);
    xrv_diag_sink_clear();
    xrv_pal_timer_stop(info()->re_con_timer.timer);
    xrv_ulvex_pc_client_dqn_connect_result_process(k.result);
    EXPECT_EQ(++forced, mq().count("force_bs"));
    EXPECT_TRUE(xrv_test::diag_contains("force do bootstrap now"));
    EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
    EXPECT_EQ(k.counter, info()->mqtt_retry_counter);
    if (k.waited) EXPECT_TRUE(xrv_test::diag_contains(k.waited));
    else EXPECT_FALSE(xrv_test::diag_contains("retry time:"));
  }
  EXPECT_EQ(0, xrv_ulvex_pc_client_get_error_record()->if_error);
  // Other failures force nothing; after a success that held the first refusal
  // retries in 5 s again.
  xrv_ulvex_pc_client_dqn_connect_result_process(10);
  xrv_ulvex_pc_client_dqn_connect_result_process(3);
  EXPECT_EQ(forced, mq().count("force_bs"));
  use_test_clock();
  connack();
  advance_ms(kHeldMs);
  xrv_diag_sink_clear();
  xrv_ulvex_pc_client_dqn_connect_result_process(5);
  EXPECT_EQ(forced + 1, mq().count("force_bs"));
  EXPECT_EQ(0, info()->mqtt_retry_counter);
  EXPECT_FALSE(xrv_test::diag_contains("retry time:"));
}

// Two requests for settings overlap (a retry and another wake-up): the first
// answer, from the cache, connects and is refused; the second answer, taken from
// the cache before that refusal forced the next bootstrap, reaches the client only
// after it. It carries the refused password and is not tried: the retry the
// refusal armed asks for the forced exchange, whose answer connects.
TEST_F(ConnectTest, AnAnswerTakenBeforeARefusalIsNotTriedAfterIt) {
  xrv_in_use_server_info cached = server("mqtts", 0, "");
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&cached));
  EXPECT_EQ(1u, mq().count("connect"));
  xrv_ulvex_pc_client_dqn_connect_result_process(5);
  ASSERT_EQ(1u, mq().count("force_bs"));
  ASSERT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));

  // The second answer, and one more while the retry waits: neither connects.
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&cached));
    EXPECT_EQ(1u, mq().count("connect"));
    EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  }
  EXPECT_TRUE(xrv_test::diag_contains("settings taken before a forced bootstrap, not used"));
  // With the retry already taken (no timer waits), a stale answer arms one, so
  // that the forced exchange is still asked for.
  xrv_pal_timer_stop(info()->re_con_timer.timer);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&cached));
  EXPECT_EQ(1u, mq().count("connect"));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));

  // The forced exchange has answered after the retry's wait: its settings connect.
  xrv_pal_timer_stop(info()->re_con_timer.timer);
  mq().force_pending = 0;
  xrv_in_use_server_info fresh = server("mqtts", 0, "");
  std::snprintf(fresh.password, sizeof fresh.password, "new-PASSWORD-1");
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&fresh));
  ASSERT_EQ(2u, mq().count("connect"));
  EXPECT_STREQ("new-PASSWORD-1", mq().last_conparam.password);
}

// Settings that arrive while the wait after a failed attempt runs (a host's
// bootstrap command answered at once, a data call, a settings change) do not
// connect: the attempt waits for the step in force, which is neither cut short
// nor started again; the reconnect timer's own bootstrap connects after it.
TEST_F(ConnectTest, SettingsDuringTheWaitAfterAFailedAttemptDoNotConnect) {
  xrv_in_use_server_info s = server("mqtts", 0, "");
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&s));
  ASSERT_EQ(1u, mq().count("connect"));
  xrv_ulvex_pc_client_dqn_connect_result_process(10);  // TCP failed: the back-off's first step
  ASSERT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  const int32_t counter = info()->mqtt_retry_counter;
  xrv_diag_sink_clear();
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&s));
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
  }
  EXPECT_EQ(1u, mq().count("connect"));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  EXPECT_EQ(counter, info()->mqtt_retry_counter);
  EXPECT_FALSE(xrv_test::diag_contains("retry time:")) << "the wait was started again";
  // The wait is over: the timer's bootstrap answer connects.
  xrv_pal_timer_stop(info()->re_con_timer.timer);
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_answer_process(&s));
  EXPECT_EQ(2u, mq().count("connect"));
}

TEST_F(ConnectTest, RecoveryTestFlagKeepsTheCache) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(4));
  xrv_ulvex_pc_client_dqn_connect_result_process(4);
  EXPECT_EQ(0u, mq().count("force_bs"));
  EXPECT_TRUE(xrv_test::diag_contains("recovery test "));
  EXPECT_TRUE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
}

TEST_F(ConnectTest, BusyAndDataCallDownArmNothing) {
  xrv_ulvex_pc_client_dqn_connect_result_process(8);
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  mq().connection_state = 2;  // connecting
  xrv_ulvex_pc_client_dqn_connect_result_process(10);
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  EXPECT_EQ(0, info()->mqtt_retry_counter);
}

TEST_F(ConnectTest, DisconnectOnlyWhenNotIdle) {
  mq().mqtt_state = MQTT_IDLE;
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_disconnect_process());
  EXPECT_EQ(0u, mq().count("disconnect"));
  mq().mqtt_state = MQTT_CONNECTTED;
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_disconnect_process());
  EXPECT_EQ(1u, mq().count("disconnect"));
  mq().disconnect_rc = 2005;
  ASSERT_EQ(0, xrv_pal_timer_start(info()->re_con_timer.timer, 3000000, 0));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_disconnect_process());
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
}

TEST_F(ConnectTest, ConnectCallbackPostsTheResult) {
  xrv_ulvex_pc_client_dqn_conn_callback(11);
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT), m.msg_id);
  EXPECT_EQ(11, *static_cast<int32_t*>(m.param1));
  pc_client::free_message_params(&m);
}

// A connect result the client thread will not see (its queue gone at that
// moment, as for a post refused to break a ring of waiting threads) still ends
// in a next attempt: re_con_timer's for a failure, and for a connection the
// client could not take up, its end (which brings the mode's next connection).
TEST_F(ConnectTest, AConnectResultThatCannotBeQueuedStillEndsInANextAttempt) {
  pc_mqtts_delays d = xrv_ulvex_pc_client_dqn_get_delays();
  d.reconnect_ms = 600000;  // armed, not yet expired, when looked at
  xrv_ulvex_pc_client_dqn_set_delays(&d);
  struct Case {
    int32_t result;
    int disconnect_rc;
    size_t disconnects;  // ends asked of the MQTT client
    bool reconnect;      // re_con_timer's attempt is due
  };
  const Case cases[] = {
      {XRV_ULVEX_MQTTS_CONN_TLS, 0, 0, true},
      {XRV_ULVEX_MQTTS_CONN_TIMEOUT, 0, 0, true},
      {0, 0, 1, false},
      {0, 2005, 1, true},  // the end cannot be asked for either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    mq().clear();
    mq().disconnect_rc = c.disconnect_rc;
    pc_client_test::retire_client_queue();
    xrv_ulvex_pc_client_dqn_conn_callback(c.result);
    ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
    EXPECT_EQ(c.disconnects, mq().count("disconnect"));
    EXPECT_EQ(c.reconnect ? 1u : 0u, xrv_pal_timer_isRunning(info()->re_con_timer.timer));
    xrv_pal_timer_stop(info()->re_con_timer.timer);
  }
  // A busy answer belongs to an attempt under way: nothing is armed for it.
  mq().clear();
  pc_client_test::retire_client_queue();
  xrv_ulvex_pc_client_dqn_conn_callback(XRV_ULVEX_MQTTS_CONN_BUSY);
  ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->re_con_timer.timer));
  EXPECT_EQ(0u, mq().count("disconnect"));
  xrv_ulvex_pc_client_dqn_set_delays(nullptr);
}

}  // namespace
}  // namespace mqtts_ctl_test
