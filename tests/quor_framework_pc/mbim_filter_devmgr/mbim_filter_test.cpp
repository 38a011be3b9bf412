// The MBIM filter link: every host line and invalid ones, the switch request
// with its confirmation (confirmed, busy, timed out, stale, not needed, driver
// never ready) and the ready-state exchange, against the simulated AT service.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_test_doubles.h"
#include "mbim_filter_devmgr_internal.h"
#include "xrv_pal_at_client.h"
#include "xrv_sim_at_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

// The front end's call: the line, length 18, a zeroed 65-byte buffer of which 64 may be used.
std::string entry(const std::string& line, uint32_t length = 18) {
  // The array is one byte longer than the 64 handed over, because a cut reply gets no terminator
  // of its own; the spare zero ends the string built on return.
  char reply[65] = {0};
  xrv_ulvex_mbim_filter_cmd_msg_callback(line.c_str(), length, reply, 64);
  return reply;
}

const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

// Each test gets fresh queues and a filter semaphore. The helpers then add what a switch needs:
// the AT service, the host state and a thread that plays the driver.
class MbimFilterTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    ASSERT_EQ(xrv_ulvex_mbim_filter_create_sem(), 0);
  }
  void TearDown() override {
    // The thread has to be joined first: it reads at_ and writes confirm_reply_, and destroying a
    // std::thread that is still joinable ends the process.
    if (confirmer_.joinable()) confirmer_.join();
    xrv_pal_at_client_close();
    DevmgrTest::TearDown();
    xrv_pal_at_set_recv_timeout_ms(0);
  }
  // The AT service that takes the daemon's lines, answering them with reply.
  void start_at(const std::string& reply = kOk) {
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
    // The service is started before this line because its port is read back from it, and the
    // variable must be set before the client first connects.
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(5000);
    at_->set_reply("AT+QXRVLA2D", reply);
  }
  // Above OS with MBIM open and a driver that has handshaken.
  void host_up() {
    // All three values matter to a switch. With OS type 1 or MBIM closed it returns 0 and sends
    // nothing; with the driver not ready it waits and then fails.
    xrv_ulvex_devmgr_set_os_type(0);
    xrv_ulvex_devmgr_set_mbim_open_status(1);
    xrv_ulvex_mbim_filter_set_filter_ready_state(1);
  }
  // The driver answers the switch request line with line, as the front end
  // hands it over.
  void confirm_with(const std::string& line) {
    // The thread holds off until the service has recorded a command, so the confirmation arrives
    // after the switch request went out. Sent earlier, it would be dropped as stale. The line is
    // captured by value because the caller's string may be gone by then.
    confirmer_ = std::thread([this, line] {
      if (!eventually([this] { return !at_->commands().empty(); })) return;
      confirm_reply_ = entry(line);
    });
  }
  std::unique_ptr<xrv_sim::AtService> at_;
  std::thread confirmer_;
  std::string confirm_reply_;
};

// Operation 0 does two things: the reply carries the device manager's own state, 255 until one is
// set, and the filter driver is marked ready as a side effect.
TEST_F(MbimFilterTest, HandshakeAnswersTheDeviceManagerStateAndMarksTheDriverReady) {
  EXPECT_EQ(entry("AT+QXRVLA2D=0,1\r\n"), "+QXRVLA2D: 255\r\nOK\r\n");
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_filter_ready_state(), 1);
  xrv_ulvex_mbim_filter_set_devmgr_ready_state(2);
  EXPECT_EQ(entry("AT+QXRVLA2D=0,1\r\n"), "+QXRVLA2D: 2\r\nOK\r\n");
  xrv_ulvex_mbim_filter_set_devmgr_ready_state(1);
  EXPECT_EQ(entry("AT+QXRVLA2D=0,0\r\n"), "+QXRVLA2D: 1\r\nOK\r\n");  // the value is not read
}

TEST_F(MbimFilterTest, WorkingModeQuery) {
  // Mode 1 alone is answered with 1. Modes 0, 2 and 3 are answered with 0, and 4 is out of range
  // and gives ERROR.
  const std::pair<uint32_t, const char*> cases[] = {{0, "+QXRVLA2D: 0\r\nOK\r\n"},
                                                    {1, "+QXRVLA2D: 1\r\nOK\r\n"},
                                                    {2, "+QXRVLA2D: 0\r\nOK\r\n"},
                                                    {3, "+QXRVLA2D: 0\r\nOK\r\n"},
                                                    {4, kError}};
  for (const auto& c : cases) {
    devmgr_set(ctx()->working_mode, c.first);
    EXPECT_EQ(entry("AT+QXRVLA2D=2,0\r\n"), c.second) << c.first;
  }
}

TEST_F(MbimFilterTest, HostEventsBecomeDeviceEvents) {
  // One host event and its expected effects: queued holds the messages posted to the event queue,
  // calls what the recording doubles saw. Events 5 and 6 act on the logical channel directly and
  // post nothing.
  struct Case {
    const char* line;
    const char* reply;
    Strings queued;
    Strings calls;
  };
  const Case cases[] = {
      {"AT+QXRVLA2D=3,1\r\n", kOk, {"255/7/78"}, {}},
      {"AT+QXRVLA2D=3,2\r\n", kOk, {"255/3/29"}, {}},  // the pair the pre-processor forwards
      {"AT+QXRVLA2D=3,3\r\n", kOk, {"255/2/11"}, {}},
      {"AT+QXRVLA2D=3,4\r\n", kOk, {"255/4/50"}, {}},
      {"AT+QXRVLA2D=3,5\r\n", kOk, {}, {"acquire 0"}},
      {"AT+QXRVLA2D=3,6\r\n", kOk, {}, {"release 0"}},
      {"AT+QXRVLA2D=3,7\r\n", kOk, {"2/10/91"}, {}},
      {"AT+QXRVLA2D=3,0\r\n", kError, {}, {}},
      {"AT+QXRVLA2D=3,8\r\n", kError, {}, {}},
  };
  // (checked after the loop: the log names the refused id)
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    rec().reset();
    EXPECT_EQ(entry(c.line), c.reply);
    EXPECT_EQ(events(), c.queued);
    EXPECT_EQ(rec().all(), c.calls);
  }
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: invalid event id(8)"));
  // The driver's removal reaches the state machine as a filter driver disabled.
  ASSERT_EQ(entry("AT+QXRVLA2D=3,2\r\n"), kOk);
  std::vector<devmgr_event_msg> m = devmgr_test::drain(devmgr_runtime().event_queue.load());
  // This is an assertion that stops the test, because m[0] is used below.
  ASSERT_EQ(m.size(), 1u);
  start_modem();
  // The message is handed to the state machine by hand, so the result can be checked at once:
  // 255/3/29 from the queue comes out as 0/3/29.
  xrv_ulvex_devmgr_event_proccess(&m[0]);
  EXPECT_EQ(business(), Strings{"0/3/29"});
}

TEST_F(MbimFilterTest, LogicalChannelRefusedAndFailedPostsAreAnsweredError) {
  // A refused channel call gives the host ERROR but raises no critical report, unlike the failed
  // posts below.
  rec().channel_rc = -1;
  EXPECT_EQ(entry("AT+QXRVLA2D=3,5\r\n"), kError);
  EXPECT_EQ(entry("AT+QXRVLA2D=3,6\r\n"), kError);
  EXPECT_TRUE(rec().with("critical").empty());

  // With the queue pointer taken away every post fails. The pointer is kept and put back after the
  // loop, which uses EXPECT so that a failed case cannot skip that step.
  xrv_pal_mq_t* q = devmgr_runtime().event_queue.exchange(nullptr);
  const std::pair<const char*, const char*> cases[] = {{"AT+QXRVLA2D=3,1\r\n", "critical 1 3104 0"},
                                                       {"AT+QXRVLA2D=3,2\r\n", "critical 1 3105 0"},
                                                       {"AT+QXRVLA2D=3,3\r\n", "critical 1 3102 0"},
                                                       {"AT+QXRVLA2D=3,4\r\n", "critical 1 3103 0"},
                                                       {"AT+QXRVLA2D=3,7\r\n", "critical 1 3106 0"}};
  for (const auto& c : cases) {
    rec().reset();
    EXPECT_EQ(entry(c.first), kError) << c.first;
    EXPECT_EQ(rec().with("critical"), Strings{c.second});
  }
  devmgr_runtime().event_queue.store(q);
}

TEST_F(MbimFilterTest, InvalidLinesAreAnsweredError) {
  // The length counts the terminating zero: "AT+QXRVLA2D=0,1" with CR and LF is 17 characters,
  // hence 18. Operations 4 and 5 are refused here because they are the ones the daemon itself
  // sends to the driver.
  const std::pair<std::string, uint32_t> cases[] = {
      {"AT+QXRVLA2D=4,1\r\n", 18},
      {"AT+QXRVLA2D=5,0\r\n", 18},
      {"AT+QXRVLA2D=9,9\r\n", 18},
      {"AT+QXRVLA2D=12,0\r\n", 19},
      {"AT+QXRVLH2M=0,1\r\n", 18},
      {"AT+QXRVLA2D=0\r\n", 16},
      {"", 1},
      {"AT+QXRVLA2D=0,1\r\n", 13},  // the comma lies beyond the length
      {"AT+QXRVLA2D=0,1\r\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(entry(c.first, c.second), kError) << c.first << " " << c.second;
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: invalid operation params"));
  // Blanks are skipped, a number ends at the first other character, and the
  // prefix may come after other text.
  EXPECT_EQ(entry(" xAT+QXRVLA2D= 2 ,0\r\n", 22), "+QXRVLA2D: 0\r\nOK\r\n");
  // The blank is skipped and the x ends the number, so the digits 1 and 2 give 12. The length
  // bounds the reading in the same way, and 4294967297, which is 2^32 + 1, wraps to 1.
  EXPECT_EQ(xrv_ulvex_mbim_filter_str_to_uint("1 2x3", 5), 12u);
  EXPECT_EQ(xrv_ulvex_mbim_filter_str_to_uint("123", 0), 0u);
  EXPECT_EQ(xrv_ulvex_mbim_filter_str_to_uint("123", 2), 12u);
  EXPECT_EQ(xrv_ulvex_mbim_filter_str_to_uint("4294967297", 10), 1u);
  // A null line or reply is safe; a small reply buffer is never overrun.
  xrv_ulvex_mbim_filter_cmd_msg_callback(nullptr, 18, nullptr, 0);
  xrv_ulvex_mbim_filter_cmd_msg_callback("AT+QXRVLA2D=2,0\r\n", 18, nullptr, 64);
  char small[8];
  // The fill shows where writing stops: with a size of 5 the reply is cut to "+QXRV" and the last
  // three bytes, including the one right after the text, stay '#'.
  std::memset(small, '#', sizeof small);
  xrv_ulvex_mbim_filter_cmd_msg_callback("AT+QXRVLA2D=2,0\r\n", 18, small, 5);
  EXPECT_EQ(std::string(small, 8), "+QXRV###");
}

TEST_F(MbimFilterTest, SwitchConfirmedByEitherFilterState) {
  start_at();
  host_up();
  // The state in the confirmation need not match the one requested: switch(1) succeeds on "1,0" as
  // well as on "1,1".
  for (const char* confirmation : {"AT+QXRVLA2D=1,1\r\n", "AT+QXRVLA2D=1,0\r\n"}) {
    SCOPED_TRACE(confirmation);
    // Without this the second round's thread would find the first round's command and confirm
    // before the new request is sent.
    at_->clear_records();
    confirm_with(confirmation);
    EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
    // Joining makes confirm_reply_ readable without a race and lets confirm_with assign a new
    // thread in the next round.
    confirmer_.join();
    EXPECT_EQ(confirm_reply_, kOk);
    EXPECT_EQ(at_->commands(), Strings{"AT+QXRVLA2D=5,1"});
  }
  EXPECT_TRUE(rec().with("critical").empty());
}

TEST_F(MbimFilterTest, BusyDriverRefusesTheSwitchAndTheFlagIsClearedAfter) {
  start_at();
  host_up();
  confirm_with("AT+QXRVLA2D=1,2\r\n");
  // A busy answer ends the wait as a confirmation does, but the flag it set turns the result into
  // -1. The flag is cleared before the next switch can see it.
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(0), -1);
  confirmer_.join();
  EXPECT_EQ(xrv_ulvex_mbim_filter_get_busy_flag(), 0);
  EXPECT_EQ(at_->commands(), Strings{"AT+QXRVLA2D=5,0"});
  EXPECT_TRUE(xrv_test::diag_contains("check busy flag is 1"));
}

TEST_F(MbimFilterTest, NoConfirmationTimesOutWithItsReports) {
  start_at();
  host_up();
  // The second value is the confirmation wait, the 150 in the log line below. The service still
  // answers OK, which shows that OK to the request line does not count as the driver's
  // confirmation.
  xrv_ulvex_mbim_filter_set_waits(1, 150);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_EQ(rec().with("critical"), Strings{"critical 1 3100 0"});
  EXPECT_EQ(rec().with("recovery"), Strings{"recovery 2202"});
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: wait filter_sem timeout(150)"));
}

// A confirmation that came while no switch waited (late, or stray) does not end
// the next switch's wait: only an answer to that switch does.
TEST_F(MbimFilterTest, StaleConfirmationDoesNotSatisfyTheNextSwitch) {
  start_at();
  host_up();
  xrv_ulvex_mbim_filter_set_waits(1, 300);
  EXPECT_EQ(entry("AT+QXRVLA2D=1,1\r\n"), kOk);
  EXPECT_EQ(entry("AT+QXRVLA2D=1,2\r\n"), kOk);  // a stale busy too
  // Both stale answers must be discarded before the wait begins. Otherwise the first would make
  // this return 0; report 3100 shows that the failure is a time-out and not the old busy flag.
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_EQ(rec().with("critical"), Strings{"critical 1 3100 0"});
  EXPECT_TRUE(xrv_test::diag_contains("stale confirmation(s) dropped"));

  // The next switch, answered, succeeds although the stale busy had been set.
  rec().reset();
  // The timed-out switch left its command in the records, and confirm_with would take it for the
  // new request.
  at_->clear_records();
  xrv_ulvex_mbim_filter_set_waits(1, 5000);
  EXPECT_EQ(entry("AT+QXRVLA2D=1,2\r\n"), kOk);
  confirm_with("AT+QXRVLA2D=1,1\r\n");
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
}

TEST_F(MbimFilterTest, NoSwitchBelowOsOrWithMbimClosed) {
  // The service runs so that a line sent by mistake would show up in its records. Not needing a
  // switch counts as success, hence 0 in both cases.
  start_at();
  xrv_ulvex_mbim_filter_set_filter_ready_state(1);
  xrv_ulvex_devmgr_set_os_type(1);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), 0);
  xrv_ulvex_devmgr_set_os_type(0);
  xrv_ulvex_devmgr_set_mbim_open_status(0);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(0), 0);
  EXPECT_TRUE(at_->commands().empty());
  EXPECT_TRUE(xrv_test::diag_contains("Current os stage is no windows, do not need filter switch!"));
}

TEST_F(MbimFilterTest, DriverNeverReadyFailsAfterSixChecksWithNothingSent) {
  start_at();
  host_up();
  xrv_ulvex_mbim_filter_set_filter_ready_state(255);
  xrv_ulvex_mbim_filter_set_waits(2, 100);
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  size_t waits = 0;
  for (const auto& l : xrv_test::diag_lines()) {
    // The comparison adds 1 for a matching line and 0 otherwise.
    waits += l.find("Current type is above OS, MBIM filter not ready, waiting ready!") != std::string::npos;
  }
  EXPECT_EQ(waits, 6u);
  EXPECT_TRUE(xrv_test::diag_contains("Current type is above OS, MBIM filter not ready, return failed!"));
  EXPECT_TRUE(at_->commands().empty());
}

TEST_F(MbimFilterTest, SwitchLineNotTakenFails) {
  start_at(kError);
  host_up();
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: AT cmd response ERROR"));
  // The first failure was an ERROR reply on a working link. Stopping the service and closing the
  // client makes the next one fail in sending, which has its own log line.
  at_->stop();
  xrv_pal_at_client_close();
  EXPECT_EQ(xrv_ulvex_mbim_filter_switch(1), -1);
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: AT cmd send failed"));
}

TEST_F(MbimFilterTest, ReadyStateExchangeReadsTheDriverState) {
  // The second number is the driver's state: 0 and 1 are passed on as they are, while 2 is
  // reported as 255, the not-ready value.
  const std::pair<const char*, int32_t> cases[] = {{"\r\n+QXRVLA2D: 0,0\r\n\r\nOK\r\n", 0},
                                                   {"\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n", 1},
                                                   {"\r\n+QXRVLA2D: 0,2\r\n\r\nOK\r\n", 255}};
  start_at();
  xrv_ulvex_mbim_filter_set_devmgr_ready_state(2);
  for (const auto& c : cases) {
    at_->set_reply("AT+QXRVLA2D", c.first);
    // No valid reply yields -5, so in the failing cases below it proves that the caller's variable
    // was left untouched.
    int32_t state = -5;
    EXPECT_EQ(xrv_ulvex_mbim_filter_ready_state_sync(&state), 0) << c.first;
    EXPECT_EQ(state, c.second);
  }
  // Three ways to fail: a state out of range, OK without the state line, and a good state line
  // followed by ERROR.
  for (const char* bad : {"\r\n+QXRVLA2D: 0,7\r\n\r\nOK\r\n", "\r\nOK\r\n", "\r\n+QXRVLA2D: 0,1\r\n\r\nERROR\r\n"}) {
    at_->set_reply("AT+QXRVLA2D", bad);
    int32_t state = -5;
    EXPECT_EQ(xrv_ulvex_mbim_filter_ready_state_sync(&state), -1) << bad;
    EXPECT_EQ(state, -5);
  }
  EXPECT_TRUE(xrv_test::diag_contains("[mbim filter]: AT rsp parse failed"));
  // The request carries the device manager's state set above, 2, after operation 4.
  for (const auto& cmd : at_->commands()) EXPECT_EQ(cmd, "AT+QXRVLA2D=4,2");
}

}  // namespace
