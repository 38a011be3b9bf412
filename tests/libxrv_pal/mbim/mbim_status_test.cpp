// MBIM status datagrams from the simulated MBIM service through the IPC server
// to the registered callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "xrv_pal_ipc.h"
#include "xrv_pal_mbim.h"
#include "xrv_sim_mbim_service.h"
#include "xrv_test_support.h"

namespace {

// Registers status callbacks, sends datagrams from a simulated MBIM service and compares what the
// callbacks were given. Each callback formats its arguments into one string and adds it to a
// shared recorder, where the test thread blocks until enough strings exist or three seconds have
// passed. The fixture empties the recorder and starts the IPC server before the test body
// registers and sends. Comparisons cover the order of the strings as well as their content.
struct Seen {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> calls;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(s);
    cv.notify_all();
  }
  std::vector<std::string> wait(size_t n) {
    std::unique_lock<std::mutex> g(lock);
    // The predicate is tested under the lock before sleeping, so calls recorded earlier count and
    // a spurious wakeup does not end the wait. A timeout returns the shorter list, which then
    // fails the caller's comparison.
    cv.wait_for(g, std::chrono::seconds(3), [&] { return calls.size() >= n; });
    return calls;
  }
};
Seen g_seen;

// Reads the user pointer as a C string, so it must be registered with a valid one such as g_user.
// The trailing "u" in the expected strings shows that the pointer was passed through unchanged.
void on_connect(uint32_t connected, const char* apn, void* user) {
  g_seen.add("connect " + std::to_string(connected) + " [" + apn + "] " + static_cast<const char*>(user));
}
void on_pin(const xrv_pal_mbim_simpin_status* s, void*) {
  g_seen.add("pin " + std::to_string(s->pin_status) + " " + s->pin_code);
}
void on_slot(uint32_t opt, uint32_t sim_id, void*) {
  g_seen.add("slot " + std::to_string(opt) + " " + std::to_string(sim_id));
}
void on_open(uint32_t status, void*) { g_seen.add("open " + std::to_string(status)); }

char g_user[] = "u";

class MbimStatusTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    {
      std::lock_guard<std::mutex> g(g_seen.lock);
      g_seen.calls.clear();
    }
    ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
    // A return of 0 from the init is not taken as readiness: the listening message is polled for
    // up to 3 s. Running out of rounds does not fail the set-up by itself.
    for (int i = 0; i < 300 && !xrv_test::diag_contains("ipc server listening on"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  xrv_sim::MbimService mbim_;
};

TEST_F(MbimStatusTest, ConnectStatusGivesConnectedAndTheApn) {
  ASSERT_EQ(xrv_pal_mbim_connect_status_indication_register(on_connect, g_user), 0);
  ASSERT_TRUE(mbim_.send_connect_status(1, "internet"));
  // Status 2 has to arrive as 0, so the callback gets a connected flag and not the raw status.
  ASSERT_TRUE(mbim_.send_connect_status(2, "internet"));
  // The explicit length of 4 keeps the zero bytes, which would otherwise end the string after
  // "\x01". With no name bytes behind the status, the callback must get an empty APN.
  ASSERT_TRUE(mbim_.send_raw(0, std::string("\x01\x00\x00\x00", 4)));  // 8-byte datagram
  ASSERT_TRUE(mbim_.send_connect_status(1, std::string(236, 'a')));    // no terminator in the field
  EXPECT_EQ(g_seen.wait(4),
            (std::vector<std::string>{"connect 1 [internet] u", "connect 0 [internet] u", "connect 1 [] u",
                                      "connect 1 [" + std::string(236, 'a') + "] u"}));
}

TEST_F(MbimStatusTest, SimPinStatusCopiesBothFieldsAndNeverLogsThePin) {
  ASSERT_EQ(xrv_pal_mbim_simpin_status_indication_register(on_pin, nullptr), 0);
  ASSERT_TRUE(mbim_.send_simpin_status(2, "97531"));
  EXPECT_EQ(g_seen.wait(1), (std::vector<std::string>{"pin 2 97531"}));
  EXPECT_TRUE(xrv_test::diag_contains("mbim_sim_pin_status_indicate_cb pin_status=2"));
  // The PIN did reach the callback above, so its absence here concerns the diagnostics and not a
  // lost datagram.
  EXPECT_FALSE(xrv_test::diag_contains("97531"));
}

TEST_F(MbimStatusTest, SlotMappingAndOpenStatusReachTheirCallbacks) {
  ASSERT_EQ(xrv_pal_mbim_sim_slot_mapping_indication_register(on_slot, nullptr), 0);
  ASSERT_EQ(xrv_pal_mbim_open_status_indication_register(on_open, nullptr), 0);
  ASSERT_TRUE(mbim_.send_slot_mapping(1, 0));
  ASSERT_TRUE(mbim_.send_open_status(1));
  // Two different callbacks share the recorder, so this also requires delivery in the order of
  // sending.
  EXPECT_EQ(g_seen.wait(2), (std::vector<std::string>{"slot 1 0", "open 1"}));
  EXPECT_TRUE(xrv_test::diag_contains("mbim_sim_slot_mapping_indicate_cb opt=1, sim_id=0"));
}

TEST_F(MbimStatusTest, TwoRegistrationsRunTheCallbackTwice) {
  ASSERT_EQ(xrv_pal_mbim_open_status_indication_register(on_open, nullptr), 0);
  ASSERT_EQ(xrv_pal_mbim_open_status_indication_register(on_open, nullptr), 0);
  ASSERT_TRUE(mbim_.send_open_status(0));
  // One datagram gives two entries: registering the same function again adds a registration
  // instead of replacing the first.
  EXPECT_EQ(g_seen.wait(2), (std::vector<std::string>{"open 0", "open 0"}));
}

TEST_F(MbimStatusTest, NullCallbackTakesNoSlotAndAFullTableIsRefused) {
  EXPECT_EQ(xrv_pal_mbim_open_status_indication_register(nullptr, nullptr), -1);
  EXPECT_TRUE(xrv_test::diag_contains("callback is null"));
  // All XRV_PAL_IPC_CMD_SLOTS registrations must succeed, which would fail at the last one if the
  // refused null callback had used up a slot.
  for (int i = 0; i < XRV_PAL_IPC_CMD_SLOTS; ++i) {
    EXPECT_EQ(xrv_pal_mbim_open_status_indication_register(on_open, nullptr), 0) << i;
  }
  EXPECT_EQ(xrv_pal_mbim_open_status_indication_register(on_open, nullptr), -1);
  EXPECT_TRUE(xrv_test::diag_contains("mbim_open_status_indication_register failed"));
}

}  // namespace
