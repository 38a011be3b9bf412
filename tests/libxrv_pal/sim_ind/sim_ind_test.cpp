// SIM indications and slot switching against the simulated modem's two slots:
// the slot cache and its DSSA states, the withheld plug reports of a switch, the
// eUICC-without-profile report, and the waits of the switch and of a ready SIM.
#include <chrono>
#include <cstring>
#include <thread>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "xrv_pal_qmi.h"
#include "xrv_pal_sim_ind.h"
#include "xrv_qmi_stub.h"
#include "xrv_qmi_uim.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::diag_contains;
using xrv_test::diag_lines;

struct Event {
  int kind;  // 0 SIM status, 1 hot plug
  uint32_t a, b;
};

struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Event> got;
  void add(const Event& e) {
    std::lock_guard<std::mutex> g(mu);
    got.push_back(e);
    cv.notify_all();
  }
  bool wait_for(size_t n, int ms = 3000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return got.size() >= n; });
  }
  std::vector<Event> all() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }
  std::vector<Event> of(int kind) {
    std::vector<Event> out;
    for (const Event& e : all()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
};
Events* g_events = nullptr;

void on_sim(uint32_t slot, uint32_t status, uint32_t third) {
  EXPECT_EQ(0u, third);
  g_events->add({0, slot, status});
}
int g_user = 0;
void on_plug(uint32_t plug, void* user) {
  EXPECT_EQ(&g_user, user);
  g_events->add({1, plug, 0});
}

class SimIndTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_pal_qmi_host_reset_clients();
    xrv_qmi_stub_reset();
    g_events = &events_;
    // The library's SIM state lives as long as the process: an earlier case
    // leaves its slot cache (a switch never carried out, its withholding flags),
    // the first card's ATR length and its callbacks.
    xrv_pal_sim_ind_host_reset();
    xrv_pal_sim_ind_set_limits(3000, 3000);
  }
  void TearDown() override {
    xrv_pal_qmi_host_reset_clients();
    if (modem_) modem_->stop();
    modem_.reset();
    xrv_qmi_stub_reset();
    xrv_pal_sim_ind_set_limits(0, 0);
    RootedTest::TearDown();
  }
  xrv_sim::Modem& start_modem(const std::string& text = "") {
    xrv_sim::Scenario sc;
    std::string err;
    EXPECT_TRUE(sc.load_text(text, &err)) << err;
    modem_.reset(new xrv_sim::Modem(sc));
    EXPECT_TRUE(modem_->start());
    return *modem_;
  }
  void register_both() {
    ASSERT_EQ(0, xrv_pal_sim_status_indication_register(on_sim, nullptr));
    ASSERT_EQ(0, xrv_pal_hotplug_status_indication_register(on_plug, &g_user));
  }
  // Lets the modem's delayed indications of an event arrive.
  static void settle(int ms = 500) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  size_t count_lines(const std::string& needle) {
    size_t n = 0;
    for (const std::string& l : diag_lines()) n += l.find(needle) != std::string::npos;
    return n;
  }
  Events events_;
  std::unique_ptr<xrv_sim::Modem> modem_;
};

TEST_F(SimIndTest, DssaStateTable) {
  struct Row {
    uint32_t card, apps;
    uint8_t active, euicc;
    uint32_t want;
  } rows[] = {
      {1, 1, 1, 0, XRV_PAL_DSSA_NO_CARD},       {0, 1, 1, 0, XRV_PAL_DSSA_UNKNOWN},
      {2, 1, 0, 1, XRV_PAL_DSSA_EUICC_PROFILE}, {2, 0, 1, 1, XRV_PAL_DSSA_EUICC_NO_PROFILE},
      {2, 0, 1, 0, XRV_PAL_DSSA_CARD_PRESENT},  {2, 1, 0, 0, XRV_PAL_DSSA_CARD_PRESENT},
      {2, 0, 0, 0, XRV_PAL_DSSA_NO_CARD},
  };
  for (const Row& r : rows) {
    xrv_pal_dssa_slot_entry e{};
    e.card_state = r.card;
    e.num_apps = r.apps;
    e.slot_state = r.active;
    e.is_euicc = r.euicc;
    EXPECT_EQ(r.want, xrv_pal_qmi_ext_dssa_slot_info_from_uicc_slot_state(&e)) << r.card << r.apps << +r.active;
  }
  uint32_t cached = 5;
  EXPECT_EQ(0u, xrv_pal_qmi_ext_dssa_slot_status_update_cache(&cached, 5));
  EXPECT_EQ(1u, xrv_pal_qmi_ext_dssa_slot_status_update_cache(&cached, 3));
  EXPECT_EQ(3u, cached);
}

TEST_F(SimIndTest, RegistrationPrimesCacheAndRepeatsReportNothing) {
  xrv_sim::Modem& m = start_modem();
  register_both();
  xrv_pal_dssa_slot_cache c = *xrv_pal_qmi_slot_info_cache_get();
  EXPECT_EQ(XRV_PAL_DSSA_CARD_PRESENT, c.slot[0].dssa_state);
  EXPECT_EQ(1, c.slot[0].slot_state);
  EXPECT_EQ(XRV_PAL_DSSA_EUICC_NO_PROFILE, c.slot[1].dssa_state);
  EXPECT_EQ(1, c.slot[1].is_euicc);
  // Plugging the card that is already there repeats the primed states.
  m.plug_sim(0);
  settle();
  EXPECT_TRUE(events_.of(1).empty());
}

TEST_F(SimIndTest, SwitchToEuiccAndBackWithReadyWaits) {
  xrv_sim::Modem& m = start_modem("[slot1]\napps = 1\n");
  register_both();
  EXPECT_EQ(0, xrv_pal_sim_slot_switch(1));
  // Ended by the eUICC's ready report, not by the limit.
  EXPECT_TRUE(diag_contains("switch sim slot and sim ready,post sem"));
  ASSERT_TRUE(events_.wait_for(1));
  EXPECT_EQ(1u, events_.of(0).at(0).a);
  EXPECT_EQ(7u, events_.of(0).at(0).b);
  EXPECT_TRUE(m.state().slots[1].active);

  EXPECT_EQ(0, xrv_pal_sim_slot_switch(0));
  EXPECT_EQ(2u, count_lines("switch sim slot and sim ready,post sem"));
  ASSERT_TRUE(events_.wait_for(2));
  EXPECT_EQ(0u, events_.of(0).at(1).a);
  EXPECT_EQ(7u, events_.of(0).at(1).b);
  EXPECT_TRUE(m.state().slots[0].active);

  // A wait for a ready SIM is ended by the card's ready report.
  m.unplug_sim(0);
  settle();
  auto waiting = std::async(std::launch::async, [] { xrv_pal_wait_sim_ready_sem(); });
  // The card comes back once the waiter has read the status it waits past: on a
  // loaded machine a thread given a fixed moment may read it only after the
  // plug, find the card ready and never wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!diag_contains("current sim status:") && std::chrono::steady_clock::now() < deadline) settle(10);
  ASSERT_TRUE(diag_contains("current sim status:")) << "the waiter never read the SIM's status";
  EXPECT_FALSE(diag_contains("current sim status: 7.")) << "the card was ready before it came back";
  m.plug_sim(0);
  waiting.get();
  EXPECT_TRUE(diag_contains("somewhere waitting and sim ready,post sem"));
  EXPECT_TRUE(diag_contains("wait sim ready done."));
}

TEST_F(SimIndTest, SwitchWithCardInSlot1WithholdsPlugReportsUntilSlot1Reports) {
  xrv_sim::Modem& m = start_modem("[slot1]\napps = 1\n");
  register_both();
  ASSERT_EQ(0, xrv_pal_sim_slot_switch(1));
  EXPECT_EQ(1, xrv_pal_qmi_slot_info_cache_get()->sim2_switch_flag);
  m.unplug_sim(0);
  settle();
  m.plug_sim(0);
  settle();
  EXPECT_TRUE(events_.of(1).empty()) << "both reports are withheld";
  EXPECT_TRUE(diag_contains("sim1 not ready, but Current in swtich to sim2 process"));
  EXPECT_TRUE(diag_contains("sim1 ready, but current in swtich to sim2 process"));
  EXPECT_EQ(0, xrv_pal_qmi_slot_info_cache_get()->sim2_switch_flag);
  m.unplug_sim(0);
  settle();
  m.plug_sim(0);
  settle();
  std::vector<Event> plugs = events_.of(1);
  ASSERT_EQ(2u, plugs.size());
  EXPECT_EQ(0u, plugs[0].a);
  EXPECT_EQ(1u, plugs[1].a);
}

TEST_F(SimIndTest, EuiccWithoutProfileReportedOnce) {
  xrv_sim::Modem& m = start_modem("[slot1]\napps = 1\n");
  register_both();
  ASSERT_EQ(0, xrv_pal_sim_slot_switch(1));
  ASSERT_TRUE(events_.wait_for(1));  // the eUICC's ready report
  m.set_euicc_profiles(0);
  settle();
  m.set_euicc_profiles(0);
  settle();
  std::vector<Event> sims = events_.of(0);
  size_t six = 0;
  for (const Event& e : sims) {
    if (e.b == 6) {
      ++six;
      EXPECT_EQ(1u, e.a);
    }
  }
  EXPECT_EQ(1u, six);
}

TEST_F(SimIndTest, MissingAwaitedReportEndsAfterTheLimit) {
  xrv_sim::Modem& m = start_modem("[slot1]\napps = 1\n");
  register_both();
  xrv_pal_sim_ind_set_limits(300, 300);
  xrv_sim::IndicationFault never;
  never.kind = xrv_sim::IndicationFault::kNever;
  m.set_indication_fault(XRV_QMI_SVC_UIM, QMI_UIM_STATUS_CHANGE_IND_V01, never);
  m.set_indication_fault(XRV_QMI_SVC_UIM, QMI_UIM_SLOT_STATUS_CHANGE_IND_V01, never);
  EXPECT_EQ(0, xrv_pal_sim_slot_switch(1));
  EXPECT_TRUE(diag_contains("waitting sim slot switch sem"));
  EXPECT_FALSE(diag_contains("post sem"));
  EXPECT_EQ(XRV_PAL_SWITCH_WAIT_APP, xrv_pal_qmi_slot_info_cache_get()->switch_wait_type);
}

// A switch back to the SIM that the modem takes and never carries out, while
// the eUICC it leaves reports (its profile changing, as on the way back from
// IoT): that report is not the new card's and does not end the wait, which runs
// to its limit. Once the modem switches again, the SIM's report ends the wait.
TEST_F(SimIndTest, AReportOfTheCardLeftBehindDoesNotEndTheWaitOfASwitch) {
  xrv_sim::Modem& m = start_modem("[slot1]\napps = 1\n");
  register_both();
  ASSERT_EQ(0, xrv_pal_sim_slot_switch(1));
  ASSERT_TRUE(events_.wait_for(1));
  settle();
  const size_t posted = count_lines("post sem_id");  // the semaphore's own line of each post
  const size_t waits = count_lines("waitting sim slot switch sem");
  ASSERT_EQ("OK", m.command("slotswitch stuck"));
  auto switching = std::async(std::launch::async, [] { return xrv_pal_sim_slot_switch(0); });
  for (int i = 0; i < 300 && count_lines("waitting sim slot switch sem") == waits; ++i) settle(10);
  ASSERT_GT(count_lines("waitting sim slot switch sem"), waits);
  m.set_euicc_profile("89049032000000000999");
  EXPECT_EQ(0, switching.get());
  EXPECT_TRUE(diag_contains("card report with slot 1 active, switch to 0 still waited for"));
  EXPECT_EQ(posted, count_lines("post sem_id"));
  EXPECT_EQ(XRV_PAL_SWITCH_WAIT_APP, xrv_pal_qmi_slot_info_cache_get()->switch_wait_type);
  EXPECT_TRUE(m.state().slots[1].active);

  ASSERT_EQ("OK", m.command("slotswitch normal"));
  EXPECT_EQ(0, xrv_pal_sim_slot_switch(0));
  EXPECT_EQ(posted + 1, count_lines("post sem_id"));
  EXPECT_EQ(XRV_PAL_SWITCH_WAIT_NONE, xrv_pal_qmi_slot_info_cache_get()->switch_wait_type);
  EXPECT_TRUE(m.state().slots[0].active);
}

TEST_F(SimIndTest, EventRegistrationAcceptsNoEffectOnly) {
  xrv_sim::Modem& m = start_modem();
  xrv_sim::Fault f;
  f.kind = xrv_sim::Fault::kResult;
  f.error = QMI_ERR_NO_EFFECT_V01;
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_EVENT_REG_REQ_V01, f);
  EXPECT_EQ(0, xrv_pal_sim_status_indication_register(on_sim, nullptr));
  f.error = QMI_ERR_INTERNAL_V01;
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_EVENT_REG_REQ_V01, f);
  EXPECT_EQ(-1, xrv_pal_hotplug_status_indication_register(on_plug, &g_user));
  EXPECT_TRUE(diag_contains("Isn't QMI_ERR_NO_EFFECT_V01"));
  EXPECT_EQ(-1, xrv_pal_sim_status_indication_register(nullptr, nullptr));
  EXPECT_TRUE(diag_contains("Wrong cb param"));
  f.error = QMI_ERR_INTERNAL_V01;
  m.set_fault(XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01, f);
  EXPECT_EQ(255, xrv_pal_hotplug_status_indication_register(on_plug, &g_user));
  EXPECT_EQ(255, xrv_pal_sim_slot_switch(1));
}

TEST_F(SimIndTest, CardRemovedFromActiveSlotReportsNoCard) {
  xrv_sim::Modem& m = start_modem();
  register_both();
  m.unplug_sim(0);
  ASSERT_TRUE(events_.wait_for(2));
  std::vector<Event> sims = events_.of(0);
  ASSERT_EQ(1u, sims.size());
  EXPECT_EQ(0u, sims[0].b);
  std::vector<Event> plugs = events_.of(1);
  ASSERT_EQ(1u, plugs.size());
  EXPECT_EQ(0u, plugs[0].a);
}

TEST_F(SimIndTest, UnknownIndicationIsIgnored) {
  start_modem();
  register_both();
  xrv_pal_dssa_slot_cache before = *xrv_pal_qmi_slot_info_cache_get();
  xrv_pal_uim_qmi_ind_cb(0, 0x2E, nullptr, 0, nullptr);
  EXPECT_TRUE(diag_contains("unknown the indication msg_id: 46."));
  EXPECT_EQ(0, std::memcmp(&before, xrv_pal_qmi_slot_info_cache_get(), sizeof before));
}

}  // namespace

namespace {

TEST_F(SimIndTest, WaitForReadySimReturnsAtOnceWhenReady) {
  start_modem();
  xrv_pal_sim_ind_set_limits(3000, 60000);
  xrv_pal_wait_sim_ready_sem();  // a minute's limit: only an immediate return passes in time
  EXPECT_TRUE(diag_contains("current sim status: 7."));
  EXPECT_FALSE(diag_contains("wait sim ready done."));
}

}  // namespace
