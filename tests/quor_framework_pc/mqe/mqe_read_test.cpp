// The incremental reader and the handlers of incoming packets, over a socket pair.
#include <gtest/gtest.h>

#include "mqe_test_util.h"

using mqe_test::drain;
using mqe_test::PairTest;
using xrv_test::mqtt_packet;
using xrv_test::mqtt_string;
using xrv_test::mqtt_u16;
using xrv_test::operator+;

namespace {

using Reader = PairTest;

// The remaining length is 10 (2 + 3 for the topic, 5 for the payload), so the packet takes 12
// reads. The first 11 end with part of a packet, which must return 0 and be kept for the next
// call.
TEST_F(Reader, PacketsArrivingByteByByteAreReassembled) {
  std::vector<uint8_t> pkt = mqtt_packet(0x30, mqtt_string("a/b") + std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'});
  for (uint8_t b : pkt) {
    feed({b});
    ASSERT_EQ(0, read_all());
  }
  ASSERT_EQ(1u, rec_.messages.size());
  EXPECT_EQ("a/b", rec_.messages[0].topic);
  EXPECT_EQ("hello", rec_.messages[0].payload);
  EXPECT_TRUE(rec_.disconnects.empty());
}

// The parameter is the remaining length of one PUBLISH.
class ReaderSizes : public PairTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ReaderSizes, RemainingLengthBoundariesDecode) {
  uint32_t remaining = GetParam();
  std::vector<uint8_t> body = mqtt_string("t");
  // The topic takes 3 bytes (two of length and the 't') and the rest is filled with 'p', so a
  // remaining length of 127 gives a payload of 124.
  body.resize(remaining, 'p');
  // A packet of a megabyte does not fit in the socket's buffer, so the sender may block until the
  // reader takes bytes; one thread doing both could wait forever.
  std::thread writer([&] { mqe_test::send_all(peer(), mqtt_packet(0x30, body)); });
  ASSERT_TRUE(mqe_test::pump_until(mqe_, [&] { return rec_.message_count() == 1; }));
  writer.join();
  EXPECT_EQ(static_cast<int>(remaining - 3), rec_.messages[0].payload_len);
}

// 127 is the largest length in one byte and 128 the first in two; 16383 and 16384 are the same
// step from two bytes to three. 1048576 is the largest packet that is not over the bound in the
// fault table below.
INSTANTIATE_TEST_SUITE_P(Boundaries, ReaderSizes, ::testing::Values(127u, 128u, 16383u, 16384u, 1048576u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return "size_" + std::to_string(i.param); });

// The rc is expected twice, as the result of the read and as the value given to the disconnect
// callback. The name also becomes part of the test's name.
struct BadCase {
  const char* name;
  std::vector<uint8_t> bytes;
  int rc;
};

class ReaderFaults : public PairTest, public ::testing::WithParamInterface<BadCase> {};

// The vector holds exactly one value, so a fault reported both by the reader and by the closing of
// the socket would fail here.
TEST_P(ReaderFaults, EndsWithTheResultAndOneDisconnectReport) {
  feed(GetParam().bytes);
  EXPECT_EQ(GetParam().rc, read_all()) << GetParam().name;
  EXPECT_EQ(-1, mqe_->sock);
  EXPECT_EQ(std::vector<int>{GetParam().rc}, rec_.disconnects);
  EXPECT_TRUE(rec_.messages.empty());
}

// Each row breaks one rule and leaves the rest of the packet plausible. In "qos 3" both QoS bits
// of 0x36 are set; in "topic longer than packet" the topic claims 9 bytes where 1 is left. The
// suback length 0x81 0x80 0x40 is 1 + 0 * 128 + 64 * 16384 = 1048577, one more than the bound.
INSTANTIATE_TEST_SUITE_P(
    Table, ReaderFaults,
    ::testing::Values(BadCase{"fifth length byte", {0x30, 0x80, 0x80, 0x80, 0x80, 0x01}, MQE_RC_PROTOCOL},
                      BadCase{"type 0xF0", {0xF0, 0x00}, MQE_RC_PROTOCOL},
                      BadCase{"type 0x00", {0x00, 0x00}, MQE_RC_PROTOCOL},
                      BadCase{"empty topic", {0x30, 0x03, 0x00, 0x00, 'x'}, MQE_RC_PROTOCOL},
                      BadCase{"qos 3", {0x36, 0x05, 0x00, 0x01, 't', 0x00, 0x01}, MQE_RC_PROTOCOL},
                      BadCase{"pubrel with flags 0", {0x60, 0x02, 0x00, 0x01}, MQE_RC_PROTOCOL},
                      BadCase{"topic longer than packet", {0x30, 0x03, 0x00, 0x09, 'x'}, MQE_RC_PROTOCOL},
                      BadCase{"connack of one byte", {0x20, 0x01, 0x00}, MQE_RC_PROTOCOL},
                      BadCase{"puback without id", {0x40, 0x00}, MQE_RC_PROTOCOL},
                      BadCase{"qos1 publish without id", {0x32, 0x03, 0x00, 0x01, 't'}, MQE_RC_PROTOCOL},
                      // Only a PUBLISH may be larger than the bound (it is read past); any other
                      // packet that large is no packet of a broker.
                      BadCase{"suback just above the bound", {0x90, 0x81, 0x80, 0x40}, MQE_RC_PROTOCOL},
                      BadCase{
                          "suback of the largest remaining length", {0x90, 0xFF, 0xFF, 0xFF, 0x7F}, MQE_RC_PROTOCOL}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return xrv_test::case_name(i.index, i.param.name); });

// The length bytes stand for 268435455 and no body follows, so the refusal has to come from the
// length alone.
TEST_F(Reader, HugeLengthIsRefusedBeforeAnyAllocation) {
  feed({0x90, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_EQ(MQE_RC_PROTOCOL, read_all());
  EXPECT_EQ(nullptr, mqe_->in_packet.data);
}

// The loss falls between two packets. A close inside a packet gives MQE_RC_TRANSPORT instead, as a
// test below shows.
TEST_F(Reader, PeerCloseBeforeTheFirstByteIsConnectionLost) {
  close(sv_[1]);
  sv_[1] = -1;
  EXPECT_EQ(MQE_RC_CONNECTION_LOST, read_all());
  EXPECT_EQ(std::vector<int>{MQE_RC_CONNECTION_LOST}, rec_.disconnects);
}

// The same close as above, but the state says the client asked for the end, so both the result and
// the report are 0.
TEST_F(Reader, PeerCloseAfterDisconnectRequestIsReportedAsOrderly) {
  mqe_->state = MQE_STATE_DISCONNECTING;
  close(sv_[1]);
  sv_[1] = -1;
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
}

// The header announces 10 bytes and only 2 arrive, so the reader is waiting for 8 more when the
// peer closes.
TEST_F(Reader, PeerCloseInsideABodyIsATransportError) {
  feed({0x30, 0x0A, 0x00, 0x01});
  EXPECT_EQ(0, read_all()) << "half a packet waits";
  close(sv_[1]);
  sv_[1] = -1;
  EXPECT_EQ(MQE_RC_TRANSPORT, read_all());
  EXPECT_EQ(std::vector<int>{MQE_RC_TRANSPORT}, rec_.disconnects);
}

TEST_F(Reader, NothingToReadIsNotALoss) {
  EXPECT_EQ(0, mqe_loop_read(mqe_, 1));
  EXPECT_EQ(0, _mqe_packet_read(mqe_));
  EXPECT_NE(-1, mqe_->sock);
  EXPECT_TRUE(rec_.disconnects.empty());
  // The second argument has to be at least 1; with 0 the call is refused without regard to the
  // socket.
  EXPECT_EQ(MQE_RC_INVALID, mqe_loop_read(mqe_, 0));
}

// A remaining length of 0 ends the packet at its header, so the handler must run without waiting
// for a body. Any ping_t other than 0 stands for an outstanding ping.
TEST_F(Reader, PingrespIsCompleteWithoutABufferAndClearsThePing) {
  mqe_->ping_t = mqe_time();
  feed({0xD0, 0x00});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(0, mqe_->ping_t.load());
}

TEST_F(Reader, PingreqIsAnswered) {
  feed({0xC0, 0x00});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0xD0, 0x00}), drain(peer()));
}

// MQTT 3.1.1 defines the codes 0 to 5. A code beyond them is handed to the callback unchanged, and
// the socket is left open for the caller to deal with.
TEST_F(Reader, Connack6IsReportedAndTheConnectionStaysNew) {
  mqe_->state = MQE_STATE_NEW;
  feed({0x20, 0x02, 0x00, 0x06});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(std::vector<int>{6}, rec_.connects);
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_NEW), mqe_->state.load());
  EXPECT_NE(-1, mqe_->sock);
}

// A CONNACK that comes in late must not undo a disconnect request. The same four bytes lead to
// CONNECTED from the state NEW, so the state alone decides.
TEST_F(Reader, Connack0AfterDisconnectRequestStaysDisconnecting) {
  mqe_->state = MQE_STATE_DISCONNECTING;
  feed({0x20, 0x02, 0x00, 0x00});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_DISCONNECTING), mqe_->state.load());
  mqe_->state = MQE_STATE_NEW;
  feed({0x20, 0x02, 0x00, 0x00});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_CONNECTED), mqe_->state.load());
}

// No outgoing message 7 is stored, so there is nothing to complete: no publish report, and no
// reason to end the connection.
TEST_F(Reader, PubackForAnUnknownIdIsIgnored) {
  feed({0x40, 0x02, 0x00, 0x07});
  EXPECT_EQ(0, read_all());
  EXPECT_TRUE(rec_.publishes.empty());
  EXPECT_TRUE(rec_.disconnects.empty());
}

TEST_F(Reader, Qos1PublishIsAcknowledgedAndDelivered) {
  // The two bytes of the identifier differ, so swapping them would show in both the PUBACK and the
  // delivered message.
  feed(mqtt_packet(0x32, mqtt_string("t") + mqtt_u16(0x0102) + std::vector<uint8_t>{'x'}));
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x40, 0x02, 0x01, 0x02}), drain(peer()));
  ASSERT_EQ(1u, rec_.messages.size());
  EXPECT_EQ(0x0102, rec_.messages[0].mid);
  EXPECT_EQ(1, rec_.messages[0].qos);
}

// The message is stored and answered with PUBREC, then delivered and answered with PUBCOMP when
// its PUBREL comes. The identifier is what keeps the repeated PUBLISH from being stored a second
// time.
TEST_F(Reader, Qos2IsDeliveredOnceOnItsPubrel) {
  std::vector<uint8_t> publish = mqtt_packet(0x34, mqtt_string("t") + mqtt_u16(9) + std::vector<uint8_t>{'q'});
  feed(publish);
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x50, 0x02, 0x00, 0x09}), drain(peer()));
  EXPECT_TRUE(rec_.messages.empty()) << "not before PUBREL";
  feed(publish);  // the broker sends it again before releasing it
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x50, 0x02, 0x00, 0x09}), drain(peer()));
  EXPECT_EQ(1, mqe_->in_count) << "stored once";
  feed({0x62, 0x02, 0x00, 0x09});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x02, 0x00, 0x09}), drain(peer()));
  ASSERT_EQ(1u, rec_.messages.size());
  EXPECT_EQ("q", rec_.messages[0].payload);
  // A broker that missed the PUBCOMP sends its PUBREL again. It is answered although nothing is
  // stored any more, or the broker would go on waiting.
  feed({0x62, 0x02, 0x00, 0x09});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x70, 0x02, 0x00, 0x09}), drain(peer()));
  EXPECT_EQ(1u, rec_.messages.size()) << "no second delivery";
  EXPECT_EQ(0, mqe_->in_count);
}

TEST_F(Reader, SubackReportsEveryGrantedValue) {
  // Of the 5 bytes, 2 are the identifier and 3 the results. 0x80 means the broker refused that
  // subscription; it is passed on like a granted QoS and is not an error of the connection.
  feed({0x90, 0x05, 0x00, 0x04, 0x00, 0x01, 0x80});
  EXPECT_EQ(0, read_all());
  ASSERT_EQ(1u, rec_.subacks.size());
  EXPECT_EQ(4, rec_.subacks[0].first);
  EXPECT_EQ((std::vector<int>{0, 1, 0x80}), rec_.subacks[0].second);
}

TEST_F(Reader, UnsubackAndEmptyPayload) {
  feed({0xB0, 0x02, 0x00, 0x05});
  // The topic uses up all 3 bytes of the body; a message with nothing after it is still delivered,
  // with length 0.
  feed({0x30, 0x03, 0x00, 0x01, 'e'});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(std::vector<int>{5}, rec_.unsubscribes);
  ASSERT_EQ(1u, rec_.messages.size());
  EXPECT_EQ(0, rec_.messages[0].payload_len);
}

// mqe_publish returns 0 inside the callback although it has only queued the packet. Whoever runs
// the read loop has to check mqe_want_write afterwards and write, as done here by hand.
TEST_F(Reader, PacketsQueuedInsideACallbackWaitForTheFlush) {
  rec_.on_message = [](mqe_instance* mqe, const mqe_message*) {
    ASSERT_EQ(0, mqe_publish(mqe, nullptr, "reply", 1, "r", 0, false));
  };
  feed({0x30, 0x04, 0x00, 0x01, 't', 'm'});
  EXPECT_EQ(0, read_all());
  EXPECT_TRUE(drain(peer(), 50).empty()) << "nothing written during the callback";
  EXPECT_EQ(1, mqe_want_write(mqe_));
  EXPECT_EQ(0, _mqe_packet_write(mqe_));
  EXPECT_EQ(mqtt_packet(0x30, mqtt_string("reply") + std::vector<uint8_t>{'r'}), drain(peer()));
  EXPECT_EQ(0, mqe_want_write(mqe_));
}

TEST_F(Reader, EveryWholePacketWrittenRestartsTheKeepTimerAndNothingRead) {
  // Static, so that the lambda can reach it without a capture; set to 0 separately because it
  // keeps its value if the test is repeated in one process.
  static int restarts;
  restarts = 0;
  mqe_client_hooks hooks = mqe_hooks_alone();
  hooks.keep_timer_restart = [] { ++restarts; };
  ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
  feed(mqtt_packet(0x30, mqtt_string("t") + std::vector<uint8_t>{'m'}));
  // A whole PINGRESP and the first byte of another: neither a complete packet nor a part of one
  // may count as a restart.
  feed({0xD0, 0x00, 0xD0});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(1u, rec_.message_count());
  EXPECT_EQ(0, restarts) << "what arrives does not keep the broker's side alive";
  ASSERT_EQ(0, _mqe_send_pingreq(mqe_));
  EXPECT_EQ(1, restarts);
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  EXPECT_EQ(2, restarts);
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ(2, restarts) << "a written DISCONNECT does not restart it";
}

}  // namespace
