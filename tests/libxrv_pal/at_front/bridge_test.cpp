// The MBIM filter bridge: the host's AT+QXRVLH2M rows relayed to the daemon's
// filter entry, and the daemon's AT+QXRVLA2D reports, sent through the real AT
// channel, turned into MBIM texts for the host.
#include <cstdlib>
#include <ostream>

#include "at_front_fixture.h"
#include "xrv_pal_at_client.h"
#include "xrv_sim_filter_driver.h"
#include "xrv_sim_mbim_service.h"

namespace at_front_test {
namespace {

// Drives the bridge from both ends: cmd() speaks as the host, daemon_line() as the daemon. Both go
// through the same simulated AT service, while texts for the host arrive at the MBIM service.
class BridgeTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    mbim_.reset(new xrv_sim::MbimService());
    ASSERT_TRUE(mbim_->start());
    // The AT client is pointed at this test's own service through the environment. The port is
    // known only once the base SetUp has started the service, and it must be set before the first
    // daemon_line().
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    xrv_pal_at_set_recv_timeout_ms(20000);
  }
  void TearDown() override {
    // The client connection is closed while the AT service still runs, and the timeout and the
    // port variable are put back so that they do not reach the next test.
    xrv_pal_at_client_close();
    xrv_pal_at_set_recv_timeout_ms(0);
    unsetenv("XRV_PORT_AT");
    // A test may have stopped the service already, in which case this is the second stop.
    mbim_->stop();
    FrontEndTest::TearDown();
  }
  // A line of the daemon through the modem's AT channel; the reply text.
  std::string daemon_line(const std::string& line) {
    // The reply is taken by the length reported and not up to a terminator, so the comparison
    // covers exactly the bytes received.
    char reply[256];
    uint32_t len = 0;
    const std::string l = line + "\r\n";
    EXPECT_EQ(0, xrv_pal_at_send(l.c_str(), static_cast<uint32_t>(l.size()), reply, sizeof reply, &len));
    return std::string(reply, len);
  }
  // Returns what is there even when the wait runs out after ten seconds; the caller's comparison
  // then fails and shows the texts that did arrive.
  std::vector<std::string> wait_mbim(size_t n) {
    eventually([&] { return mbim_->urcs().size() >= n; });
    return mbim_->urcs();
  }
  std::vector<std::string> relayed() {
    std::lock_guard<std::mutex> g(filter_script().lock);
    return filter_script().lines;
  }
  // The key is the complete line with its "\r\n". A line without an entry gets the fallback reply.
  void script(const std::string& line, const std::string& reply) {
    std::lock_guard<std::mutex> g(filter_script().lock);
    filter_script().replies[line] = reply;
  }
  std::unique_ptr<xrv_sim::MbimService> mbim_;
};

// A row that is not relayed still carries a daemon reply. For the refused rows it is OK, so an
// ERROR to the host cannot have come from the daemon.
struct RowCase {
  const char* name;
  const char* params;
  const char* daemon_reply;  // the filter entry's reply to the row's line
  std::string host_reply;
  const char* relayed;  // null: the daemon is not asked
};

// GoogleTest prints a parameter through this function; without it a failure would show the raw
// bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class H2mRowTest : public BridgeTest, public ::testing::WithParamInterface<RowCase> {};

TEST_P(H2mRowTest, RowIsAnsweredOrRelayed) {
  set_modes(2, 0);
  // The device manager has reported before the host's row.
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,1"), "\r\n+QXRVLA2D: 0,2\r\n\r\nOK\r\n");
  {
    std::lock_guard<std::mutex> g(filter_script().lock);
    // Set as the fallback and not for one line, so the reply is given whatever line the row
    // produces; the line itself is checked afterwards.
    filter_script().fallback = GetParam().daemon_reply;
  }
  EXPECT_EQ(cmd(std::string("AT+QXRVLH2M=") + GetParam().params), GetParam().host_reply);
  const auto lines = relayed();
  if (GetParam().relayed) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], GetParam().relayed);
    std::lock_guard<std::mutex> g(filter_script().lock);
    // "AT+QXRVLA2D=2,0" has 15 characters, "\r\n" makes 17, so the length of 18 includes the
    // terminating null. Each relayed row has this shape with two one-digit numbers.
    EXPECT_EQ(filter_script().lengths[0], 18u);
    EXPECT_EQ(filter_script().capacities[0], 64u);
    EXPECT_TRUE(filter_script().reply_buffer_was_zeroed);
  } else {
    EXPECT_TRUE(lines.empty());
  }
  expect_one_answer_each();
}

const char kOk[] = "\r\nOK\r\n";
const char kErr[] = "\r\nERROR\r\n";

// The row picks the daemon operation and the last number is carried over where it has a meaning:
// 1,1,2 becomes 1,2 and 2,1,4 becomes 3,4. For queries the number behind "+QXRVLA2D: " goes back
// to the host; an OK without that prefix yields 0, and ERROR stays an error. The lower-case "ok"
// must count as success too.
INSTANTIATE_TEST_SUITE_P(
    Rows, H2mRowTest,
    ::testing::Values(
        RowCase{"SwitchQueryFileMissing", "0,0,0", kOk, text_ok("+QXRVLH2M: 0"), nullptr},
        RowCase{"ServiceModeQuery", "0,0,1", kOk, text_ok("+QXRVLH2M: 2"), nullptr},
        RowCase{"WorkingModeIot", "0,0,2", "+QXRVLA2D: 1\r\nOK\r\n", text_ok("+QXRVLH2M: 1"), "AT+QXRVLA2D=2,0\r\n"},
        RowCase{"WorkingModeWithoutPrefix", "0,0,2", "OK", text_ok("+QXRVLH2M: 0"), "AT+QXRVLA2D=2,0\r\n"},
        RowCase{"WorkingModeRefused", "0,0,2", kErr, error(), "AT+QXRVLA2D=2,0\r\n"},
        RowCase{"HandshakeAfterReport", "0,1,0", "+QXRVLA2D: 1\r\nOK\r\n", text_ok("+QXRVLH2M: 1"),
                "AT+QXRVLA2D=0,1\r\n"},
        RowCase{"HandshakeReplyWithoutPrefix", "0,1,0", kOk, text_ok("+QXRVLH2M: 0"), "AT+QXRVLA2D=0,1\r\n"},
        RowCase{"FilterDisabled", "1,1,0", kOk, ok(), "AT+QXRVLA2D=1,0\r\n"},
        RowCase{"FilterEnabled", "1,1,1", kOk, ok(), "AT+QXRVLA2D=1,1\r\n"},
        RowCase{"FilterBusy", "1,1,2", kOk, ok(), "AT+QXRVLA2D=1,2\r\n"},
        RowCase{"FilterEnabledRefused", "1,1,1", kErr, error(), "AT+QXRVLA2D=1,1\r\n"},
        RowCase{"EventEnduser", "2,1,1", kOk, ok(), "AT+QXRVLA2D=3,1\r\n"},
        RowCase{"EventUninstall", "2,1,2", kOk, ok(), "AT+QXRVLA2D=3,2\r\n"},
        RowCase{"EventRadioOff", "2,1,3", kOk, ok(), "AT+QXRVLA2D=3,3\r\n"},
        RowCase{"EventRadioOn", "2,1,4", kOk, ok(), "AT+QXRVLA2D=3,4\r\n"},
        RowCase{"EventTakeLock", "2,1,5", "ok", ok(), "AT+QXRVLA2D=3,5\r\n"},
        RowCase{"EventReleaseLock", "2,1,6", kOk, ok(), "AT+QXRVLA2D=3,6\r\n"},
        RowCase{"EventUserInfo", "2,1,7", kOk, ok(), "AT+QXRVLA2D=3,7\r\n"},
        RowCase{"EventRefused", "2,1,3", kErr, error(), "AT+QXRVLA2D=3,3\r\n"},
        RowCase{"NoRowConfirmTargetZero", "1,0,0", kOk, error(), nullptr},
        RowCase{"NoRowCategoryThree", "3,1,1", kOk, error(), nullptr},
        RowCase{"NoRowEventZero", "2,1,0", kOk, error(), nullptr},
        RowCase{"NoRowEventEight", "2,1,8", kOk, error(), nullptr},
        RowCase{"TwoParameters", "0,0", kOk, error(), nullptr},
        RowCase{"OmittedParameter", "0,,1", kOk, error(), nullptr},
        RowCase{"TextParameter", "0,0,\"0\"", kOk, error(), nullptr},
        RowCase{"FourParameters", "0,0,0,0", kOk, error(), nullptr}),
    [](const ::testing::TestParamInfo<RowCase>& i) { return std::string(i.param.name); });

// No set_modes() call comes first here; after one, the same row answers with the stored service
// mode.
TEST_F(BridgeTest, ServiceModeQueryWithoutNv114IsError) { EXPECT_EQ(cmd("AT+QXRVLH2M=0,0,1"), error()); }

TEST_F(BridgeTest, HostHandshakeBeforeTheDeviceManagerReports) {
  // 255 is the answer while the device manager has not reported. The library gives it alone, so
  // nothing is relayed, yet the handshake is remembered.
  EXPECT_EQ(cmd("AT+QXRVLH2M=0,1,0"), text_ok("+QXRVLH2M: 255"));
  EXPECT_TRUE(relayed().empty());
  // The device manager starts: its report reaches the host, and it learns that
  // the host has done its handshake.
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,2"), "\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n");
  EXPECT_EQ(wait_mbim(1), std::vector<std::string>{"+QXRVLH2M: 0,2,2\r"});
  // From now on a handshake asks the daemon.
  script("AT+QXRVLA2D=0,1\r\n", "+QXRVLA2D: 1\r\nOK\r\n");
  EXPECT_EQ(cmd("AT+QXRVLH2M=0,1,0"), text_ok("+QXRVLH2M: 1"));
  EXPECT_EQ(relayed(), std::vector<std::string>{"AT+QXRVLA2D=0,1\r\n"});
  expect_one_answer_each();
}

TEST_F(BridgeTest, DeviceManagerReportsBeforeTheHostHandshake) {
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,2"), "\r\n+QXRVLA2D: 0,2\r\n\r\nOK\r\n");
  script("AT+QXRVLA2D=0,1\r\n", "+QXRVLA2D: 2\r\nOK\r\n");
  // With a report already in, the handshake is passed on and the host gets the daemon's current
  // value, here the scripted 2.
  EXPECT_EQ(cmd("AT+QXRVLH2M=0,1,0"), text_ok("+QXRVLH2M: 2"));
  EXPECT_EQ(relayed(), std::vector<std::string>{"AT+QXRVLA2D=0,1\r\n"});
  EXPECT_TRUE(mbim_->urcs().empty()) << "no report text before the host's handshake";
  // The handshake is remembered: the next report goes to the host.
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,1"), "\r\n+QXRVLA2D: 0,1\r\n\r\nOK\r\n");
  EXPECT_EQ(wait_mbim(1), std::vector<std::string>{"+QXRVLH2M: 0,2,1\r"});
  expect_one_answer_each();
}

struct A2dCase {
  const char* name;
  const char* line;
  std::string reply;
  const char* urc;  // null: none
};

void PrintTo(const A2dCase& c, std::ostream* os) { *os << c.name; }

class A2dTest : public BridgeTest, public ::testing::WithParamInterface<A2dCase> {};

// No handshake is made first: operations 5 and 6 send their text without one, unlike operation 4.
TEST_P(A2dTest, DaemonLineBecomesAnMbimText) {
  EXPECT_EQ(daemon_line(GetParam().line), GetParam().reply);
  if (GetParam().urc) {
    EXPECT_EQ(wait_mbim(1), std::vector<std::string>{GetParam().urc});
  } else {
    EXPECT_TRUE(mbim_->urcs().empty());
  }
  expect_one_answer_each();
}

// Operation 5 turns into "1,2,value" and operation 6 into "2,2,value". The value is passed on
// unchecked, as the 3 shows. Operations 0 and 2 are lines the library itself sends to the filter
// entry, so they are refused when they come in over the AT channel.
INSTANTIATE_TEST_SUITE_P(Ops, A2dTest,
                         ::testing::Values(A2dCase{"WorkingModeSwitch", "AT+QXRVLA2D=5,1", ok(), "+QXRVLH2M: 1,2,1\r"},
                                           A2dCase{"WorkingModeValueUnchanged", "AT+QXRVLA2D=5,3", ok(),
                                                   "+QXRVLH2M: 1,2,3\r"},
                                           A2dCase{"ChannelTaken", "AT+QXRVLA2D=6,1", ok(), "+QXRVLH2M: 2,2,1\r"},
                                           A2dCase{"ChannelReleased", "AT+QXRVLA2D=6,0", ok(), "+QXRVLH2M: 2,2,0\r"},
                                           A2dCase{"InternalOperationFromOutside", "AT+QXRVLA2D=2,0", error(), nullptr},
                                           A2dCase{"HandshakeFromOutside", "AT+QXRVLA2D=0,1", error(), nullptr},
                                           A2dCase{"OneParameter", "AT+QXRVLA2D=5", error(), nullptr}),
                         [](const ::testing::TestParamInfo<A2dCase>& i) { return std::string(i.param.name); });

TEST_F(BridgeTest, MbimSocketDownMakesTheReportsError) {
  mbim_->stop();
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=5,1"), error());
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=6,1"), error());
  // Before the handshake operation 4 sends no text, so it still answers.
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,1"), "\r\n+QXRVLA2D: 0,2\r\n\r\nOK\r\n");
  EXPECT_EQ(cmd("AT+QXRVLH2M=0,1,0"), text_ok("+QXRVLH2M: 0")) << "relayed: the script's plain OK";
  // The same line succeeded a moment ago. The handshake in between gives it a text to send, and
  // that now fails on the stopped service.
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=4,1"), error());
}

// The host's filter driver of the simulator answers a working-mode switch
// request with its scripted confirmation, which the bridge relays to the daemon.
struct ConfirmCase {
  const char* name;
  xrv_sim::FilterDriver::Confirm confirm;
  const char* relayed;  // null: the driver does not answer
};

void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class FilterDriverTest : public BridgeTest, public ::testing::WithParamInterface<ConfirmCase> {};

// Runs the full circle: the daemon's line becomes an MBIM text, the listener hands it to the
// driver, the driver answers with a host row through the AT service, and the bridge relays that
// row to the filter entry.
TEST_P(FilterDriverTest, SwitchRequestIsConfirmedAsScripted) {
  xrv_sim::FilterDriver driver([this](const std::string& line) { return at_->execute(line); });
  driver.set_confirmation(GetParam().confirm);
  // The listener must be in place before the daemon's line is sent, or the driver would miss the
  // request.
  mbim_->set_text_listener([&driver](const std::string& t) { driver.on_mbim_text(t); });
  EXPECT_EQ(daemon_line("AT+QXRVLA2D=5,1"), ok());
  if (GetParam().relayed) {
    ASSERT_TRUE(driver.wait_confirmations(1, 10000));
    EXPECT_EQ(driver.confirmations(), std::vector<std::string>{ok()});
    EXPECT_EQ(relayed(), std::vector<std::string>{GetParam().relayed});
  } else {
    // The text must have arrived before the 200 ms of silence are measured; otherwise a slow
    // delivery would look like a driver that does not answer.
    ASSERT_EQ(wait_mbim(1).size(), 1u);
    EXPECT_FALSE(driver.wait_confirmations(1, 200));
    EXPECT_TRUE(relayed().empty());
  }
  EXPECT_EQ(driver.urcs(), std::vector<std::string>{"+QXRVLH2M: 1,2,1\r"});
  driver.stop();
  // The listener holds a reference to the local driver while mbim_ outlives this function, so it
  // is removed before the driver is destroyed.
  mbim_->set_text_listener(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, FilterDriverTest,
    ::testing::Values(ConfirmCase{"Enabled", xrv_sim::FilterDriver::Confirm::kEnabled, "AT+QXRVLA2D=1,1\r\n"},
                      ConfirmCase{"Disabled", xrv_sim::FilterDriver::Confirm::kDisabled, "AT+QXRVLA2D=1,0\r\n"},
                      ConfirmCase{"Busy", xrv_sim::FilterDriver::Confirm::kBusy, "AT+QXRVLA2D=1,2\r\n"},
                      ConfirmCase{"None", xrv_sim::FilterDriver::Confirm::kNone, nullptr}),
    [](const ::testing::TestParamInfo<ConfirmCase>& i) { return std::string(i.param.name); });

TEST_F(BridgeTest, FilterDriverSendsTheRowsOfTheHost) {
  xrv_sim::FilterDriver driver([this](const std::string& line) { return at_->execute(line); });
  EXPECT_EQ(driver.handshake(), text_ok("+QXRVLH2M: 255"));
  EXPECT_EQ(driver.query(0), text_ok("+QXRVLH2M: 0"));
  EXPECT_EQ(driver.event(4), ok());
  // One line for three commands: the handshake before any report and query 0 are answered by the
  // library alone, and only the event reaches the daemon.
  EXPECT_EQ(relayed(), std::vector<std::string>{"AT+QXRVLA2D=3,4\r\n"});
}

}  // namespace
}  // namespace at_front_test
