// The message store, the in-flight window, retries and the keep-alive housekeeping.
#include <gtest/gtest.h>

#include "mqe_test_util.h"

using mqe_test::drain;
using mqe_test::PairTest;
using xrv_test::mqtt_packet;
using xrv_test::mqtt_string;
using xrv_test::mqtt_u16;
using xrv_test::operator+;

namespace {

using Store = PairTest;

// Drives the engine's outgoing and incoming message lists over a socket pair and checks both the
// bytes written and the list counters. A test publishes or feeds raw broker packets, lets the
// engine read them, then compares what the peer end received. Time is never waited for: tests move
// timestamps and deadlines into the past and call mqe_loop_misc, which does retries, pings and the
// ping timeout. Since the peer end collects everything the engine writes, earlier output must be
// drained before an exact comparison.
std::vector<uint8_t> qos1_publish(uint16_t mid, bool dup) {
  // Bit 0x08 of the first byte is the DUP flag, so the first sending starts with 0x32 and a repeat
  // with 0x3A; the rest of the packet is identical.
  return mqtt_packet(dup ? 0x3A : 0x32, mqtt_string("t") + mqtt_u16(mid) + std::vector<uint8_t>{'m'});
}

TEST_F(Store, TheTwentyFirstQos1MessageWaitsForAFreeSlot) {
  for (int i = 0; i < 20; ++i) ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  drain(peer());
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "t", 1, "m", 1, false));
  EXPECT_EQ(21, mid);
  // The publish still returns 0 and hands out id 21: a full window delays the message, it does not
  // refuse it.
  EXPECT_TRUE(drain(peer(), 50).empty()) << "outside the window nothing is sent";
  EXPECT_EQ(21, mqe_->out_count);
  EXPECT_EQ(20, mqe_->inflight_count);
  // PUBACK for id 5, from the middle of the window. It removes one of 21 stored messages, leaving
  // 20, and the freed slot goes to id 21, so the in-flight count is 20 again.
  feed({0x40, 0x02, 0x00, 0x05});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(std::vector<int>{5}, rec_.publishes);
  EXPECT_EQ(qos1_publish(21, false), drain(peer())) << "the PUBACK of an earlier one sends it";
  EXPECT_EQ(20, mqe_->inflight_count);
  EXPECT_EQ(20, mqe_->out_count);
  feed({0x40, 0x02, 0x00, 0x05});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ(std::vector<int>{5}, rec_.publishes) << "a second PUBACK is not reported";
}

TEST_F(Store, UnacknowledgedQos1IsSentAgainWithDupAfterTheRetryInterval) {
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  drain(peer());
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_TRUE(drain(peer(), 50).empty()) << "not before 20 s";
  // Ages the message by 21 s, just past the 20 s interval, so the test needs no real wait.
  mqe_->out_list_head->timestamp -= 21;
  mqe_->last_retry_run = 0;
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_EQ(qos1_publish(1, true), drain(peer()));
}

TEST_F(Store, Qos2OutgoingFlowWithRetriesOfEachStep) {
  int mid = 0;
  ASSERT_EQ(0, mqe_publish(mqe_, &mid, "t", 1, "m", 2, false));
  EXPECT_EQ(mqtt_packet(0x34, mqtt_string("t") + mqtt_u16(1) + std::vector<uint8_t>{'m'}), drain(peer()));
  // PUBREC: from here on the PUBLISH must not be repeated, so the retry further down expects the
  // PUBREL instead.
  feed({0x50, 0x02, 0x00, 0x01});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x62, 0x02, 0x00, 0x01}), drain(peer()));
  EXPECT_EQ(static_cast<uint32_t>(MQE_MSG_WAIT_PUBCOMP), mqe_->out_list_head->msg_state);
  mqe_->out_list_head->timestamp -= 21;
  mqe_->last_retry_run = 0;
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_EQ((std::vector<uint8_t>{0x62, 0x02, 0x00, 0x01}), drain(peer())) << "PUBREL again";
  feed({0x70, 0x02, 0x00, 0x01});
  EXPECT_EQ(0, read_all());
  // One report for the whole exchange, although the PUBREL went out twice.
  EXPECT_EQ(std::vector<int>{1}, rec_.publishes);
  EXPECT_EQ(0, mqe_->out_count);
}

// A publish whose first write fails is reported failed and is not kept: no resend
// later, no slot of the window held.
TEST_F(Store, AFailedFirstWriteIsNotKept) {
  // Nineteen, not twenty: one slot stays free, so the next publish is written at once and meets
  // the closed peer instead of being queued.
  for (int i = 0; i < 19; ++i) ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  drain(peer());
  close(sv_[1]);
  // Keeps TearDown from closing the descriptor a second time.
  sv_[1] = -1;
  EXPECT_EQ(MQE_RC_TRANSPORT, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  // The failed write has ended the connection: the next one is refused.
  EXPECT_EQ(std::vector<int>{MQE_RC_TRANSPORT}, rec_.disconnects);
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_publish(mqe_, nullptr, "t", 1, "m", 2, false));
  EXPECT_EQ(19, mqe_->out_count);
  EXPECT_EQ(19, mqe_->inflight_count);
  int n = 0;
  // Walks the links as well as the counters: taking out the failed record must leave 19 linked
  // records, with the tail back on id 19.
  for (mqe_message_rec* r = mqe_->out_list_head; r; r = r->next) {
    EXPECT_LE(r->msg.mid, 19);
    ++n;
  }
  EXPECT_EQ(19, n);
  EXPECT_EQ(mqe_->out_list_tail->msg.mid, 19);
}

// Id 0x33 was never published here. The PUBREL lets the broker finish its side of the exchange,
// and the connection stays up.
TEST_F(Store, PubrecForAnUnknownIdStillGetsItsPubrel) {
  feed({0x50, 0x02, 0x00, 0x33});
  EXPECT_EQ(0, read_all());
  EXPECT_EQ((std::vector<uint8_t>{0x62, 0x02, 0x00, 0x33}), drain(peer()));
  EXPECT_TRUE(rec_.disconnects.empty());
}

TEST_F(Store, ReconnectResetOfAResumedSessionKeepsQos2InAndRebuildsTheWindow) {
  mqe_->clean_session = false;
  // Two more than the window holds: ids 1 to 20 are in flight, 21 and 22 wait.
  for (int i = 0; i < 22; ++i) ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  // An incoming QoS 2 message whose PUBREL never comes, so it is still held when the reset runs.
  feed(mqtt_packet(0x34, mqtt_string("t") + mqtt_u16(9) + std::vector<uint8_t>{'q'}));
  EXPECT_EQ(0, read_all());
  drain(peer());
  // Called directly, with no real reconnect; only the stored state is looked at afterwards.
  _mqe_messages_reconnect_reset(mqe_);
  EXPECT_EQ(1, mqe_->in_count);
  EXPECT_EQ(0, mqe_->in_list_head->timestamp);
  EXPECT_EQ(22, mqe_->out_count);
  EXPECT_EQ(20, mqe_->inflight_count);
  int invalid = 0;
  for (mqe_message_rec* r = mqe_->out_list_head; r; r = r->next) {
    // MQE_MSG_INVALID marks a message outside the window: 22 stored less 20 in flight leaves 2.
    if (r->msg_state == MQE_MSG_INVALID) ++invalid;
    EXPECT_EQ(0, r->timestamp);
  }
  EXPECT_EQ(2, invalid);
}

TEST_F(Store, KeepAliveSendsAPingWhenDueAndNotBefore) {
  mqe_->keepalive = 5;
  mqe_->last_packet_in = mqe_time();
  mqe_->packet_out_due = mqe_time() + 5;
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_TRUE(drain(peer(), 30).empty());
  // Moves both times instead of sleeping for the 5 s keep-alive.
  mqe_->last_packet_in = mqe_time() - 5;
  mqe_->packet_out_due = mqe_time();
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x00}), drain(peer()));
  // A non-zero ping_t means a PINGRESP is awaited.
  EXPECT_NE(0, mqe_->ping_t.load());
}

// What arrives does not put the ping off: the broker counts only what this side
// sends.
TEST_F(Store, APingIsDueAfterTheKeepAliveWithoutWritingWhateverArrived) {
  mqe_->keepalive = 5;
  mqe_->packet_out_due = mqe_time();
  // QoS 0 on purpose: it calls for no acknowledgement, so the engine writes nothing that could
  // move packet_out_due.
  feed(mqtt_packet(0x30, mqtt_string("t") + std::vector<uint8_t>{'m'}));
  EXPECT_EQ(0, read_all());
  ASSERT_EQ(1u, rec_.message_count());
  ASSERT_EQ(0, mqe_loop_misc(mqe_));
  EXPECT_EQ((std::vector<uint8_t>{0xC0, 0x00}), drain(peer()));
  EXPECT_NE(0, mqe_->ping_t.load());
}

TEST_F(Store, AMissingPingrespIsReportedOnce) {
  mqe_->keepalive = 5;
  ASSERT_EQ(0, _mqe_send_pingreq(mqe_));
  drain(peer());
  // The keep timer expires keep-alive seconds after the PINGREQ was written.
  mqe_->ping_t = mqe_time() - 5;
  mqe_->last_packet_in = mqe_time() - 5;
  mqe_->packet_out_due = mqe_time();
  EXPECT_EQ(MQE_RC_CONNECTION_LOST, mqe_loop_misc(mqe_));
  EXPECT_EQ(std::vector<int>{1}, rec_.disconnects);
  EXPECT_EQ(-1, mqe_->sock);
  // The first call has already closed the socket, so the second finds no connection and adds no
  // report.
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_loop_misc(mqe_));
  EXPECT_EQ(std::vector<int>{1}, rec_.disconnects);
}

TEST_F(Store, AMissingPingrespWhileDisconnectingIsOrderly) {
  mqe_->keepalive = 5;
  mqe_->ping_t = mqe_time() - 5;
  // Same timeout as in the test above, but in this state the callback gets 0 rather than 1, while
  // the return code stays MQE_RC_CONNECTION_LOST.
  mqe_->state = MQE_STATE_DISCONNECTING;
  EXPECT_EQ(MQE_RC_CONNECTION_LOST, mqe_loop_misc(mqe_));
  EXPECT_EQ(std::vector<int>{0}, rec_.disconnects);
}

TEST_F(Store, HousekeepingArguments) {
  EXPECT_EQ(MQE_RC_INVALID, mqe_loop_misc(nullptr));
  mqe_instance* idle = mqe_new("x", true, nullptr);
  EXPECT_EQ(MQE_RC_NO_CONNECTION, mqe_loop_misc(idle));
  EXPECT_EQ(idle, idle->user_data) << "without user data the instance itself is passed";
  mqe_destroy(idle);
  mqe_destroy(nullptr);
}

TEST_F(Store, CredentialsAreCopiedAndReplaced) {
  ASSERT_EQ(0, mqe_username_pw_set(mqe_, "user", "pw"));
  EXPECT_STREQ("user", mqe_->user_name);
  EXPECT_STREQ("pw", mqe_->password);
  // Without a user name the password is dropped too, even though one is passed: MQTT 3.1.1 does
  // not allow a password alone.
  ASSERT_EQ(0, mqe_username_pw_set(mqe_, nullptr, "pw"));
  EXPECT_EQ(nullptr, mqe_->user_name);
  EXPECT_EQ(nullptr, mqe_->password);
  EXPECT_EQ(MQE_RC_INVALID, mqe_username_pw_set(nullptr, "u", "p"));
}

TEST_F(Store, ReinitialiseReleasesEverythingAndStartsClean) {
  // Leaves a stored message and a will behind, so that the null checks below prove something.
  ASSERT_EQ(0, mqe_publish(mqe_, nullptr, "t", 1, "m", 1, false));
  ASSERT_EQ(0, mqe_will_set(mqe_, "w", 1, "x", 0, false));
  sv_[0] = -1;  // the reinitialisation closes it
  ASSERT_EQ(0, mqe_reinitialise(mqe_, "other", false, &rec_));
  EXPECT_STREQ("other", mqe_->id);
  EXPECT_EQ(-1, mqe_->sock);
  // The stored message goes even though the new session is not a clean one.
  EXPECT_EQ(nullptr, mqe_->out_list_head);
  EXPECT_EQ(nullptr, mqe_->will);
  EXPECT_EQ(60, mqe_->keepalive);
  // The defaults are back; the window of 20 is the one the counts in the tests above rest on.
  EXPECT_EQ(20, mqe_->inflight_max);
  EXPECT_EQ(1883, mqe_->port);
}

}  // namespace
