// Device event pre-processing: the (event, cause) table, the power-on wait for
// the host, the boot-up checks and the platform indications, against the
// simulated modem and MBIM service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_sim.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_nas.h"
#include "xrv_sim_host.h"
#include "xrv_sim_mbim_connect.h"
#include "xrv_sim_mbim_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

// Scenarios of the simulated modem: the SIM of the current slot and the network.
const char kReady[] = "";
const char kAbsent[] = "[slot0]\ncard = absent\n";
const char kPin[] = "[slot0]\npin = 1234\n";
// With no retries left, the locked SIM is reported with cause 38 where a SIM that still has
// retries gives 37.
const char kPuk[] = "[slot0]\npin = 1234\npin_retries = 0\n";
// The current slot moves to 1, so the boot checks raise this scenario's cause 32 as "1/3/32" and
// not on card 0.
const char kEsimNoProfile[] = "[slot0]\nactive = 0\n[slot1]\nactive = 1\niccid =\n";
const char kSearching[] = "[network]\nregistration = 2\nps_attach = 0\n";

// Builds the record a connect message carries. The first four bytes of the simulated payload are
// dropped and the next 236 copied, so the payload must hold at least 240 bytes. The copy comes
// from xrv_pal_malloc because the message's consumer takes the pointer over; the caller must not
// free it.
void* connect_record(const std::string& apn, const std::string& user, const std::string& password, uint32_t auth,
                     uint32_t pdp) {
  xrv_sim::MbimConnectRecord r{apn, user, password, auth, pdp};
  std::string payload = xrv_sim::mbim_connect_payload(1, r).substr(4);
  void* copy = xrv_pal_malloc(236);
  std::memcpy(copy, payload.data(), 236);
  return copy;
}

class DevmgrEventTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    // The default is a ready SIM in slot 0 on a registered network. A test that needs another
    // state calls start_modem again, which replaces this one.
    start_modem(kReady);
    ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  }
  // Runs the pre-processor on one message as the event thread would.
  // Waits until the event queue has delivered text (messages taken meanwhile
  // are dropped).
  static bool wait_event(const std::string& text) {
    return eventually([&] {
      for (const auto& s : events()) {
        if (s == text) return true;
      }
      return false;
    });
  }
  // Feeds one message through and returns what reached the business queue as "card/event/cause"
  // strings. Reading the queue empties it, so each call sees its own results. The data pointer
  // must come back null whether the message was forwarded or dropped, which shows that the
  // pre-processor has taken the record over.
  Strings process(uint32_t sim_id, uint32_t event, uint32_t cause, void* data = nullptr) {
    devmgr_event_msg msg = {sim_id, event, cause, data};
    xrv_ulvex_devmgr_event_proccess(&msg);
    EXPECT_EQ(msg.data, nullptr);
    return business();
  }
};

// Every row of the table, and pairs it does not name. The current slot is 0.
TEST_F(DevmgrEventTest, TableForwardsWithItsCardOrDrops) {
  struct Case {
    uint32_t sim_id, event, cause;
    // Empty when the pair must be dropped.
    Strings forwarded;
  };
  // The card in the result is often not the one sent. 2/5/57 and 255/2/11 come out on card 0, the
  // current slot, while 1/3/23 keeps card 1 and 0/7/73 becomes 2/7/73. The rows are independent of
  // each other, as no state is set between them.
  const Case cases[] = {
      {2, 1, 1, {}},             // below-OS entry comes from the boot check only
      {255, 2, 11, {"0/2/11"}},  // APM entry: current slot
      {0, 2, 10, {}},
      {1, 3, 23, {"1/3/23"}},  // invalid MBB device: the message's own card
      {1, 3, 31, {"1/3/31"}},
      {0, 3, 33, {"0/3/33"}},
      {0, 3, 34, {"0/3/34"}},
      {1, 3, 37, {"1/3/37"}},
      {0, 3, 38, {"0/3/38"}},
      {0, 3, 39, {"0/3/39"}},
      {255, 3, 29, {"0/3/29"}},  // filter driver removed: current slot
      {2, 3, 22, {}},
      {2, 3, 24, {}},
      {2, 3, 28, {}},
      {2, 3, 30, {}},
      {2, 3, 32, {}},
      {2, 3, 35, {}},
      {2, 3, 36, {}},
      {0, 4, 50, {"0/4/50"}},
      {0, 4, 11, {}},
      {2, 5, 57, {"0/5/57"}},
      {2, 5, 56, {"0/5/56"}},  // the SIM is ready
      {2, 5, 55, {}},
      {2, 5, 58, {}},  // release without its APN record
      {2, 6, 65, {}},  // connected without its APN record
      {2, 6, 57, {}},
      {0, 7, 73, {"2/7/73"}},
      {255, 7, 78, {"0/7/78"}},
      {255, 7, 82, {"0/7/82"}},
      {2, 7, 29, {}},
      {2, 7, 74, {}},
      {2, 7, 77, {}},
      {2, 7, 80, {}},
      {2, 7, 81, {}},
      {2, 8, 83, {}},
      {2, 9, 57, {}},
      {0, 10, 90, {"0/10/90"}},
      {2, 10, 91, {"0/10/91"}},
      {1, 10, 90, {}},  // the other slot
      {255, 10, 90, {}},
      {2, 11, 0, {}},
      {2, 12, 84, {}},
      {2, 13, 84, {}},
      {2, 14, 86, {}},
      {2, 15, 0, {}},
      {2, 200, 5000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sim_id) + "/" + std::to_string(c.event) + "/" + std::to_string(c.cause));
    EXPECT_EQ(process(c.sim_id, c.event, c.cause), c.forwarded);
  }
  // A dropped row looks the same whatever the reason. These texts show that 5/58 and 6/65 were
  // dropped for their null record and not as unknown pairs.
  EXPECT_TRUE(xrv_test::diag_contains("MBB_CONNECTTION_RELEASE internet_apn_ptr is NULL"));
  EXPECT_TRUE(xrv_test::diag_contains("MBB_CONNECTED internet_apn_ptr is NULL"));
  EXPECT_TRUE(xrv_test::diag_contains("sim slot not match,dont need to update user info"));
}

TEST_F(DevmgrEventTest, AirplaneEventsStoreTheUserRadioStateFirst) {
  EXPECT_EQ(process(0, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ), Strings{"0/2/11"});
  EXPECT_EQ(ctx()->user_sim_info.radio_state, 0);
  // The stored record is read back directly, so a change made in the context alone would not pass.
  devmgr_nv_modem r;
  ASSERT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&r), sizeof r), 0);
  EXPECT_EQ(r.user_sim_info.radio_state, 0);
  EXPECT_EQ(process(0, EVENT_APM_EXIT, EVENT_CAUSE_APM_EXIT_REQ), Strings{"0/4/50"});
  EXPECT_EQ(ctx()->user_sim_info.radio_state, 1);
  ASSERT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&r), sizeof r), 0);
  EXPECT_EQ(r.user_sim_info.radio_state, 1);
}

TEST_F(DevmgrEventTest, AttachDropNeedsAReadySim) {
  // With the SIM locked by its PIN the attach drop goes no further; the table test sends the same
  // pair with a ready SIM and gets "0/5/56".
  start_modem(kPin);
  EXPECT_EQ(process(2, EVENT_INVALID_MBB_CONNECTION, EVENT_CAUSE_NETWORK_ATTACH_DROP), Strings{});
  EXPECT_TRUE(xrv_test::diag_contains("is invalid mbb device,ignore attach drop event"));
}

TEST_F(DevmgrEventTest, ReleaseForwardsWithoutItsRecordAndConnectedCarriesTheProfile) {
  // The same pair is dropped in the table test, where the record is null. Here the record is
  // present, so the event goes on, but process() still finds the pointer cleared.
  EXPECT_EQ(process(2, 5, 58, connect_record("a", "u", "p", 0, 1)), Strings{"0/5/58"});

  // This message bypasses process() because that helper returns strings only, and the queued
  // profile itself has to be examined.
  devmgr_event_msg msg = {2, 6, 65, connect_record(std::string(100, 'A'), std::string(64, 'U'), "hostpassword", 2, 3)};
  xrv_ulvex_devmgr_event_proccess(&msg);
  std::vector<devmgr_event_msg> queued = devmgr_test::drain(devmgr_runtime().queue.load());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(devmgr_test::str(queued[0]), "0/6/65");
  auto* p = static_cast<apn_profile*>(queued[0].data);
  ASSERT_NE(p, nullptr);
  // A 100-character APN and a 64-character user name must arrive whole, neither cut short nor run
  // together.
  EXPECT_EQ(std::string(p->apn_name), std::string(100, 'A'));
  EXPECT_EQ(std::string(p->username), std::string(64, 'U'));
  EXPECT_STREQ(p->password, "hostpassword");
  EXPECT_EQ(p->apn_type, 1u);
  EXPECT_EQ(p->auth_type, 2u);
  EXPECT_EQ(p->pdp_type, 3u);
  // The record has a single PDP type; its value 3 fills both the home and the roaming field.
  EXPECT_EQ(p->roam_pdp_type, 3u);
  // The profile belongs to whoever takes the message off the queue, which is the test here.
  xrv_pal_free(p);
  EXPECT_FALSE(xrv_test::diag_contains("hostpassword"));
}

TEST_F(DevmgrEventTest, HotplugEventNeedsTheSwitchAndSetsTheEndUserFlagOnlyAfterAUserReturn) {
  // Neither the switch flag nor the IoT working mode is set yet, so the plug event stops here.
  EXPECT_EQ(process(2, 7, 79), Strings{});
  EXPECT_TRUE(xrv_test::diag_contains("current work mode is not iot_wm, don't send hotplug event"));

  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  devmgr_set(ctx()->working_mode, DEVMGR_IOT_WORKING_MODE);
  // The first four causes raise the end-user flag; 70 stands for a cause that must leave it at 0.
  for (uint32_t last : {75u, 77u, 78u, 82u, 70u}) {
    SCOPED_TRACE(last);
    // The flag has to be cleared on each pass, or the value left by cause 82 would hide a wrong
    // result for 70.
    xrv_ulvex_devmgr_set_enduser_sim_hotplug(0);
    devmgr_set(ctx()->last_event_cause, last);
    EXPECT_EQ(process(0, 7, 79), Strings{"2/7/79"});
    EXPECT_EQ(xrv_ulvex_devmgr_get_enduser_sim_hotplug(), last == 70u ? 0 : 1);
  }
  // The user on the eSIM slot, or a module started below OS: no flag.
  devmgr_set(ctx()->last_event_cause, 78);
  xrv_ulvex_devmgr_set_enduser_sim_hotplug(0);
  devmgr_set(ctx()->user_sim_info.sim_slot, 1);
  EXPECT_EQ(process(0, 7, 79), Strings{"2/7/79"});
  EXPECT_EQ(xrv_ulvex_devmgr_get_enduser_sim_hotplug(), 0);
  // Back on the physical slot, so that the OS type set next is the one thing that keeps the flag
  // down.
  devmgr_set(ctx()->user_sim_info.sim_slot, 0);
  xrv_ulvex_devmgr_set_os_type(1);
  EXPECT_EQ(process(0, 7, 79), Strings{"2/7/79"});
  EXPECT_EQ(xrv_ulvex_devmgr_get_enduser_sim_hotplug(), 0);
}

// ---- the power-on step ----

class DevmgrPowerOnTest : public DevmgrEventTest {
 protected:
  void SetUp() override {
    DevmgrEventTest::SetUp();
    // The wait between two looks at the USB state is cut to 1 ms, as one test goes through
    // seventeen of them.
    xrv_ulvex_devmgr_set_power_on_step_ms(1);
    host_.set_usb_state("not attached");
  }
  // One power-on message through the pre-processor; what it re-posted to the
  // event queue.
  Strings power_on() {
    // Waiting is done by re-posting: while the host is missing, the same message returns to the
    // event queue as "2/0/0" and the call ends. events() takes it off again, so each call of
    // power_on() is exactly one look at the host.
    devmgr_event_msg msg = {2, EVENT_MOUDLE_POWER_ON, EVENT_CAUSE_MODULE_STARTUP, nullptr};
    xrv_ulvex_devmgr_event_proccess(&msg);
    return events();
  }
  xrv_sim::Host host_;
};

TEST_F(DevmgrPowerOnTest, HostPresentAtOnceRunsTheChecksWithoutWaiting) {
  host_.set_usb_state("configured");
  EXPECT_EQ(power_on(), Strings{});
  EXPECT_EQ(devmgr_runtime().power_on_waits.load(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("usb ready or timeoutafter 0 when moudle power on"));
  EXPECT_EQ(business(), (Strings{"0/3/22", "0/5/57"}));
  EXPECT_EQ(rec().with("sms register"), Strings{"sms register"});
}

TEST_F(DevmgrPowerOnTest, HostEnumeratedAtTheKthWait) {
  for (uint8_t k : {1, 5, 16}) {
    SCOPED_TRACE(k);
    // Each pass finds no host, adds one to the wait counter and posts no check results. For k = 5
    // the counter reads 1 to 5, and the sixth call below finds the host.
    for (uint8_t i = 0; i < k; ++i) {
      EXPECT_EQ(power_on(), Strings{"2/0/0"});
      EXPECT_EQ(devmgr_runtime().power_on_waits.load(), i + 1);
      EXPECT_TRUE(business().empty());
    }
    // An address is enough to count as present; the host need not have configured the device yet.
    host_.set_usb_state("addressed");
    EXPECT_EQ(power_on(), Strings{});
    // The counter must return to 0, or the next k would start partway through its waits.
    EXPECT_EQ(devmgr_runtime().power_on_waits.load(), 0);
    EXPECT_EQ(business(), (Strings{"0/3/22", "0/5/57"}));
    EXPECT_EQ(xrv_ulvex_devmgr_get_os_type(), 0u);
    host_.set_usb_state("not attached");
  }
}

TEST_F(DevmgrPowerOnTest, HostNeverThereSeventeenWaitsThenBelowOs) {
  // The log counts from 0, so the seventeen waits read 0 to 16. The eighteenth call gives up
  // waiting and runs the checks as below OS: "0/1/1" takes the place of "0/3/22", while the
  // registration result is posted as usual.
  for (int i = 0; i < 17; ++i) {
    ASSERT_EQ(power_on(), Strings{"2/0/0"});
    EXPECT_TRUE(xrv_test::diag_contains("Need to wait usb enum in " + std::to_string(i)));
  }
  EXPECT_EQ(power_on(), Strings{});
  EXPECT_TRUE(xrv_test::diag_contains("usb ready or timeoutafter 17 when moudle power on"));
  EXPECT_EQ(business(), (Strings{"0/1/1", "0/5/57"}));
  EXPECT_EQ(xrv_ulvex_devmgr_get_os_type(), 1u);
}

// ---- the boot-up checks ----

struct BootCase {
  uint8_t poc;
  bool below_os;
  const char* sim;
  uint32_t sim_cause;  // 0: the SIM raises nothing
  bool searching;
};

// What the checks post, as the boot-up checks describe it.
Strings expected_boot(const BootCase& c, uint32_t slot, bool sim_ready) {
  const std::string s = std::to_string(slot) + "/";
  if (c.poc == 0) return {};  // the business queue's gate drops every post
  // POC status 1 or 3 replaces all the other checks with one request: with the host present on
  // slot 0, status 1 gives "0/12/84" and status 3 "0/12/85". Below OS nothing is posted.
  if (c.poc == 1 || c.poc == 3) {
    if (c.below_os) return {};
    return {s + "12/" + (c.poc == 1 ? "84" : "85")};
  }
  // The order matters, since the lists are compared element by element: host first, then the SIM,
  // then registration. A PIN-locked SIM in slot 0 with the host present gives "0/3/22", "0/3/37".
  Strings out = {c.below_os ? s + "1/1" : s + "3/22"};
  if (c.sim_cause) out.push_back(s + "3/" + std::to_string(c.sim_cause));
  // Registration is reported for a ready SIM alone; a SIM that raised a cause gets no 55 or 57.
  if (sim_ready) out.push_back(s + "5/" + (c.searching ? "55" : "57"));
  return out;
}

TEST_F(DevmgrEventTest, BootChecksOverPocStatusHostSimAndRegistration) {
  struct Sim {
    const char* scenario;
    uint32_t cause;
    uint32_t slot;
    bool ready;
  };
  const Sim sims[] = {
      {kReady, 0, 0, true}, {kAbsent, 31, 0, false},        {kPin, 37, 0, false},
      {kPuk, 38, 0, false}, {kEsimNoProfile, 32, 1, false},
  };
  xrv_sim::Host host;
  // Four POC statuses, two host states, five SIMs and two network states make 80 combinations,
  // each on a freshly started modem.
  for (uint8_t poc = 0; poc <= 3; ++poc) {
    for (bool below : {false, true}) {
      for (const Sim& sim : sims) {
        for (bool searching : {false, true}) {
          BootCase c{poc, below, sim.scenario, sim.cause, searching};
          SCOPED_TRACE("poc " + std::to_string(poc) + (below ? ", below OS, " : ", host present, ") + "sim cause " +
                       std::to_string(sim.cause) + (searching ? ", searching" : ", registered"));
          start_modem(std::string(sim.scenario) + (searching ? kSearching : ""));
          host.set_usb_state(below ? "not attached" : "configured");
          // A below-OS pass leaves the type at 1, so it is reset before the next combination is
          // judged.
          xrv_ulvex_devmgr_set_os_type(0);
          devmgr_set(ctx()->poc_activate_status, poc);
          xrv_ulvex_devmgr_event_early_check();
          EXPECT_EQ(business(), expected_boot(c, sim.slot, sim.ready));
          // With status 0 the posts are dropped but the checks still run, so the OS type changes
          // even though the queue stays empty. Statuses 1 and 3 leave it at 0.
          bool checks_ran = poc == 0 || poc == 2;
          EXPECT_EQ(xrv_ulvex_devmgr_get_os_type(), checks_ran && below ? 1u : 0u);
        }
      }
    }
  }
}

TEST_F(DevmgrEventTest, FailedRegistrationQueryCountsAsNotRegistered) {
  modem_->set_fault(XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, refused());
  // The refused query is not passed on as an error: the check returns 0 and posts 55, as for a
  // modem that is still searching.
  EXPECT_EQ(xrv_ulvex_devmgr_register_state_early_check(), 0);
  EXPECT_EQ(business(), Strings{"0/5/55"});
}

// ---- indication callbacks ----

TEST_F(DevmgrEventTest, SimStatusIndicationRaisesItsEvents) {
  struct Case {
    uint32_t status;
    bool switched;
    Strings posted;
  };
  // The switch flag suppresses the user info update 10/90 and leaves the SIM's own cause alone:
  // status 0 posts both when not switched and just "1/3/31" when switched. Ready, status 7, has no
  // cause of its own, so when switched it posts nothing.
  const Case cases[] = {
      {0, false, {"1/10/90", "1/3/31"}},
      {0, true, {"1/3/31"}},
      {2, false, {"1/10/90", "1/3/37"}},
      {3, false, {"1/10/90", "1/3/38"}},
      {4, false, {"1/10/90", "1/3/39"}},
      {5, false, {"1/10/90", "1/3/34"}},
      {6, false, {"1/10/90", "1/3/33"}},
      {7, true, {}},
      {7, false, {"1/10/90"}},
      {1, false, {}},
      {8, false, {}},
      {255, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.switched ? " switched" : ""));
    xrv_ulvex_devmgr_set_iot_switch_flag(c.switched ? 1 : 0);
    xrv_ulvex_devmgr_sim_status_ind_cb(1, c.status, 0);
    EXPECT_EQ(events(), c.posted);
  }
  // Ready, not switched, MBB-IoT connecting with MBIM open: also the attach drop.
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  // The ready indication adds the attach drop 5/56 under this device mode with MBIM open; the
  // plain ready row above, without them, posts 10/90 alone.
  devmgr_set(ctx()->device_mode, MBBIOT_CONNECTING_MODE);
  xrv_ulvex_devmgr_set_mbim_open_status(1);
  xrv_ulvex_devmgr_sim_status_ind_cb(0, 7, 0);
  EXPECT_EQ(events(), (Strings{"0/10/90", "0/5/56"}));
}

TEST_F(DevmgrEventTest, RegistrationHotplugPinAndSlotIndications) {
  // States 1 and 4 count as registered and give 57, states 0, 2 and 3 give 56, and a value past 4
  // posts nothing.
  for (uint32_t state : {1u, 4u}) {
    xrv_ulvex_devmgr_register_state_ind_cb(state, 0);
    EXPECT_EQ(events(), Strings{"2/5/57"});
  }
  for (uint32_t state : {0u, 2u, 3u}) {
    xrv_ulvex_devmgr_register_state_ind_cb(state, 0);
    EXPECT_EQ(events(), Strings{"2/5/56"});
  }
  xrv_ulvex_devmgr_register_state_ind_cb(5, 0);
  EXPECT_EQ(events(), Strings{});

  xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(2, nullptr);
  EXPECT_EQ(events(), Strings{});
  EXPECT_TRUE(xrv_test::diag_contains("plug_status is error"));
  xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(1, nullptr);
  // Without the switch a plug change posts the user info update before the hotplug event. Once
  // switched, as below, the hotplug event comes alone.
  EXPECT_EQ(events(), (Strings{"2/10/91", "2/7/79"}));
  // Switched to IoT from the eSIM slot: a SIM plugged in is remembered.
  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  devmgr_set(ctx()->user_sim_info.sim_slot, 1);
  xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(1, nullptr);
  EXPECT_EQ(events(), Strings{"2/7/79"});
  EXPECT_EQ(xrv_ulvex_devmgr_get_usim_hotplug_flag(), 1);
  // Switched from the physical SIM: its removal clears the user's SIM state.
  devmgr_set(ctx()->user_sim_info.sim_slot, 0);
  // A ready state is planted first, so the 0 checked after the removal can be seen to come from
  // the callback.
  devmgr_set(ctx()->user_sim_info.sim_state, 7);
  xrv_ulvex_devmgr_mbbusim_plug_status_ind_cb(0, nullptr);
  EXPECT_EQ(events(), Strings{"2/7/79"});
  EXPECT_EQ(ctx()->user_sim_info.sim_state, 0);

  xrv_pal_mbim_simpin_status pin{};
  xrv_ulvex_devmgr_set_iot_switch_flag(0);
  for (uint8_t status : {0, 1, 3}) {
    pin.pin_status = status;
    // The whole field is filled before the digits go in, so the stored password compares equal
    // only if the callback ends its copy itself.
    std::memset(pin.pin_code, 'X', sizeof pin.pin_code);  // no terminator from the host
    std::memcpy(pin.pin_code, "24680", 5);
    xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb(&pin, nullptr);
    EXPECT_EQ(std::string(ctx()->user_sim_info.sim_password), "24680XXXXXXXXXXX");
    EXPECT_EQ(events(), Strings{"2/10/90"});
  }
  // Status 4 leaves the stored password as it was but still posts the update.
  pin.pin_status = 4;
  xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb(&pin, nullptr);
  EXPECT_EQ(std::string(ctx()->user_sim_info.sim_password), "24680XXXXXXXXXXX");
  EXPECT_EQ(events(), Strings{"2/10/90"});
  // Status 2 clears the password even while switched to IoT; the switch holds back just the event.
  pin.pin_status = 2;
  xrv_ulvex_devmgr_set_iot_switch_flag(1);
  xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb(&pin, nullptr);
  EXPECT_STREQ(ctx()->user_sim_info.sim_password, "");
  EXPECT_EQ(events(), Strings{});
  // The PIN must not show up in the log on any of the paths above.
  EXPECT_FALSE(xrv_test::diag_contains("24680"));

  // The second argument is the card that gets reported: (0, 1) gives "1/10/90" and (1, 0) gives
  // "0/10/90". These go straight to the business queue, and the switch flag, still set from above,
  // does not hold them back.
  xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb(0, 1, nullptr);
  xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb(1, 0, nullptr);
  EXPECT_EQ(business(), (Strings{"1/10/90", "0/10/90"}));
}

}  // namespace
