// The simulated EC on its own: its encoder and decoder, its scripted answers,
// its line model and its console, with a bare module on the other side of the bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/netlink.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_pal_seam_dev_wire.h"
#include "xrv_sim_ec_model.h"
#include "xrv_test_support.h"

namespace {

using xrv_sim::ecwire::Bytes;
namespace w = xrv_sim::ecwire;

TEST(EcWire, Vectors) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(0xF4, w::crc8(digits, 9));
  const uint8_t one = 1;
  EXPECT_EQ(0x07, w::crc8(&one, 1));
  EXPECT_EQ(Bytes({0x7E, 0x39, 0x00, 0x09, 0x00, 0x03, 0x00, 0xC3, 0x7F}), w::tqe_frame(0x39, 0x00, 3, {}));
  EXPECT_EQ(0x8A, w::tqe_frame(0x00, 0x00, 3, {})[7]);
  EXPECT_EQ(Bytes({0x82, 0x80, 0x06, 0x00, 0x02, 0x11}), w::brix_frame(2, 0x80, {2}, true));
  EXPECT_EQ(Bytes({0x82, 0x81, 0x05, 0x00, 0x3c}), w::brix_frame(2, 0x81, {}, true));
  EXPECT_EQ(Bytes({0x03, 0x01, 0x00, 0x00, 0xA1, 0x16, 0x00}), w::brix_announcement(0xA1, 22));
}

TEST(EcWire, ParseAndDamage) {
  const Bytes f = w::tqe_frame(0x39, 0x70, 0x7000, {3, 0, 'a', 'b', 'c'});
  auto t = w::tqe_parse(f, 0x39);
  EXPECT_TRUE(t.ok);
  EXPECT_EQ(0x70, t.type);
  EXPECT_EQ(0x7000, t.reg);
  EXPECT_EQ(Bytes({3, 0, 'a', 'b', 'c'}), t.body);
  const struct {
    w::Damage d;
    const char* error;
  } cases[] = {{w::Damage::Checksum, "checksum"},
               {w::Damage::Start, "start byte"},
               {w::Damage::End, "end byte"},
               {w::Damage::Address, "address"},
               {w::Damage::LengthField, "length field"},
               {w::Damage::Truncate, "length field"}};
  for (const auto& c : cases) EXPECT_EQ(c.error, w::tqe_parse(w::tqe_damaged(f, c.d), 0x39).error) << c.error;
  EXPECT_EQ(4097, w::tqe_damaged(f, w::Damage::Overlong)[3] | (w::tqe_damaged(f, w::Damage::Overlong)[4] << 8));
  auto b = w::brix_parse(w::brix_frame(0, 5, {1, 2}, true));
  EXPECT_TRUE(b.ok);
  EXPECT_EQ(Bytes({1, 2}), b.payload);
  EXPECT_EQ("crc", w::brix_parse(w::brix_damaged(w::brix_frame(0, 5, {1}, true), w::Damage::Checksum)).error);
  Bytes hex;
  EXPECT_TRUE(w::from_hex("7e39", &hex));
  EXPECT_EQ(Bytes({0x7E, 0x39}), hex);
  EXPECT_FALSE(w::from_hex("7e3", &hex));
  EXPECT_FALSE(w::from_hex("zz", &hex));
  EXPECT_EQ("7E39", w::to_hex({0x7E, 0x39}));
  xrv_sim::EcAnswer a;
  EXPECT_TRUE(xrv_sim::parse_ec_answer("fail:3 delay:40 skip:1 twice reply:0102 damage:checksum nocrc", &a));
  EXPECT_EQ(3, a.result);
  EXPECT_EQ(40u, a.delay_ms);
  EXPECT_EQ(1u, a.skip);
  EXPECT_EQ(2u, a.times);
  EXPECT_EQ(Bytes({1, 2}), a.reply);
  EXPECT_EQ(w::Damage::Checksum, a.damage);
  EXPECT_FALSE(a.crc);
  EXPECT_FALSE(xrv_sim::parse_ec_answer("loud", &a));
}

// A bare module: the device node and the interrupt port, driven by hand.
class EcModelTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    const uint32_t base = xrv_test::use_netlink_ports().irq;
    irq_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    struct sockaddr_nl self;
    std::memset(&self, 0, sizeof self);
    self.nl_family = AF_NETLINK;
    self.nl_pid = base;
    ASSERT_EQ(0, bind(irq_fd_, reinterpret_cast<sockaddr*>(&self), sizeof self));
  }
  void TearDown() override {
    if (fd_ >= 0) xrv_seam_dev_close(fd_);
    if (model_) model_->stop();
    if (bus_) bus_->stop();
    close(irq_fd_);
    RootedTest::TearDown();
  }
  void start(const std::string& scenario) {
    xrv_sim::Scenario sc;
    ASSERT_TRUE(sc.load_text(scenario));
    bus_.reset(new xrv_sim::EcEndpoint(sc));
    ASSERT_TRUE(bus_->start());
    model_.reset(new xrv_sim::EcModel(*bus_, sc));
    model_->start();
    fd_ = xrv_seam_dev_open("/dev/i2c-3", O_RDWR);
    ASSERT_GE(fd_, 0);
  }
  bool write(const Bytes& b) {
    struct i2c_msg m = {0x39, 0, static_cast<uint16_t>(b.size()), const_cast<uint8_t*>(b.data())};
    struct i2c_rdwr_ioctl_data d = {&m, 1};
    return xrv_seam_dev_ioctl(fd_, I2C_RDWR, reinterpret_cast<unsigned long>(&d)) >= 0;
  }
  Bytes read(size_t n) {
    Bytes b(n);
    struct i2c_msg m = {0x39, I2C_M_RD, static_cast<uint16_t>(n), b.data()};
    struct i2c_rdwr_ioctl_data d = {&m, 1};
    EXPECT_GE(xrv_seam_dev_ioctl(fd_, I2C_RDWR, reinterpret_cast<unsigned long>(&d)), 0);
    return b;
  }
  // Waits for one interrupt message; false after ms.
  bool interrupt(int ms = 3000) {
    struct timeval tv = {ms / 1000, (ms % 1000) * 1000};
    setsockopt(irq_fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    return recv(irq_fd_, buf, sizeof buf, 0) > 0;
  }
  std::unique_ptr<xrv_sim::EcEndpoint> bus_;
  std::unique_ptr<xrv_sim::EcModel> model_;
  int fd_ = -1;
  int irq_fd_ = -1;
};

TEST_F(EcModelTest, TqeAnswersTheStatusReadFromItsState) {
  start("[ec]\ntime = 2024-05-17 09:30:00\ncharging = 0\nbattery = 55\n");
  ASSERT_TRUE(write(w::tqe_frame(0x39, 0x00, 3, {})));
  ASSERT_TRUE(interrupt());
  Bytes head = read(5);
  EXPECT_EQ(Bytes({0x7E, 0x39, 0x80, 19, 0}), head);
  Bytes frame = read(19);
  EXPECT_EQ(w::tqe_frame(0x39, 0x80, 3, {0, 8, 0x24, 0x05, 0x17, 0x09, 0x30, 0x00, 0, 55}), frame);
  auto rec = model_->writes();
  ASSERT_EQ(1u, rec.size());
  EXPECT_TRUE(rec[0].ok);
  EXPECT_EQ(3, rec[0].reg);
  // A frame the module damages is recorded with its fault and not answered.
  ASSERT_TRUE(write(w::tqe_damaged(w::tqe_frame(0x39, 0x70, 0x7000, {1, 0, 9}), w::Damage::Checksum)));
  ASSERT_TRUE(model_->wait_writes(2, 3000));
  EXPECT_EQ("checksum", model_->writes()[1].error);
  EXPECT_FALSE(interrupt(300));
}

// A module that sends a transfer and goes away before its answer (a daemon
// killed mid-transfer) leaves the EC free to stop: the model's stop, which
// waits for the bus's calls into it, ends.
TEST_F(EcModelTest, AModuleGoneBeforeItsAnswerLeavesTheEcFreeToStop) {
  start("");
  const uint8_t frame[4] = {0x7E, 0x39, 0x00, 0x7F};
  for (int round = 0; round < 20; ++round) {
    int fd = xrv_seam_dev_open("/dev/i2c-3", O_RDWR);
    ASSERT_GE(fd, 0);
    xrv_seam_dev_req req{};
    req.request = I2C_RDWR;
    req.nmsgs = 1;
    xrv_seam_dev_msg msg{0x39, 0, sizeof frame, 0};
    ASSERT_TRUE(xrv_seam_dev_write_all(fd, &req, sizeof req));
    ASSERT_TRUE(xrv_seam_dev_write_all(fd, &msg, sizeof msg));
    ASSERT_TRUE(xrv_seam_dev_write_all(fd, frame, sizeof frame));
    close(fd);
  }
  xrv_sim::EcModel* model = model_.get();
  auto stopped = std::async(std::launch::async, [model] { model->stop(); });
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(10)))
      << "the model's stop waits for ever on a transfer whose module went away";
}

// A command waiting for the module's reply ends unanswered once the waits end
// (the module stopping), not after its time-out.
TEST_F(EcModelTest, ACommandWaitingForItsReplyEndsWhenTheWaitsEnd) {
  start("");
  xrv_sim::EcModel* model = model_.get();
  auto replied = std::async(std::launch::async, [model] {
    xrv_sim::EcWrite reply;
    return model->command(w::tqe_frame(0x39, 0x30, 0x3000, {}), 300000, &reply);
  });
  // The frame is queued for the module, which never answers.
  ASSERT_TRUE(interrupt());
  model_->end_waits();
  ASSERT_EQ(std::future_status::ready, replied.wait_for(std::chrono::seconds(60)))
      << "the command still waits for its reply";
  EXPECT_FALSE(replied.get());
}

TEST_F(EcModelTest, ScriptedAnswers) {
  start("[ec]\nanswer.data = skip:1 reply:AB twice\n");
  const Bytes req = w::tqe_frame(0x39, 0x70, 0x7000, {1, 0, 9});
  ASSERT_TRUE(write(req));
  EXPECT_FALSE(interrupt(300));  // the first write is skipped
  ASSERT_TRUE(write(req));
  for (int i = 0; i < 2; ++i) {  // answered twice
    ASSERT_TRUE(interrupt());
    read(5);
    EXPECT_EQ(w::tqe_frame(0x39, 0xF0, 0x7000, {0, 1, 0, 0xAB}), read(13));
  }
  xrv_sim::EcAnswer a;
  a.result = 4;
  a.damage = w::Damage::End;
  model_->set_answer(xrv_sim::EcModel::tqe_key(0x10, 0x1081), a);
  ASSERT_TRUE(write(w::tqe_frame(0x39, 0x10, 0x1081, {1})));
  ASSERT_TRUE(interrupt());
  read(5);
  EXPECT_EQ(w::tqe_damaged(w::tqe_frame(0x39, 0x90, 0x1081, {4}), w::Damage::End), read(10));
}

// Each frame is served from its first byte for two reads, also one whose head
// no module would take: the next frame comes, with its interrupt, only after
// the second.
TEST_F(EcModelTest, EachFrameIsServedForTwoReads) {
  start("");
  const Bytes overlong = w::tqe_damaged(w::tqe_frame(0x39, 0x30, 0x3000, {}), w::Damage::Overlong);
  model_->send(overlong);
  model_->send(w::tqe_frame(0x39, 0x30, 0x3061, {}));
  ASSERT_TRUE(interrupt());
  EXPECT_EQ(Bytes(overlong.begin(), overlong.begin() + 5), read(5));
  EXPECT_FALSE(interrupt(300));
  EXPECT_EQ(overlong, read(overlong.size()));
  ASSERT_TRUE(interrupt());
  read(5);
  EXPECT_EQ(w::tqe_frame(0x39, 0x30, 0x3061, {}), read(9));
}

TEST_F(EcModelTest, BrixLine) {
  start("[ec]\nprotocol = brix\n");
  // A command: announced, asserted until the module's response.
  model_->send(w::brix_frame(1, 0x83, {}, true));
  ASSERT_TRUE(interrupt());
  EXPECT_TRUE(model_->line_asserted());
  EXPECT_EQ(w::brix_announcement(0x83, 5), read(7));
  EXPECT_EQ(w::brix_frame(1, 0x83, {}, true), read(5));
  EXPECT_TRUE(model_->line_asserted());
  // An event while asserted is a violation; the EC answers it all the same.
  ASSERT_TRUE(write(w::brix_frame(2, 0x80, {1}, true)));
  ASSERT_TRUE(write(w::brix_frame(0, 0, {9, 2}, true)));
  ASSERT_TRUE(model_->wait_writes(2, 3000));
  ASSERT_EQ(1u, model_->violations().size());
  EXPECT_NE(std::string::npos, model_->violations()[0].find("event written while the line is asserted"));
  // Its response to the event, which needs no answer: released once read.
  ASSERT_TRUE(interrupt());
  EXPECT_EQ(w::brix_announcement(0x00, 5), read(7));
  EXPECT_EQ(w::brix_frame(0, 0, {}, true), read(5));
  ASSERT_TRUE(model_->wait_idle(3000));
  EXPECT_FALSE(model_->line_asserted());
  // A response while released is a violation too.
  ASSERT_TRUE(write(w::brix_frame(0, 0, {}, true)));
  ASSERT_TRUE(model_->wait_writes(3, 3000));
  EXPECT_EQ(2u, model_->violations().size());
}

TEST_F(EcModelTest, Console) {
  start("");
  auto out = model_->console({"mode"});
  ASSERT_EQ(1u, out.size());
  EXPECT_EQ("ec: tqe, address 0x39, line released (the default, as the scenario's [ec] names no protocol)", out[0]);
  EXPECT_EQ("ec: answer set", model_->console({"answer", "data", "silent"})[0]);
  EXPECT_EQ("ec: status set", model_->console({"status", "24", "5", "17", "9", "30", "0", "1", "80"})[0]);
  EXPECT_EQ("ec: no reply", model_->console({"tqe", "0x30", "0x3000", "", "none", "200"})[0]);
  EXPECT_EQ("ec: interrupt sent", model_->console({"irq"})[0]);
  EXPECT_TRUE(interrupt());
  EXPECT_EQ("ec: no violations", model_->console({"violations"})[0]);
  // The command's frame, which the module never read, goes with the switch.
  EXPECT_EQ(std::vector<std::string>({"ec: the switch to brix dropped the tqe frame in flight, " +
                                          w::to_hex(w::tqe_frame(0x39, 0x30, 0x3000, {})) + ", not read",
                                      "ec: brix, address 0x20, line released (set by \"ec mode brix\")"}),
            model_->console({"mode", "brix", "0x20"}));
}

// A switch of the protocol drops what the EC holds in the protocol it leaves
// and releases the line: after "ec mode brix", a brix command the module (on
// tqe) never answers, and "ec mode tqe", the EC answers the module again.
TEST_F(EcModelTest, AProtocolSwitchDropsWhatTheEcHoldsAndReleasesTheLine) {
  start("[ec]\ntime = 2024-05-17 09:30:00\ncharging = 0\nbattery = 55\n");
  model_->console({"mode", "brix"});
  const Bytes command = w::brix_frame(1, 0x83, {}, true);
  const Bytes queued = w::brix_frame(2, 0x81, {}, true);
  xrv_sim::EcModel* model = model_.get();
  auto replied = std::async(std::launch::async, [model, command] { return model->command(command, 300000); });
  ASSERT_TRUE(interrupt());
  model_->send(queued);
  EXPECT_TRUE(model_->line_asserted());
  // The module reads the announcement and the frame, and never responds.
  EXPECT_EQ(w::brix_announcement(0x83, 5), read(7));
  EXPECT_EQ(command, read(5));
  ASSERT_TRUE(model_->wait_in_flight_read(60000));
  EXPECT_TRUE(model_->line_asserted());
  const std::vector<std::string> out = model_->console({"mode", "tqe", "0x39"});
  const std::vector<std::string> want = {"ec: the switch to tqe dropped the brix frame in flight, " +
                                             w::to_hex(command) +
                                             ", read and still waiting for the module's response; the line is released",
                                         "ec: the switch to tqe dropped 1 brix frame waiting its turn",
                                         "ec: tqe, address 0x39, line released (set by \"ec mode tqe\")"};
  EXPECT_EQ(want, out);
  ASSERT_EQ(std::future_status::ready, replied.wait_for(std::chrono::seconds(60)))
      << "the dropped command still waits for its reply";
  EXPECT_FALSE(replied.get());
  // The EC answers the module's status read in tqe, from the answer's first byte.
  ASSERT_TRUE(write(w::tqe_frame(0x39, 0x00, 3, {})));
  ASSERT_TRUE(interrupt(60000)) << "the EC stays silent after the switch back";
  EXPECT_EQ(Bytes({0x7E, 0x39, 0x80, 19, 0}), read(5));
  EXPECT_EQ(w::tqe_frame(0x39, 0x80, 3, {0, 8, 0x24, 0x05, 0x17, 0x09, 0x30, 0x00, 0, 55}), read(19));
  ASSERT_TRUE(model_->wait_idle(60000));
  EXPECT_TRUE(model_->violations().empty());
  // An answer not yet sent goes too; a "switch" to the protocol spoken already drops nothing.
  model_->set_answer(xrv_sim::EcModel::tqe_key(0x10, 0x1081), [] {
    xrv_sim::EcAnswer a;
    a.delay_ms = 600000;
    return a;
  }());
  ASSERT_TRUE(write(w::tqe_frame(0x39, 0x10, 0x1081, {1})));
  ASSERT_TRUE(model_->wait_writes(2, 60000));
  EXPECT_EQ(std::vector<std::string>({"ec: tqe, address 0x39, line released (set by \"ec mode tqe\")"}),
            model_->console({"mode", "tqe"}));
  EXPECT_EQ(std::vector<std::string>({"ec: the switch to brix dropped 1 tqe answer not yet sent",
                                      "ec: brix, address 0x39, line released (set by \"ec mode brix\")"}),
            model_->console({"mode", "brix"}));
  EXPECT_TRUE(model_->wait_idle(0));
}

}  // namespace

namespace {

// Console words that are not what their place takes are refused with what is
// wrong, never read as far as they go or replaced by a default; nothing is sent.
TEST_F(EcModelTest, ConsoleRefusesSlipsInsteadOfReplacingThem) {
  start("");
  const struct {
    std::vector<std::string> words;
    const char* want;
  } cases[] = {
      {{"tqe", "zz", "1"}, "ec: the type is a number up to 0xFF, not \"zz\""},
      {{"tqe", "0x30"}, "usage: ec tqe <type> <reg> [hex|-] [damage] [timeout_ms]"},
      {{"tqe", "0x30", "0x3000x"}, "ec: the register is a number up to 0xFFFF, not \"0x3000x\""},
      {{"tqe", "0x30", "0x10000"}, "ec: the register is a number up to 0xFFFF, not \"0x10000\""},
      {{"tqe", "0x30", "0x3000", "zz"}, "ec: the body is hex digits, two for each byte (or - for none), not \"zz\""},
      {{"tqe", "0x30", "0x3000", "123"}, "ec: the body is hex digits, two for each byte (or - for none), not \"123\""},
      {{"tqe", "0x30", "0x3000", "-", "soon"}, "ec: \"soon\" is neither a damage nor a timeout in milliseconds"},
      {{"tqe", "0x30", "0x3000", "-", "100", "more"}, "ec: too many words after the frame: \"more\""},
      {{"brix", "1", "2"},
       "ec: this EC speaks tqe (the default, as the scenario's [ec] names no protocol): use ec tqe, or ec mode brix to "
       "switch it"},
      {{"cmd", "7E3"}, "ec: cmd takes the frame as hex digits"},
      {{"mode", "brox"}, "usage: ec mode [tqe|brix [addr]]"},
      {{"mode", "brix", "0x80"}, "ec: the address is a number up to 0x7F, not \"0x80\""},
      {{"status", "24", "5", "17", "9", "30", "0", "1"}, "usage: ec status <yy mm dd hh mi ss ac bat>"},
      {{"status", "24", "13", "17", "9", "30", "0", "1", "80"}, "ec: the month is a number up to 12, not \"13\""},
      {{"answer", "event:zz", "silent"}, "ec: answer status|data|write|event|event:<hex code> <spec>"},
      {{"answer", "data", "fail:1x"},
       "ec: normal | silent | fail[:<n>] | delay:<ms> | skip:<n> | twice | echo | reply:<hex> | nocrc | "
       "damage:<none|checksum|start|end|address|length|overlong|truncate|announce>"},
      {{"frame", "0102", "now"}, "ec: mode, status, answer, answers, cmd, tqe, brix, frame, irq, show or violations"},
  };
  for (const auto& c : cases) {
    auto out = model_->console(c.words);
    ASSERT_EQ(1u, out.size()) << c.want;
    EXPECT_EQ(c.want, out[0]);
  }
  EXPECT_EQ(0u, model_->write_count());
  EXPECT_FALSE(interrupt(200)) << "a refused command reached the module";
  // The address a refused mode named was not taken either.
  EXPECT_EQ("ec: tqe, address 0x39, line released (the default, as the scenario's [ec] names no protocol)",
            model_->console({"mode"})[0]);
  // A brix EC refuses tqe commands the same way, naming what chose brix.
  EXPECT_EQ("ec: brix, address 0x20, line released (set by \"ec mode brix\")",
            model_->console({"mode", "brix", "0x20"})[0]);
  EXPECT_EQ("ec: this EC speaks brix (set by \"ec mode brix\"): use ec brix, or ec mode tqe to switch it",
            model_->console({"tqe", "0x30", "0x3000"})[0]);
}

}  // namespace
