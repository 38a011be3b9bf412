// The simulated host's USB enumeration over time, and the MBIM connect status
// with the whole APN record, from the C++ API and from the console.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xrv_pal_ipc.h"
#include "xrv_pal_mbim.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_host.h"
#include "xrv_sim_mbim_connect.h"
#include "xrv_sim_module.h"
#include "xrv_sim_usb_enum.h"
#include "xrv_test_support.h"

namespace {

// Waits for a condition with a generous limit: the machine may be loaded.
constexpr int kLongMs = 30000;
bool wait_until(const std::function<bool()>& cond, int ms = kLongMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool wait_state(xrv_sim::Host& host, const std::string& state) {
  return wait_until([&] { return host.usb_state() == state + "\n"; });
}

// The connect-status records the platform library's IPC server hands over.
struct Connects {
  std::mutex lock;
  std::vector<std::string> records;  // {u32 connected; 236-byte record}
};
Connects g_connects;
void on_connect(uint32_t connected, const char* apn, void*) {
  std::lock_guard<std::mutex> g(g_connects.lock);
  g_connects.records.push_back(std::string(reinterpret_cast<const char*>(&connected), 4) + std::string(apn, 236));
}
std::string next_connect() {
  std::string r;
  wait_until([&] {
    std::lock_guard<std::mutex> g(g_connects.lock);
    if (g_connects.records.empty()) return false;
    r = g_connects.records.front();
    g_connects.records.erase(g_connects.records.begin());
    return true;
  });
  return r;
}

std::string field(const std::string& text, size_t size) {
  std::string f = text.substr(0, size);
  f.resize(size, '\0');
  return f;
}
std::string u32le(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

class HostEventsTest : public xrv_test::RootedTest {};

TEST_F(HostEventsTest, UsbEnumeratesAfterTheGivenTimeOrNever) {
  xrv_sim::Host host;
  xrv_sim::UsbEnumeration usb(host);
  xrv_sim::Scenario sc;
  ASSERT_TRUE(sc.load_text("[host]\nusb_after = 0.2\n"));
  ASSERT_TRUE(usb.start(sc));
  EXPECT_EQ(host.usb_state(), "not attached\n");
  EXPECT_TRUE(wait_state(host, "configured"));

  usb.never();
  EXPECT_EQ(host.usb_state(), "not attached\n");
  usb.enumerate_after_ms(100);
  usb.never();  // replaces the pending enumeration
  // Well past the cancelled enumeration's time, the host is still not attached.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(host.usb_state(), "not attached\n");

  xrv_sim::Scenario bad;
  ASSERT_TRUE(bad.load_text("[host]\nusb_after = soon\n"));
  EXPECT_FALSE(usb.start(bad));
}

TEST_F(HostEventsTest, ConnectRecordIsLaidOutAsTheHostSendsIt) {
  xrv_sim::MbimConnectRecord r{"internet", "user", "secret", 2, 3};
  std::string p = xrv_sim::mbim_connect_payload(1, r);
  ASSERT_EQ(p.size(), 240u);
  EXPECT_EQ(p, u32le(1) + field("internet", 100) + field("user", 64) + field("secret", 64) + u32le(2) + u32le(3));
  // A name as long as its field carries no terminator.
  r.apn = std::string(120, 'a');
  EXPECT_EQ(xrv_sim::mbim_connect_payload(0, r).substr(4, 100), std::string(100, 'a'));
}

TEST_F(HostEventsTest, ConsoleSendsTheWholeRecordAndSchedulesUsb) {
  std::vector<std::string> out;
  std::mutex lock;
  xrv_sim::ModuleSim sim([&](const std::string& l) {
    std::lock_guard<std::mutex> g(lock);
    out.push_back(l);
  });
  xrv_sim::Scenario sc;
  // An ephemeral AT port and an EC endpoint of this process: other programs on
  // this machine run simulated modules too.
  xrv_test::use_netlink_ports();
  ASSERT_TRUE(sc.load_text("[at]\nport = 0\n[host]\nusb_after = never\n"));
  std::string error;
  ASSERT_TRUE(sim.start(sc, 0, &error)) << error;
  EXPECT_EQ(sim.host().usb_state(), "not attached\n");

  // The platform library's IPC server receives what the console sends.
  ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
  ASSERT_EQ(xrv_pal_mbim_connect_status_indication_register(on_connect, nullptr), 0);
  ASSERT_TRUE(wait_until([] { return xrv_test::diag_contains("ipc server listening on"); }));
  sim.console_line("mbim connect 1 internet.host hostuser hostpass 1 3");
  EXPECT_EQ(next_connect(), u32le(1) + field("internet.host", 100) + field("hostuser", 64) + field("hostpass", 64) +
                                u32le(1) + u32le(3));
  sim.console_line("mbim connect 0 internet.host");
  EXPECT_EQ(next_connect(), u32le(0) + field("internet.host", 100) + field("", 128) + u32le(0) + u32le(1));

  sim.console_line("usb after 0.1");
  EXPECT_TRUE(wait_state(sim.host(), "configured"));
  sim.console_line("usb never");
  EXPECT_EQ(sim.host().usb_state(), "not attached\n");
  sim.stop();
}

}  // namespace
