// The EC link (OEM 1, tqe) against the simulated EC, through its own threads:
// retries and give-up, the pending list's limits, answers matched to their sends,
// the heartbeat, raw-data events and bus errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "xrv_qmi_nas.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_uim.h"
#include "xrv_test_ec_link.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xrv_test::ResultSink;
using xrv_test::ScriptedClient;
using xrv_test::wait_until;

class EcLinkOem1Test : public xrv_test::EcLinkTest {
 protected:
  void SetUp() override {
    EcLinkTest::SetUp();
    seed_hb(0, 300);  // no heartbeat unless a test wants one
  }
  // Sends transparent data as message 1 with a result callback; its result.
  int32_t send(const Bytes& data, intptr_t tag) {
    ecmgr_trans_buf buf = {const_cast<uint8_t*>(data.data()), static_cast<uint16_t>(data.size())};
    return xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &buf, ResultSink::callback, sink_.arg(tag));
  }
  // The module's writes of one request type.
  std::vector<xrv_sim::EcWrite> written(uint8_t type) {
    std::vector<xrv_sim::EcWrite> out;
    for (const auto& w : ec().writes()) {
      if (w.ok && w.type == type) out.push_back(w);
    }
    return out;
  }
  size_t written_count(uint8_t type) { return written(type).size(); }
  // How often the EC endpoint took a write of exactly these bytes. The endpoint
  // counts a write before the module's write returns; the model's decoded
  // record of it (written()) may come only later.
  size_t taken(const Bytes& raw) {
    size_t n = 0;
    for (const auto& f : bus().frames_written()) n += f == raw;
    return n;
  }
  // The first frame the module wrote.
  Bytes first_taken() {
    EXPECT_TRUE(wait_until([&] { return !bus().frames_written().empty(); }));
    auto all = bus().frames_written();
    return all.empty() ? Bytes() : all[0];
  }
  // Every resend queued until now has been handled, written or dropped, once
  // the EC has taken a command sent after it (one queue, served in order);
  // that command's answer is waited for as well, and the link's list and
  // slots to be free.
  void drain_sends(const Bytes& raw, size_t results) {
    ASSERT_EQ(0, send({0x5A}, 99));
    ASSERT_TRUE(wait_until([&] {
      for (const auto& f : bus().frames_written()) {
        if (f != raw) return true;
      }
      return false;
    }));
    ASSERT_TRUE(sink_.wait(results + 1));
    EXPECT_TRUE(
        wait_until([] { return xrv_ulvex_ecmgr_data_count() == 0 && xrv_ulvex_ecmgr_retry_slots_busy() == 0; }));
  }
  // The same bytes sent twice, the second while the first is pending; the two
  // results, one per send.
  std::vector<ResultSink::Result> send_twice_while_pending() {
    EXPECT_EQ(0, send({5, 5}, 1));
    EXPECT_TRUE(ec().wait_writes(1, 5000));
    EXPECT_EQ(0, send({5, 5}, 2));
    EXPECT_TRUE(sink_.wait(2));
    auto r = sink_.results();
    EXPECT_EQ(2u, r.size());
    if (r.size() == 2) {
      EXPECT_NE(r[0].tag, r[1].tag);
    }
    return r;
  }
  ResultSink sink_;
  ScriptedClient client_;
};

TEST_F(EcLinkOem1Test, UnansweredCommandIsWrittenThreeTimesAndFailsAfterThreeSeconds) {
  start_ec("[ec]\nanswer.data = silent\n");
  seed_retry(2, 1);
  ASSERT_EQ(0, start_link(1));
  ASSERT_EQ(0, send({1, 2, 3}, 7));
  ASSERT_TRUE(sink_.wait(1, 15000));
  auto w = written(0x70);
  ASSERT_EQ(3u, w.size());
  // The EC stamps a write while the link's transfer waits for it, and the
  // link's periodic resend timer starts after its first write: resend n comes
  // n whole periods after the first write's stamp at the soonest, however late
  // the loaded machine runs any of them (stamps in whole ms).
  for (size_t i = 1; i < w.size(); ++i) {
    EXPECT_GE(w[i].at_ms - w[0].at_ms + 1, 1000u * i) << "resend " << i << ", in ms after the first write";
    EXPECT_EQ(w[0].raw, w[i].raw);
  }
  auto r = sink_.results();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(1, r[0].result);
  EXPECT_FALSE(r[0].has_data);
  EXPECT_EQ(7, r[0].tag);
  EXPECT_TRUE(xrv_test::diag_contains("The number of sending attempts exceeded the retry maximum: 2"));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_retry_slots_busy());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
  // Nothing more is written, and the failure came about three seconds after the first write.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(3u, written_count(0x70));
  EXPECT_EQ(1u, sink_.results().size());
}

// A command the EC never answers is written once and resent exactly the
// configured number of times, for every count from 0 to 255, then fails once.
class EcLinkRetryCountTest : public EcLinkOem1Test, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EcLinkRetryCountTest, WritesOnceAndResendsCountTimes) {
  const uint32_t count = GetParam();
  start_ec("[ec]\nanswer.data = silent\n");
  seed_retry(count, 1);
  ASSERT_EQ(0, start_link(1, 10));  // a resend every 10 ms
  ASSERT_EQ(0, send({0x42}, 1));
  ASSERT_TRUE(sink_.wait(1, 30000));
  EXPECT_EQ(1, sink_.results()[0].result);
  EXPECT_EQ(count + 1, written_count(0x70));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(count + 1, written_count(0x70));
  EXPECT_EQ(1u, sink_.results().size());
}

INSTANTIATE_TEST_SUITE_P(Counts, EcLinkRetryCountTest, ::testing::Values(0u, 1u, 5u, 255u));

TEST_F(EcLinkOem1Test, AnswerAfterTheFirstResendStopsTheRetries) {
  start_ec("[ec]\nanswer.data = skip:1 reply:4142\n");
  seed_retry(2, 1);
  ASSERT_EQ(0, start_link(1, 200));
  ASSERT_EQ(0, send({9}, 1));
  ASSERT_TRUE(sink_.wait(1));
  auto r = sink_.results();
  EXPECT_EQ(0, r[0].result);
  EXPECT_EQ(Bytes({'A', 'B'}), r[0].data);
  // The first write went unanswered and a resend was answered; on a loaded
  // machine the answer may be taken after the second resend of the two allowed.
  // What the link promises is that no write follows the taking of the answer:
  // a resend it found pending before is written before the answer is taken.
  const Bytes raw = first_taken();
  const size_t answered_at = taken(raw);
  EXPECT_GE(answered_at, 2u);
  EXPECT_LE(answered_at, 3u);
  drain_sends(raw, 1);
  EXPECT_EQ(answered_at, taken(raw)) << "a resend was written after the answer was taken";
  EXPECT_EQ(2u, sink_.results().size());
}

// The EC's answer to a command reaches the link while a resend of it, found
// still pending, is on its way to the bus: the send thread holds the answer gate
// from its check until after that write, so the answer is taken once the write
// has gone and the EC takes no resend after the sender has its answer. The
// resend is held right after its check, before the write (an answer taken there
// would leave the resend to be written after it), and after its write; the gate
// must be held at both.
struct ResendHold {
  const char* point;
  size_t written;  // the command's writes the EC has taken at the hold
};

class EcLinkResendHoldTest : public EcLinkOem1Test, public ::testing::WithParamInterface<ResendHold> {};

TEST_P(EcLinkResendHoldTest, AnAnswerThatMeetsAResendOnItsWayIsTakenAfterTheWrite) {
  const ResendHold at = GetParam();
  // A resend every 100 ms, each answer 2 s after its write: the first resend is
  // checked and written long before the first answer comes. A hundred resends
  // (10 s) outlast the hold: with fewer, the sender, overdue once released,
  // could run out of them and give the command up before the reader, waiting
  // for the gate, got its turn on a loaded machine.
  start_ec("[ec]\nanswer.data = delay:2000 reply:4142\n");
  seed_retry(100, 1);
  ASSERT_EQ(0, start_link(1, 100));
  xrv_test::ExpiryHold& hold = xrv_test::hold_expiry(at.point);
  ASSERT_EQ(0, send({9}, 1));
  const Bytes raw = first_taken();
  // The first resend found its command pending and is held.
  ASSERT_TRUE(hold.wait_reached(10000));
  const size_t written_at_the_hold = taken(raw);
  bool gate_open_at_the_hold;
  {
    std::unique_lock<std::mutex> probe(ecmgr::answer_gate(), std::try_to_lock);
    gate_open_at_the_hold = probe.owns_lock();
  }
  // The answer to the first write arrives: its handler says what it read, then
  // takes the answer, unless it has to wait for the gate.
  ASSERT_TRUE(xrv_test::wait_diag("ec data type: respons", 10000));
  int reader = 0;
  std::vector<xrv_test::ThreadSample> threads;
  xrv_test::thread_samples(getpid(), &threads);
  for (const auto& t : threads) {
    if (t.name == ECMGR_READ_THREAD) reader = t.tid;
  }
  ASSERT_NE(0, reader);
  xrv_test::LockWait waits(reader);
  ASSERT_TRUE(wait_until([&] { return !sink_.results().empty() || waits.seen(); }));
  const bool taken_while_held = !sink_.results().empty();
  hold.release();
  ASSERT_TRUE(sink_.wait(1));
  const size_t answered_at = taken(raw);
  hold.unhook();
  drain_sends(raw, 1);
  EXPECT_EQ(at.written, written_at_the_hold) << "the writes the EC had taken when the resend was held";
  EXPECT_FALSE(gate_open_at_the_hold) << "the answer gate was open while a resend found pending was held";
  EXPECT_FALSE(taken_while_held) << "the answer was taken while a resend found pending was held";
  EXPECT_EQ(answered_at, taken(raw)) << "a resend was written after the answer was taken";
  EXPECT_GE(answered_at, 2u);
  EXPECT_EQ(0, sink_.results()[0].result);
}

INSTANTIATE_TEST_SUITE_P(Holds, EcLinkResendHoldTest,
                         ::testing::Values(ResendHold{"ecmgr.resend_checked", 1},
                                           ResendHold{"ecmgr.resend_written", 2}),
                         [](const ::testing::TestParamInfo<ResendHold>& info) {
                           return std::string(info.param.written == 1 ? "AfterItsCheck" : "AfterItsWrite");
                         });

TEST_F(EcLinkOem1Test, EleventhPendingCommandIsWrittenOnceAndFails) {
  start_ec("[ec]\nanswer.data = silent\n");
  seed_retry(5, 100);
  ASSERT_EQ(0, start_link(1));
  for (uint8_t i = 0; i < 11; ++i) ASSERT_EQ(0, send({i}, i));
  ASSERT_TRUE(sink_.wait(1));
  ASSERT_TRUE(ec().wait_writes(11, 10000));
  auto r = sink_.results();
  ASSERT_EQ(1u, r.size());
  EXPECT_EQ(10, r[0].tag);
  EXPECT_EQ(1, r[0].result);
  EXPECT_EQ(10u, xrv_ulvex_ecmgr_data_count());
  EXPECT_EQ(10u, xrv_ulvex_ecmgr_retry_slots_busy());
  EXPECT_TRUE(xrv_test::diag_contains("list is full"));
  EXPECT_TRUE(xrv_test::diag_contains("critical event of EC_SRV, error 2404"));
  EXPECT_EQ(11u, written_count(0x70));
}

TEST_F(EcLinkOem1Test, CommandWithAllTimersBusyIsWrittenOnceAndFails) {
  start_ec("[ec]\nanswer.data = silent\n");
  ASSERT_EQ(0, start_link(1));
  // Ten slots held by frames of another kind.
  static uint8_t held[10][4];
  ecmgr_send_data slots[10];
  for (uint8_t i = 0; i < 10; ++i) {
    held[i][0] = 0xEE;
    held[i][1] = i;
    slots[i] = {ECMGR_DATA_TYPE_CMD, 4, held[i]};
    ASSERT_EQ(0, xrv_ulvex_ecmgr_send_timer_start(&slots[i], 60000, 1));
  }
  EXPECT_EQ(XRV_ULVEX_ECMGR_ERR_OS, xrv_ulvex_ecmgr_send_timer_start(&slots[0], 60000, 1));
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(1, sink_.results()[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("All timer is running."));
  EXPECT_EQ(1u, written_count(0x70));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  for (auto& s : slots) EXPECT_EQ(0, xrv_ulvex_ecmgr_retry_data_clear(&s));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_retry_slots_busy());
}

// The same bytes sent twice while the first is pending: both are written, and
// each sender gets the EC's answer to one of the two writes.
TEST_F(EcLinkOem1Test, DuplicateOfAPendingCommandGetsAnAnswerOfItsOwn) {
  start_ec("[ec]\nanswer.data = delay:300 reply:4142\n");
  seed_retry(2, 100);  // no resend while the answers are on their way
  ASSERT_EQ(0, start_link(1));
  for (const auto& one : send_twice_while_pending()) {
    EXPECT_EQ(0, one.result) << one.tag;
    EXPECT_EQ(Bytes({'A', 'B'}), one.data) << one.tag;
  }
  ASSERT_TRUE(ec().wait_idle(5000));
  EXPECT_EQ(2u, written_count(0x70));
  EXPECT_FALSE(xrv_test::diag_contains("callback is null"));  // no answer of the EC was dropped
  EXPECT_TRUE(wait_until([] {
    return xrv_ulvex_ecmgr_data_count() == 0 && xrv_ulvex_ecmgr_retry_slots_busy() == 0 &&
           xrv_ulvex_ecmgr_msg_record_count() == 0;
  }));
}

// Left unanswered, each of the two is resent and gives up on its own: one
// failure per sender, after its retries.
TEST_F(EcLinkOem1Test, UnansweredDuplicatesEachFailOnceAfterTheirRetries) {
  start_ec("[ec]\nanswer.data = silent\n");
  seed_retry(1, 1);
  ASSERT_EQ(0, start_link(1, 300));
  for (const auto& one : send_twice_while_pending()) EXPECT_EQ(1, one.result) << one.tag;
  // Each written once and resent once.
  EXPECT_EQ(4u, written_count(0x70));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_retry_slots_busy());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
}

TEST_F(EcLinkOem1Test, AnswerAfterTheGiveUpIsIgnored) {
  // The answer comes long after the give-up, however late the loaded machine
  // runs the link's timer.
  start_ec("[ec]\nanswer.data = delay:5000\n");
  seed_retry(0, 2);
  ASSERT_EQ(0, start_link(1, 100));
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(1, sink_.results()[0].result);
  ASSERT_TRUE(xrv_test::wait_diag("msg rsp: 0x02 callback is null", 30000));
  EXPECT_EQ(1u, sink_.results().size());
  EXPECT_EQ(1u, written_count(0x70));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
}

TEST_F(EcLinkOem1Test, EcCommandWhileOursIsPending) {
  start_ec("[ec]\nanswer.data = delay:800\n");
  ASSERT_EQ(0, start_link(1));
  client_.on(ECMGR_EVENT_MODEM_MODE_GET, [](void*, ecmgr_result* r) {
    *static_cast<uint8_t*>(r->p_data) = 2;
    r->result = 0;
  });
  client_.attach();
  ASSERT_EQ(0, send({1, 2}, 1));
  ASSERT_TRUE(ec().wait_writes(1, 5000));
  xrv_sim::EcWrite reply;
  ASSERT_TRUE(ec().command(ec().tqe_command(0x30, 0x3060, {}), 5000, &reply));
  EXPECT_EQ(0xB0, reply.type);
  EXPECT_EQ(Bytes({0, 2}), reply.body);
  EXPECT_EQ(0u, sink_.results().size());
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  EXPECT_EQ(1u, written_count(0x70));
}

// Each send gets its own answer: the platform's txid never takes another's result.
TEST_F(EcLinkOem1Test, TwoMessagesBackToBackEachGetTheirOwnAnswer) {
  start_ec("[ec]\nanswer.data = echo delay:100\n");
  ASSERT_EQ(0, start_link(1));
  ASSERT_EQ(0, send({'o', 'n', 'e'}, 1));
  ASSERT_EQ(0, send({'t', 'w', 'o'}, 2));
  ASSERT_TRUE(sink_.wait(2));
  auto r = sink_.results();
  ASSERT_EQ(2u, r.size());
  for (const auto& one : r) {
    EXPECT_EQ(0, one.result);
    EXPECT_EQ(one.tag == 1 ? Bytes({'o', 'n', 'e'}) : Bytes({'t', 'w', 'o'}), one.data) << one.tag;
  }
  EXPECT_NE(r[0].tag, r[1].tag);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
}

// Reads that keep failing, of the send queue by the send thread or of the EC's
// interrupt by the receive thread, do not make the thread spin: each is said
// once, the pause before the next doubles, one critical event 2404 stands for
// a whole series of failed queue reads, and once the reads succeed again the
// thread serves what came meanwhile.
TEST_F(EcLinkOem1Test, FailedReadsArePausedAndTheThreadServesAgain) {
  start_ec("[ec]\nanswer.data = echo\n");
  ASSERT_EQ(0, start_link(1));
  struct Case {
    const char* thread;
    const char* point;
    std::string what;
    std::string line;
    size_t critical_events;
  };
  const Case cases[] = {
      {ECMGR_SEND_THREAD, XRV_SEAM_FAULT_MQ_GET, ECMGR_SEND_QUEUE, "get queue message failed, ret: 307", 1},
      // The answer to the first message is the last the thread reads before its waits fail.
      {ECMGR_READ_THREAD, XRV_SEAM_FAULT_SEM_WAIT, xrv_test::sem_system_name(ECMGR_INT_SEM),
       std::string(ECMGR_INT_SEM) + " wait failed.ret: -1", 0},
  };
  intptr_t tag = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    xrv_diag_sink_clear();
    const xrv_test::FailedReads r = xrv_test::fail_reads(c.point, c.what, c.line, 4, [&] {
      ASSERT_EQ(0, send({'o', 'n', 'e'}, ++tag));
    });
    xrv_test::expect_backed_off(r, 100, 4);
    size_t events = 0;
    for (const std::string& l : xrv_test::diag_lines()) {
      events += l.find("critical event of EC_SRV, error 2404") != std::string::npos;
    }
    EXPECT_EQ(c.critical_events, events);
    ASSERT_EQ(0, send({'t', 'w', 'o'}, ++tag));
    ASSERT_TRUE(sink_.wait(static_cast<size_t>(tag)));
    for (const auto& one : sink_.results()) EXPECT_EQ(0, one.result) << one.tag;
  }
}

// Platform data goes out as tqe transparent data (its length, then the bytes);
// the most one message takes is what one frame holds, and no byte more.
TEST_F(EcLinkOem1Test, PlatformDataGoesOutAsTransparentData) {
  start_ec("[ec]\nanswer.data = echo\n");
  ASSERT_EQ(0, start_link(1));
  const Bytes data = {'p', 'c', 7};
  ASSERT_EQ(0, xrv_test::send_platform_data(data, sink_, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  EXPECT_EQ(data, sink_.results()[0].data);
  ASSERT_EQ(1u, written_count(0x70));
  EXPECT_EQ(0x7000, written(0x70)[0].reg);
  EXPECT_EQ(Bytes({3, 0, 'p', 'c', 7}), written(0x70)[0].body);

  EXPECT_EQ(4085, xrv_ulvex_ecmgr_trans_data_max());
  EXPECT_EQ(-1, xrv_test::send_platform_data(Bytes(xrv_ulvex_ecmgr_trans_data_max() + 1u, 0x11), sink_, 2));
  // An echo that long would not fit the EC's answer: the EC answers success
  // alone, and the frame on the bus shows that the whole of it went out.
  ec().set_answer(xrv_sim::EcModel::tqe_key(0x70, 0x7000), xrv_sim::EcAnswer());
  const Bytes most(xrv_ulvex_ecmgr_trans_data_max(), 0x22);
  ASSERT_EQ(0, xrv_test::send_platform_data(most, sink_, 3));
  ASSERT_TRUE(sink_.wait(2));
  EXPECT_EQ(3, sink_.results()[1].tag);
  EXPECT_EQ(0, sink_.results()[1].result);
  ASSERT_EQ(2u, written_count(0x70));
  Bytes sent = {0xF5, 0x0F};  // 4085, little-endian
  sent.insert(sent.end(), most.begin(), most.end());
  EXPECT_EQ(sent, written(0x70)[1].body);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
}

TEST_F(EcLinkOem1Test, HeartbeatReadsTheStatusAtStart) {
  start_ec("[ec]\ntime = 2024-05-17 09:30:00\ncharging = 1\nbattery = 80\n");
  seed_hb(1, 300);
  ecmgr_power_status st;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_power_status_get(&st));
  EXPECT_EQ(0xFF, st.charging_sta);
  EXPECT_EQ(0, st.year);
  ASSERT_EQ(0, start_link(1));
  ASSERT_TRUE(wait_until([&] {
    xrv_ulvex_ecmgr_power_status_get(&st);
    return st.charging_sta != 0xFF;
  }));
  const ecmgr_power_status want = {24, 5, 17, 9, 30, 0, 1, 80};
  EXPECT_EQ(0, std::memcmp(&want, &st, sizeof st));
  auto reads = written(0x00);
  ASSERT_EQ(1u, reads.size());
  EXPECT_EQ(3, reads[0].reg);
  EXPECT_EQ(7, xrv_ulvex_ecmgr_power_status_get(nullptr));
}

// The status read comes only after a full period without other EC traffic, and
// its own exchange does not postpone the next one.
TEST_F(EcLinkOem1Test, HeartbeatWaitsForAQuietPeriod) {
  start_ec();
  seed_hb(1, 20);
  ASSERT_EQ(0, start_link(1, 100));  // a period of two seconds
  ASSERT_TRUE(wait_until([&] { return written_count(0x00) >= 1; }));
  // Traffic for two and a quarter periods, a frame every 100 ms, each sent once
  // the one before is on the bus: frames sent faster than a loaded link writes them
  // would queue up, and a status read would queue behind them. The EC's stamps
  // show whether the bus really carried a frame at least every 1.5 s; a machine
  // that held the link still longer than that gets the traffic again.
  std::vector<xrv_sim::EcWrite> data;
  size_t first = 0;
  uint64_t widest = 0;
  uint8_t tag = 0;
  for (int round = 0; round < 5; ++round) {
    first = written_count(0x70);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < until) {
      const size_t before = written_count(0x70);
      ++tag;
      ASSERT_EQ(0, send({tag}, tag));
      ASSERT_TRUE(wait_until([&] { return written_count(0x70) > before; }, 60000));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    data = written(0x70);
    widest = 0;
    for (size_t i = first + 1; i < data.size(); ++i) widest = std::max(widest, data[i].at_ms - data[i - 1].at_ms);
    if (widest < 1500) break;
  }
  ASSERT_LT(widest, 1500u) << "the bus never carried the traffic without a pause of 1.5 s";
  // No status read while the traffic went on. One the heartbeat sent just
  // before the first frame (a loaded machine may start the traffic late, a
  // period after the start's read) may reach the bus a little after it; a
  // heartbeat that the traffic did not hold back would read at least once in
  // any period of it.
  const uint64_t traffic_begin = data[first].at_ms, traffic_end = data.back().at_ms;
  size_t before_end = 0;
  for (const auto& r : written(0x00)) {
    EXPECT_FALSE(r.at_ms > traffic_begin + 1500 && r.at_ms < traffic_end)
        << "a status read at " << r.at_ms << " ms, within the traffic from " << traffic_begin << " to " << traffic_end;
    before_end += r.at_ms <= traffic_end;
  }
  // Then the reads come, the first a full period after the last frame and each
  // a period after the one before: the k-th read after the traffic is k periods
  // after its end at the soonest, however late the loaded machine writes any one.
  ASSERT_TRUE(wait_until([&] { return written_count(0x00) >= before_end + 2; }, 20000));
  auto reads = written(0x00);
  for (size_t i = before_end; i < reads.size(); ++i) {
    EXPECT_GE(reads[i].at_ms - traffic_end, 2000u * (i - before_end + 1) - 400u)
        << "read " << i - before_end + 1 << " after the traffic, in ms after its last frame";
  }
}

TEST_F(EcLinkOem1Test, HeartbeatOffStaysOff) {
  start_ec();
  seed_hb(0, 1);
  ASSERT_EQ(0, start_link(1, 100));
  const uint32_t period = 2;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_heartbeat_set(&period));
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(0u, written_count(0x00));
  ecmgr_power_status st;
  xrv_ulvex_ecmgr_power_status_get(&st);
  EXPECT_EQ(0xFF, st.charging_sta);
  EXPECT_EQ(7, xrv_ulvex_ecmgr_heartbeat_set(nullptr));
}

// A heartbeat period of 0 (AT+QXRVLEC=3,0, or the platform's EC heartbeat set
// to 0) is stored and disarms the heartbeat, also at its later armings; a period
// set again starts the status reads anew at once, without waiting for traffic.
TEST_F(EcLinkOem1Test, HeartbeatPeriodZeroStopsTheStatusReads) {
  start_ec();
  seed_hb(1, 5);
  ASSERT_EQ(0, start_link(1, 100));  // a period of half a second
  ASSERT_TRUE(wait_until([&] { return written_count(0x00) >= 2; }));
  xrv_diag_sink_clear();
  const uint32_t zero = 0;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_heartbeat_set(&zero));
  ecmgr_hb_cfg hb = {0, 7};
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &hb, sizeof hb));
  EXPECT_EQ(1u, hb.enable);
  EXPECT_EQ(0u, hb.period_s);
  EXPECT_EQ(std::string("1.0\0\0\0\0\0\x01\0\0\0\0\0\0\0", 16), root_.read_file("/data/ulvex/ulvex_ecmgr_hb"));
  // Traffic re-arms the heartbeat: with the period 0 it is left disarmed.
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  ASSERT_TRUE(ec().wait_idle(5000));
  const size_t reads = written_count(0x00);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // three periods of before
  EXPECT_EQ(reads, written_count(0x00));
  // Left disarmed, it is not said to be restarted.
  EXPECT_TRUE(xrv_test::diag_contains("heartbeat period is 0, ec_hb_timer left disarmed"));
  EXPECT_FALSE(xrv_test::diag_contains("ec heartbeat_timer restart success"));
  // A period again arms it, with no traffic to wait for.
  const uint32_t five = 5;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_heartbeat_set(&five));
  EXPECT_TRUE(xrv_test::diag_contains("ec heartbeat_timer restart success"));
  ASSERT_TRUE(wait_until([&] { return written_count(0x00) > reads; }));
  EXPECT_EQ(1u, written_count(0x70));  // the one frame of data above
}

// A teardown that cannot bring a timer of the link to rest in time (its
// callback still runs after the settle wait) keeps that timer and the send
// queue its callback posts to: the heartbeat's late status read lands in the
// queue, and the next start uses the queue again.
TEST_F(EcLinkOem1Test, AHeartbeatStillInItsCallbackAtTheTeardownKeepsTheSendQueue) {
  start_ec();
  seed_hb(1, 1);
  seed_retry(2, 100);                // no resend while the test runs
  ASSERT_EQ(0, start_link(1, 100));  // a heartbeat every 100 ms
  xrv_ulvex_ecmgr_settle_wait_set(200);
  xrv_test::ExpiryHold& hold = xrv_test::hold_expiry("timer.callback_begun");
  ASSERT_TRUE(hold.wait_reached(10000)) << "no heartbeat";
  stop_link();
  EXPECT_TRUE(xrv_test::diag_contains(
      "ec_hb_timer: a callback still runs after 200 ms, the timer and what it reaches are kept"));
  EXPECT_TRUE(xrv_test::diag_contains("ec_send_mq kept: a callback of the link's timers may still post to it"));
  hold.release();
  ASSERT_TRUE(hold.wait_held_ended());
  hold.unhook();
  EXPECT_FALSE(xrv_test::diag_contains("send data to mq failed")) << "the late status read found no send queue";
  xrv_diag_sink_clear();
  ASSERT_EQ(0, start_link(1, 100));
  EXPECT_TRUE(xrv_test::diag_contains("ec_send_mq kept by the last teardown is used again"));
  // The kept heartbeat is deleted at the next teardown, and the queue with it.
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  xrv_diag_sink_clear();
  stop_link();
  EXPECT_FALSE(xrv_test::diag_contains("are kept"));
  EXPECT_FALSE(xrv_test::diag_contains("ec_send_mq kept"));
}

// A retry period of 0 read from NV (the setter refuses it) takes the default
// period at the link's start: a command is resent and answered as usual instead of failing right
// after its first write.
TEST_F(EcLinkOem1Test, RetryPeriodZeroFromNvReadsAsTheDefault) {
  start_ec("[ec]\nanswer.data = skip:1 reply:4142\n");
  seed_retry(2, 0);
  ASSERT_EQ(0, start_link(1, 200));
  EXPECT_TRUE(xrv_test::diag_contains("ecmgr retry record: retry period 0 outside 1-4294967, the default 1 s taken"));
  ASSERT_EQ(0, send({9}, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  EXPECT_EQ(Bytes({'A', 'B'}), sink_.results()[0].data);
  // The first write went unanswered and the resend was answered; on a slow
  // machine the EC's answer may come after one more resend of the two allowed.
  EXPECT_GE(written_count(0x70), 2u);
  EXPECT_LE(written_count(0x70), 3u);
}

TEST_F(EcLinkOem1Test, UrcSwitchReportsEachFrameTwice) {
  start_ec();
  seed_urc(1);
  ASSERT_EQ(0, start_link(1));
  client_.attach();
  const Bytes cmd = ec().tqe_command(0x30, 0x3061, {});
  ASSERT_TRUE(ec().command(cmd, 5000));
  ASSERT_TRUE(client_.wait_seen(ECMGR_EVENT_RAW_DATA, 2));
  auto raw = client_.seen(ECMGR_EVENT_RAW_DATA);
  ASSERT_EQ(2u, raw.size());
  EXPECT_EQ(Bytes(cmd.begin(), cmd.begin() + 5), raw[0].data);
  EXPECT_EQ(cmd, raw[1].data);
  EXPECT_FALSE(raw[0].had_result);
  // A head that is refused is reported alone.
  Bytes bad = cmd;
  bad[0] = 0x7D;
  ec().send(bad);
  ASSERT_TRUE(client_.wait_seen(ECMGR_EVENT_RAW_DATA, 3));
  ASSERT_TRUE(xrv_test::wait_diag("interrupt data is error", 15000));
  ASSERT_TRUE(ec().wait_idle(5000));
  EXPECT_EQ(3u, client_.seen(ECMGR_EVENT_RAW_DATA).size());
}

// The link with a client that answers the diagnosis read, and one exchange of
// that read with the EC.
class EcLinkRecoveryTest : public EcLinkOem1Test {
 protected:
  void start_answering() {
    start_ec();
    ASSERT_EQ(0, start_link(1));
    client_.on(ECMGR_EVENT_MODEM_DIAG_GET, [](void*, ecmgr_result* r) {
      *static_cast<uint8_t*>(r->p_data) = 1;
      r->result = 0;
    });
    client_.attach();
  }
  Bytes good() { return ec().tqe_command(0x30, 0x3061, {}); }
  void good_exchange() {
    xrv_sim::EcWrite reply;
    ASSERT_TRUE(ec().command(good(), 5000, &reply)) << "the link no longer answers";
    EXPECT_EQ(0xB0, reply.type);
    EXPECT_EQ(0x3061, reply.reg);
    EXPECT_EQ(Bytes({0, 1}), reply.body);
  }
};

// A frame of the EC that the link refuses, cannot match or finds garbled is
// read out and dropped (or answered with its error), and the next exchange is
// answered: the EC, which serves its frame until the module has read it, never
// hangs on it.
TEST_F(EcLinkRecoveryTest, RefusedOrGarbledFrameLeavesTheLinkServing) {
  start_answering();
  namespace w = xrv_sim::ecwire;
  struct Case {
    const char* what;
    Bytes frame;
    int error_byte;  // the module's error answer, -1 for none
  };
  const Case cases[] = {
      {"start byte", w::tqe_damaged(good(), w::Damage::Start), -1},
      {"a frame for another address", w::tqe_damaged(good(), w::Damage::Address), -1},
      {"length field past the largest frame", w::tqe_damaged(good(), w::Damage::Overlong), -1},
      {"checksum", w::tqe_damaged(good(), w::Damage::Checksum), 0xA3},
      {"end byte", w::tqe_damaged(good(), w::Damage::End), 0xA4},
      {"an answer to nothing sent", w::tqe_frame(0x39, 0xF0, 0x7000, {0}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.error_byte >= 0) {
      xrv_sim::EcWrite reply;
      ASSERT_TRUE(ec().command(c.frame, 5000, &reply));
      EXPECT_EQ(0xB0, reply.type);
      EXPECT_EQ(Bytes({static_cast<uint8_t>(c.error_byte)}), reply.body);
    } else {
      const size_t writes = ec().write_count();
      ec().send(c.frame);
      EXPECT_TRUE(ec().wait_idle(5000)) << "the frame is never read out";
      EXPECT_EQ(writes, ec().write_count());
    }
    good_exchange();
    if (HasFatalFailure()) return;
  }
  // An interrupt with nothing to read is no frame: nothing is answered.
  ASSERT_TRUE(ec().spurious_interrupt());
  good_exchange();
}

// The module set to another address takes none of the EC's frames; set back,
// it answers the EC again.
TEST_F(EcLinkRecoveryTest, AnswersAgainOnceItsAddressIsSetBack) {
  start_answering();
  const ecmgr_i2c_cfg kept = *static_cast<const ecmgr_i2c_cfg*>(xrv_ulvex_ecmgr_config_get(ECMGR_CFG_I2C));
  ecmgr_i2c_cfg other = kept;
  other.address = 0x34;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_I2C, &other));
  xrv_diag_sink_clear();
  EXPECT_FALSE(ec().command(good(), 1500));
  EXPECT_TRUE(xrv_test::wait_diag("interrupt data is error", 5000));
  EXPECT_TRUE(ec().wait_idle(5000)) << "the refused frame is never read out";
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_I2C, &kept));
  good_exchange();
}

TEST_F(EcLinkOem1Test, BusErrors) {
  xrv_test::start_ec_logging();
  start_ec();
  ASSERT_EQ(0, start_link(1));
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  bus().set_faults(f);
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(1, sink_.results()[0].result);
  EXPECT_TRUE(xrv_test::diag_contains("write ec data failed! ret: 1406"));
  EXPECT_TRUE(xrv_test::diag_contains("critical event of EC_SRV, error 2402"));
  // The failed write is one line of the critical-event log.
  EXPECT_EQ(1u, xrv_test::ec_log_lines(" EC_SRV 2402 ").size());
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  // A failed read: the frame is not taken.
  bus().set_faults(f);
  ec().send(ec().tqe_command(0x30, 0x3061, {}));
  ASSERT_TRUE(xrv_test::wait_diag("read ec data failed! ret: 1405", 15000));
  // The reader says so once the failed read has come back to it.
  EXPECT_TRUE(xrv_test::wait_diag("read interrupt data failed", 15000));
}

// A write error recorded while the modem's QMI service is gone: its line's
// reads of the modem fail at once (one look each for a modem serving again),
// and the line names the module by the IMEI logging holds since its start. The
// send thread is free for the next frame at once, where each read used to
// retry the modem's socket until its time-out.
TEST_F(EcLinkOem1Test, WriteErrorRecordedWhileTheModemIsGone) {
  start_ec();
  xrv_test::start_ec_logging();
  // As the logging thread does when it starts, with the modem serving.
  ASSERT_EQ(0, xrv_ulvex_logging_identity_init());
  ASSERT_EQ(0, start_link(1));
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  bus().set_faults(f);
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(wait_until([] { return xrv_test::ec_log_lines(" EC_SRV 2402 ").size() == 1; }));
  link_modem_->stop();
  const uint32_t before = xrv_qmi_stub_connect_count();
  bus().set_faults(f);
  ASSERT_EQ(0, send({2}, 2));
  ASSERT_TRUE(wait_until([] { return xrv_test::ec_log_lines(" EC_SRV 2402 ").size() == 2; }, 60000));
  // The slot, the signal and the registration: one look each at most.
  EXPECT_LE(xrv_qmi_stub_connect_count() - before, 3u) << "connection attempts for one line";
  const std::string line = xrv_test::ec_log_lines(" EC_SRV 2402 ")[1];
  EXPECT_NE(std::string::npos, line.find(" 864508030000001 EC_SRV 2402 ID00 - BOM'255 0 0 1 99 2 0'")) << line;
}

// A write error recorded while the modem is slow (it answers none of the slot,
// signal and registration reads): the line shows what the device manager and
// the client last learnt and asks the modem for none of it, so the send thread
// goes on to the next frame without waiting for the modem.
TEST_F(EcLinkOem1Test, AWriteErrorLineNeverWaitsForTheModem) {
  start_ec();
  xrv_test::start_ec_logging();
  ASSERT_EQ(0, xrv_ulvex_logging_identity_init());
  static const diagnostics_devmgr_calls kDevmgr = {[] { return 0u; },
                                                   [](uint8_t* slot) {
                                                     *slot = 1;
                                                     return 0;
                                                   },
                                                   [](uint32_t* state) {
                                                     *state = 4;  // roaming
                                                     return 0;
                                                   }};
  static const diagnostics_core_calls kCore = {[](uint8_t) { return -1; },
                                               [](int32_t* rssi) {
                                                 *rssi = -88;
                                                 return 0;
                                               }};
  ASSERT_EQ(0, xrv_ulvex_diagnostics_set_devmgr_calls(&kDevmgr));
  ASSERT_EQ(0, xrv_ulvex_diagnostics_set_core_calls(&kCore));
  const std::pair<uint32_t, uint32_t> kModemReads[] = {{XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01}};
  xrv_sim::Fault silent;
  silent.kind = xrv_sim::Fault::kTimeout;
  for (const auto& r : kModemReads) link_modem_->set_fault(r.first, r.second, silent);
  ASSERT_EQ(0, start_link(1));
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  bus().set_faults(f);
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_EQ(0, send({2}, 2));
  // The second frame goes out and is answered behind the first one's line.
  ASSERT_TRUE(sink_.wait(2, 60000));
  auto r = sink_.results();
  std::sort(r.begin(), r.end(), [](const ResultSink::Result& a, const ResultSink::Result& b) { return a.tag < b.tag; });
  EXPECT_EQ(1, r[0].result);
  EXPECT_EQ(0, r[1].result);
  const auto lines = xrv_test::ec_log_lines(" EC_SRV 2402 ");
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find(" 864508030000001 EC_SRV 2402 ID00 - BOM'1 0 4 1 -88 2 0'")) << lines[0];
  for (const auto& m : kModemReads) EXPECT_EQ(0u, link_modem_->request_count(m.first, m.second)) << m.second;
  xrv_ulvex_diagnostics_set_devmgr_calls(nullptr);
  xrv_ulvex_diagnostics_set_core_calls(nullptr);
}

// The EC gone and back on the same root (its service restarted): the device the
// link opened at its start leads nowhere. A transfer that fails has the device
// opened again, at once and then on the link's back-off while the EC stays
// away, so that the EC is reached again once it is back: its own commands as
// well as the module's.
TEST_F(EcLinkOem1Test, TheEcGoneAndBackIsReachedAgain) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  client_.on(ECMGR_EVENT_MODEM_MODE_GET, [](void*, ecmgr_result* r) {
    *static_cast<uint8_t*>(r->p_data) = 2;
    r->result = 0;
  });
  client_.attach();
  ASSERT_EQ(0, send({1}, 1));
  ASSERT_TRUE(sink_.wait(1));
  ASSERT_EQ(0, sink_.results()[0].result);
  // Away: a send fails, and so does the device's reopen.
  model_->stop();
  bus_->stop();
  ASSERT_EQ(0, send({2}, 2));
  ASSERT_TRUE(sink_.wait(2));
  EXPECT_EQ(1, sink_.results()[1].result);
  EXPECT_TRUE(xrv_test::wait_diag("ec i2c device reopen failed", 15000));
  // Back: the EC's own command is answered, though its first read meets the
  // device of before, and so is the module's next one within the back-off.
  model_.reset();
  bus_.reset();
  start_ec("", false);
  xrv_sim::EcWrite reply;
  ASSERT_TRUE(ec().command(ec().tqe_command(0x30, 0x3060, {}), 15000, &reply));
  EXPECT_EQ(0xB0, reply.type);
  EXPECT_EQ(Bytes({0, 2}), reply.body);
  bool answered = false;
  for (intptr_t tag = 3; !answered && tag < 200; ++tag) {
    ASSERT_EQ(0, send({static_cast<uint8_t>(tag)}, tag));
    ASSERT_TRUE(sink_.wait(static_cast<size_t>(tag)));
    answered = sink_.results().back().result == 0;
  }
  EXPECT_TRUE(answered) << "no send answered after the EC came back";
  EXPECT_TRUE(xrv_test::diag_contains("ec i2c device reopened"));
}

// The EC presents one frame at a time and announces it once. A frame whose
// announcement the link missed while its device failed is still waiting, and
// every later frame of the EC (the answers to the module's commands among
// them) behind it: the link looks for it once the device serves again. Each
// case holds the reopen at a point of its own while the EC's frame meets the
// device: presented while the device is closed (its interrupt finds nobody),
// or read while the bus fails and a good write of the module comes before the
// reopen (the device serves again and is not reopened).
struct MissedFrameCase {
  const char* name;
  const char* hold_at;
  bool writes_only;  // the failed transfer is a write of the module's, else the read of the EC's frame
};
const MissedFrameCase kMissedFrameCases[] = {
    {"presented while the device is closed", "ecmgr.device_closed", true},
    {"its read failed, a good write came first", "ecmgr.reopen_due", false},
};

class EcLinkMissedFrameTest : public EcLinkOem1Test, public ::testing::WithParamInterface<size_t> {};

TEST_P(EcLinkMissedFrameTest, IsReadOnceTheDeviceServes) {
  const MissedFrameCase& c = kMissedFrameCases[GetParam()];
  SCOPED_TRACE(c.name);
  start_ec();
  ASSERT_EQ(0, start_link(1));
  client_.on(ECMGR_EVENT_MODEM_MODE_GET, [](void*, ecmgr_result* r) {
    *static_cast<uint8_t*>(r->p_data) = 2;
    r->result = 0;
  });
  client_.attach();
  xrv_test::ExpiryHold& hold = xrv_test::hold_expiry(c.hold_at);
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  f.writes_only = c.writes_only;
  bus().set_faults(f);
  const Bytes mode_get = ec().tqe_command(0x30, 0x3060, {});
  if (c.writes_only) {
    ASSERT_EQ(0, send({1}, 1));
    ASSERT_TRUE(sink_.wait(1, 15000));
    EXPECT_EQ(1, sink_.results()[0].result) << "the failed write was not told";
    ASSERT_TRUE(hold.wait_reached(15000)) << "the failing device was not closed for its reopen";
    ec().send(mode_get);
  } else {
    ec().send(mode_get);
    ASSERT_TRUE(hold.wait_reached(15000)) << "the failed read asked for no reopen";
    ASSERT_EQ(0, send({1}, 1));
    ASSERT_TRUE(wait_until([&] { return written_count(0x70) == 1; }, 15000)) << "the module's write did not go";
  }
  hold.release();
  EXPECT_TRUE(ec().wait_idle(15000)) << "the EC's frame was never read";
  hold.unhook();
  ASSERT_TRUE(wait_until([&] { return written_count(0xB0) == 1; }, 15000)) << "the EC's command was not answered";
  EXPECT_EQ(Bytes({0, 2}), written(0xB0)[0].body);
  // The EC's answers to the module are no longer held behind it.
  ASSERT_EQ(0, send({2}, 2));
  int32_t second = -1;
  ASSERT_TRUE(wait_until(
      [&] {
        for (const auto& r : sink_.results()) {
          if (r.tag == 2) second = r.result;
        }
        return second != -1;
      },
      15000));
  EXPECT_EQ(0, second) << "the module's command went unanswered";
}

INSTANTIATE_TEST_SUITE_P(WhileTheDeviceFailed, EcLinkMissedFrameTest, ::testing::Range<size_t>(0, 2));

TEST_F(EcLinkOem1Test, MessagesAndEvents) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  uint8_t data[] = {1, 2};
  ecmgr_trans_buf buf = {data, 2};
  // Message 44 has no result slot; sent as an event it is packed and written once.
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_WRITE_EC, &buf, ResultSink::callback, sink_.arg(1)));
  EXPECT_TRUE(xrv_test::diag_contains("msg: 44 msg result cb can not be registered"));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_WRITE_EC, &buf));
  ASSERT_TRUE(wait_until([&] { return written_count(0x10) == 1; }));
  EXPECT_EQ(0x1081, written(0x10)[0].reg);
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_msg_send(2, &buf));
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_msg_record_count());
}

TEST_F(EcLinkOem1Test, EventTable) {
  start_ec();
  ASSERT_EQ(0, start_link(1));
  std::atomic<int> calls{0};
  static std::atomic<int>* counter;
  counter = &calls;
  auto cb = [](void*, ecmgr_result* r, void* arg) -> int32_t {
    *counter += static_cast<int>(reinterpret_cast<intptr_t>(arg));
    if (r) r->result = 0;
    return 0;
  };
  EXPECT_EQ(0, xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_RADIO_SET, cb, reinterpret_cast<void*>(1)));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_RADIO_SET, cb, reinterpret_cast<void*>(10)));
  // A third callback is ignored.
  EXPECT_EQ(0, xrv_ulvex_ecmgr_event_register(ECMGR_EVENT_RADIO_SET, cb, reinterpret_cast<void*>(100)));
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_event_register(0x07, cb, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("msg: 7 msg cb can not be registered"));
  ecmgr_result r = {1, nullptr};
  EXPECT_EQ(0, xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_RADIO_SET, nullptr, &r));
  EXPECT_EQ(11, calls.load());
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(-1, xrv_ulvex_ecmgr_event_report(0x07, nullptr, &r));
  EXPECT_TRUE(xrv_test::diag_contains("event: 0x07 can not be handle"));
  r.result = 1;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_PROFILE_CHECK, nullptr, &r));
  EXPECT_EQ(1, r.result);
}

}  // namespace
