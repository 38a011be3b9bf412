// The end of a connection: orderly and abnormal, per mode, with the reconnect
// flags, the EC's switch-off and the data call.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pc_mqtts_fixture.h"
#include "pc_sms_controller.h"
#include "xrv_pal_seam.h"

namespace mqtts_ctl_test {
namespace {

class LossTest : public MqttsTest {
 protected:
  void prepare(int32_t mode, int32_t ondemand, uint8_t ac) {
    mpcclient_nv c = cfg();
    c.Mode = mode;
    c.AcSleep = 1000;
    c.DcSleep = 2000;
    c.offline_time = 3000;
    store(c);
    mq().working_mode = ondemand;  // IoT: with Mode 2, on demand
    info()->ec_power_status.charging_sta = ac;
    mq().power.charging_sta = ac;
  }
  struct Armed {
    bool re_con, short_con, de_dis, offline;
  };
  Armed now() {
    return {armed(info()->re_con_timer), armed(info()->short_con_timer), armed(info()->de_dis_timer),
            armed(info()->offline_timer)};
  }
};

struct LossCase {
  const char* name;
  bool abnormal;
  int32_t mode, ondemand;
  uint8_t reset_flag, change_flag;
  uint32_t ec_off;
  int32_t data_call;
  bool re_con, short_con, de_dis, offline;
  bool bootstrap_posted, release_posted;
};

TEST_F(LossTest, PolicyTable) {
  const LossCase cases[] = {
      // name                         abn   mode od rst chg ec  call re   short dedis off   bs     rel
      {"orderly sleep", false, 0, 0, 0, 0, 0, 3, false, true, false, false, false, false},
      {"orderly working", false, 1, 0, 0, 0, 0, 3, true, false, false, false, false, false},
      {"orderly working EC off", false, 1, 0, 0, 0, 1, 3, false, false, false, false, false, false},
      {"orderly on-demand", false, 2, 1, 0, 0, 0, 3, false, false, true, true, false, false},
      {"orderly mode 2 not on-demand, EC off", false, 2, 0, 0, 0, 1, 3, true, false, false, false, false, false},
      {"orderly reset flag", false, 1, 0, 1, 1, 0, 3, false, false, false, false, true, false},
      {"orderly change flag", false, 0, 0, 0, 1, 0, 3, true, false, false, false, false, false},
      {"orderly data call down", false, 1, 0, 0, 0, 0, 1, true, false, false, false, false, false},
      {"abnormal sleep", true, 0, 0, 0, 0, 0, 3, false, true, false, false, false, false},
      {"abnormal working", true, 1, 0, 0, 0, 0, 3, true, false, false, false, false, false},
      {"abnormal working EC off", true, 1, 0, 0, 0, 1, 3, true, false, false, false, false, false},
      {"abnormal on-demand", true, 2, 1, 0, 0, 0, 3, false, false, false, true, false, true},
      {"abnormal with both flags", true, 1, 0, 1, 1, 0, 3, true, false, false, false, false, false},
      {"abnormal data call down", true, 1, 0, 0, 0, 0, 1, false, false, false, false, false, false},
      {"abnormal data call connecting", true, 0, 0, 0, 0, 0, 2, false, false, false, false, false, false},
  };
  use_test_clock();
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    mq().install();
    // The connection that ends is an established one (its CONNACK 0 long ago): the
    // ends of attempts that never got that far wait by the back-off's rule.
    xrv_ulvex_pc_client_dqn_connect_state_reset();
    xrv_ulvex_pc_client_dqn_conn_callback(0);
    advance_ms(60000);
    xrv_ulvex_pc_client_timer_stop();
    xrv_pal_timer_stop(info()->de_dis_timer.timer);
    xrv_pal_timer_stop(info()->offline_timer.timer);
    drain();
    seen_.clear();
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
    prepare(c.mode, c.ondemand, 1);
    info()->reset_need_bootstrap.store(c.reset_flag);
    info()->cfg_change_reconnect.store(c.change_flag);
    info()->ec_mqtt_off.store(c.ec_off);
    mq().connection_state = c.data_call;
    if (c.abnormal) {
      xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
      EXPECT_EQ(1, xrv_ulvex_pc_client_get_error_record()->if_error);
      EXPECT_EQ(2003, xrv_ulvex_pc_client_get_error_record()->error_code);
      // The abnormal path neither reads nor clears the flags.
      EXPECT_EQ(c.reset_flag, info()->reset_need_bootstrap.load());
    } else {
      xrv_ulvex_pc_client_dqn_dis_callback(0);
      // Orderly: the first set flag is consumed.
      if (c.reset_flag) {
        EXPECT_EQ(0, info()->reset_need_bootstrap.load());
        EXPECT_EQ(c.change_flag, info()->cfg_change_reconnect.load());
      } else {
        EXPECT_EQ(0, info()->cfg_change_reconnect.load());
      }
    }
    auto ids = drain();
    bool bs = false, rel = false;
    for (uint32_t id : seen_) {
      bs = bs || id == XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ;
      rel = rel || id == XRV_ULVEX_CLIENT_PDN_RELEASE_REQ;
    }
    EXPECT_EQ(c.bootstrap_posted, bs);
    EXPECT_EQ(c.release_posted, rel);
    EXPECT_EQ(c.re_con, armed(info()->re_con_timer));
    EXPECT_EQ(c.short_con, armed(info()->short_con_timer));
    EXPECT_EQ(c.de_dis, armed(info()->de_dis_timer));
    EXPECT_EQ(c.offline, armed(info()->offline_timer));
  }
}

// A bootstrap asked for by the reset flag that cannot be queued (here the
// client's queue is gone at that moment, as a post refused to break a ring of
// waiting threads would be) is asked for again by re_con_timer, not lost.
TEST_F(LossTest, ABootstrapThatCannotBeQueuedIsAskedForAgainByTheReconnectTimer) {
  pc_mqtts_delays d = xrv_ulvex_pc_client_dqn_get_delays();
  d.reconnect_ms = 300;
  xrv_ulvex_pc_client_dqn_set_delays(&d);
  prepare(1, 0, 1);
  info()->reset_need_bootstrap.store(1);
  pc_client_test::retire_client_queue();  // a timer under way may still hold it
  xrv_ulvex_pc_client_dqn_dis_callback(0);
  ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  EXPECT_EQ(0, info()->reset_need_bootstrap.load());
  EXPECT_TRUE(wait_posted(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ, 5000)) << "the bootstrap was lost";
}

class EstablishedTest : public LossTest {
 protected:
  void SetUp() override {
    LossTest::SetUp();
    use_test_clock();
  }
  // A working-mode configuration with the keep-alive and back-off given.
  void configure(int32_t heart, int32_t tmin, int32_t tmax) {
    mpcclient_nv c = cfg();
    c.Mode = 1;
    c.Heart = heart;
    c.tmin = tmin;
    c.tmax = tmax;
    store(c);
  }
  // A connect request with the stored keep-alive.
  void request() {
    xrv_in_use_server_info s;
    std::memset(&s, 0, sizeof s);
    std::snprintf(s.host, sizeof s.host, "broker.example");
    s.port = 8883;
    std::snprintf(s.protocol, sizeof s.protocol, "mqtts");
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_connect_process(&s));
  }
  void fresh() {
    xrv_ulvex_pc_client_dqn_connect_state_reset();
    xrv_ulvex_pc_client_timer_stop();
    drain();
    xrv_diag_sink_clear();
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
  }
};

// A connection counts as established for the back-off only once it has held for
// one keep-alive interval, at most 60 s (60 s without a keep-alive). A loss before
// that is a failed attempt: the back-off's next step. A loss after it reconnects
// as before and starts the back-off over; so does an orderly end after it, while
// an orderly end before it leaves the back-off as it was.
TEST_F(EstablishedTest, OnlyAConnectionThatHeldStartsTheBackOffOver) {
  struct Case {
    const char* name;
    int32_t heart;
    uint64_t held_ms;
    bool lost;           // else an orderly end
    bool handled;        // the client thread handled the CONNACK before the end
    int32_t counter;     // after the end; 3 failures before the connection
    const char* waited;  // the back-off's wait, or null for none
  } cases[] = {
      {"lost at once", 30, 0, true, true, 4, "retry time:40 "},
      {"lost within the keep-alive interval", 30, 29999, true, true, 4, "retry time:40 "},
      {"lost after one keep-alive interval", 30, 30000, true, true, 0, nullptr},
      {"no keep-alive, lost within 60 s", 0, 59999, true, true, 4, "retry time:40 "},
      {"no keep-alive, lost after 60 s", 0, 60000, true, true, 0, nullptr},
      {"keep-alive 300, lost within 60 s", 300, 59999, true, true, 4, "retry time:40 "},
      {"keep-alive 300, lost after 60 s", 300, 60000, true, true, 0, nullptr},
      {"lost before the client thread saw the CONNACK", 30, 0, true, false, 4, "retry time:40 "},
      {"orderly end within the keep-alive interval", 30, 1000, false, true, 3, nullptr},
      {"orderly end after it", 30, 30000, false, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    configure(c.heart, 5, 14400);
    info()->mqtt_retry_counter = 3;
    info()->mqtt_retry_time = 40;
    request();
    if (c.handled) {
      connack();
    } else {
      xrv_ulvex_pc_client_dqn_conn_callback(0);
    }
    advance_ms(c.held_ms);
    if (c.lost) {
      xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
    } else {
      xrv_ulvex_pc_client_dqn_dis_callback(0);
    }
    // The CONNACK handled after the loss does not start the back-off over either.
    if (!c.handled) {
      pc_client_msg m;
      ASSERT_TRUE(next(&m));
      ASSERT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT), m.msg_id);
      pc_client::free_message_params(&m);
      xrv_ulvex_pc_client_dqn_connect_result_process(0);
    }
    EXPECT_EQ(c.counter, info()->mqtt_retry_counter);
    if (c.counter == 0) {
      EXPECT_EQ(5, info()->mqtt_retry_time);
    }
    if (c.waited) {
      EXPECT_TRUE(xrv_test::diag_contains(c.waited));
    } else {
      EXPECT_FALSE(xrv_test::diag_contains("retry time:"));
    }
    // Working mode with the data call up: every end reconnects, now or after the wait.
    EXPECT_TRUE(armed(info()->re_con_timer));
  }
}

// A broker that closes every connection right after its CONNACK: the losses and
// the failed connects in between take the steps of one back-off, tmin doubling up
// to tmax with the pending error there (and only there); a connection that held
// starts it over.
TEST_F(EstablishedTest, EarlyLossesAndFailedConnectsShareOneBackOff) {
  fresh();
  configure(30, 5, 40);
  struct Step {
    bool lost;  // a connection lost right after its CONNACK, else a failed connect (TCP)
    const char* waited;
    int32_t pending;  // the pending error after it, 0 none
  } steps[] = {
      {true, "counter:1, retry time:5 ", 0},      {false, "counter:2, retry time:10 ", 0},
      {true, "counter:3, retry time:20 ", 0},     {true, "counter:4, retry time:40 ", 2003},
      {false, "counter:5, retry time:40 ", 2001},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.waited);
    xrv_diag_sink_clear();
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
    if (k.lost) {
      request();
      connack();
      advance_ms(10);
      xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
    } else {
      xrv_ulvex_pc_client_dqn_connect_result_process(10);
    }
    EXPECT_TRUE(xrv_test::diag_contains(k.waited));
    EXPECT_EQ(k.pending != 0 ? 1 : 0, xrv_ulvex_pc_client_get_error_record()->if_error);
    if (k.pending) {
      EXPECT_EQ(k.pending, xrv_ulvex_pc_client_get_error_record()->error_code);
    }
  }
  // One connection holds; its loss reconnects without a wait, and the next early
  // loss waits tmin again.
  request();
  connack();
  advance_ms(30000);
  xrv_diag_sink_clear();
  xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
  EXPECT_FALSE(xrv_test::diag_contains("retry time:"));
  EXPECT_EQ(0, info()->mqtt_retry_counter);
  request();
  connack();
  xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
  EXPECT_TRUE(xrv_test::diag_contains("counter:1, retry time:5 "));
}

// Every door that ends an attempt, from each stage it can end in, waits by one
// rule: only the loss of an established connection and an end the device asked
// for reconnect at once, the first refusal of the settings asks for new ones, a
// busy answer leaves the attempt under way alone, and every other attempt that
// did not reach an established connection takes the back-off's next step.
TEST_F(EstablishedTest, EveryEndOfAnAttemptWaitsByItsStageAndReason) {
  enum Stage { kNoRequest, kRequested, kHolding, kEstablished };
  enum End { kResult, kLost, kOwnEnd, kSettingsChange, kRequestRefused };
  enum Waited { kNothing, kAtOnce, kBackOff, kForcedBootstrap };
  struct Case {
    const char* name;
    Stage stage;
    End end;
    int32_t result;  // kResult
    Waited waited;
    const char* decision;  // the decision's log line
  } cases[] = {
      {"no name", kRequested, kResult, 9, kBackOff, "attempt ended at resolving the broker (failed): back-off"},
      {"no TCP connection", kRequested, kResult, 10, kBackOff, "attempt ended at connecting (failed): back-off"},
      {"no TLS handshake", kRequested, kResult, 11, kBackOff, "attempt ended at the TLS set-up (failed): back-off"},
      {"credential unreadable", kRequested, kResult, 12, kBackOff,
       "attempt ended at the TLS set-up (failed): back-off"},
      {"no CONNACK in time", kRequested, kResult, 7, kBackOff,
       "attempt ended at waiting for CONNACK (timed out): back-off"},
      {"CONNACK 3", kRequested, kResult, 3, kBackOff, "attempt ended at waiting for CONNACK (failed): back-off"},
      {"first refusal of the settings", kRequested, kResult, 4, kForcedBootstrap,
       "attempt ended at waiting for CONNACK (refused): forced bootstrap"},
      {"MQTT client could not start it", kRequested, kResult, -1, kBackOff,
       "attempt ended at the request (failed): back-off"},
      {"busy with another", kRequested, kResult, 8, kNothing, "attempt ended at the request (busy): nothing armed"},
      {"request not taken", kNoRequest, kRequestRefused, 0, kBackOff,
       "attempt ended at the request (failed): back-off"},
      {"closed on its CONNECT", kRequested, kLost, 0, kBackOff,
       "attempt ended at waiting for CONNACK (lost): back-off"},
      {"lost with no request seen", kNoRequest, kLost, 0, kBackOff,
       "attempt ended at waiting for CONNACK (lost): back-off"},
      {"lost right after its CONNACK", kHolding, kLost, 0, kBackOff, "attempt ended at holding (lost): back-off"},
      {"lost once established", kEstablished, kLost, 0, kAtOnce,
       "attempt ended at established (lost): reconnect at once"},
      {"own end before its CONNACK", kRequested, kOwnEnd, 0, kAtOnce,
       "attempt ended at waiting for CONNACK (ended by the device): reconnect at once"},
      {"keep-alive changed right after the CONNACK", kHolding, kSettingsChange, 0, kAtOnce,
       "attempt ended at holding (ended by the device): reconnect at once"},
      {"own end once established", kEstablished, kOwnEnd, 0, kAtOnce,
       "attempt ended at established (ended by the device): reconnect at once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    configure(30, 5, 14400);
    mq().clear();
    info()->mqtt_retry_counter = 0;
    if (c.stage != kNoRequest) request();
    if (c.stage == kHolding || c.stage == kEstablished) connack();
    advance_ms(c.stage == kEstablished ? 30000 : 1000);
    xrv_diag_sink_clear();
    switch (c.end) {
      case kResult:
        xrv_ulvex_pc_client_dqn_connect_result_process(c.result);
        break;
      case kLost:
        xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
        break;
      case kSettingsChange:
        info()->cfg_change_reconnect.store(1);
        xrv_ulvex_pc_client_dqn_dis_callback(0);
        break;
      case kOwnEnd:
        xrv_ulvex_pc_client_dqn_dis_callback(0);
        break;
      case kRequestRefused: {
        mq().connect_rc = 2005;
        xrv_in_use_server_info s;
        std::memset(&s, 0, sizeof s);
        std::snprintf(s.host, sizeof s.host, "broker.example");
        EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_connect_process(&s));
        mq().connect_rc = 0;
        break;
      }
    }
    EXPECT_TRUE(xrv_test::diag_contains(c.decision));
    EXPECT_EQ(c.waited != kNothing, armed(info()->re_con_timer));
    EXPECT_EQ(c.waited == kBackOff, xrv_test::diag_contains("counter:1, retry time:5 "));
    EXPECT_EQ(c.waited == kBackOff ? 1 : 0, info()->mqtt_retry_counter);
    EXPECT_EQ(c.waited == kForcedBootstrap ? 1u : 0u, mq().count("force_bs"));
    // Only a loss ends a connection early: the device's own end is no early loss.
    EXPECT_EQ(c.stage == kHolding && c.end == kLost, xrv_test::diag_contains("before it held"));
  }
}

// The pending error of a loss is set once per step: a loss of an attempt that was
// not established leaves it to the back-off, which sets it where it reaches tmax;
// the loss of an established connection sets it itself.
TEST_F(EstablishedTest, ALossSetsItsPendingErrorOncePerStep) {
  auto error_lines = [] {
    size_t n = 0;
    for (const std::string& l : xrv_test::diag_lines()) {
      if (l.find("set error record") != std::string::npos) ++n;
    }
    return n;
  };
  fresh();
  configure(30, 5, 10);
  struct Step {
    bool established;
    const char* waited;  // null: at once
    size_t error_lines;
  } steps[] = {
      {false, "counter:1, retry time:5 ", 0},
      {false, "counter:2, retry time:10 ", 1},
      {false, "counter:3, retry time:10 ", 1},
      {true, nullptr, 1},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.waited ? k.waited : "established");
    request();
    if (k.established) {
      connack();
      advance_ms(30000);
    }
    xrv_diag_sink_clear();
    xrv_ulvex_pc_client_get_error_record()->if_error = 0;
    xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
    EXPECT_EQ(k.error_lines, error_lines());
    EXPECT_EQ(k.error_lines != 0 ? 1 : 0, xrv_ulvex_pc_client_get_error_record()->if_error);
    if (k.error_lines != 0) {
      EXPECT_EQ(2003, xrv_ulvex_pc_client_get_error_record()->error_code);
    }
    if (k.waited) {
      EXPECT_TRUE(xrv_test::diag_contains(k.waited));
    } else {
      EXPECT_FALSE(xrv_test::diag_contains("retry time:"));
    }
  }
}

// Settings that were not fetched (the bootstrap could make no request, or they
// could not reach the client thread) are a failed step of the road. It takes the
// back-off's step only where nothing else is under way or due; with the data
// call down and the device manager ready the call is asked for; a record that
// cannot be read leaves the wait to the configuration's defaults.
TEST_F(EstablishedTest, SettingsNotFetchedAreFollowedByTheNextAttemptOnlyWhereNoneIsDue) {
  static reg_info reg{};
  MqLinks::table().devmgr_get_reg_info = [] { return static_cast<const reg_info*>(&reg); };
  enum Next { kNothing, kBackOff, kDataCall };
  struct Case {
    const char* name;
    uint32_t mqtt;
    int32_t call;
    uint32_t ready;
    bool waiting;  // re_con_timer runs
    int32_t bootstrap_retry;
    bool asked;          // a query waits for its answer
    bool nv_unreadable;  // NV 128 cannot be read
    Next next;
    const char* line;
  } cases[] = {
      {"nothing else due", MQTT_IDLE, CNTMGR_CONNECTED, 1, false, 0, false, false, kBackOff,
       "attempt ended at fetching the settings (failed): back-off"},
      {"the record unreadable", MQTT_IDLE, CNTMGR_CONNECTED, 1, false, 0, false, true, kBackOff,
       "fetching the settings: the configuration's defaults stand in for the unreadable record"},
      {"the back-off waits already", MQTT_IDLE, CNTMGR_CONNECTED, 1, true, 0, false, false, kNothing,
       "fetching the settings failed; due next: re_con_timer's attempt"},
      {"the bootstrap's retry is due", MQTT_IDLE, CNTMGR_CONNECTED, 1, false, 1, false, false, kNothing,
       "due next: the bootstrap's retry"},
      {"a query waits for its answer", MQTT_IDLE, CNTMGR_CONNECTED, 1, false, 0, true, false, kNothing,
       "due next: the settings asked of the bootstrap"},
      {"a connection is being made", MQTT_CONNECTTING, CNTMGR_CONNECTED, 1, false, 0, false, false, kNothing,
       "due next: the platform connection, made or being made"},
      {"the call is being dialled", MQTT_IDLE, CNTMGR_CONNECTING, 1, false, 0, false, false, kNothing,
       "due next: the data call being dialled"},
      {"no call, the device manager ready", MQTT_IDLE, CNTMGR_DISCONNECTED, 1, false, 0, false, false, kDataCall,
       "fetching the settings failed without a data call: the data call is asked for"},
      {"no call, the device manager not ready", MQTT_IDLE, CNTMGR_DISCONNECTED, 0, false, 0, false, false, kNothing,
       "due next: the device manager's ready report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // A stored tmin of 7 s, the defaults' 5 s.
    configure(30, 7, 14400);
    mq().clear();
    info()->mqtt_retry_counter = 0;
    mq().mqtt_state = c.mqtt;
    mq().connection_state = c.call;
    reg.ready = c.ready;
    links().set_result("bootstrap_retry_pending", c.bootstrap_retry);
    if (c.asked) {
      ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_process());
    }
    if (c.waiting) {
      ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->re_con_timer, 600));
    }
    if (c.nv_unreadable) {
      ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 1));
    }
    xrv_diag_sink_clear();
    xrv_ulvex_pc_client_dqn_connect_result_process(XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS);
    EXPECT_TRUE(xrv_test::diag_contains(c.line));
    EXPECT_EQ(c.next == kBackOff ? 1 : 0, info()->mqtt_retry_counter);
    if (c.next == kBackOff) {
      EXPECT_TRUE(xrv_test::diag_contains(c.nv_unreadable ? "counter:1, retry time:5 " : "counter:1, retry time:7 "));
    }
    EXPECT_EQ(c.next == kBackOff || c.waiting, armed(info()->re_con_timer));
    const std::vector<uint32_t> ids = drain();
    EXPECT_EQ(c.next == kDataCall ? 1 : 0,
              std::count(ids.begin(), ids.end(), static_cast<uint32_t>(XRV_ULVEX_CLIENT_PDN_CONNECT_REQ)));
    // Nothing forces the bootstrap past its cache here.
    EXPECT_EQ(0u, mq().count("force_bs"));
  }
  links().set_result("bootstrap_retry_pending", 0);
}

// Once the back-off waits its longest step for an attempt made with settings in
// hand (cached ones, mostly), the settings are spent: the next attempt fetches
// fresh ones, at each step at tmax. Settings that were not fetched force nothing.
TEST_F(EstablishedTest, TheLongestWaitOfAnAttemptWithSettingsInHandFetchesFreshOnes) {
  struct Case {
    const char* name;
    int32_t result;
    bool forces;
  } cases[] = {
      {"no TCP connection", 10, true},
      {"no CONNACK in time", 7, true},
      {"closed on its CONNECT", 0, true},
      {"settings not fetched", XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    configure(30, 5, 10);
    mq().clear();
    mq().mqtt_state = MQTT_IDLE;
    info()->mqtt_retry_counter = 0;
    const char* waits[] = {"counter:1, retry time:5 ", "counter:2, retry time:10 ", "counter:3, retry time:10 "};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(waits[k]);
      // Each failure comes once the wait before it is over.
      xrv_ulvex_pc_client_timer_stop();
      xrv_diag_sink_clear();
      if (c.result == 0) {
        request();
        xrv_ulvex_pc_client_dqn_abnormal_dis_notify(0);
      } else {
        xrv_ulvex_pc_client_dqn_connect_result_process(c.result);
      }
      EXPECT_TRUE(xrv_test::diag_contains(waits[k]));
      const bool at_tmax = k > 0;
      EXPECT_EQ(c.forces && at_tmax, xrv_test::diag_contains("the next attempt fetches fresh settings"));
      EXPECT_EQ(c.forces ? static_cast<size_t>(k) : 0u, mq().count("force_bs"));
    }
  }
}

// The GNSS fix ahead of the reconnect follows the sleep of the stored power
// source: with a fix time 3 s short of that sleep it starts at once, while one
// ahead of the other source's sleep (1000 s longer) would wait.
TEST_F(LossTest, SleepModeUsesTheStoredPowerSource) {
  prepare(0, 0, 0);
  mpcclient_nv c = cfg();
  c.AcSleep = 2000;
  c.DcSleep = 1000;
  store(c);
  gnss_ahead(997);
  mq().power.charging_sta = 1;  // a fresh query would say AC: the stored status holds
  xrv_ulvex_pc_client_dqn_dis_callback(0);
  EXPECT_TRUE(gnss_fix_asked()) << ::testing::PrintToString(mq().calls());
  mq().clear();
  prepare(0, 0, 1);  // AcSleep 1000, DcSleep 2000
  gnss_ahead(997);
  xrv_ulvex_pc_client_dqn_dis_callback(0);
  EXPECT_TRUE(gnss_fix_asked()) << ::testing::PrintToString(mq().calls());
}

TEST_F(LossTest, EveryDisconnectStopsTheReportTimers) {
  prepare(1, 0, 1);
  ASSERT_EQ(0, xrv_pal_timer_start(info()->real_rep_timer.timer, 3000000, 0));
  ASSERT_EQ(0, xrv_pal_timer_start(info()->kep_online_timer.timer, 3000000, 0));
  xrv_ulvex_pc_client_dqn_dis_callback(0);
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->real_rep_timer.timer));
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->kep_online_timer.timer));
}

// A running work timer starts again for the stored work time (here a second,
// where it ran for over an hour): its disconnect comes after that second.
TEST_F(LossTest, OnlineWorkTimerRestartsOnlyWhileRunning) {
  mpcclient_nv c = cfg();
  c.workTime = 1;
  store(c);
  xrv_ulvex_mqtt_reset_online_work_timer();
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->online_timer.timer));
  ASSERT_EQ(0, xrv_pal_timer_start(info()->online_timer.timer, 5000000, 0));
  xrv_ulvex_mqtt_reset_online_work_timer();
  ASSERT_TRUE(wait_posted(XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ));
  EXPECT_FALSE(xrv_pal_timer_isRunning(info()->online_timer.timer));
}

TEST_F(LossTest, OnDemandReleasePostsMessage4) {
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_ondemand_pdn_release_process());
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_RELEASE_REQ}, drain());
}

}  // namespace
}  // namespace mqtts_ctl_test
