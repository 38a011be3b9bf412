// The neighbour tables: the check names the first empty slot of a table, every
// table the daemon builds has all its slots filled, and each manager refuses to
// start with a table that has an empty one, saying which.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_links.h"
#include "devmgr_neighbours.h"
#include "diagnostics_logging.h"
#include "diagnostics_neighbours.h"
#include "esimsrv.h"
#include "esimsrv_links.h"
#include "device_manage.h"
#include "devmgr_internal.h"
#include "mbim_filter_devmgr.h"
#include "pc_bootstrap_controller.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "xrv_diag.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_client_links.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_links.h"
#include "xrv_ulvex_location_links.h"
#include "xrv_ulvex_location_srv.h"

namespace {

int32_t one() { return 1; }
int32_t two() { return 2; }
int32_t three() { return 3; }

struct Three {
  int32_t (*a)(void);
  int32_t (*b)(void);
  int32_t (*c)(void);
};

class LinksTest : public xrv_test::RootedTest {};

TEST_F(LinksTest, TheCheckNamesTheFirstEmptySlot) {
  struct Case {
    const char* name;
    Three table;
    int32_t first_empty;
    const char* line;  // null: nothing logged
  };
  const Case cases[] = {
      {"full", {one, two, three}, -1, nullptr},
      {"first empty", {nullptr, two, three}, 0, "neighbour table three: slot 0 of 3 is empty"},
      {"middle empty", {one, nullptr, three}, 1, "neighbour table three: slot 1 of 3 is empty"},
      {"last empty", {one, two, nullptr}, 2, "neighbour table three: slot 2 of 3 is empty"},
      {"two empty", {one, nullptr, nullptr}, 1, "neighbour table three: slot 1 of 3 is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_diag_sink_clear();
    EXPECT_EQ(c.first_empty, xrv_ulvex_links_first_empty(&c.table, sizeof c.table));
    EXPECT_EQ(c.first_empty < 0 ? 0 : -1, xrv_ulvex_links_complete("TEST", "three", &c.table));
    if (c.line) {
      EXPECT_TRUE(xrv_test::diag_contains(c.line));
    } else {
      EXPECT_TRUE(xrv_test::diag_lines().empty());
    }
  }
}

// Every table the daemon builds, each with all its slots filled.
TEST_F(LinksTest, TheDaemonsTablesAreComplete) {
  EXPECT_EQ(0, xrv_ulvex_links_complete("TEST", "pc_client_links", xrv_ulvex_pc_client_links_default()));
  EXPECT_EQ(0, xrv_ulvex_links_complete("TEST", "devmgr_neighbours", devmgr_neighbours_builtin()));
  EXPECT_EQ(0, xrv_ulvex_links_complete("TEST", "esimsrv_links", esimsrv_links_builtin()));
  EXPECT_EQ(0, xrv_ulvex_links_complete("TEST", "bootstrap_links", bootstrap_links_builtin()));
  EXPECT_EQ(
      0, xrv_ulvex_links_complete("TEST", "diagnostics_neighbour_ops", xrv_ulvex_diagnostics_neighbour_ops_builtin()));
  EXPECT_EQ(0, xrv_ulvex_links_complete("TEST", "location_links", location_links_builtin()));
  for (const std::string& line : xrv_test::diag_lines()) ADD_FAILURE() << line;
}

// A manager whose table in force has an empty slot does not start: its start
// fails before anything else, and the log names the table. The client's own
// start-up does the same for its three tables (the start-up test).
TEST_F(LinksTest, EachManagerRefusesAnIncompleteTable) {
  static devmgr_neighbours devmgr;
  static esimsrv_links esim;
  static bootstrap_links bootstrap;
  static diagnostics_neighbour_ops diagnostics;
  static location_links location;
  struct Case {
    const char* table;
    std::function<void()> install_incomplete;
    std::function<int32_t()> start;
    std::function<void()> restore;
  };
  const Case cases[] = {
      {"devmgr_neighbours",
       [] {
         devmgr = *devmgr_neighbours_builtin();
         devmgr.post_backup = nullptr;
         xrv_ulvex_devmgr_set_neighbours(&devmgr);
       },
       xrv_ulvex_devmgr_init, [] { xrv_ulvex_devmgr_set_neighbours(nullptr); }},
      {"esimsrv_links",
       [] {
         esim = *esimsrv_links_builtin();
         esim.critical_log = nullptr;
         xrv_ulvex_esimsrv_set_links(&esim);
       },
       xrv_ulvex_esimsrv_init, [] { xrv_ulvex_esimsrv_set_links(nullptr); }},
      {"bootstrap_links",
       [] {
         bootstrap = *bootstrap_links_builtin();
         bootstrap.client_result = nullptr;
         bootstrap_links_set(&bootstrap);
       },
       xrv_ulvex_bootstrap_external_init, [] { bootstrap_links_set(nullptr); }},
      {"diagnostics_neighbour_ops",
       [] {
         diagnostics = *xrv_ulvex_diagnostics_neighbour_ops_builtin();
         diagnostics.client_recovery_notify = nullptr;
         xrv_ulvex_diagnostics_set_neighbour_ops(&diagnostics);
       },
       xrv_ulvex_diagnostics_manage_init, [] { xrv_ulvex_diagnostics_set_neighbour_ops(nullptr); }},
      {"location_links",
       [] {
         location = *location_links_builtin();
         location.report_period = nullptr;
         location_links_set(&location);
       },
       xrv_ulvex_location_srv_init, [] { location_links_set(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    xrv_diag_sink_clear();
    c.install_incomplete();
    EXPECT_NE(0, c.start());
    c.restore();
    EXPECT_TRUE(xrv_test::diag_contains(std::string("neighbour table ") + c.table + ": slot "));
  }
}

// The calls a manager makes of the client above it are handed in by the
// client: a table with an empty slot is refused and the one in force kept, a
// null one brings the manager's own back.
TEST_F(LinksTest, AHandedInTableWithAnEmptySlotIsRefusedAndTheOneInForceKept) {
  static const Three none = {one, one, one};
  static const Three full = {one, two, three};
  static const Three holed = {two, nullptr, three};
  XrvHandedCalls<Three> calls("three", &none);
  EXPECT_EQ(&none, calls.get());
  EXPECT_EQ(0, calls.set("TEST", &full));
  EXPECT_EQ(&full, calls.get());
  xrv_diag_sink_clear();
  EXPECT_EQ(-1, calls.set("TEST", &holed));
  EXPECT_EQ(&full, calls.get());
  EXPECT_TRUE(xrv_test::diag_contains("neighbour table three: slot 1 of 3 is empty"));
  EXPECT_EQ(0, calls.set("TEST", nullptr));
  EXPECT_EQ(&none, calls.get());
}

// Every table of calls handed in is listed from the program's start: the
// client's hand-in fails on one still without a table, naming it; a call that
// finds nobody there names its table, and the hand-in after it counts them.
TEST_F(LinksTest, TheClientsHandInNamesATableLeftWithoutOne) {
  static const Three none = {one, one, one};
  static const Three full = {one, two, three};
  auto said = [](const std::string& what) {
    std::vector<std::string> out;
    for (const std::string& line : xrv_test::diag_lines()) {
      if (line.find(what) == std::string::npos) continue;
      std::string text = line.substr(line.find("neighbour table"));
      text.erase(text.find_last_not_of(" \n") + 1);
      out.push_back(text);
    }
    return out;
  };
  {
    XrvHandedCalls<Three> calls("three", &none);
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_ulvex_pc_client_hand_in_calls());
    EXPECT_EQ(std::vector<std::string>{"neighbour table three: not handed in"}, said("not handed in"))
        << "the daemon's own tables are all handed in, the one left out is named";
    // Two calls find nobody: the first says so, the hand-in after them counts
    // them, and the next hand-in of the client finds every table handed.
    xrv_diag_sink_clear();
    EXPECT_EQ(1, calls.get()->a());
    EXPECT_EQ(1, calls.get()->b());
    EXPECT_EQ(std::vector<std::string>{"neighbour table three: called before it was handed in"}, said("called before"));
    xrv_diag_sink_clear();
    EXPECT_EQ(0, calls.set("TEST", &full));
    EXPECT_EQ(2, calls.get()->b());
    EXPECT_EQ(std::vector<std::string>{"neighbour table three: handed in after 2 call(s) found nobody there"},
              said("found nobody"));
    EXPECT_EQ(0, xrv_ulvex_pc_client_hand_in_calls());
    EXPECT_TRUE(said("not handed in").empty());
    // Taken back, it is one without a table again.
    EXPECT_EQ(0, calls.set("TEST", nullptr));
    xrv_diag_sink_clear();
    EXPECT_EQ(-1, xrv_ulvex_pc_client_hand_in_calls());
    EXPECT_EQ(std::vector<std::string>{"neighbour table three: not handed in"}, said("not handed in"));
  }
  // Gone, it is off the list.
  xrv_diag_sink_clear();
  xrv_test::ClientCallsHandedIn handed;
  EXPECT_TRUE(said("not handed in").empty());
  EXPECT_TRUE(xrv_test::diag_contains("neighbour tables: all "));
}

// The device manager and the eSIM service read the client's POC record, the
// bootstrap tells the client's result function: through the calls the client
// hands in; before it has, and after they are taken back, through nobody.
TEST_F(LinksTest, TheManagersBelowTheClientReachItThroughTheCallsItHandsIn) {
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_init());
  poc_mode_nv rec;
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_read(&rec));
  rec.activate_status = 2;
  rec.usage_type = 1;
  rec.error_code = 4;
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&rec));
  auto reached = [] {
    devmgr_poc_state state = {9, 9, 9};
    uint8_t status = 9;
    const bool devmgr = devmgr_neighbours_builtin()->poc_read(&state) == 0;
    if (devmgr) {
      EXPECT_EQ(2, state.activate_status);
      EXPECT_EQ(1, state.usage_type);
      EXPECT_EQ(4, state.error_code);
    }
    const bool esim = esimsrv_links_builtin()->poc_activate_status(&status) == 0;
    if (esim) {
      EXPECT_EQ(2, status);
    }
    const bool bootstrap = bootstrap_links_client_result(bootstrap_links_builtin()) ==
                           &xrv_ulvex_pc_client_dqn_boostrap_cb;
    return std::vector<bool>{devmgr, esim, bootstrap};
  };
  const std::vector<bool> nobody = {false, false, false};
  const std::vector<bool> everyone = {true, true, true};
  EXPECT_EQ(nobody, reached());
  {
    xrv_test::ClientCallsHandedIn handed;
    EXPECT_EQ(everyone, reached());
  }
  EXPECT_EQ(nobody, reached());
}

// The managers below the device manager (logging and recovery, the eSIM
// service, the MBIM filter link) read it through the calls it hands in, which
// the client's hand-in has it do: before, each reads what the device manager
// answers before its start; after, the device manager's own state.
TEST_F(LinksTest, TheManagersBelowTheDeviceManagerReachItThroughTheCallsItHandsIn) {
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_set(ctx->working_mode, DEVMGR_IOT_WORKING_MODE);
  devmgr_set(ctx->device_mode, MBBIOT_POLLING_MODE);
  devmgr_set(ctx->poc_usage_type, 1);
  xrv_ulvex_diagnostics_set_neighbour_ops(nullptr);
  xrv_ulvex_diagnostics_set_devmgr_calls(nullptr);
  xrv_ulvex_esimsrv_set_devmgr_calls(nullptr);
  xrv_ulvex_mbim_filter_set_devmgr_calls(nullptr);
  auto seen = [] {
    const esimsrv_links* esim = esimsrv_links_builtin();
    char reply[21] = {0};
    const char line[] = "AT+QXRVLA2D=2,0";
    xrv_ulvex_mbim_filter_cmd_msg_callback(line, sizeof line - 1, reply, sizeof reply - 1);
    return std::vector<std::string>{
        "logging: mode " + std::to_string(xrv_ulvex_diagnostics_working_mode()),
        "eSIM: mode " + std::to_string(esim->working_mode()) + ", device mode " + std::to_string(esim->device_mode()) +
            ", usage " + std::to_string(esim->poc_usage_type()),
        std::string("filter: ") + reply,
    };
  };
  const std::vector<std::string> before = {"logging: mode 0", "eSIM: mode 0, device mode 0, usage 0",
                                           "filter: +QXRVLA2D: 0\r\nOK\r\n"};
  const std::vector<std::string> handed = {"logging: mode 1", "eSIM: mode 1, device mode 5, usage 1",
                                           "filter: +QXRVLA2D: 1\r\nOK\r\n"};
  EXPECT_EQ(before, seen());
  {
    xrv_test::ClientCallsHandedIn calls;
    EXPECT_EQ(handed, seen());
  }
  devmgr_set(ctx->working_mode, 0u);
  devmgr_set(ctx->device_mode, 0u);
  devmgr_set(ctx->poc_usage_type, 0);
}

}  // namespace

namespace {

class LearntStateTest : public xrv_test::PalModemTest {};

// Logging's critical-event lines read the module's state as the device manager
// and the client learnt it, through the calls each hands in: the slot the
// device manager read last, the registration its last indication told, the
// RSSI the client's last read gave; nothing before the hand-in. Reading them
// asks the modem for nothing: with the modem refusing every read since, the
// values learnt are what the lines get.
TEST_F(LearntStateTest, LoggingReadsWhatTheDeviceManagerAndTheClientLearnt) {
  start_modem(
      "[network]\nregistration = 1\nrssi_lte = -67\n"
      "[slot0]\nactive = 0\n[slot1]\nactive = 1\n");
  xrv_ulvex_diagnostics_set_neighbour_ops(nullptr);
  xrv_ulvex_diagnostics_set_devmgr_calls(nullptr);
  xrv_ulvex_diagnostics_set_core_calls(nullptr);
  auto seen = [] {
    uint8_t slot = 0;
    uint32_t reg = 0;
    int32_t rssi = 0;
    const bool has_slot = xrv_ulvex_diagnostics_sim_slot(&slot) == 0;
    const bool has_reg = xrv_ulvex_diagnostics_reg_state(&reg) == 0;
    const bool has_rssi = xrv_ulvex_diagnostics_rssi(&rssi) == 0;
    return "slot " + (has_slot ? std::to_string(slot) : std::string("none")) + ", registration " +
           (has_reg ? std::to_string(reg) : std::string("none")) + ", rssi " +
           (has_rssi ? std::to_string(rssi) : std::string("none"));
  };
  EXPECT_EQ("slot none, registration none, rssi none", seen());
  xrv_test::ClientCallsHandedIn handed;
  ASSERT_EQ(1, xrv_ulvex_devmgr_current_sim_slot());
  xrv_ulvex_devmgr_register_state_ind_cb(4, 0);  // roaming
  xrv_ulvex_devmgr_register_state_ind_cb(9, 0);  // no state: the last one stays
  int32_t rssi = 0;
  ASSERT_EQ(0, xrv_ulvex_pc_client_links_default()->get_rssi(&rssi));
  ASSERT_EQ(-67, rssi);
  const std::pair<uint32_t, uint32_t> kModemReads[] = {{XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01}};
  std::vector<uint32_t> asked;
  for (const auto& r : kModemReads) {
    modem_->set_fault(r.first, r.second, refused());
    asked.push_back(modem_->request_count(r.first, r.second));
  }
  EXPECT_EQ("slot 1, registration 4, rssi -67", seen());
  for (size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(asked[i], modem_->request_count(kModemReads[i].first, kModemReads[i].second)) << kModemReads[i].second;
  }
}

}  // namespace
