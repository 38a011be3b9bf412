// What the engine does at its limits: an incoming PUBLISH over its size limit, the
// end of a connection seen by two threads, and a broker that stops reading.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

#include "mqe_test_util.h"
#include "mqtts_client_internal.h"

using mqe_test::PairTest;
using xrv_test::operator+;

namespace {

// A PUBLISH whose body is topic, identifier (QoS 1 and 2) and payload_len filler bytes.
std::vector<uint8_t> publish(uint8_t command, const std::string& topic, uint16_t mid, size_t payload_len) {
  std::vector<uint8_t> body = xrv_test::mqtt_string(topic);
  if ((command & 0x06) != 0) body = body + xrv_test::mqtt_u16(mid);
  body.resize(body.size() + payload_len, 'z');
  return xrv_test::mqtt_packet(command, body);
}

// The largest allocation the engine's traces show.
long largest_allocation() {
  long largest = 0;
  for (const std::string& line : xrv_test::diag_lines()) {
    const size_t at = line.find("malloc ");
    if (at == std::string::npos) continue;
    std::istringstream in(line.substr(at + 7));
    std::string pointer;
    long size = 0;
    if (in >> pointer >> size && size > largest) largest = size;
  }
  return largest;
}

size_t lines_with(const std::string& needle) {
  size_t n = 0;
  for (const std::string& line : xrv_test::diag_lines()) n += line.find(needle) != std::string::npos;
  return n;
}

class Limits : public PairTest {
 protected:
  void SetUp() override {
    PairTest::SetUp();
    level_ = xrv_pal_log_get_level();
    xrv_pal_log_set_level(XRV_PAL_LOG_INFO);  // the allocation traces
  }
  void TearDown() override {
    xrv_pal_log_set_level(level_);
    PairTest::TearDown();
  }
  // Sends bytes from the broker's side on a thread of their own (more than the
  // socket holds) while the engine reads, until pred holds.
  bool feed_reading(const std::vector<uint8_t>& bytes, const std::function<bool()>& pred) {
    std::thread writer([&] { mqe_test::send_all(peer(), bytes); });
    const bool ok = mqe_test::pump_until(mqe_, pred, 30000);
    writer.join();
    return ok;
  }
  uint32_t level_ = 0;
};

struct OversizeCase {
  const char* name;
  uint8_t command;
  size_t payload_len;
  std::vector<uint8_t> ack;  // what the engine answers, once the whole packet is in
};

class OversizedPublish : public Limits, public ::testing::WithParamInterface<OversizeCase> {};

// Read past, dropped and acknowledged; the connection stays and the next message
// arrives. Only the packet's head is ever held in memory.
TEST_P(OversizedPublish, IsReadPastAndTheConnectionStays) {
  const OversizeCase& c = GetParam();
  const std::vector<uint8_t> big = publish(c.command, "device/1/action", 0x0203, c.payload_len);
  const std::vector<uint8_t> next = publish(0x30, "device/1/action", 0, 4);
  ASSERT_TRUE(feed_reading(big + next, [&] { return rec_.message_count() == 1 || mqe_->sock < 0; }));
  EXPECT_TRUE(rec_.disconnects.empty());
  EXPECT_NE(-1, mqe_->sock.load());
  ASSERT_EQ(1u, rec_.message_count()) << "only the message after it is delivered";
  EXPECT_EQ(4, rec_.messages[0].payload_len);
  EXPECT_EQ(c.ack, mqe_test::drain(peer()));
  EXPECT_EQ(1u, lines_with("read past and dropped"));
  EXPECT_TRUE(xrv_test::diag_contains("'device/1/action'"));
  EXPECT_LT(largest_allocation(), 70000) << "no buffer for the body";
  if ((c.command & 0x06) == 0x04) {
    // Its PUBREL finds nothing to deliver and is completed.
    feed({0x62, 0x02, 0x02, 0x03});
    EXPECT_EQ(0, read_all());
    EXPECT_EQ((std::vector<uint8_t>{0x70, 0x02, 0x02, 0x03}), mqe_test::drain(peer()));
    EXPECT_EQ(1u, rec_.message_count());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OversizedPublish,
    ::testing::Values(OversizeCase{"qos0 just above the limit", 0x30, MQE_MAX_INCOMING_PACKET, {}},
                      OversizeCase{"qos1", 0x32, MQE_MAX_INCOMING_PACKET + 1000, {0x40, 0x02, 0x02, 0x03}},
                      OversizeCase{"qos2", 0x34, MQE_MAX_INCOMING_PACKET, {0x50, 0x02, 0x02, 0x03}},
                      OversizeCase{"retained qos1 of three MiB", 0x33, 3 * 1048576, {0x40, 0x02, 0x02, 0x03}}),
    [](const ::testing::TestParamInfo<OversizeCase>& i) { return xrv_test::case_name(i.index, i.param.name); });

// A packet that says it is 256 MiB long: only its head is taken in while the rest
// has not come.
TEST_F(Limits, AHugeDeclaredPublishHoldsOnlyItsHead) {
  std::vector<uint8_t> head = {0x30, 0xFF, 0xFF, 0xFF, 0x7F};
  head = head + xrv_test::mqtt_string("t");
  head.resize(head.size() + 100000, 'z');
  feed(head);
  EXPECT_EQ(0, read_all());
  EXPECT_TRUE(rec_.disconnects.empty());
  EXPECT_NE(-1, mqe_->sock.load());
  EXPECT_LT(largest_allocation(), 70000);
}

// The head of an oversized PUBLISH is checked as that of any PUBLISH is.
struct BadHeadCase {
  const char* name;
  uint8_t command;
  std::string topic;
};

class OversizedBadHead : public Limits, public ::testing::WithParamInterface<BadHeadCase> {};

TEST_P(OversizedBadHead, EndsTheConnection) {
  const BadHeadCase& c = GetParam();
  ASSERT_TRUE(feed_reading(publish(c.command, c.topic, 1, MQE_MAX_INCOMING_PACKET), [&] { return mqe_->sock < 0; }));
  EXPECT_EQ(std::vector<int>{MQE_RC_PROTOCOL}, rec_.disconnects);
  EXPECT_EQ(0u, rec_.message_count());
}

INSTANTIATE_TEST_SUITE_P(Table, OversizedBadHead,
                         ::testing::Values(BadHeadCase{"empty topic", 0x30, ""}, BadHeadCase{"qos 3", 0x36, "t"}),
                         [](const ::testing::TestParamInfo<BadHeadCase>& i) {
                           return xrv_test::case_name(i.index, i.param.name);
                         });

// Two threads may see the same end: the one that wrote DISCONNECT and the socket
// thread, whose read finds the socket gone; the keep-alive and the reader; a failed
// write and the reader; the reader and the client's flush. The end is reported once,
// by whichever saw it first.
struct EndCase {
  const char* name;
  void (*first)(mqe_instance* mqe, int* peer);
  void (*second)(mqe_instance* mqe);
  int reported;
};

void close_peer(int* peer) {
  close(*peer);
  *peer = -1;
}
void read_once(mqe_instance* mqe) { mqe_loop_read(mqe, 1); }

class EndReportedOnce : public PairTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndReportedOnce, ByWhicheverSawItFirst) {
  const EndCase& c = GetParam();
  c.first(mqe_, &sv_[1]);
  c.second(mqe_);
  EXPECT_EQ(std::vector<int>{c.reported}, rec_.disconnects);
  EXPECT_EQ(-1, mqe_->sock.load());
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndReportedOnce,
    ::testing::Values(EndCase{"DISCONNECT written, then the reader",
                              [](mqe_instance* mqe, int*) { ASSERT_EQ(0, mqe_disconnect(mqe)); }, read_once, 0},
                      EndCase{"keep-alive lapse, then the reader",
                              [](mqe_instance* mqe, int*) {
                                mqe->state = MQE_STATE_NEW;  // no CONNACK within the keep-alive
                                mqe->keepalive = 5;
                                mqe->packet_out_due = 0;
                                mqe->last_packet_in = 0;
                                mqe_loop_misc(mqe);
                              },
                              read_once, 1},
                      EndCase{"failed write, then the reader",
                              [](mqe_instance* mqe, int* peer) {
                                close_peer(peer);
                                EXPECT_EQ(MQE_RC_TRANSPORT, mqe_publish(mqe, nullptr, "t", 1, "x", 0, false));
                              },
                              read_once, MQE_RC_TRANSPORT},
                      EndCase{"the reader, then the flush",
                              [](mqe_instance* mqe, int* peer) {
                                close_peer(peer);
                                read_once(mqe);
                              },
                              [](mqe_instance* mqe) { mqe_connection_end(mqe, MQE_RC_TRANSPORT, "flush"); },
                              MQE_RC_CONNECTION_LOST}),
    [](const ::testing::TestParamInfo<EndCase>& i) { return xrv_test::case_name(i.index, i.param.name); });

// A broker that takes the connection and stops reading: the socket fills and a write
// waits for room, but no longer than the keep-alive (here 1 s) from its last
// progress; then the connection is lost, reported once, and the writer is free.
TEST_F(Limits, AWriteThatMakesNoProgressEndsTheConnection) {
  mqe_->keepalive = 1;
  const std::string payload(8 * 1048576, 'p');
  auto write = std::async(std::launch::async, [&] {
    return mqe_publish(mqe_, nullptr, "t", static_cast<int>(payload.size()), payload.data(), 0, false);
  });
  // A generous wait for the writer to come back, far beyond the bound.
  const bool returned = write.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) close_peer(&sv_[1]);  // frees a writer that would wait for ever
  EXPECT_TRUE(returned) << "the write waited for ever";
  EXPECT_EQ(MQE_RC_TRANSPORT, write.get());
  EXPECT_EQ(std::vector<int>{MQE_RC_TRANSPORT}, rec_.disconnects);
  EXPECT_EQ(-1, mqe_->sock.load());
  EXPECT_TRUE(xrv_test::diag_contains("write made no progress for 1000 ms"));
  EXPECT_TRUE(rec_.publishes.empty());
}

// A large write to a broker that reads as it comes waits for room as often as it
// needs and completes.
TEST_F(Limits, AWriteThatMakesProgressCompletes) {
  const std::string payload(8 * 1048576, 'p');
  std::atomic<size_t> got{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(65536);
    for (;;) {
      ssize_t r = recv(peer(), buf.data(), buf.size(), 0);
      if (r <= 0) return;
      got += static_cast<size_t>(r);
      if (got >= payload.size()) return;
    }
  });
  EXPECT_EQ(0, mqe_publish(mqe_, nullptr, "t", static_cast<int>(payload.size()), payload.data(), 0, false));
  reader.join();
  EXPECT_GE(got.load(), payload.size());
  EXPECT_EQ(1u, rec_.count(rec_.publishes));
  EXPECT_TRUE(rec_.disconnects.empty());
}

}  // namespace

// A topic is the broker's text: every line that shows one shows its control
// characters escaped, so that no broker can split a line of the log or send the
// console's terminal a control sequence. The engine's own lines (a PUBLISH taken
// in, one read past) and the client's line on each message it hands on.
TEST_F(Limits, ATopicsControlCharactersAreLoggedEscaped) {
  xrv_pal_log_set_level(XRV_PAL_LOG_DEBUG);
  const std::string topic = "device/1/a\r\nX\x1b[2J";
  const std::string shown = "device/1/a\\r\\nX\\x1B[2J";
  ASSERT_TRUE(feed_reading(publish(0x30, topic, 0, 4) + publish(0x30, topic, 0, MQE_MAX_INCOMING_PACKET) +
                               publish(0x30, "device/1/action", 0, 4),
                           [&] { return rec_.message_count() == 2 || mqe_->sock < 0; }));
  ASSERT_EQ(2u, rec_.message_count());
  EXPECT_EQ(topic, rec_.messages[0].topic) << "the topic itself reaches its reader as it came";
  mqe_message msg{};
  msg.topic = const_cast<char*>(topic.c_str());
  xrv_ulvex_mqtts_message_callback(nullptr, nullptr, &msg);

  EXPECT_EQ(1u, lines_with("received PUBLISH (d0, q0, r0, m0, '" + shown + "'"));
  EXPECT_EQ(1u, lines_with("read past and dropped (q0, m0, '" + shown + "')"));
  EXPECT_EQ(1u, lines_with("mqtt auto recv message: 0," + shown + ",0 bytes"));
  for (const std::string& line : xrv_test::diag_lines()) {
    const std::string text = line.substr(0, line.find_last_not_of('\n') + 1);  // each line ends with its LF
    EXPECT_EQ(std::string::npos, text.find_first_of("\r\n\x1b")) << text.size();
  }
}
