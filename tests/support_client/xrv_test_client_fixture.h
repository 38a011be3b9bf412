// A client test: its own run root, the recording doubles of the client's
// neighbours installed, and a fresh client context with a fresh queue. The test
// drives the client loop itself.
#ifndef XRV_TEST_CLIENT_FIXTURE_H
#define XRV_TEST_CLIENT_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/msg.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <memory>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_timer.h"
#include "xrv_test_client_links.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_stub.h"
#include "xrv_sim_at_service.h"
#include "xrv_sim_modem.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_support.h"

namespace pc_client_test {

inline bool wait_for(const std::function<bool()>& cond, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Takes the client's queue away (posts find none). A neighbour's post may still
// be under way with it: the kernel queue goes now, but its record stays valid
// for the life of the process, so that such a late post fails instead of
// touching freed memory.
inline void retire_client_queue() {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  xrv_pal_mq_t* queue = info->queue;
  info->queue = nullptr;
  if (!queue) return;
  static auto* retired = new std::vector<xrv_pal_mq_t*>;
  msgctl(queue->queue_id, IPC_RMID, nullptr);
  retired->push_back(queue);
}

// Deletes the client's timers and queue and forgets the context.
inline void forget_client() {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  pc_client_timer* timers[] = {&info->real_rep_timer,   &info->basic_rep_timer,  &info->short_con_timer,
                               &info->re_con_timer,     &info->kep_online_timer, &info->notify_devmgr_timer,
                               &info->start_gnss_timer, &info->online_timer,     &info->offline_timer,
                               &info->de_dis_timer};
  // An expiry already in its callback goes on after a stop and reads the
  // context cleared below: each ends before its timer goes.
  for (pc_client_timer* t : timers) {
    if (!t->timer) continue;
    xrv_test::settle_timer(t->timer);
    xrv_pal_timer_delete(&t->timer);
  }
  retire_client_queue();  // not a timer's post any more, a neighbour's may be
  std::memset(static_cast<void*>(info), 0, sizeof *info);
  xrv_ulvex_pc_client_get_error_record()->if_error = 0;
}

class ClientTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    xrv_test::RootedTest::SetUp();
    // The module's AT service answers the library's queries (model, firmware,
    // manufacture date) that the client's reports make, as on the module.
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0)) << at_->start_error();
    setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
    links().install();
    forget_client();
    ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  }
  void TearDown() override {
    pc_client_msg m;
    while (pc_client::take_next_message(&m, false)) pc_client::free_message_params(&m);
    forget_client();
    links().uninstall();
    xrv_pal_at_client_close();
    if (at_) at_->stop();
    at_.reset();
    unsetenv("XRV_PORT_AT");
    xrv_test::RootedTest::TearDown();
  }
  std::unique_ptr<xrv_sim::AtService> at_;
  static xrv_test::ClientLinks& links() { return xrv_test::ClientLinks::get(); }
  static pc_client_info* info() { return xrv_ulvex_pc_client_get_info(); }
  // The next queued message, without waiting.
  static bool next(pc_client_msg* m) { return pc_client::take_next_message(m, false); }
  // Handles every queued message as the client thread would.
  static int run_queue() {
    int n = 0;
    pc_client_msg m;
    while (pc_client::take_next_message(&m, false)) {
      xrv_ulvex_pc_client_queue_process(&m);
      ++n;
    }
    return n;
  }
  static void process(uint32_t id, void* p1 = nullptr, void* p2 = nullptr, void* p3 = nullptr) {
    pc_client_msg m{id, p1, p2, p3};
    xrv_ulvex_pc_client_queue_process(&m);
  }
  static void* heap_copy(const void* data, size_t size) {
    void* p = xrv_pal_malloc(static_cast<uint32_t>(size));
    std::memcpy(p, data, size);
    return p;
  }
  template <typename T>
  static T* heap_value(T v) {
    return static_cast<T*>(heap_copy(&v, sizeof v));
  }
};

// A client test with the simulated modem serving the platform library.
class ClientModemTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
  }
  void TearDown() override {
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    ClientTest::TearDown();
  }
  xrv_sim::Modem& start_modem(const std::string& scenario = "") { return xrv_test::start_sim_modem(modem_, scenario); }
  std::unique_ptr<xrv_sim::Modem> modem_;
};

}  // namespace pc_client_test

#endif
