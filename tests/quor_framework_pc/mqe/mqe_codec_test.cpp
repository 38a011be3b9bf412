// Field codec, remaining length, topic checks, identifiers and the exact bytes of the
// packets the engine builds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mqe.h"
#include "mqe_test_util.h"

using mqe_test::drain;
using mqe_test::PairTest;

namespace {

// Each remaining length is paired with the size of its encoding. A byte carries seven value bits,
// so 127 fits in one byte, 128 needs two, and 268435455 (128^4 - 1) fills four.
struct LengthCase {
  uint32_t length;
  int bytes;
};

class RemainingLength : public ::testing::TestWithParam<LengthCase> {};

// Only the command and the remaining length are set by hand; _mqe_packet_alloc derives the rest.
// The loop then decodes the length, lowest group first: 128 is stored as 0x80 0x01 and comes back
// as 0 * 1 + 1 * 128.
TEST_P(RemainingLength, EncodesInTheExpectedNumberOfBytesAndDecodesBack) {
  mqe_packet p;
  std::memset(&p, 0, sizeof p);
  p.command = 0x30;
  p.remaining_length = GetParam().length;
  ASSERT_EQ(MQE_RC_SUCCESS, _mqe_packet_alloc(&p));
  EXPECT_EQ(GetParam().bytes, p.remaining_count);
  // The whole packet is the command byte, the length bytes and the body: for 128 that is 1 + 2 +
  // 128 = 131.
  EXPECT_EQ(GetParam().length + 1 + GetParam().bytes, p.packet_length);
  EXPECT_EQ(0x30, p.data[0]);
  // pos is left just behind the fixed header, where the first body field has to go.
  EXPECT_EQ(static_cast<uint32_t>(1 + GetParam().bytes), p.pos);
  uint32_t value = 0, mult = 1;
  for (int i = 0; i < GetParam().bytes; ++i) {
    uint8_t b = p.data[1 + i];
    // The high bit says that another length byte follows, so it must be set on each byte but the
    // last: 16384 is 0x80 0x80 0x01.
    EXPECT_EQ(i + 1 < GetParam().bytes, (b & 0x80) != 0) << "continuation bit of byte " << i;
    value += (b & 0x7Fu) * mult;
    mult *= 128;
  }
  EXPECT_EQ(GetParam().length, value);
  _mqe_packet_cleanup(&p);
}

// The values sit on both sides of each step in size, where an off-by-one in the encoder would
// show. The length goes into the test name, so it must not be repeated.
INSTANTIATE_TEST_SUITE_P(Boundaries, RemainingLength,
                         ::testing::Values(LengthCase{0, 1}, LengthCase{127, 1}, LengthCase{128, 2},
                                           LengthCase{16383, 2}, LengthCase{16384, 3}, LengthCase{2097151, 3},
                                           LengthCase{2097152, 4}, LengthCase{268435455, 4}),
                         [](const ::testing::TestParamInfo<LengthCase>& i) {
                           return "length_" + std::to_string(i.param.length);
                         });

// 268435456 is 128^4, the first value that needs a fifth group of seven bits, while MQTT allows
// four length bytes. data stays null, so there is no buffer to clean up.
TEST(RemainingLengthLimit, AFifthByteIsRefusedWithoutAllocation) {
  mqe_packet p;
  std::memset(&p, 0, sizeof p);
  p.command = 0x30;
  p.remaining_length = 268435456u;
  EXPECT_EQ(MQE_RC_TOO_LARGE, _mqe_packet_alloc(&p));
  EXPECT_EQ(nullptr, p.data);
}

// The string takes two length bytes and three letters, which moves pos to 5. The byte 0x12 takes
// it to 6, equal to remaining_length, and from there both the byte and the 16-bit read must be
// refused.
TEST(FieldCodec, ReadsStopAtTheRemainingLength) {
  uint8_t data[] = {0x00, 0x03, 'a', 'b', 'c', 0x12};
  mqe_packet p;
  std::memset(&p, 0, sizeof p);
  p.data = data;
  p.remaining_length = sizeof data;
  char* s = nullptr;
  ASSERT_EQ(MQE_RC_SUCCESS, _mqe_read_string(&p, &s));
  // In the buffer 'c' is followed by 0x12 and not by a NUL, so this match shows that the reader
  // returns a terminated copy. The caller has to free it.
  EXPECT_STREQ("abc", s);
  _mqe_free(s);
  uint8_t b = 0;
  ASSERT_EQ(MQE_RC_SUCCESS, _mqe_read_byte(&p, &b));
  EXPECT_EQ(0x12, b);
  EXPECT_EQ(MQE_RC_PROTOCOL, _mqe_read_byte(&p, &b));
  uint16_t w = 0;
  EXPECT_EQ(MQE_RC_PROTOCOL, _mqe_read_uint16(&p, &w));

  uint8_t short_string[] = {0x00, 0x09, 'a'};  // claims 9 bytes, holds 1
  p.data = short_string;
  p.remaining_length = sizeof short_string;
  // The reads above moved pos on, and the second buffer has to be read from its start.
  p.pos = 0;
  s = nullptr;
  EXPECT_EQ(MQE_RC_PROTOCOL, _mqe_read_string(&p, &s));
  // A failed read leaves the pointer null, so the caller has nothing to free.
  EXPECT_EQ(nullptr, s);
  // data pointed at arrays on the stack, which the packet does not own and which must not be freed
  // through it.
  p.data = nullptr;
}

// publish and subscribe hold the expected results of the two topic checks: 0 accepts, 3 refuses.
// name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
struct TopicCase {
  const char* name;
  const char* topic;
  int publish;
  int subscribe;
};

class TopicChecks : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicChecks, PublishAndSubscribeRules) {
  EXPECT_EQ(GetParam().publish, mqe_pub_topic_check(GetParam().topic)) << GetParam().topic;
  EXPECT_EQ(GetParam().subscribe, mqe_sub_topic_check(GetParam().topic)) << GetParam().topic;
}

// A topic to publish to may hold no wildcard at all. A subscription may use + as a whole level and
// # as the whole last level, so "a/+" passes there while "a+/b" and "#/a" fail. Malformed UTF-8
// fails both. The empty topic passes both checks; mqe_publish, mqe_subscribe, mqe_unsubscribe and
// mqe_will_set refuse it themselves, as the tests further down show.
INSTANTIATE_TEST_SUITE_P(
    Table, TopicChecks,
    ::testing::Values(TopicCase{"plain", "device/1/up", 0, 0}, TopicCase{"hash_level", "a/#", 3, 0},
                      TopicCase{"hash_alone", "#", 3, 0}, TopicCase{"plus_alone", "+", 3, 0},
                      TopicCase{"plus_inner_level", "a/+/b", 3, 0}, TopicCase{"plus_first_level", "+/b", 3, 0},
                      TopicCase{"plus_last_level", "a/+", 3, 0}, TopicCase{"hash_after_letter", "a#", 3, 3},
                      TopicCase{"hash_inside_level", "a/b#", 3, 3}, TopicCase{"plus_before_letter", "+a", 3, 3},
                      TopicCase{"plus_after_letter", "a+/b", 3, 3}, TopicCase{"plus_inside_level", "a/+b", 3, 3},
                      TopicCase{"hash_not_last", "#/a", 3, 3}, TopicCase{"hash_then_slash", "a/#/", 3, 3},
                      TopicCase{"empty", "", 0, 0},
                      TopicCase{"multibyte_utf8", "d/temp\xC3\xA9rature/\xE2\x82\xAC/\xF0\x9F\x98\x80", 0, 0},
                      TopicCase{"overlong_nul", "d/\xC0\x80", 3, 3}, TopicCase{"surrogate", "d/\xED\xA0\x80", 3, 3},
                      TopicCase{"stray_continuation", "d/\x80", 3, 3}, TopicCase{"cut_sequence", "d/\xE2\x82", 3, 3},
                      TopicCase{"above_u10ffff", "d/\xF4\x90\x80\x80", 3, 3}, TopicCase{"byte_ff", "\xFF", 3, 3}),
    [](const ::testing::TestParamInfo<TopicCase>& i) { return std::string(i.param.name); });

struct StringCase {
  const char* name;
  const char* text;
  int result;
};

class StringChecks : public ::testing::TestWithParam<StringCase> {};

// A null pointer is refused with 3, whereas an empty string is well formed and gives 0.
TEST_P(StringChecks, OnlyWellFormedUtf8Passes) { EXPECT_EQ(GetParam().result, mqe_string_check(GetParam().text)); }

// The edges of each sequence length, the overlong and surrogate ranges, and
// sequences that stop early.
INSTANTIATE_TEST_SUITE_P(
    Utf8, StringChecks,
    ::testing::Values(StringCase{"empty", "", 0}, StringCase{"ascii", "abc/123", 0}, StringCase{"u0080", "\xC2\x80", 0},
                      StringCase{"u07ff", "\xDF\xBF", 0}, StringCase{"u0800", "\xE0\xA0\x80", 0},
                      StringCase{"ud7ff", "\xED\x9F\xBF", 0}, StringCase{"ue000", "\xEE\x80\x80", 0},
                      StringCase{"uffff", "\xEF\xBF\xBF", 0}, StringCase{"u10000", "\xF0\x90\x80\x80", 0},
                      StringCase{"u10ffff", "\xF4\x8F\xBF\xBF", 0}, StringCase{"overlong_nul", "\xC0\x80", 3},
                      StringCase{"overlong_two", "\xC1\xBF", 3}, StringCase{"overlong_three", "\xE0\x9F\xBF", 3},
                      StringCase{"overlong_four", "\xF0\x8F\xBF\xBF", 3}, StringCase{"ud800", "\xED\xA0\x80", 3},
                      StringCase{"udfff", "\xED\xBF\xBF", 3}, StringCase{"u110000", "\xF4\x90\x80\x80", 3},
                      StringCase{"lead_f5", "\xF5\x80\x80\x80", 3}, StringCase{"lead_ff", "\xFF", 3},
                      StringCase{"lone_continuation", "a\x80", 3}, StringCase{"cut_at_end", "a\xC3", 3},
                      StringCase{"cut_three", "\xE2\x82", 3}, StringCase{"cut_four", "\xF0\x9F\x98", 3},
                      StringCase{"ascii_inside", "\xC3(", 3}, StringCase{"null", nullptr, 3}),
    [](const ::testing::TestParamInfo<StringCase>& i) { return std::string(i.param.name); });

// The limit counts bytes and not characters. 65533 letters and a two-byte character make 65535
// bytes, the most a 16-bit length prefix can state; one more letter makes 65536, although that is
// only 65535 characters.
TEST(StringChecksLength, ASequenceThatCrossesTheLimitFails) {
  std::string at_limit(65533, 'a');
  at_limit += "\xC3\xA9";
  EXPECT_EQ(0, mqe_string_check(at_limit.c_str()));
  std::string over = std::string(65534, 'a') + "\xC3\xA9";
  EXPECT_EQ(3, mqe_string_check(over.c_str()));
}

// The id is checked when the instance is made, both for its UTF-8 and for a length that fits a
// 16-bit prefix, so a bad one gives null here instead of failing at the first CONNECT.
TEST(ClientId, OneThatNoConnectCouldCarryMakesNoInstance) {
  EXPECT_EQ(nullptr, mqe_new("\xC0\x80", true, nullptr));
  EXPECT_EQ(nullptr, mqe_new("imei\xED\xA0\x80", true, nullptr));
  EXPECT_EQ(nullptr, mqe_new(std::string(65536, '1').c_str(), true, nullptr));
  mqe_instance* mqe = mqe_new("866123456789012", true, nullptr);
  ASSERT_NE(nullptr, mqe);
  // The new id must be checked before the instance is changed, or a refusal would leave it half
  // reset.
  EXPECT_EQ(MQE_RC_INVALID, mqe_reinitialise(mqe, "\xFF", true, nullptr));
  EXPECT_STREQ("866123456789012", mqe->id) << "a refused id changes nothing";
  EXPECT_EQ(MQE_RC_INVALID, mqe_username_pw_set(mqe, "user\xC3", "pw"));
  // The user name is good here, but a password of 65536 bytes is enough to refuse the pair.
  EXPECT_EQ(MQE_RC_INVALID, mqe_username_pw_set(mqe, "user", std::string(65536, 'p').c_str()));
  ASSERT_EQ(0, mqe_username_pw_set(mqe, "us\xC3\xA9r", "pw"));
  // A null password comes with a bad user name. Had the call been applied in part, the stored
  // password would be gone, so both fields are compared afterwards.
  EXPECT_EQ(MQE_RC_INVALID, mqe_username_pw_set(mqe, "\xC0\x80", nullptr));
  EXPECT_STREQ("us\xC3\xA9r", mqe->user_name) << "a refused user name keeps the one set before";
  EXPECT_STREQ("pw", mqe->password);
  mqe_destroy(mqe);
}

// 65535 bytes is the longest topic that a 16-bit length field can describe, and both checks must
// draw the line there.
TEST(TopicChecksLength, SixtyFiveThousandFiveHundredThirtySixBytesFail) {
  std::string ok(65535, 'a');
  std::string too_long(65536, 'a');
  EXPECT_EQ(0, mqe_pub_topic_check(ok.c_str()));
  EXPECT_EQ(0, mqe_sub_topic_check(ok.c_str()));
  EXPECT_EQ(3, mqe_pub_topic_check(too_long.c_str()));
  EXPECT_EQ(3, mqe_sub_topic_check(too_long.c_str()));
}

// From 65534 the next identifier is 65535. One more step would give 0 in 16 bits, which MQTT does
// not allow as a packet identifier, so the generator goes on with 1.
TEST(MessageIds, WrapFrom65535ToOneAndNeverZero) {
  mqe_instance* mqe = mqe_new("id", true, nullptr);
  ASSERT_NE(nullptr, mqe);
  mqe->last_message_id = 65534;
  EXPECT_EQ(65535, _mqe_mid_generate(mqe));
  EXPECT_EQ(1, _mqe_mid_generate(mqe));
  EXPECT_EQ(2, _mqe_mid_generate(mqe));
  mqe_destroy(mqe);
}

// MQTT 3.1.1 defines the return codes 0 to 5. Code 6 has a text of its own here, and 7 falls
// through to the text for unknown codes. The texts are compared exactly, so a change of wording
// must be made in both places.
TEST(ConnackText, CodesAndUnknown) {
  EXPECT_STREQ("Connection Accepted.", mqe_connack_string(0));
  EXPECT_STREQ("Connection Refused: bad user name or password.", mqe_connack_string(4));
  EXPECT_STREQ("Connection Refused: force to do boostrap.", mqe_connack_string(6));
  EXPECT_STREQ("Connection Refused: unknown reason.", mqe_connack_string(7));
}

using Encoding = PairTest;

// The 21 bytes are 10 of variable header (protocol name 6, level 1, flags 1, keep-alive 2), then 5
// for the id and 3 each for user name and password. The flags 0xC2 are user name 0x80, password
// 0x40 and clean session 0x02.
TEST_F(Encoding, ConnectWithUserAndPasswordIsTwentyOneBytesOfRemainingLength) {
  mqe_instance* small = mqe_new("abc", true, nullptr);
  small->sock = sv_[0];
  ASSERT_EQ(0, mqe_username_pw_set(small, "u", "p"));
  ASSERT_EQ(0, _mqe_send_connect(small, 30, true));
  std::vector<uint8_t> expected = {0x10, 21, 0,   4,   'M', 'Q', 'T', 'T', 4, 0xC2, 0,  30,
                                   0,    3,  'a', 'b', 'c', 0,   1,   'u', 0, 1,    'p'};
  EXPECT_EQ(expected, drain(peer()));
  // The socket was borrowed from the fixture, so it is detached before small is destroyed.
  small->sock = -1;
  mqe_destroy(small);
}

TEST_F(Encoding, PasswordWithoutUserNameIsNotSent) {
  // The fields are set directly to reach a state with a password and no user name. MQTT 3.1.1
  // forbids the password flag without the user name flag, so the encoder has to leave the password
  // out.
  mqe_->user_name = nullptr;
  mqe_->password = _mqe_strdup("secret");
  ASSERT_EQ(0, _mqe_send_connect(mqe_, 60, false));
  std::vector<uint8_t> got = drain(peer());
  ASSERT_GE(got.size(), 12u);
  // Byte 9 holds the connect flags: 2 bytes of fixed header, 6 of protocol name and 1 of level
  // come before it.
  EXPECT_EQ(0x00, got[9]) << "no user, no password, no clean session";
  // The packet ends after the id: 2 of fixed header, 10 of variable header, 2 of id length and the
  // 15 bytes of the fixture's id.
  EXPECT_EQ(static_cast<size_t>(2 + 10 + 2 + 15), got.size());
}

// 0x34 is the will flag 0x04, QoS 2 shifted left by three (0x10) and retain 0x20. Clean session
// adds 0x02. With no user name or password behind it, the will is the end of the packet: 2 + 3
// bytes of topic and 2 + 2 of payload.
TEST_F(Encoding, WillWithQos2AndRetainSetsFlags0x34) {
  ASSERT_EQ(0, mqe_will_set(mqe_, "w/t", 2, "xy", 2, true));
  ASSERT_EQ(0, _mqe_send_connect(mqe_, 60, true));
  std::vector<uint8_t> got = drain(peer());
  ASSERT_GE(got.size(), 12u);
  EXPECT_EQ(0x34 | 0x02, got[9]);
  std::vector<uint8_t> tail(got.end() - 9, got.end());
  EXPECT_EQ((std::vector<uint8_t>{0, 3, 'w', '/', 't', 0, 2, 'x', 'y'}), tail);
}

TEST_F(Encoding, WillChecks) {
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(nullptr, "t", 0, nullptr, 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, nullptr, 0, nullptr, 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "a/#", 0, nullptr, 0, false));
  // A length of 3 with a null payload is refused, since there is nothing to copy from.
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "t", 3, nullptr, 0, false));
  // The size has to be refused before the payload is touched: "x" is far shorter than the length
  // given.
  EXPECT_EQ(MQE_RC_TOO_LARGE, mqe_will_set(mqe_, "t", 268435456, "x", 0, false));
  // What a broker must refuse in CONNECT: a QoS outside 0..2, an empty or
  // malformed topic.
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "t", 1, "x", 3, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "t", 1, "x", -1, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "", 1, "x", 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "t/\xED\xB0\x80", 1, "x", 1, false));
  // None of the refused calls may leave a will behind, not even a partly filled one.
  EXPECT_EQ(nullptr, mqe_->will);
  ASSERT_EQ(0, mqe_will_set(mqe_, "t/\xC3\xA9", 1, "x", 2, false));
  ASSERT_NE(nullptr, mqe_->will);
  EXPECT_EQ(MQE_RC_INVALID, mqe_will_set(mqe_, "t", 1, "x", 3, false));
  EXPECT_STREQ("t/\xC3\xA9", mqe_->will->topic) << "a refused will leaves the one set before";
}

// The remaining length 3 covers the topic's two length bytes and its letter. A QoS 0 PUBLISH
// carries no identifier on the wire, although the caller is given one.
TEST_F(Encoding, EmptyQos0PublishToOneLetterTopic) {
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "a", 0, nullptr, 0, false));
  EXPECT_EQ((std::vector<uint8_t>{0x30, 0x03, 0x00, 0x01, 'a'}), drain(peer()));
  EXPECT_EQ(1, mid) << "QoS 0 consumes an identifier too";
  EXPECT_EQ(std::vector<int>{1}, rec_.publishes) << "QoS 0 is reported once written";
}

// 0x33 is PUBLISH 0x30 with QoS 1 (0x02) and retain (0x01); its 7 bytes are topic 3, identifier 2
// and payload 2. SUBSCRIBE ends with the requested QoS, which makes 8 bytes, and UNSUBSCRIBE has
// no such byte, which makes 7. Identifiers run on through all three requests.
TEST_F(Encoding, Qos1PublishSubscribeUnsubscribeAndAcks) {
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "t", 2, "hi", 1, true));
  EXPECT_EQ((std::vector<uint8_t>{0x33, 7, 0, 1, 't', 0, 1, 'h', 'i'}), drain(peer()));
  ASSERT_EQ(0, mqe_subscribe(mqe_, &mid, "d/#", 1));
  EXPECT_EQ(2, mid);
  EXPECT_EQ((std::vector<uint8_t>{0x82, 8, 0, 2, 0, 3, 'd', '/', '#', 1}), drain(peer()));
  ASSERT_EQ(0, mqe_unsubscribe(mqe_, &mid, "d/#"));
  EXPECT_EQ((std::vector<uint8_t>{0xA2, 7, 0, 3, 0, 3, 'd', '/', '#'}), drain(peer()));
  ASSERT_EQ(0, _mqe_send_pubrel(mqe_, 0x1234));
  ASSERT_EQ(0, _mqe_send_pingreq(mqe_));
  // DISCONNECT has to come last, because writing it closes the socket. The three packets are then
  // read in one go, which also shows their order.
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ((std::vector<uint8_t>{0x62, 2, 0x12, 0x34, 0xC0, 0, 0xE0, 0}), drain(peer()));
  EXPECT_EQ(-1, mqe_->sock) << "a written DISCONNECT closes the socket";
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
}

TEST_F(Encoding, RequestChecks) {
  EXPECT_EQ(MQE_RC_INVALID, mqe_publish(mqe_, nullptr, "", 0, nullptr, 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_publish(mqe_, nullptr, "t", 0, nullptr, 3, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_publish(mqe_, nullptr, "a/#", 0, nullptr, 0, false));
  // As with the will, the declared size is refused before the one-letter payload is read.
  EXPECT_EQ(MQE_RC_TOO_LARGE, mqe_publish(mqe_, nullptr, "t", 268435456, "x", 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_subscribe(mqe_, nullptr, "a#", 0));
  // Requests whose packet a broker must refuse: nothing of them is written.
  EXPECT_EQ(MQE_RC_INVALID, mqe_subscribe(mqe_, nullptr, "a", 3));
  EXPECT_EQ(MQE_RC_INVALID, mqe_subscribe(mqe_, nullptr, "a", -1));
  EXPECT_EQ(MQE_RC_INVALID, mqe_subscribe(mqe_, nullptr, "", 0));
  EXPECT_EQ(MQE_RC_INVALID, mqe_unsubscribe(mqe_, nullptr, ""));
  EXPECT_EQ(MQE_RC_INVALID, mqe_subscribe(mqe_, nullptr, "a/\xC0\x80", 0));
  EXPECT_EQ(MQE_RC_INVALID, mqe_unsubscribe(mqe_, nullptr, "a/\xED\xA0\x80"));
  EXPECT_EQ(MQE_RC_INVALID, mqe_publish(mqe_, nullptr, "a/\xE2\x82", 0, nullptr, 0, false));
  EXPECT_EQ(MQE_RC_INVALID, mqe_publish(mqe_, nullptr, "a/\xFF", 0, nullptr, 1, false));
  // The refused requests were neither written to the socket nor, as out_count shows, kept for
  // later.
  EXPECT_TRUE(drain(peer(), 30).empty());
  EXPECT_EQ(0, mqe_->out_count);
  // A valid request still succeeds, so the refusals above did no harm to the connection.
  EXPECT_EQ(0, mqe_subscribe(mqe_, nullptr, "a/#", 0));
  // Taking the socket away from the instance simulates a lost connection. The descriptor itself
  // stays open, which is why the test closes it at the end.
  mqe_->sock = -1;
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_subscribe(mqe_, nullptr, "a", 0));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_unsubscribe(mqe_, nullptr, "a"));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 0, nullptr, 0, false));
  // A publication refused for the missing connection is not kept to go out later.
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "m", 2, false));
  EXPECT_EQ(0, mqe_->out_count);
  EXPECT_EQ(nullptr, mqe_->out_list_head);
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_disconnect(mqe_));
  // The call reports that there is no connection, yet the state still moves to disconnecting.
  EXPECT_EQ(static_cast<uint32_t>(MQE_STATE_DISCONNECTING), mqe_->state.load());
  close(sv_[0]);
}

// A DISCONNECT held back while the socket thread runs a callback ends the writing
// once it goes out: a request made after it would wait behind it for ever, so the
// connection takes none. The DISCONNECT alone goes out, and the end is orderly.
TEST_F(Encoding, RequestsAfterAHeldBackDisconnectAreRefused) {
  // Setting the flag by hand puts the instance in the state it has during a callback.
  // mqe_disconnect then returns 0 although its packet is only queued.
  mqe_->callback_running = true;
  ASSERT_EQ(0, mqe_disconnect(mqe_));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "a", 0, false));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "b", 1, false));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "c", 2, false));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_subscribe(mqe_, nullptr, "t", 0));
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_unsubscribe(mqe_, nullptr, "t"));
  EXPECT_EQ(0, mqe_->out_count);
  mqe_->callback_running = false;
  // With the flag cleared, this call writes what was held back.
  EXPECT_EQ(0, _mqe_packet_write(mqe_));
  EXPECT_EQ((std::vector<uint8_t>{0xE0, 0}), drain(peer()));
  EXPECT_EQ(0, mqe_want_write(mqe_)) << "a packet was left behind the DISCONNECT";
  // Not even the QoS 0 publication, which is normally reported once written, may be reported after
  // its refusal.
  EXPECT_TRUE(rec_.publishes.empty());
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
}

// 400 bytes go out as 180 + 180 + 40. The body is 397 bytes, which takes two length bytes, hence
// the three bytes of fixed header.
TEST_F(Encoding, PlainWritesGoOutIn180BytePieces) {
  // The piece sizes are read back from the log, so the level must let the debug lines through.
  xrv_pal_log_set_level(XRV_PAL_LOG_DEBUG);
  std::vector<uint8_t> payload(394, 'x');  // 3 header + 2 + 1 topic + 394 payload = 400
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", static_cast<int>(payload.size()), payload.data(), 0, false));
  EXPECT_EQ(400u, drain(peer()).size());
  std::vector<std::string> chunks;
  for (const std::string& l : xrv_test::diag_lines()) {
    size_t at = l.find("chunks SockSend = ");
    // The marker is 18 characters long and three characters are taken after it, so the last size
    // is compared together with the space that follows: "40 ".
    if (at != std::string::npos) chunks.push_back(l.substr(at + 18, 3));
  }
  ASSERT_EQ(3u, chunks.size());
  EXPECT_EQ("180", chunks[0]);
  EXPECT_EQ("180", chunks[1]);
  EXPECT_EQ("40 ", chunks[2]);
}

}  // namespace
