// The log and recovery controller: the fault-injection flags, recovery's request
// and the operations it leads to on the client thread.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics_neighbours.h"
#include "pc_client_nvm.h"
#include "pc_client_fault_flags.h"
#include "pc_ctrl_fixture.h"
#include "pc_log_recovery_controller.h"
#include "pc_mqtts_controller.h"

namespace pc_ctrl_test {
namespace {

using RecoveryTest = CtrlTest;

// Five flag types exist here, 0 to 4. Setting type 5 is refused with -1, and the loop then finds
// all five slots still 0, so the refused call left nothing behind.
TEST_F(RecoveryTest, FlagsByTypeAndTheEnginesView) {
  EXPECT_EQ(-1, xrv_ulvex_pc_client_recovery_test_flag_set(5));
  for (uint32_t t = 0; t < 5; ++t) EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_flags_snapshot()[t]);
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(0));
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(2));
  // The snapshot has one byte per type, indexed by the type number. With types 0 and 2 set, byte 1
  // must still read 0, which shows that setting one flag does not spill into its neighbour.
  const uint8_t* view = xrv_ulvex_pc_client_recovery_flags_snapshot();
  EXPECT_EQ(1, view[0]);
  EXPECT_EQ(0, view[1]);
  EXPECT_EQ(1, view[2]);
  EXPECT_EQ(1, xrv_ulvex_pc_client_get_recovery_test_flags()->fail_for_mqtt_tcp_connect.load());
  // Flag 2 acts once.
  EXPECT_EQ(1, xrv_ulvex_pc_client_recovery_test_flag_take(2));
  // Taking a flag returns its value and clears it in one step: the first take gives 1, the second
  // 0, and the snapshot agrees. Code that acts on a taken flag therefore acts once per setting.
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_take(2));
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_flags_snapshot()[2]);
}

TEST_F(RecoveryTest, NvReadFlagRecordsOneErrorAndTheReadStillWorks) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(2));
  mpcclient_nv cfg;
  // The flag does not make the read fail. The call still returns 0 with a usable Mode, and the
  // injected fault shows only in the error record (code 2702) and in the log.
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  EXPECT_EQ(XRV_ULVEX_DQN_MODE_WORKING, cfg.Mode);
  pc_client_error_record* rec = xrv_ulvex_pc_client_get_error_record();
  EXPECT_EQ(1, rec->if_error);
  EXPECT_EQ(2702, rec->error_code);
  EXPECT_TRUE(xrv_test::diag_contains("recovery_errorcode->fail_for_pc_client_read_nv:1"));
  // The record is cleared by hand because a later good read would not prove anything while the old
  // error stood in it. If the second read sets if_error again, the flag was not used up by the
  // first.
  rec->if_error = 0;
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag(2));
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  EXPECT_EQ(0, rec->if_error);
}

TEST_F(RecoveryTest, OsErrorFlagActsAfterTheNextGoodBootstrapRequest) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(3));
  ctrl().cntmgr_state = CNTMGR_CONNECTED;
  // The message is built on the stack and given straight to the handler, so it does not pass
  // through the queue. Its three parameters are null, which leaves nothing to free afterwards.
  pc_client_msg m{XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ, nullptr, nullptr, nullptr};
  // The error is reported after the message and the record cleared: the report
  // reaches the service core's logging double.
  xrv_ulvex_pc_client_queue_process(&m);
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag(3));
  EXPECT_EQ(1u, links().count("bootstrap_external_query_req"));
  auto reports = links().calls("recovery_abnormal_event_recovery");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(std::vector<long long>{2703}, reports[0].args);
}

// The flag acts after the bootstrap request whatever the request's result: a
// refused request consumes it too, and the one error 2703 is reported once.
TEST_F(RecoveryTest, OsErrorFlagActsOnceAlsoAfterARefusedBootstrapRequest) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag_set(3));
  ctrl().cntmgr_state = CNTMGR_CONNECTED;
  // The double keeps returning 1 for this call until the result is set back to 0 further down, so
  // the first request is refused and the second accepted.
  links().set_result("bootstrap_external_query_req", 1);
  process(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ);
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_test_flag(3));
  EXPECT_TRUE(xrv_test::diag_contains("recovery_erro->fail_for_pc_client_os_error:1"));
  auto reports = links().calls("recovery_abnormal_event_recovery");
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(std::vector<long long>{2703}, reports[0].args);
  // A good request afterwards reports nothing more.
  links().set_result("bootstrap_external_query_req", 0);
  process(XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ);
  EXPECT_EQ(2u, links().count("bootstrap_external_query_req"));
  // Calls add up over the whole test: two bootstrap requests have been made by now, but the single
  // report is still the one from the first.
  EXPECT_EQ(1u, links().calls("recovery_abnormal_event_recovery").size());
}

TEST_F(RecoveryTest, RecoveryReachesTheClientThroughLoggingsTable) {
  xrv_test::ClientCallsHandedIn handed;
  // The notification enters on the diagnostics side and comes out as a message in the client
  // queue. The operation travels as one byte behind param1, and the test, having taken the message
  // itself, has to free its parameters.
  EXPECT_EQ(0, xrv_ulvex_diagnostics_client_recovery_notify(XRV_ULVEX_RECOVERY_OPER_SIM_RESET));
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(XRV_ULVEX_CLIENT_RECOVERY_REQ, m.msg_id);
  EXPECT_EQ(2, *static_cast<uint8_t*>(m.param1));
  pc_client::free_message_params(&m);
}

TEST_F(RecoveryTest, LogSettingsFromTheCloudConfiguration) {
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  // The four numbers are all different, so a value copied into the wrong logging field shows up: 1
  // goes to the switch, 60 to the update timer, 5 to the save timer and 30 to the maximum count.
  cfg.Islog = 1;
  cfg.LogRpt = 60;
  cfg.OffLog = 5;
  cfg.LogNum = 30;
  std::snprintf(cfg.LogUrl, sizeof cfg.LogUrl, "%s", "https://log.example/up");
  // Forty characters are more than the logging side keeps. The code is cut to its first 30, and
  // the string comparison below also proves that the cut text is terminated.
  std::memset(cfg.Company, 'C', 40);
  cfg.Company[40] = '\0';
  std::memset(cfg.Token, 0, sizeof cfg.Token);
  xrv_ulvex_pc_client_logger_srv_cfg_set(&cfg);
  // A null configuration must hand nothing over, so the list checked next still has one entry, the
  // one from the call before.
  xrv_ulvex_pc_client_logger_srv_cfg_set(nullptr);
  ASSERT_EQ(1u, ctrl().logging_cfgs.size());
  const ulvex_logging_config& l = ctrl().logging_cfgs[0];
  EXPECT_EQ(1u, l.logging_func_switch);
  EXPECT_EQ(60u, l.update_log_timer);
  EXPECT_EQ(5u, l.save_log_timer);
  EXPECT_EQ(30u, l.log_num_max);
  EXPECT_STREQ("https://log.example/up", l.LogURL);
  EXPECT_EQ(std::string(30, 'C'), l.Company_code);
  EXPECT_STREQ("", l.token) << "an empty token is handed over empty: logging keeps its own";
  EXPECT_EQ(0u, l.temp_flag);
}

TEST_F(RecoveryTest, TwoRequestsAreCarriedOutInOrder) {
  ctrl().mqtt_state = MQTT_CONNECTTED;
  ctrl().devmgr_reg = make_reg(1, "reco.apn");
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_notify(XRV_ULVEX_RECOVERY_OPER_RECONNECT));
  EXPECT_EQ(0, xrv_ulvex_pc_client_recovery_notify(XRV_ULVEX_RECOVERY_OPER_SIM_RESET));
  // Both notifications only queue their operation; the work happens when the queue runs, which
  // handles two messages. The reconnect gives one disconnect and one redial, the other operation
  // one SIM reset request.
  EXPECT_EQ(2, run_queue());
  EXPECT_EQ(1u, links().count("mqtts_disconnect_req"));
  EXPECT_EQ(1u, ctrl().count("cntmgr_redial"));
  EXPECT_EQ(1u, ctrl().count("devmgr_sim_reset_request"));
}

// A reconnect while no platform connection is made or being made ends no
// connection and redials nothing. While a next attempt is due it leaves the
// road alone; once the road has stopped it goes on: from the bootstrap after the
// reconnect delay while the data call is up, or with a request for the data
// call while the device manager reports ready.
TEST_F(RecoveryTest, ReconnectWhileIdleGoesOnWithTheRoadOnlyWhereItHasStopped) {
  // The loop recognises each outcome by its trace: kBootstrap by a running re_con_timer, kDataCall
  // by one queued connect request, and kNothing by neither, apart from a timer the case started
  // itself.
  enum Next { kNothing, kBootstrap, kDataCall };
  struct Case {
    const char* name;
    int32_t call;
    uint32_t ready;
    bool waiting;  // re_con_timer runs
    int32_t bootstrap_retry;
    uint32_t ec_off;
    Next next;
    const char* line;
  } cases[] = {
      {"the road stopped with the call up", CNTMGR_CONNECTED, 1, false, 0, 0, kBootstrap,
       "recovery reconnect: mqtt idle: the road had stopped, it goes on from the bootstrap"},
      {"the road stopped without a call", CNTMGR_DISCONNECTED, 1, false, 0, 0, kDataCall,
       "recovery reconnect: mqtt idle: the road had stopped, the data call is asked for"},
      {"the back-off waits", CNTMGR_CONNECTED, 1, true, 0, 0, kNothing,
       "recovery reconnect: mqtt idle: due next: re_con_timer's attempt"},
      {"the bootstrap's retry waits", CNTMGR_CONNECTED, 1, false, 1, 0, kNothing,
       "recovery reconnect: mqtt idle: due next: the bootstrap's retry"},
      {"the call is dialled", CNTMGR_CONNECTING, 1, false, 0, 0, kNothing,
       "recovery reconnect: mqtt idle: due next: the data call being dialled"},
      {"the device manager is not ready", CNTMGR_DISCONNECTED, 0, false, 0, 0, kNothing,
       "recovery reconnect: mqtt idle: due next: the device manager's ready report"},
      {"the EC switched the cloud off", CNTMGR_CONNECTED, 1, false, 0, 1, kNothing,
       "recovery reconnect: mqtt idle: due next: nothing: the EC switched the cloud connection off"},
  };
  // A reconnect delay no case outlives: an armed timer stays armed.
  const pc_mqtts_delays before = xrv_ulvex_pc_client_dqn_get_delays();
  pc_mqtts_delays d = before;
  d.reconnect_ms = 600000;
  xrv_ulvex_pc_client_dqn_set_delays(&d);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Timers are stopped before the queue is drained, so a timer left from the case before cannot
    // post into an emptied queue. The recorded calls and the log are cleared too, since an old
    // line or count could satisfy this case's checks.
    xrv_ulvex_pc_client_timer_stop();
    drain();
    connect_copies.clear();
    ctrl().clear();
    links().clear_calls();
    xrv_diag_sink_clear();
    ctrl().mqtt_state = MQTT_IDLE;
    ctrl().cntmgr_state = c.call;
    ctrl().devmgr_reg = make_reg(c.ready, "reco.apn");
    links().set_result("bootstrap_retry_pending", c.bootstrap_retry);
    info()->ec_mqtt_off.store(c.ec_off);
    if (c.waiting) {
      ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->re_con_timer, 600));
    }
    xrv_ulvex_pc_client_recovery_process(XRV_ULVEX_RECOVERY_OPER_RECONNECT);
    EXPECT_TRUE(xrv_test::diag_contains(c.line));
    EXPECT_EQ(0u, links().count("mqtts_disconnect_req"));
    EXPECT_EQ(0u, ctrl().count("cntmgr_redial"));
    // The timer may run for two reasons. In the first case the reconnect arms it; in the back-off
    // case it was started above for 600 seconds and must be left running. In all other cases it
    // must be stopped.
    EXPECT_EQ(c.next == kBootstrap || c.waiting, xrv_pal_timer_isRunning(info()->re_con_timer.timer) == 1);
    const std::vector<uint32_t> ids = drain();
    const bool dial = std::count(ids.begin(), ids.end(), XRV_ULVEX_CLIENT_PDN_CONNECT_REQ) == 1;
    EXPECT_EQ(c.next == kDataCall, dial);
    if (dial) {
      ASSERT_EQ(1u, connect_copies.size());
      EXPECT_STREQ("reco.apn", connect_copies[0].apn.apn_name);
    }
  }
  // The altered result, switch and delays are put back once the loop is over. Operation 9 is then
  // tried as an unknown value and must not lead to a SIM reset.
  links().set_result("bootstrap_retry_pending", 0);
  info()->ec_mqtt_off.store(0);
  xrv_ulvex_pc_client_timer_stop();
  xrv_ulvex_pc_client_dqn_set_delays(&before);
  xrv_ulvex_pc_client_recovery_process(9);
  EXPECT_EQ(0u, ctrl().count("devmgr_sim_reset_request"));
}

TEST_F(RecoveryTest, FailedDisconnectStopsTheTimersAndStillRedials) {
  ctrl().mqtt_state = MQTT_CONNECTTED;
  links().set_result("mqtts_disconnect_req", -1);
  // Both timers get 600 seconds, far longer than the test, so a stopped one was stopped by the
  // reconnect and did not simply expire. Afterwards kep_online_timer is stopped while
  // offline_timer is running, and the redial goes ahead despite the failed disconnect.
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->kep_online_timer, 600));
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->offline_timer, 600));
  xrv_ulvex_pc_client_recovery_process(XRV_ULVEX_RECOVERY_OPER_RECONNECT);
  EXPECT_EQ(0u, xrv_pal_timer_isRunning(info()->kep_online_timer.timer));
  EXPECT_EQ(1u, xrv_pal_timer_isRunning(info()->offline_timer.timer));
  EXPECT_EQ(1u, ctrl().count("cntmgr_redial"));
}

TEST_F(RecoveryTest, AFullQueueRefusesAtOnce) {
  // Fill the queue (20 messages) without a reader.
  int queued = 0;
  while (xrv_ulvex_pc_client_try_send_queue_message(XRV_ULVEX_CLIENT_NOTIFY_DEVMGR, nullptr, nullptr, nullptr) == 0) {
    // The bound ends the test if the queue never refuses a message; without it the loop would not
    // finish. The messages carry null parameters, so none of them owns memory.
    ASSERT_LT(++queued, 100);
  }
  // With no reader and no free place, the notification has to return 2703 by itself. Waiting for
  // room would hang the test here.
  EXPECT_EQ(2703, xrv_ulvex_pc_client_recovery_notify(XRV_ULVEX_RECOVERY_OPER_SIM_RESET));
}

}  // namespace
}  // namespace pc_ctrl_test
