// A ping answered while it is being sent: the socket thread may read the broker's
// answer before the sending call returns.
#include <gtest/gtest.h>

#include "mqe_test_util.h"

namespace {

using mqe_test::drain;
using mqe_test::PairTest;

mqe_instance* g_engine = nullptr;
int g_answers = 0;

// Runs after the whole ping is written, inside the sending call: the answer is
// handled there, as a fast broker and the socket thread can make it happen.
void answer_at_once() {
  if (!g_engine) return;
  ++g_answers;
  _mqe_handle_pingresp(g_engine);
}

using Ping = PairTest;

TEST_F(Ping, AnAnswerReadBeforeTheSendReturnsLeavesNoPingOutstanding) {
  g_engine = mqe_;
  g_answers = 0;
  mqe_client_hooks hooks = mqe_hooks_alone();
  hooks.keep_timer_restart = answer_at_once;
  ASSERT_EQ(0, mqe_client_hooks_set(&hooks));
  mqe_->keepalive = 30;
  ASSERT_EQ(MQE_RC_SUCCESS, _mqe_send_pingreq(mqe_));
  mqe_client_hooks_set(nullptr);
  g_engine = nullptr;
  EXPECT_EQ(1, g_answers);
  EXPECT_EQ(std::vector<uint8_t>({0xC0, 0x00}), drain(peer()));
  EXPECT_EQ(0, mqe_->ping_t.load()) << "an answered ping still counts as outstanding";
  // So the next keep-alive check pings again instead of dropping the connection.
  mqe_->packet_out_due = 0;
  EXPECT_EQ(0, _mqe_check_keepalive(mqe_));
  EXPECT_EQ(0u, rec_.count(rec_.disconnects));
  EXPECT_NE(0, mqe_->ping_t.load());
}

TEST_F(Ping, APingThatCannotBeSentIsNotOutstanding) {
  close(mqe_->sock);
  mqe_->sock = -1;
  EXPECT_NE(MQE_RC_SUCCESS, _mqe_send_pingreq(mqe_));
  EXPECT_EQ(0, mqe_->ping_t.load());
}

}  // namespace
