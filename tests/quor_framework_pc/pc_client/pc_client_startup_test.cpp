// The client's start-up: the step runner, and the real start-up table run in a
// process of its own (its threads never end) against recording doubles and the
// simulated modem.
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "xrv_test_client_fixture.h"
#include "pc_client_nvm.h"
#include "pc_ec_controller.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_client.h"
#include "xrv_qmi_dms.h"
#include "xrv_sim_modem.h"

namespace {

using pc_client::StartupState;
using pc_client::StartupStep;
using pc_client_test::ClientModemTest;
using pc_client_test::wait_for;

std::vector<std::string> g_ran;

int32_t ok_a(StartupState&) { return g_ran.push_back("a"), 0; }
int32_t ok_b(StartupState&) { return g_ran.push_back("b"), 0; }
int32_t fails(StartupState&) { return g_ran.push_back("fails"), -1; }
int32_t ignored(StartupState&) { return g_ran.push_back("ignored"), 9; }
int32_t gated(StartupState&) { return g_ran.push_back("gated"), 0; }
int32_t activate(StartupState& s) { return g_ran.push_back("activate"), s.activate_status = 2, 0; }

bool g_undo_called = false;
void on_failure() { g_undo_called = true; }

TEST(StartupRunner, TheFirstFailingStepEndsTheRunWithItsNumberAndNothingIsUndone) {
  g_ran.clear();
  g_undo_called = false;
  const StartupStep steps[] = {
      {"a", ok_a, 2703, "a failed", false, nullptr},
      {"ignored", ignored, 0, nullptr, false, nullptr},
      {"fails", fails, 2700, "the step failed", false, on_failure},
      {"b", ok_b, 2703, "b failed", false, nullptr},
  };
  StartupState state;
  xrv_diag_sink_clear();
  EXPECT_EQ(2700, pc_client::run_startup(steps, 4, state));
  EXPECT_EQ((std::vector<std::string>{"a", "ignored", "fails"}), g_ran);
  EXPECT_TRUE(g_undo_called);  // the step's own extra reports, not an undo of "a"
  EXPECT_TRUE(xrv_test::diag_contains("the step failed"));
}

TEST(StartupRunner, GatedStepsRunOnlyOnceActivated) {
  const StartupStep steps[] = {
      {"gated", gated, 2705, nullptr, true, nullptr},
      {"activate", activate, 2703, nullptr, false, nullptr},
      {"gated", gated, 2705, nullptr, true, nullptr},
  };
  g_ran.clear();
  StartupState state;
  EXPECT_EQ(0, pc_client::run_startup(steps, 3, state));
  EXPECT_EQ((std::vector<std::string>{"activate", "gated"}), g_ran);
}

// ---- the daemon's start-up, each case in a process of its own ----

const char* kModem = "[identity]\nimei = 864508030000009\n[slot0]\ncard = present\nactive = 1\n";

std::vector<std::string> names(const std::vector<xrv_test::LinkCall>& calls) {
  std::vector<std::string> out;
  for (const auto& c : calls) out.push_back(c.name);
  return out;
}

// Collects what differs from the expectation; the child's exit status says
// whether anything did, and its standard error what.
struct Check {
  std::vector<std::string> problems;
  void expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
  [[noreturn]] void finish() {
    for (const auto& p : problems) std::fprintf(stderr, "startup check: %s\n", p.c_str());
    std::fflush(stderr);
    xrv_test::exit_now(problems.empty() ? 0 : 1);
  }
};

void store_poc(uint8_t activate_status) {
  poc_mode_nv poc = {{'1', '.', '0', 0}, {0, 0}, activate_status, 1, 0};
  xrv_pal_nvm_write(XRV_ULVEX_POC_NV_ID, reinterpret_cast<const uint8_t*>(&poc), sizeof poc);
}

class StartupTest : public ClientModemTest {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClientModemTest::SetUp();
  }
  // Everything the start-up called, in order (the doubles), without the thread's
  // later work.
  static std::vector<std::string> startup_calls() { return names(links().calls()); }
  // The on-demand wake-ups the client handled so far (each logs its cause).
  static size_t wakeups() {
    size_t n = 0;
    for (const std::string& line : xrv_test::diag_lines())
      n += line.find("ondemand wakeup, cause: ") != std::string::npos;
    return n;
  }
};

// Posts more messages than the queue holds from a thread of their own, as the
// managers and the host commands would; how many were taken and how many refused,
// once all have returned (false when some post never returned).
bool post_many(int n, int* taken, int* refused) {
  auto done = std::make_shared<std::atomic<int>>(0);
  auto ok = std::make_shared<std::atomic<int>>(0);
  std::thread poster([n, done, ok] {
    for (int i = 0; i < n; ++i) {
      if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY, nullptr, nullptr, nullptr) ==
          0) {
        ++*ok;
      }
      ++*done;
    }
  });
  const bool returned = wait_for([&] { return done->load() == n; }, 20000);
  if (returned) {
    poster.join();
  } else {
    poster.detach();  // stuck on a queue nobody reads; the child process ends anyway
  }
  *taken = ok->load();
  *refused = done->load() - ok->load();
  return returned;
}

// The start-up's log line for a table of functions whose slot at offset is empty.
std::string empty_slot_line(const char* table, size_t size, size_t offset) {
  const size_t slot = sizeof(void (*)(void));
  return std::string("neighbour table ") + table + ": slot " + std::to_string(offset / slot) + " of " +
         std::to_string(size / slot) + " is empty";
}

struct FailCase {
  const char* name;
  const char* fail_call;  // the double that fails, or null
  int fail_nv_write;      // NV item whose next write fails, or 0
  int fail_nv_read;       // NV item whose next two reads fail, or 0
  uint8_t activate;
  int32_t expect;
  const char* log;
  bool nv_files;  // whether the client's NV records exist afterwards
};

const FailCase kFailCases[] = {
    // A table of neighbours with an empty slot (the last one, here) stops the
    // start-up before anything else.
    {"neighbour tables", nullptr, 0, 0, 2, 2703, "neighbour table pc_client_links: slot ", false},
    // The publish slot, which every publication calls without asking.
    {"publish slot", nullptr, 0, 0, 2, 2703, "neighbour table pc_client_links: slot ", false},
    {"logging", "diagnostics_manage_init", 0, 0, 2, 2705, "diagnostics mgr initial failed", false},
    {"NV 114", nullptr, 114, 0, 2, 2705, "ser_diag_nvm initial failed", false},
    {"NV 129", nullptr, 129, 0, 2, 2703, "mode nvm init failed", true},
    {"NV 128", nullptr, 128, 0, 2, 2700, "fatal error,init dqn config nvm fail", true},
    {"NV 225", nullptr, 225, 0, 2, 2700, "fatal error,init download flag nvm fail", true},
    {"NV 129 read", nullptr, 0, 129, 2, 2703, "mode nvm read failed", true},
    {"NV 115 read", nullptr, 0, 115, 2, 2703, "read poc nvm fail", true},
    {"EC link", "ecmgr_init", 0, 0, 2, 2705, "ec mgr initial failed", true},
    {"eSIM", "esimsrv_init", 0, 0, 2, 2705, "esim mgr initial failed", true},
    {"bootstrap", "bootstrap_external_init", 0, 0, 2, 2705, "bootstrap mgr initial failed", true},
    {"connection manager", "connection_manage_init", 0, 0, 2, 2705, "connection mgr initial failed", true},
    {"MQTT", "mqtts_client_init", 0, 0, 2, 2705, "mqtts client initial failed", true},
    {"location", "location_srv_init", 0, 0, 2, 2705, "location service initial failed", true},
    {"device manager", "devmgr_init", 0, 0, 2, 2200, "devmgr initial failed", true},
};

TEST_F(StartupTest, EachFailingStepEndsTheStartUpWithItsNumber) {
  for (const FailCase& c : kFailCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Check check;
          start_modem(kModem);
          if (c.activate) store_poc(c.activate);
          if (c.fail_call) links().set_result(c.fail_call, 1);
          if (std::string(c.name) == "neighbour tables") {
            links().table().at_send_urc = nullptr;
          }
          std::string slot_line;  // the exact line of an emptied publish slot
          if (std::string(c.name) == "publish slot") {
            links().table().mqtts_publish_req = nullptr;
            slot_line = empty_slot_line("pc_client_links", sizeof(pc_client_links),
                                        offsetof(pc_client_links, mqtts_publish_req));
          }
          if (c.fail_nv_write) {
            std::remove(root_
                            .at(c.fail_nv_write == 114   ? "/data/ulvex/ulvex_service_diagnosis_mode"
                                : c.fail_nv_write == 129 ? "/data/ulvex/ulvex_work_mode_nv"
                                : c.fail_nv_write == 128 ? "/data/ulvex/ulvex_dqn_cfg_nv"
                                                         : "/data/ulvex/ulvex_flag_nv")
                            .c_str());
            xrv_seam_host_nv_fail(c.fail_nv_write, XRV_SEAM_NV_WRITE, 1);
          }
          if (c.fail_nv_read) xrv_seam_host_nv_fail(c.fail_nv_read, XRV_SEAM_NV_READ, 2);
          int32_t rc = xrv_ulvex_pc_client_init();
          check.expect(rc == c.expect, "result " + std::to_string(rc));
          check.expect(xrv_test::diag_contains(c.log), std::string("no log '") + c.log + "'");
          check.expect(slot_line.empty() || xrv_test::diag_contains(slot_line), "no log '" + slot_line + "'");
          check.expect(root_.exists("/data/ulvex/ulvex_work_mode_nv") == c.nv_files || (c.fail_nv_write == 129),
                       "NV files");
          auto calls = startup_calls();
          // Nothing after the failing step ran: no thread (whose first act hands the
          // device manager the client's callbacks), no POC boot-up.
          bool thread_ran = false;
          for (const auto& n : calls) thread_ran |= n == "devmgr_set_state_ind_cb" || n == "devmgr_set_poc_ind_cb";
          check.expect(!thread_ran, "client thread started");
          if (std::string(c.name) == "connection manager") {
            auto crit = links().calls("logging_critical_log_recorder_req");
            auto reco = links().calls("recovery_abnormal_event_recovery");
            check.expect(crit.size() == 1 && crit[0].args == std::vector<long long>{5, 2100, 0}, "critical log 2100");
            check.expect(reco.size() == 1 && reco[0].args == std::vector<long long>{2100}, "recovery 2100");
            check.expect(links().count("mqtts_client_init") == 0, "MQTT started after the failure");
          }
          if (std::string(c.name) == "device manager") {
            auto rep = links().calls("devmgr_send_error_to_logging_recovery");
            check.expect(rep.size() == 1 && rep[0].args == std::vector<long long>{2200}, "report 2200");
          }
          // What is left behind: without the client thread nobody reads the queue,
          // and every post fails at once, also beyond the queue's 20 messages.
          int taken = 0;
          int refused = 0;
          check.expect(post_many(25, &taken, &refused), "a post waited on a queue nobody reads");
          check.expect(refused == 25, "posts taken " + std::to_string(taken) + ", refused " + std::to_string(refused));
          check.expect(xrv_test::diag_contains("client start-up failed before its thread ran, queue closed"),
                       "no log of the closed queue");
          check.finish();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// The modem does not give the IMEI at first: its read is made again, after a
// pause that doubles from a second, each failure said with its pause, until it
// is read; then the rest of the start-up runs and the client starts. Meanwhile
// nobody reads the client's queue: a post takes the room there is and fails
// when there is none, never waits, and what was taken is handled once the
// client thread runs. In a process of its own, as the client's threads never end.
TEST_F(StartupTest, AnImeiReadThatFailsIsMadeAgainUntilTheClientStarts) {
  struct Case {
    const char* name;
    std::string spoil;  // the simulated modem's command, before the start-up
    int failures;       // reads that fail, or -1 for some
  };
  const Case cases[] = {
      {"the modem refuses the request three times", "fault dms 0x25 result 1 3 3", 3},
      {"the modem's QMI service is down at the start", "restart 8000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Check check;
          xrv_sim::Modem& modem = start_modem(kModem);
          const std::string answer = modem.command(c.spoil);
          check.expect(answer == "OK" || answer.rfind("OK", 0) == 0, "modem command answered " + answer);
          // Posts made while the start-up waits for the IMEI, from a thread of
          // their own: more than the queue holds.
          std::atomic<int> taken{0};
          std::atomic<int> refused{-1};
          std::thread poster([&] {
            if (!wait_for([] { return xrv_test::diag_contains("invalid imei, failed read 1, next read in 1000 ms"); },
                          30000)) {
              return;
            }
            int ok = 0;
            for (int i = 0; i < 25; ++i) {
              ok += xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY, nullptr, nullptr,
                                                           nullptr) == 0;
            }
            taken.store(ok);
            refused.store(25 - ok);
          });
          const int32_t rc = xrv_ulvex_pc_client_init();
          poster.join();
          check.expect(rc == 0, "result " + std::to_string(rc));
          check.expect(std::string(info()->imei) == "864508030000009", "IMEI '" + std::string(info()->imei) + "'");
          const uint32_t reads = modem.request_count(XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01);
          if (c.failures > 0) {
            check.expect(reads == static_cast<uint32_t>(c.failures) + 1, "IMEI requests " + std::to_string(reads));
            for (const char* line : {"failed read 1, next read in 1000 ms", "failed read 2, next read in 2000 ms",
                                     "failed read 3, next read in 4000 ms"}) {
              check.expect(xrv_test::diag_contains(line), std::string("no log '") + line + "'");
            }
            check.expect(!xrv_test::diag_contains("failed read 4,"), "a fourth failed read");
            check.expect(xrv_test::diag_contains("imei read after 3 failed reads, start-up goes on"),
                         "no log of the read");
          }
          check.expect(!xrv_test::diag_contains("client start-up failed before its thread ran"), "start-up ended");
          check.expect(root_.exists("/data/ulvex/ulvex_work_mode_nv"), "NV files");
          check.expect(wait_for([] { return links().count("devmgr_set_state_ind_cb") == 1; }), "client thread");
          check.expect(links().count("devmgr_set_poc_ind_cb") == 1, "POC boot-up");
          // The queue holds some 20: every post returned, the ones without room
          // refused at once, and every one taken is handled.
          const int n = taken.load();
          check.expect(n >= 20 && refused.load() == 25 - n && refused.load() > 0,
                       "posts taken " + std::to_string(n) + ", refused " + std::to_string(refused.load()));
          check.expect(wait_for([n] { return wakeups() == static_cast<size_t>(n); }, 60000),
                       "posts handled " + std::to_string(wakeups()));
          // Once the thread runs, a post waits for room again as before.
          check.expect(xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY, nullptr, nullptr,
                                                              nullptr) == 0,
                       "post after the start");
          check.finish();
        },
        ::testing::ExitedWithCode(0), "");
  }
}

int start_client_thread() {
  const xrv_pal_thread_attr attr = {0, XRV_ULVEX_PC_CLIENT_THREAD_STACK};
  return xrv_pal_thread_create(&xrv_ulvex_pc_client_get_info()->thread, XRV_ULVEX_PC_CLIENT_THREAD_NAME, &attr,
                               xrv_ulvex_pc_client_thread_entry, nullptr);
}

// Reads of its queue that keep failing do not make the client thread spin:
// each is said once, the pause before the next doubles, and once the reads
// succeed again the thread takes its messages. In a process of its own, as
// the thread never ends.
TEST_F(StartupTest, FailedQueueReadsArePausedAndTheThreadServesAgain) {
  EXPECT_EXIT(
      {
        Check check;
        check.expect(start_client_thread() == 0, "client thread not started");
        const xrv_test::FailedReads r =
            xrv_test::fail_queue_reads(XRV_ULVEX_PC_CLIENT_QUEUE_NAME, "receive from pc client queue failed", 4,
                                       [] { xrv_ulvex_pc_client_send_queue_message(200, nullptr, nullptr, nullptr); });
        const std::string why = xrv_test::not_backed_off(r, 100, 4);
        check.expect(why.empty(), why);
        check.expect(xrv_ulvex_pc_client_send_queue_message(201, nullptr, nullptr, nullptr) == 0, "post refused");
        check.expect(wait_for([] { return xrv_test::diag_contains("msg id: 201"); }), "message 201 not taken");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupTest, NotActivatedStartsNoManagerOfTheGateButTheClientRuns) {
  EXPECT_EXIT(
      {
        Check check;
        start_modem(kModem);
        int32_t rc = xrv_ulvex_pc_client_init();
        check.expect(rc == 0, "result " + std::to_string(rc));
        for (const char* gated : {"esimsrv_init", "bootstrap_external_init", "connection_manage_init",
                                  "mqtts_client_init", "location_srv_init", "devmgr_init"}) {
          check.expect(links().count(gated) == 0, std::string(gated) + " started");
        }
        check.expect(links().count("diagnostics_manage_init") == 1, "logging");
        check.expect(links().count("ecmgr_init") == 1, "EC link");
        check.expect(links().count("devmgr_set_poc_ind_cb") == 1, "POC boot-up");
        // The EC callbacks of OEM 1, each event registered once, in the table's order.
        uint32_t rows = 0;
        const pc_client_ec_reg_row* table = xrv_ulvex_pc_client_ec_reg_table(1, &rows);
        std::vector<long long> want;
        for (uint32_t i = 0; i < rows; ++i) want.push_back(table[i].event);
        std::vector<long long> got;
        for (const auto& call : links().calls("ecmgr_event_register")) got.push_back(call.args.at(0));
        check.expect(rows > 0 && got == want, "EC callbacks for OEM 1");
        check.expect(std::string(info()->imei) == "864508030000009", "IMEI");
        // The thread applies the stored configuration to the device manager (minutes).
        check.expect(wait_for([] { return links().count("logging_set_upload_cfg") == 1; }), "thread preamble");
        check.expect(links().count("location_set_cfg") == 1, "location settings");
        auto times = links().calls("devmgr_set_wm_switch_time");
        check.expect(times.size() == 1 && times[0].args == std::vector<long long>{2, 15, 2, 1440, 10},
                     "working-mode times");
        check.expect(links().count("devmgr_set_state_ind_cb") == 1 && links().count("devmgr_set_sms_ind_cb") == 1,
                     "device-manager callbacks");
        // The records exist with their defaults.
        poc_mode_nv poc;
        check.expect(xrv_ulvex_pc_client_poc_nvm_read(&poc) == 0 && poc.activate_status == 0, "NV 115");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupTest, ActivatedStartsTheSixManagersInOrderThenTheClient) {
  EXPECT_EXIT(
      {
        Check check;
        start_modem(kModem);
        store_poc(XRV_ULVEX_POC_ACTIVATED);
        int32_t rc = xrv_ulvex_pc_client_init();
        check.expect(rc == 0, "result " + std::to_string(rc));
        std::vector<std::string> order;
        // The EC callbacks' registrations count once, as one step.
        for (const auto& n : startup_calls()) {
          for (const char* m : {"diagnostics_manage_init", "ecmgr_init", "ecmgr_event_register", "esimsrv_init",
                                "bootstrap_external_init", "connection_manage_init", "mqtts_client_init",
                                "location_srv_init", "devmgr_init", "devmgr_set_poc_ind_cb"}) {
            if (n == m && (order.empty() || order.back() != n)) order.push_back(n);
          }
        }
        check.expect(order == std::vector<std::string>{"diagnostics_manage_init", "ecmgr_init", "ecmgr_event_register",
                                                       "esimsrv_init", "bootstrap_external_init",
                                                       "connection_manage_init", "mqtts_client_init",
                                                       "location_srv_init", "devmgr_init", "devmgr_set_poc_ind_cb"},
                     "start-up order");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

// A manager started before the client thread may post at once: the queue exists
// already, and the message is handled once the thread runs.
TEST_F(StartupTest, AnEcEventDuringStartUpIsNotLost) {
  EXPECT_EXIT(
      {
        Check check;
        start_modem(kModem);
        int32_t post_rc = -1;
        links().on_call("ecmgr_init", [&] {
          post_rc =
              xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY, nullptr, nullptr, nullptr);
        });
        int32_t rc = xrv_ulvex_pc_client_init();
        check.expect(rc == 0, "result " + std::to_string(rc));
        check.expect(post_rc == 0, "post during start-up " + std::to_string(post_rc));
        check.expect(wait_for([] { return wakeups() == 1; }), "handled");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

// A preamble that cannot read the cloud configuration logs it and serves the queue
// all the same: posters must never wait on a queue without a reader.
TEST_F(StartupTest, AFailedPreambleStillServesTheQueue) {
  EXPECT_EXIT(
      {
        Check check;
        start_modem(kModem);
        int32_t rc = xrv_ulvex_pc_client_dqn_config_nvm_init();
        check.expect(rc == 0, "NV 128 created");
        // The start-up's own check reads NV 128 once; the thread's read is the second.
        xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 2);
        rc = xrv_ulvex_pc_client_init();
        check.expect(rc == 0, "result " + std::to_string(rc));
        check.expect(wait_for([] { return xrv_test::diag_contains("stored settings not applied"); }),
                     "preamble failure logged");
        check.expect(links().count("devmgr_set_state_ind_cb") == 1, "callbacks installed first");
        check.expect(links().count("devmgr_set_wm_switch_time") == 0, "times from an unread record");
        for (int i = 0; i < 25; ++i) {
          check.expect(xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY, nullptr, nullptr,
                                                              nullptr) == 0,
                       "post");
        }
        check.expect(wait_for([] { return wakeups() == 25; }), "all handled");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
