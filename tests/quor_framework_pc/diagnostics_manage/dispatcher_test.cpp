// The dispatcher's gates over diagnosis mode, service mode, working mode,
// message id and code; and the log timers.
#include "diag_fixture.h"

namespace diag_test {
namespace {

// MISSING removes the stored item altogether, so the service_mode of such a row is never written.
enum Diag { OPEN, CLOSED, MISSING };

struct Case {
  Diag diag;
  uint8_t service_mode;
  int32_t working_mode;  // -1: no device manager
  uint32_t id;
  uint32_t code;
  bool handled;
};

// Handlers report no result to the dispatcher's caller, so dispatch prepares a state that each
// handler visibly changes and looks at it afterwards.
class DispatcherTest : public DiagTest {
 protected:
  // Runs one message through the dispatcher and tells from its handler's
  // effect whether it was handled.
  bool dispatch(uint32_t id, uint32_t code) {
    // A Count left by an earlier row would spoil the check for exactly 1 below, so every dispatch
    // starts from the default configuration.
    xrv_ulvex_recovery_set_default_config();
    {
      LoggingLock lock;
      xrv_ulvex_logging_pool_empty_locked();
    }
    // Several branches search the sink for a text; one left over from an earlier dispatch would
    // pass for this one's.
    xrv_diag_sink_clear();
    const logging_msg msg{id, code};
    switch (id) {
      case LOGGING_MSG_FULL_SAVE:
      case LOGGING_MSG_SIGNAL_SAVE:
        // A save that runs takes this line out of the pool; a dropped message leaves "gate 0"
        // there.
        fill_pool(1, "gate");
        xrv_ulvex_logging_unsolmsghandle(&msg);
        return pool_lines().empty();
      case LOGGING_MSG_ABNORMAL_EVENT: {
        // The row is looked up first but Count is read after the call, through the pointer into
        // the table. An id without a row, where there is nothing to count, is recognised by the
        // message logged for it.
        recovery_record_row* row = record_row(code);
        xrv_ulvex_logging_unsolmsghandle(&msg);
        return row ? row->Count == 1 : xrv_test::diag_contains("Not find errorid from abnormal table");
      }
      case LOGGING_MSG_CONNECT_SUCCESS:
      case LOGGING_MSG_CLEAR_CONFIG:
        // Any value but 0 would do: only a handler that ran brings it back to 0.
        record_row(2000)->Count = 5;
        xrv_ulvex_logging_unsolmsghandle(&msg);
        return record_row(2000)->Count == 0;
      case LOGGING_MSG_FULL_UPLOAD:
        xrv_ulvex_logging_unsolmsghandle(&msg);
        // The upload handler's complaint about its own switch proves that the message got past the
        // dispatcher's gates.
        return xrv_test::diag_contains("logging switch is disable");
      case LOGGING_MSG_CRITICAL_LOG_TEST:
        xrv_ulvex_logging_unsolmsghandle(&msg);
        return xrv_test::diag_contains("into logging test");
      default:
        xrv_ulvex_logging_unsolmsghandle(&msg);
        // For an id without a handler, reaching the "unknown id" log counts as handled.
        return xrv_test::diag_contains("Unknow message id");
    }
  }
};

// Each row sets the three modes and sends one message. Event 2102, for example, is handled with
// service mode 2 and working mode 1 even while diagnosis is closed, but dropped once either the
// service mode is 1 or the working mode is 0.
TEST_F(DispatcherTest, Gates) {
  const Case cases[] = {
      // Diagnosis closed: saves and uploads dropped, recovery and the test go on.
      {CLOSED, 2, 1, LOGGING_MSG_FULL_SAVE, 0, false},
      {CLOSED, 2, 1, LOGGING_MSG_SIGNAL_SAVE, 0, false},
      {CLOSED, 2, 1, LOGGING_MSG_FULL_UPLOAD, 0, false},
      {CLOSED, 2, 1, LOGGING_MSG_CLEAR_CONFIG, 0, true},
      {CLOSED, 2, 1, LOGGING_MSG_CRITICAL_LOG_TEST, 1, true},
      {CLOSED, 2, 1, LOGGING_MSG_ABNORMAL_EVENT, 2102, true},
      // Not the IoT service mode: recovery events dropped.
      {OPEN, 1, 1, LOGGING_MSG_CONNECT_SUCCESS, 0, false},
      {OPEN, 1, 1, LOGGING_MSG_ABNORMAL_EVENT, 2102, false},
      {OPEN, 1, 0, LOGGING_MSG_ABNORMAL_EVENT, 2201, false},
      {OPEN, 1, 1, LOGGING_MSG_CRITICAL_LOG_TEST, 1, true},
      {OPEN, 0, 1, LOGGING_MSG_SIGNAL_SAVE, 0, true},
      {OPEN, 0, 1, LOGGING_MSG_FULL_UPLOAD, 0, true},
      {OPEN, 1, 1, LOGGING_MSG_CLEAR_CONFIG, 0, true},
      // IoT service mode outside the IoT working mode.
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2250, true},  // device manager's own range
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2201, true},
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2100, true},  // a start-up failure
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2009, true},
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2102, false},
      {OPEN, 2, 0, LOGGING_MSG_ABNORMAL_EVENT, 2000, false},
      {OPEN, 2, 0, LOGGING_MSG_CONNECT_SUCCESS, 0, true},
      {OPEN, 2, -1, LOGGING_MSG_ABNORMAL_EVENT, 2000, false},  // no device manager: not IoT
      {OPEN, 2, -1, LOGGING_MSG_ABNORMAL_EVENT, 2705, true},
      // IoT service and working mode.
      {OPEN, 2, 1, LOGGING_MSG_ABNORMAL_EVENT, 2102, true},
      {OPEN, 2, 1, LOGGING_MSG_ABNORMAL_EVENT, 2000, true},
      {OPEN, 2, 1, LOGGING_MSG_CONNECT_SUCCESS, 0, true},
      {OPEN, 2, 1, 7, 0, true},  // no handler: only logged
      // NV item 114 unreadable: diagnosis closed and service mode 0.
      {MISSING, 2, 1, LOGGING_MSG_FULL_SAVE, 0, false},
      {MISSING, 2, 1, LOGGING_MSG_ABNORMAL_EVENT, 2200, false},
      {MISSING, 2, 1, LOGGING_MSG_CONNECT_SUCCESS, 0, false},
      {MISSING, 2, 1, LOGGING_MSG_CLEAR_CONFIG, 0, true},
  };
  for (const Case& c : cases) {
    if (c.diag == MISSING) {
      std::remove(root_.at("/data/ulvex/ulvex_service_diagnosis_mode").c_str());
    } else {
      set_ser_mode(c.service_mode, c.diag == OPEN ? 1 : 0);
    }
    // The installed neighbour table reads this value whenever the module asks for the working
    // mode.
    nb().working_mode = c.working_mode;
    // An EXPECT, so one failing row does not hide those after it; the streamed values identify the
    // row.
    EXPECT_EQ(c.handled, dispatch(c.id, c.code))
        << "diag " << c.diag << " service " << int(c.service_mode) << " working " << c.working_mode << " id " << c.id
        << " code " << c.code;
  }
}

// The return value of dispatch is ignored here, as only the logged reason matters. Since dispatch
// clears the sink first, each check sees the text of its own message.
TEST_F(DispatcherTest, DroppedMessagesSayWhy) {
  set_ser_mode(2, 0);
  dispatch(LOGGING_MSG_FULL_UPLOAD, 0);
  EXPECT_TRUE(xrv_test::diag_contains("diag closed, this message is not processed"));
  set_ser_mode(1, 1);
  dispatch(LOGGING_MSG_CONNECT_SUCCESS, 0);
  EXPECT_TRUE(xrv_test::diag_contains("Isn't IoT service mode, this message is not processed"));
  set_ser_mode(2, 1);
  nb().working_mode = 0;
  // This event and 2100 are still handled outside the IoT working mode; the log gives the reason
  // for the exception. Only 2102 is dropped.
  dispatch(LOGGING_MSG_ABNORMAL_EVENT, 2250);
  EXPECT_TRUE(xrv_test::diag_contains("Recover device manager"));
  dispatch(LOGGING_MSG_ABNORMAL_EVENT, 2100);
  EXPECT_TRUE(xrv_test::diag_contains("Isn't IoT working mode, but init failed need to recovery"));
  dispatch(LOGGING_MSG_ABNORMAL_EVENT, 2102);
  EXPECT_TRUE(xrv_test::diag_contains("Isn't IoT working mode, other Error id failed need not to recovery"));
  // Called directly, without clearing the sink; the text looked for differs from those logged
  // before.
  xrv_ulvex_logging_unsolmsghandle(nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("fatal error for msg is NULL"));
}

class TimerTest : public DiagTest {};

// Each expiry posts its message and arms the timer once more for its period.
TEST_F(TimerTest, TimersPostAndRearm) {
  // With a minute of 20 ms the periods below, 2 and 3, become 40 ms and 60 ms.
  xrv_ulvex_diagnostics_set_minute_ms(20);
  ulvex_logging_config cfg{};
  // Starting from a snapshot keeps the other settings as they are when the whole configuration is
  // stored.
  xrv_ulvex_logging_config_snapshot(&cfg);
  cfg.update_log_timer = 2;
  cfg.save_log_timer = 3;
  // SetUp left both timers stopped, so storing the new periods is what starts them here.
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  size_t uploads = 0, saves = 0;
  ASSERT_TRUE(eventually([&] {
    // Draining removes the messages, so the counts are kept outside the lambda and add up over the
    // polls: one upload in this round and one in a later round make 2.
    for (const logging_msg& m : drain()) {
      uploads += m.msg_id == LOGGING_MSG_SIGNAL_UPLOAD;
      saves += m.msg_id == LOGGING_MSG_SIGNAL_SAVE;
    }
    return uploads >= 2 && saves >= 2;
  }));
  // One-shot timers that posted twice: each expiry armed the next.
  EXPECT_EQ(0, xrv_pal_timer_isPeriodic(xrv_ulvex_logging_get_ctx()->upload_timer));
  EXPECT_EQ(0, xrv_pal_timer_isPeriodic(xrv_ulvex_logging_get_ctx()->save_timer));
}

// A period of 0 is no error: initialisation still returns 0, unlike the 2801 for closed diagnosis,
// and the timers just stay stopped.
TEST_F(TimerTest, ZeroPeriodArmsNothing) {
  xrv_ulvex_diagnostics_set_minute_ms(1);
  ulvex_logging_config cfg{};
  xrv_ulvex_logging_config_snapshot(&cfg);
  cfg.update_log_timer = 0;
  cfg.save_log_timer = 0;
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  EXPECT_EQ(0, xrv_ulvex_logging_timer_init());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->save_timer));
}

// SetUp created both timers while diagnosis was open, so they exist here and can be asked whether
// they run.
TEST_F(TimerTest, DiagnosisClosedStartsNoTimer) {
  set_ser_mode(2, 0);
  EXPECT_EQ(2801, xrv_ulvex_logging_timer_init());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->save_timer));
  EXPECT_EQ(2801, xrv_ulvex_logging_update_log_timer_switch());
  EXPECT_EQ(2801, xrv_ulvex_logging_save_log_timer_switch());
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
}

// SetUp stopped both timers, so finding them running shows that this second initialisation armed
// them.
TEST_F(TimerTest, DiagnosisOpenStartsBoth) {
  EXPECT_EQ(0, xrv_ulvex_logging_timer_init());
  EXPECT_NE(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
  EXPECT_NE(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->save_timer));
}

}  // namespace
}  // namespace diag_test
