// A fresh eSIM service per test: its own run root, the simulated modem with an
// eUICC behind the LPA stand-in, the AT service that answers the channel
// notice, recording neighbours, and short pauses.
#ifndef ESIM_FIXTURE_H
#define ESIM_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "esimsrv_internal.h"
#include "esimsrv_context.h"
#include "esimsrv_host.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "esimsrv_tables.h"
#include "korlpa.h"
#include "xrv_pal_at_client.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_pal_modem.h"

namespace esim_test {

using Strings = std::vector<std::string>;

// What the neighbour doubles saw, and how they answer.
struct Neighbours {
  std::mutex mu;
  std::condition_variable cv;
  Strings calls;
  // Set by the tests and read on the service thread.
  std::atomic<int32_t> connection{CNTMGR_CONNECTED};
  std::atomic<uint32_t> ntp_synced{1};
  int64_t now = 1700000000;  // written under mu
  std::atomic<uint32_t> working_mode{1};
  std::atomic<uint32_t> device_mode{1};
  std::atomic<uint32_t> usage_type{1};
  std::atomic<int32_t> poc_rc{0};
  std::atomic<uint8_t> poc_status{2};
  std::atomic<int32_t> critical_rc{0};

  void add(const std::string& c) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(c);
    cv.notify_all();
  }
  Strings with(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mu);
    Strings out;
    for (const auto& c : calls) {
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }
};

Neighbours& nb();
const esimsrv_links* recording_links();

// Three profiles on the card: two provisioning (one of 19 digits), one operational.
extern const char kCardScenario[];

class EsimTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The card, and its LPA requests as the card saw them.
  xrv_sim::Euicc& card() { return modem_->euicc(); }
  Strings card_requests(const std::string& prefix);
  // The AT lines the service sent (the channel notices).
  Strings notices();
  // Loads the records from an empty root and readies the service.
  void ready_service();
  esimsrv_context* ctx() { return xrv_ulvex_esimsrv_ctx_get(); }
  Strings provisioning();
  Strings test_slots();
  void set_provisioning(const Strings& slots);
  // The stored NV 178, read back from its file.
  ulvex_esimsrv_save_switch_iccid stored_tables();
  // The card refuses the function's next count calls with code.
  void lpa_fault(const std::string& function, uint32_t code, int count = -1);
  // The card answers the function's next count calls ms late.
  void lpa_delay(const std::string& function, uint32_t ms, int count = -1);

  std::unique_ptr<xrv_sim::AtService> at_;
};

// Waits until pred holds, at most ms; false on time-out.
template <typename Pred>
bool wait_until(Pred pred, int ms = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace esim_test

#endif  // ESIM_FIXTURE_H
