// Sends, answers, expiries and write failures interleaved at random: every message
// 1 that was accepted gets exactly one result, and no record outlives its send.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xrv_test_ec_link.h"

namespace {

using Bytes = std::vector<uint8_t>;
using xrv_test::ResultSink;
using xrv_test::ScriptedClient;
using xrv_test::wait_until;

class EcLinkRandomTest : public xrv_test::EcLinkTest {};

// The records open now, oldest first.
std::vector<ecmgr_record_view> open_records() {
  std::vector<ecmgr_record_view> views(256);
  const uint32_t open = xrv_ulvex_ecmgr_msg_records_view(views.data(), static_cast<uint32_t>(views.size()));
  views.resize(open < views.size() ? open : views.size());
  return views;
}

// The records still open, for a wait that ran out: each one's token, message id,
// age and whether an answer matched it, with the frames still pending.
std::string describe_open_records() {
  const std::vector<ecmgr_record_view> views = open_records();
  std::ostringstream o;
  o << views.size() << " records open:";
  for (const ecmgr_record_view& v : views) {
    o << " [token " << v.token << ", msg 0x" << std::hex << v.msg_id << std::dec << ", " << v.age_ms << " ms old, "
      << (v.answered ? "answered" : "unanswered") << "]";
  }
  o << "; frames pending: " << xrv_ulvex_ecmgr_data_count()
    << ", retry slots busy: " << xrv_ulvex_ecmgr_retry_slots_busy();
  return o.str();
}

TEST_F(EcLinkRandomTest, EachSendGetsExactlyOneResult) {
  start_ec();
  seed_hb(1, 3);
  seed_retry(2, 2);
  ASSERT_EQ(0, start_link(1, 50));  // retries every 100 ms, a heartbeat after 150 ms of quiet
  ScriptedClient client;
  client.on(ECMGR_EVENT_MODEM_DIAG_GET, [](void*, ecmgr_result* r) {
    *static_cast<uint8_t*>(r->p_data) = 1;
    r->result = 0;
  });
  client.attach();
  ResultSink sink;
  std::mt19937 rng(20240517);
  std::map<intptr_t, bool> accepted;
  const uint32_t key = xrv_sim::EcModel::tqe_key(0x70, 0x7000);
  std::thread ec_commands([&] {
    std::mt19937 r2(99);
    for (int i = 0; i < 30; ++i) {
      ec().command(ec().tqe_command(0x30, 0x3061, {}), 300);
      std::this_thread::sleep_for(std::chrono::milliseconds(r2() % 60));
    }
  });
  for (intptr_t tag = 1; tag <= 200; ++tag) {
    switch (rng() % 6) {
      case 0: {
        xrv_sim::EcAnswer a;
        a.silent = true;
        ec().set_answer(key, a);
        break;
      }
      case 1: {
        xrv_sim::EcAnswer a;
        a.delay_ms = rng() % 400;
        a.result = static_cast<uint8_t>(rng() % 3 == 0 ? 4 : 0);
        a.times = rng() % 4 == 0 ? 2 : 1;
        a.echo = true;
        ec().set_answer(key, a);
        break;
      }
      case 2: {
        xrv_sim::EcFaults f;
        f.fail_transfer = 1 + static_cast<int>(rng() % 3);
        f.writes_only = true;
        bus().set_faults(f);
        break;
      }
      default:
        break;
    }
    Bytes data(1 + rng() % 6);
    for (auto& b : data) b = static_cast<uint8_t>(rng() % 4);  // duplicates happen
    ecmgr_trans_buf buf = {data.data(), static_cast<uint16_t>(data.size())};
    int32_t rc = xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &buf, ResultSink::callback, sink.arg(tag));
    accepted[tag] = rc == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 25));
  }
  ec_commands.join();
  size_t expected = 0;
  for (const auto& a : accepted) expected += a.second ? 1 : 0;
  ASSERT_GT(expected, 150u);
  ASSERT_TRUE(sink.wait(expected, 60000)) << sink.results().size() << " of " << expected;
  // No record of the test's sends is left, and each record still open then ends
  // too: those are the heartbeat's status reads, one sent every 150 ms of quiet,
  // so that on a loaded machine the next may be open before the last has its
  // answer, and the table need never be empty at the moment it is looked at.
  ASSERT_TRUE(wait_until(
      [] {
        for (const ecmgr_record_view& v : open_records()) {
          if (v.msg_id == ECMGR_MSG_TRANS_DATA) return false;
        }
        return true;
      },
      30000))
      << describe_open_records();
  std::set<uint32_t> left;
  for (const ecmgr_record_view& v : open_records()) left.insert(v.token);
  ASSERT_TRUE(wait_until(
      [&] {
        for (const ecmgr_record_view& v : open_records()) {
          if (left.count(v.token)) return false;
        }
        return true;
      },
      30000))
      << describe_open_records();
  // Every frame of the EC was read: none waits for an interrupt the link missed.
  ASSERT_TRUE(ec().wait_idle(30000)) << "the EC still holds a frame; " << describe_open_records();
  // Late answers and duplicates bring no second result.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::map<intptr_t, int> count;
  for (const auto& r : sink.results()) ++count[r.tag];
  for (const auto& a : accepted) EXPECT_EQ(a.second ? 1 : 0, count[a.first]) << "send " << a.first;
  EXPECT_EQ(expected, sink.results().size());
  EXPECT_TRUE(wait_until([] { return xrv_ulvex_ecmgr_data_count() <= 1; }, 10000));  // a heartbeat may be pending
}

}  // namespace
