// The EC link with the brix protocol (OEM 2) against the simulated EC: the
// announcement before each frame, responses that settle the oldest pending event
// and deliver its result, and writes gated by the EC's line without busy waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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

// CPU time in clock ticks of this process's thread of that name.
long thread_cpu_ticks(const std::string& name) {
  long ticks = -1;
  for (const std::string& dir : xrv_test::thread_dirs(name)) {
    std::ifstream stat(dir + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream in(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    ticks = utime + stime;
  }
  return ticks;
}

class EcLinkBrixTest : public xrv_test::EcLinkTest {
 protected:
  int32_t send_oob(const std::string& data, intptr_t tag) {
    ecmgr_oob_data oob;
    std::memset(&oob, 0, sizeof oob);
    oob.qos = 1;
    std::memcpy(oob.mqtt_subtopic, "sub", 3);
    oob.mqtt_subtoplen = 3;
    oob.data_payload = reinterpret_cast<uint8_t*>(const_cast<char*>(data.data()));
    oob.oobdatalen = static_cast<uint16_t>(data.size());
    return xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &oob, ResultSink::callback, sink_.arg(tag));
  }
  std::vector<xrv_sim::EcWrite> events() {
    std::vector<xrv_sim::EcWrite> out;
    for (const auto& w : ec().writes()) {
      if (w.type == 2) out.push_back(w);
    }
    return out;
  }
  ResultSink sink_;
  ScriptedClient client_;
};

TEST_F(EcLinkBrixTest, ResponseSettlesThePendingEventAndDeliversItsResult) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2, 200));
  ASSERT_EQ(0, send_oob("abc", 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  EXPECT_EQ(0u, xrv_ulvex_ecmgr_data_count());
  // The module read the 7-byte announcement, then the 4-byte response it announced.
  std::vector<uint16_t> reads;
  for (const auto& t : bus().transfers()) {
    if (t.read) reads.push_back(t.lengths[0]);
  }
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(7, reads[0]);
  EXPECT_EQ(5, reads[1]);
  // Resent every 200 ms until the response was taken (a loaded machine may take
  // it after a resend), and never after.
  const size_t settled_at = events().size();
  EXPECT_GE(settled_at, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_EQ(settled_at, events().size());
  EXPECT_TRUE(ec().violations().empty());

  // A response with another status is a failure of that message.
  xrv_sim::EcAnswer refused;
  refused.result = 15;
  ec().set_answer(xrv_sim::EcModel::kAnyBrixEvent, refused);
  ASSERT_EQ(0, send_oob("def", 2));
  ASSERT_TRUE(sink_.wait(2));
  EXPECT_EQ(1, sink_.results()[1].result);
  EXPECT_EQ(2, sink_.results()[1].tag);
}

TEST_F(EcLinkBrixTest, AResponseSettlesTheOldestPendingEvent) {
  start_ec("[ec]\nprotocol = brix\nanswer.event = silent\n");
  seed_retry(200, 1);
  ASSERT_EQ(0, start_link(2, 100));
  ASSERT_EQ(0, send_oob("first", 1));
  ASSERT_EQ(0, send_oob("second", 2));
  ASSERT_TRUE(wait_until([&] { return xrv_ulvex_ecmgr_data_count() == 2; }));
  ec().send(xrv_sim::ecwire::brix_frame(0, 0, {}, true));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(1, sink_.results()[0].tag);
  EXPECT_EQ(0, sink_.results()[0].result);
  // The answer is reported when the response is matched, and the entry leaves
  // the list just after: wait for that, not for a moment.
  EXPECT_TRUE(wait_until([&] { return xrv_ulvex_ecmgr_data_count() == 1; })) << xrv_ulvex_ecmgr_data_count();
  // The other keeps being resent.
  const size_t now = events().size();
  ASSERT_TRUE(wait_until([&] { return events().size() >= now + 2; }));
  ec().send(xrv_sim::ecwire::brix_frame(0, 0, {}, false));
  ASSERT_TRUE(sink_.wait(2));
  EXPECT_EQ(2, sink_.results()[1].tag);
  EXPECT_TRUE(wait_until([&] { return xrv_ulvex_ecmgr_data_count() == 0; })) << xrv_ulvex_ecmgr_data_count();
  // A response with nothing pending settles nothing.
  ec().send(xrv_sim::ecwire::brix_frame(0, 0, {}, true));
  ASSERT_TRUE(ec().wait_idle(5000));
  EXPECT_EQ(2u, sink_.results().size());
  EXPECT_TRUE(ec().violations().empty());
}

// The same out-of-band data sent twice while the first is pending: both go out,
// and each sender gets the EC's response to one of them.
TEST_F(EcLinkBrixTest, TheSameDataTwiceGetsTwoResponses) {
  start_ec("[ec]\nprotocol = brix\nanswer.event = delay:300\n");
  seed_retry(2, 100);  // no resend while the responses are on their way
  ASSERT_EQ(0, start_link(2));
  ASSERT_EQ(0, send_oob("same", 1));
  ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
  ASSERT_EQ(0, send_oob("same", 2));
  ASSERT_TRUE(sink_.wait(2));
  auto r = sink_.results();
  ASSERT_EQ(2u, r.size());
  EXPECT_EQ(0, r[0].result);
  EXPECT_EQ(0, r[1].result);
  EXPECT_NE(r[0].tag, r[1].tag);
  ASSERT_TRUE(ec().wait_idle(5000));
  EXPECT_EQ(2u, events().size());
  EXPECT_EQ(events()[0].raw, events()[1].raw);
  EXPECT_TRUE(wait_until([] { return xrv_ulvex_ecmgr_data_count() == 0 && xrv_ulvex_ecmgr_msg_record_count() == 0; }));
  EXPECT_TRUE(ec().violations().empty());
}

// While the EC holds its line for a command the module is still answering, an
// event waits without spinning the send thread, and goes out after the response.
TEST_F(EcLinkBrixTest, EventWaitsForTheLineWithoutBusyLoop) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2));
  std::atomic<bool> release{false};
  client_.on(ECMGR_EVENT_SERVER_CONN_GET, [&](void*, ecmgr_result* r) {
    wait_until([&] { return release.load(); }, 20000);
    *static_cast<uint32_t*>(r->p_data) = 1;
    r->result = 0;
  });
  client_.attach();
  ec().send(xrv_sim::ecwire::brix_frame(1, 0xE0, {}, true));
  ASSERT_TRUE(client_.wait_seen(ECMGR_EVENT_SERVER_CONN_GET, 1));
  EXPECT_TRUE(ec().line_asserted());
  const long before = thread_cpu_ticks("ecmgr_send");
  ASSERT_GE(before, 0);
  const uint32_t reason = 1;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_DEVICE_RESET, const_cast<uint32_t*>(&reason)));
  ASSERT_TRUE(xrv_test::wait_diag("write conditon is not met!", 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long after = thread_cpu_ticks("ecmgr_send");
  size_t refusals = 0;
  for (const auto& l : xrv_test::diag_lines()) refusals += l.find("write conditon is not met!") != std::string::npos;
  // The refused event is tried again every 20 ms or so, not in a loop; the send
  // thread spends a small part of the hold on it (ticks of 10 ms).
  EXPECT_LE(refusals, 150u);
  EXPECT_LE(after - before, 30);
  EXPECT_TRUE(events().empty());
  release = true;
  ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
  const auto w = ec().writes();
  ASSERT_EQ(2u, w.size());
  EXPECT_EQ(0, w[0].type);  // the response first
  EXPECT_EQ(0, w[0].code);
  EXPECT_EQ(Bytes({1}), w[0].body);
  EXPECT_EQ(2, w[1].type);
  EXPECT_EQ(0x80, w[1].code);
  EXPECT_TRUE(ec().violations().empty());
}

TEST_F(EcLinkBrixTest, EventRefusedTooLongIsDroppedWithACriticalEvent) {
  start_ec("[ec]\nprotocol = brix\n");
  xrv_ulvex_ecmgr_refused_retry_set(20, 5);
  ASSERT_EQ(0, start_link(2));
  std::atomic<bool> release{false};
  client_.on(ECMGR_EVENT_SERVER_CONN_GET,
             [&](void*, ecmgr_result*) { wait_until([&] { return release.load(); }, 20000); });
  client_.attach();
  ec().send(xrv_sim::ecwire::brix_frame(1, 0xE0, {}, true));
  ASSERT_TRUE(client_.wait_seen(ECMGR_EVENT_SERVER_CONN_GET, 1));
  const uint32_t reason = 2;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_DEVICE_RESET, const_cast<uint32_t*>(&reason)));
  ASSERT_TRUE(xrv_test::wait_diag("write refused 5 times, frame dropped", 15000));
  EXPECT_TRUE(xrv_test::diag_contains("critical event of EC_SRV, error 2403"));
  release = true;
  ASSERT_TRUE(ec().wait_idle(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(ec().violations().empty());
}

// Platform data goes out as the brix out-of-band event: QoS 1, an empty
// sub-topic, then the bytes; the most one message takes is what one frame holds.
TEST_F(EcLinkBrixTest, PlatformDataGoesOutAsAnOutOfBandEvent) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2));
  const Bytes data = {'p', 'c', 7};
  ASSERT_EQ(0, xrv_test::send_platform_data(data, sink_, 1));
  ASSERT_TRUE(sink_.wait(1));
  EXPECT_EQ(0, sink_.results()[0].result);
  ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
  EXPECT_EQ(0xA1, events()[0].code);
  EXPECT_EQ(Bytes({1, 0, 'p', 'c', 7}), events()[0].body);

  EXPECT_EQ(1272, xrv_ulvex_ecmgr_trans_data_max());
  EXPECT_EQ(-1, xrv_test::send_platform_data(Bytes(xrv_ulvex_ecmgr_trans_data_max() + 1u, 0x11), sink_, 2));
  const Bytes most(xrv_ulvex_ecmgr_trans_data_max(), 0x22);
  ASSERT_EQ(0, xrv_test::send_platform_data(most, sink_, 3));
  ASSERT_TRUE(sink_.wait(2));
  EXPECT_EQ(3, sink_.results()[1].tag);
  ASSERT_TRUE(wait_until([&] { return events().size() == 2; }));
  EXPECT_EQ(most.size() + 2, events()[1].body.size());
  EXPECT_TRUE(ec().violations().empty());
}

// With a heartbeat configured, OEM 2 starts all the same; its status reads have
// no brix frame, so nothing is written and the status stays unread.
TEST_F(EcLinkBrixTest, HeartbeatHasNoStatusReadToSend) {
  start_ec("[ec]\nprotocol = brix\n");
  seed_hb(1, 1);
  ASSERT_EQ(0, start_link(2, 100));
  ASSERT_TRUE(xrv_test::wait_diag("invalid msg_id: 0x03", 15000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(0u, ec().write_count());
  ecmgr_power_status st;
  xrv_ulvex_ecmgr_power_status_get(&st);
  EXPECT_EQ(0xFF, st.charging_sta);
}

// The EC announces a command while the link's device is closed for its reopen:
// nobody hears the announcement, and the EC holds its line for the module's
// response. Once the device is open again the link reads the frame as if
// announced, with the line counted low, so that its response goes out and
// the line is released for the module's next event.
TEST_F(EcLinkBrixTest, ACommandAnnouncedWhileTheDeviceIsClosedIsAnsweredOnceItIsOpen) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2));
  client_.on(ECMGR_EVENT_SERVER_CONN_GET, [](void*, ecmgr_result* r) {
    *static_cast<uint32_t*>(r->p_data) = 1;
    r->result = 0;
  });
  client_.attach();
  // One event answered first: the line has been released since the start.
  ASSERT_EQ(0, send_oob("abc", 1));
  ASSERT_TRUE(sink_.wait(1, 15000));
  ASSERT_EQ(0, sink_.results()[0].result);
  xrv_test::ExpiryHold& hold = xrv_test::hold_expiry("ecmgr.device_closed");
  xrv_sim::EcFaults f;
  f.fail_transfer = 1;
  f.writes_only = true;
  bus().set_faults(f);
  ASSERT_EQ(0, send_oob("def", 2));
  ASSERT_TRUE(sink_.wait(2, 15000));
  EXPECT_EQ(1, sink_.results()[1].result) << "the failed write was not told";
  ASSERT_TRUE(hold.wait_reached(15000)) << "the failing device was not closed for its reopen";
  ec().send(xrv_sim::ecwire::brix_frame(1, 0xE0, {}, true));
  hold.release();
  EXPECT_TRUE(ec().wait_idle(15000)) << "the EC's command was not read and answered";
  hold.unhook();
  const auto w = ec().writes();
  const auto response = std::find_if(w.begin(), w.end(), [](const xrv_sim::EcWrite& x) { return x.type == 0; });
  ASSERT_TRUE(response != w.end()) << "no response to the EC's command";
  EXPECT_EQ(0, response->code);
  EXPECT_EQ(Bytes({1}), response->body);
  ASSERT_EQ(0, send_oob("ghi", 3));
  ASSERT_TRUE(sink_.wait(3, 15000));
  EXPECT_EQ(0, sink_.results()[2].result) << "the module's next event was not answered";
  EXPECT_TRUE(ec().violations().empty());
}

// Responses from the EC to frames the module never sent, spurious interrupts and
// refused announcements leave the line released for the next event.
TEST_F(EcLinkBrixTest, LineIsReleasedWhenNoResponseIsDue) {
  start_ec("[ec]\nprotocol = brix\n");
  ASSERT_EQ(0, start_link(2));
  ec().send(xrv_sim::ecwire::brix_frame(0, 0, {}, true));
  ASSERT_TRUE(ec().wait_idle(5000));
  ASSERT_TRUE(ec().spurious_interrupt());
  ASSERT_TRUE(xrv_test::wait_diag("data is error", 15000));
  ec().send(xrv_sim::ecwire::brix_frame(1, 0x05, {}, true), xrv_sim::ecwire::Damage::Overlong);
  ASSERT_TRUE(xrv_test::wait_diag("data_len: 1281 is too large", 15000));
  ASSERT_TRUE(ec().wait_idle(5000));
  const uint32_t reason = 0;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_DEVICE_RESET, const_cast<uint32_t*>(&reason)));
  ASSERT_TRUE(wait_until([&] { return events().size() == 1; }));
  EXPECT_TRUE(ec().violations().empty());
}

}  // namespace
