// The I2C bus and the EC interrupt line against the simulated EC.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "xrv_pal_i2c.h"
#include "xrv_sim_ec.h"
#include "xrv_test_support.h"

namespace {

// Exercises the I2C calls against a simulated EC that records line requests, bus transfers and
// written frames, and that sends interrupts as netlink messages. The fixture starts the EC before
// the bus is opened and closes the handle before the EC stops. Interrupts arrive on the library's
// own thread, which calls on_irq; that only counts into these two globals, and the tests poll the
// counters and the diagnostic log through wait_for.
std::atomic<int> g_calls{0};
std::atomic<int> g_nonzero{0};
// The level is counted before the call, so a test that has seen the expected number of calls also
// sees the nonzero levels among them.
void on_irq(uint32_t level) {
  if (level != 0) ++g_nonzero;
  ++g_calls;
}

// The fields are controller mode, bit rate, slave address and address width. Mode 1 is master,
// which must come with a callback, and width 0 leaves ten-bit addressing off.
const xrv_pal_i2c_cfg kMaster = {1, 0, 0x39, 0};

// Tries up to 300 times with 10 ms between, so it gives up after about 3 s. The check after the
// loop catches a condition that came true during the last pause.
bool wait_for(const std::function<bool()>& cond) {
  for (int i = 0; i < 300; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  // The products with 7 repeat every 256 bytes, so the block number is added to tell the blocks
  // apart. Byte 0 is 0 but byte 2048 is 14336 + 8, cut to 8, so a second chunk that began with the
  // frame's head again would not match.
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
  return v;
}

class I2cTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Port ids of this process only, so that parallel runs do not collide.
    irq_port_ = xrv_test::use_netlink_ports().irq;
    // The counters are global and would otherwise carry over from the test before.
    g_calls = 0;
    g_nonzero = 0;
    ASSERT_TRUE(ec_.start());
  }
  void TearDown() override {
    // A test that closes the handle itself must set h_ to null, or it would be closed a second
    // time here.
    if (h_) {
      EXPECT_EQ(xrv_pal_i2c_close(h_), 0);
    }
    ec_.stop();
    RootedTest::TearDown();
  }
  // Keeps the handle in the fixture, so that TearDown closes it even when the test stops early.
  void open_master() {
    h_ = xrv_pal_i2c_open(&kMaster, on_irq);
    ASSERT_NE(h_, nullptr);
  }
  xrv_sim::EcEndpoint ec_;
  xrv_pal_i2c_handle* h_ = nullptr;
  // The netlink port on which the library receives interrupts; the test with another sender
  // addresses it directly.
  uint32_t irq_port_ = 0;
};

TEST_F(I2cTest, OpenMakesTheLineAnInputAndSetsTheSlaveAddress) {
  open_master();
  ASSERT_EQ(ec_.gpio_requests().size(), 1u);
  EXPECT_EQ(ec_.gpio_requests()[0], (std::array<uint32_t, 3>{161, 0, 1}));
  EXPECT_EQ(ec_.slave_address(), 0x39);
  EXPECT_EQ(ec_.tenbit(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("GPIO161 set to HIGH success"));
  EXPECT_TRUE(xrv_test::diag_contains("i2c open success"));
}

// A row differs from the good master setup in one point only, so the message it expects can come
// from no other check.
struct BadCfg {
  const char* name;
  xrv_pal_i2c_cfg cfg;
  bool with_cb;
  const char* message;
};

class I2cConfigTest : public I2cTest, public ::testing::WithParamInterface<BadCfg> {};

TEST_P(I2cConfigTest, IsRefusedBeforeTheLineOrTheBusIsTouched) {
  const BadCfg& c = GetParam();
  EXPECT_EQ(xrv_pal_i2c_open(&c.cfg, c.with_cb ? on_irq : nullptr), nullptr);
  EXPECT_TRUE(xrv_test::diag_contains(c.message));
  EXPECT_TRUE(ec_.gpio_requests().empty());
  // The simulated EC reports -1 as long as no slave address has been set.
  EXPECT_EQ(ec_.slave_address(), -1);
}

// The last argument turns the row's name into part of the test name, so names must be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Open, I2cConfigTest,
    ::testing::Values(BadCfg{"mode2", {2, 0, 0x39, 0}, true, "i2c_controller_mode is unsupport"},
                      BadCfg{"rate3", {1, 3, 0x39, 0}, true, "i2c_bit_rate is unsupport"},
                      BadCfg{"width2", {1, 0, 0x39, 2}, true, "i2c_address_width is unsupport"},
                      BadCfg{"master_without_cb", {1, 0, 0x39, 0}, false, "i2c device mode is master,cb can not NULL"}),
    [](const ::testing::TestParamInfo<BadCfg>& i) { return std::string(i.param.name); });

TEST_F(I2cTest, NullConfigurationIsRefused) {
  EXPECT_EQ(xrv_pal_i2c_open(nullptr, on_irq), nullptr);
  EXPECT_TRUE(xrv_test::diag_contains("p_cfg is NULL"));
}

// Each step of open that fails gives null with its line, and undoes the earlier steps.
struct OpenStep {
  const char* name;
  // Makes one step of open fail. A breaker that opens a descriptor stores it through the int
  // pointer, and the test closes it before it tries again.
  std::function<void(I2cTest*, xrv_sim::EcEndpoint&, int*)> breaker;
  const char* message;
};

class I2cOpenStepTest : public I2cTest, public ::testing::WithParamInterface<OpenStep> {};

TEST_P(I2cOpenStepTest, FailureGivesNullWithItsLine) {
  int extra_fd = -1;
  GetParam().breaker(this, ec_, &extra_fd);
  EXPECT_EQ(xrv_pal_i2c_open(&kMaster, on_irq), nullptr);
  EXPECT_TRUE(xrv_test::diag_contains(GetParam().message)) << GetParam().message;
  if (extra_fd >= 0) close(extra_fd);
  // The mail port is free again: a good open now works.
  ec_.set_faults(xrv_sim::EcFaults());
  // The removed device node is not put back, so a second open could not succeed in this case.
  if (GetParam().name == std::string("bus_missing")) return;
  h_ = xrv_pal_i2c_open(&kMaster, on_irq);
  EXPECT_NE(h_, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Steps, I2cOpenStepTest,
                         ::testing::Values(OpenStep{"gpio_refused",
                                                    [](I2cTest*, xrv_sim::EcEndpoint& ec, int*) {
                                                      // A fresh EcFaults with a single flag set, so the
                                                      // steps before the broken one still succeed.
                                                      xrv_sim::EcFaults f;
                                                      f.refuse_gpio = true;
                                                      ec.set_faults(f);
                                                    },
                                                    "set GPIO to input error!"},
                                           OpenStep{"bus_missing",
                                                    [](I2cTest*, xrv_sim::EcEndpoint&, int*) {
                                                      unlink(xrv_seam::path("/dev/i2c-3").c_str());
                                                    },
                                                    "i2c open fail, i2c_fd = -1"},
                                           OpenStep{"slave_refused",
                                                    [](I2cTest*, xrv_sim::EcEndpoint& ec, int*) {
                                                      xrv_sim::EcFaults f;
                                                      f.refuse_slave = true;
                                                      ec.set_faults(f);
                                                    },
                                                    "i2c ioctl set slave addr fail -1"},
                                           OpenStep{"tenbit_refused",
                                                    [](I2cTest*, xrv_sim::EcEndpoint& ec, int*) {
                                                      xrv_sim::EcFaults f;
                                                      f.refuse_tenbit = true;
                                                      ec.set_faults(f);
                                                    },
                                                    "i2c ioctl set address_width fail -1"},
                                           OpenStep{"mail_port_taken",
                                                    [](I2cTest*, xrv_sim::EcEndpoint&, int* fd) {
                                                      *fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
                                                      struct sockaddr_nl a;
                                                      std::memset(&a, 0, sizeof a);
                                                      a.nl_family = AF_NETLINK;
                                                      // Netlink lets one socket hold a port id per
                                                      // protocol. Taking the very port that the library
                                                      // looks up under this name makes its own bind fail,
                                                      // and the test's close releases it for the second
                                                      // open.
                                                      a.nl_pid = xrv_seam_netlink_port("EC_IRQ", 0xFFFF0010u);
                                                      ASSERT_EQ(
                                                          bind(*fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a),
                                                          0);
                                                    },
                                                    "i2c mail create failed -1"}),
                         [](const ::testing::TestParamInfo<OpenStep>& i) { return std::string(i.param.name); });

TEST_F(I2cTest, ReadOf5000BytesIsChunked2048_2048_904AndDeliversTheFrame) {
  open_master();
  std::vector<uint8_t> frame = pattern(5000);
  ec_.push_frame(frame);
  std::vector<uint8_t> buf(5000, 0);
  EXPECT_EQ(xrv_pal_i2c_readBuff(h_, buf.data(), 5000), 0);
  // The chunks are messages within one transfer and not transfers of their own: 2048 + 2048 + 904
  // = 5000.
  ASSERT_EQ(ec_.transfers().size(), 1u);
  EXPECT_TRUE(ec_.transfers()[0].read);
  EXPECT_EQ(ec_.transfers()[0].addr, 0x39);
  EXPECT_EQ(ec_.transfers()[0].lengths, (std::vector<uint16_t>{2048, 2048, 904}));
  EXPECT_EQ(buf, frame);
  EXPECT_TRUE(xrv_test::diag_contains("read success!"));
}

// The EC link reads a head, then the whole frame from its start: a frame longer
// than one chunk must come back whole, not with its head repeated.
TEST_F(I2cTest, FrameLongerThanOneChunkIsReadWhole) {
  open_master();
  // 2049 leaves a second chunk of a single byte, 3000 one of 952, and 4096 fills two chunks
  // exactly.
  for (size_t len : {2049u, 3000u, 4096u}) {
    std::vector<uint8_t> frame = pattern(len);
    // The pattern starts with 0, the value an untouched buffer may well hold, so the first byte
    // gets a mark.
    frame[0] = 0x7E;
    ec_.push_frame(frame);
    uint8_t head[5];
    // Reading the short head does not use the frame up: the next read begins at byte 0 again. Once
    // read in full, it is gone, as the pending count after the loop shows.
    ASSERT_EQ(xrv_pal_i2c_readBuff(h_, head, sizeof head), 0);
    EXPECT_EQ(head[0], 0x7E);
    std::vector<uint8_t> buf(len, 0);
    ASSERT_EQ(xrv_pal_i2c_readBuff(h_, buf.data(), static_cast<uint32_t>(len)), 0);
    EXPECT_EQ(buf, frame) << len;
  }
  EXPECT_EQ(ec_.frames_pending(), 0u);
}

// The longest length accepted is 5121. One byte more, a null buffer or a null handle gives 1402
// before anything reaches the bus.
TEST_F(I2cTest, LengthLimits) {
  open_master();
  std::vector<uint8_t> buf(5122, 0x5A);
  EXPECT_EQ(xrv_pal_i2c_readBuff(h_, buf.data(), 5122), 1402);
  EXPECT_EQ(xrv_pal_i2c_readBuff(h_, nullptr, 4), 1402);
  EXPECT_EQ(xrv_pal_i2c_readBuff(nullptr, buf.data(), 4), 1402);
  // A read of no bytes counts as success and makes no transfer either.
  EXPECT_EQ(xrv_pal_i2c_readBuff(h_, buf.data(), 0), 0);
  EXPECT_TRUE(ec_.transfers().empty());
  EXPECT_EQ(xrv_pal_i2c_writeBuff(h_, buf.data(), 5122), 1402);
  EXPECT_TRUE(xrv_test::diag_contains("i2c buf len is too long!"));
  EXPECT_EQ(xrv_pal_i2c_writeBuff(h_, nullptr, 1), 1402);
  EXPECT_TRUE(xrv_test::diag_contains("i2c buf is NULL"));
  EXPECT_EQ(xrv_pal_i2c_writeBuff(nullptr, buf.data(), 1), 1402);
  EXPECT_TRUE(xrv_test::diag_contains("i2c handle is NULL"));
  EXPECT_TRUE(ec_.transfers().empty());

  EXPECT_EQ(xrv_pal_i2c_writeBuff(h_, buf.data(), 5121), 0);
  ASSERT_EQ(ec_.transfers().size(), 1u);
  // Unlike a read, a write is not split: all 5121 bytes go out as one message.
  EXPECT_EQ(ec_.transfers()[0].lengths, (std::vector<uint16_t>{5121}));
  ASSERT_EQ(ec_.frames_written().size(), 1u);
  EXPECT_EQ(ec_.frames_written()[0], std::vector<uint8_t>(5121, 0x5A));
  EXPECT_TRUE(xrv_test::diag_contains("write success!"));
}

TEST_F(I2cTest, FailedTransfersGiveTheirCodes) {
  open_master();
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  ec_.set_faults(f);
  uint8_t buf[16];
  EXPECT_EQ(xrv_pal_i2c_readBuff(h_, buf, sizeof buf), 1405);
  EXPECT_TRUE(xrv_test::diag_contains("ioctl returned -1,Remote I/O error"));
  // The read has used up the one failure, so the same faults are set again for the write. The two
  // directions have separate codes, 1405 and 1406.
  ec_.set_faults(f);
  EXPECT_EQ(xrv_pal_i2c_writeBuff(h_, buf, sizeof buf), 1406);
  EXPECT_TRUE(ec_.frames_written().empty());
}

TEST_F(I2cTest, ThreeInterruptMessagesGiveThreeCallbacks) {
  open_master();
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(ec_.raise_interrupt("ec irq " + std::to_string(i)));
  EXPECT_TRUE(wait_for([] { return g_calls.load() == 3; }));
  // The callback and the log line are separate effects of one message, so each is waited for by
  // itself.
  EXPECT_TRUE(wait_for([] { return xrv_test::diag_contains("i2c irq receive kernel message: ec irq 3"); }));
  // Leaves time for a surplus callback to arrive; without the pause, a fourth call could come
  // after the check unseen.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_calls.load(), 3);
  EXPECT_EQ(g_nonzero.load(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("i2c irq receive kernel message: ec irq 1"));
}

// Receives that keep failing do not make "i2c_irq_th" spin: each is said once,
// the pause before the next doubles, and once they succeed again the
// interrupts that came meanwhile reach the callback.
TEST_F(I2cTest, FailedReceivesArePausedAndTheThreadServesAgain) {
  open_master();
  const xrv_test::FailedReads r = xrv_test::fail_reads(XRV_SEAM_FAULT_IRQ_RECV, "",
                                                       "i2c irq receive failed cause: 9 Bad file descriptor", 4,
                                                       [this] { ASSERT_TRUE(ec_.raise_interrupt("before")); });
  xrv_test::expect_backed_off(r, 100, 4);
  ASSERT_TRUE(ec_.raise_interrupt("after"));
  EXPECT_TRUE(wait_for([] { return xrv_test::diag_contains("i2c irq receive kernel message: after"); }));
  // The message sent while receives were failing is not lost: it waits in the socket and makes the
  // first call, and the later one makes the second.
  EXPECT_EQ(g_calls.load(), 2);
}

TEST_F(I2cTest, MessagesFromOtherSendersAreNotInterrupts) {
  open_master();
  int fd = socket(AF_NETLINK, SOCK_RAW, NETLINK_USERSOCK);
  struct sockaddr_nl self;
  std::memset(&self, 0, sizeof self);
  self.nl_family = AF_NETLINK;
  // A port id of its own, so the message comes from a sender other than the simulated EC.
  self.nl_pid = irq_port_ + 2;
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&self), sizeof self), 0);
  char msg[NLMSG_LENGTH(8)] = {};
  auto* hdr = reinterpret_cast<struct nlmsghdr*>(msg);
  // NLMSG_LENGTH(8) is the 16-byte netlink header plus 8 bytes of payload, enough for the six
  // letters and their terminating zero.
  hdr->nlmsg_len = sizeof msg;
  std::strcpy(static_cast<char*>(NLMSG_DATA(hdr)), "forged");
  struct sockaddr_nl to;
  std::memset(&to, 0, sizeof to);
  to.nl_family = AF_NETLINK;
  to.nl_pid = irq_port_;
  ASSERT_EQ(sendto(fd, msg, sizeof msg, 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to),
            static_cast<ssize_t>(sizeof msg));
  close(fd);
  // Waiting for this line ensures that the thread has dealt with the message; a count of 0 read
  // earlier would prove nothing.
  EXPECT_TRUE(wait_for([] { return xrv_test::diag_contains("ignored"); }));
  EXPECT_EQ(g_calls.load(), 0);
  // The text of an ignored message does not get into the log.
  EXPECT_FALSE(xrv_test::diag_contains("forged"));
}

TEST_F(I2cTest, SlaveModeWithoutCallbackLogsInterruptsWithoutACall) {
  // Mode 0 is slave, the one mode that opens without a callback. Width 1 switches ten-bit
  // addressing on, which the EC reports as 1.
  xrv_pal_i2c_cfg cfg = {0, 1, 0x20, 1};
  h_ = xrv_pal_i2c_open(&cfg, nullptr);
  ASSERT_NE(h_, nullptr);
  EXPECT_EQ(ec_.slave_address(), 0x20);
  EXPECT_EQ(ec_.tenbit(), 1);
  ASSERT_TRUE(ec_.raise_interrupt("quiet"));
  EXPECT_TRUE(wait_for([] { return xrv_test::diag_contains("i2c irq receive kernel message: quiet"); }));
  EXPECT_EQ(g_calls.load(), 0);
}

TEST_F(I2cTest, CloseFreesTheHandleAndReleasesTheMailPort) {
  open_master();
  EXPECT_EQ(xrv_pal_i2c_close(h_), 0);
  // Keeps TearDown from closing the freed handle again.
  h_ = nullptr;
  EXPECT_TRUE(xrv_test::diag_contains("i2c_close success"));
  EXPECT_EQ(xrv_pal_i2c_close(nullptr), 1402);
  // Opening again binds the same mail port, which works only if the close gave it up.
  open_master();
}

}  // namespace
