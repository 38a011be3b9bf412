// The host commands AT+QXRVLDEV and AT+QXRVLPOC: each operation, its answer
// (exactly one per request) and what it changes.
#include "xrv_test_client_links.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devmgr_test_doubles.h"
#include "xrv_pal_nv.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::rec;
using Strings = std::vector<std::string>;

// The front end's records, zeroed where an operation uses nothing.
struct DevRequest {
  at_req_cmd rec;
  DevRequest(uint32_t oper, uint32_t value1 = 0, uint32_t value2 = 0) {
    std::memset(&rec, 0, sizeof rec);
    rec.head = {XRV_AT_CMD_ID_DEV, oper};
    rec.dev.value1 = value1;
    rec.dev.value2 = value2;
  }
  apn_profile* apn() { return &rec.dev_apn.apn; }
};
struct PocRequest {
  at_req_cmd rec;
  PocRequest(uint32_t oper, uint32_t v1 = 0, uint32_t v2 = 0, uint32_t v3 = 0) {
    std::memset(&rec, 0, sizeof rec);
    rec.head = {XRV_AT_CMD_ID_POC, oper};
    rec.poc.value1 = v1;
    rec.poc.value2 = v2;
    rec.poc.value3 = v3;
  }
};

class DevmgrAtTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
  }
  // Runs a request and returns its answers (there must be exactly one).
  std::string dev(DevRequest r, int32_t* result = nullptr) {
    rec().reset();
    int32_t rc = xrv_ulvex_devmgr_at_qxrvldev_cb(&r.rec, &r.rec);
    if (result) *result = rc;
    return one_answer(rc);
  }
  std::string poc(PocRequest r) {
    rec().calls.clear();
    int32_t rc = xrv_ulvex_devmgr_at_qxrvlpoc_cb(&r.rec, &r.rec);
    return one_answer(rc);
  }
  std::string one_answer(int32_t rc) {
    Strings answers;
    for (const auto& c : rec().all()) {
      if (c.compare(0, 2, "OK") == 0 || c == "ERROR") answers.push_back(c);
    }
    EXPECT_EQ(answers.size(), 1u);
    if (answers.empty()) return "(none)";
    EXPECT_EQ(rc, answers[0] == "ERROR" ? -1 : 0);
    return answers[0];
  }
};

TEST_F(DevmgrAtTest, DevOperationsAndTheirAnswers) {
  struct Case {
    uint32_t oper, value1, value2;
    const char* answer;
  };
  const Case cases[] = {
      {0, 5, 0, "OK"},
      {3, 1, 60, "OK"},
      {3, 2, 1800, "OK"},
      {3, 3, 70000, "ERROR"},
      {3, 4, 86400, "OK"},
      {3, 5, 900, "OK"},
      {3, 0, 1, "ERROR"},
      {3, 6, 1, "ERROR"},
      {4, 45, 0, "OK"},
      {5, 0, 0, "OK"},
      {5, 2, 0, "ERROR"},
      {6, 1, 3, "OK"},
      {6, 2, 25, "OK"},
      {6, 3, 1, "ERROR"},
      {10, 9, 1, "OK"},
      {10, 1, 0x101, "OK"},
      {10, 0, 1, "ERROR"},
      {10, 11, 1, "ERROR"},
      {7, 0, 0, "ERROR"},
      {13, 0, 0, "ERROR"},
      // Values the device manager cannot run with: each refused, nothing changed.
      {0, 8, 0, "ERROR"},
      {3, 1, 0, "ERROR"},
      {3, 4, 4294968, "ERROR"},
      {4, 0, 0, "ERROR"},
      {4, 4294968, 0, "ERROR"},
      {6, 1, 0x80000000u, "ERROR"},
      {6, 2, 0xFFFFFFFFu, "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.oper) + "," + std::to_string(c.value1) + "," + std::to_string(c.value2));
    EXPECT_EQ(dev(DevRequest(c.oper, c.value1, c.value2)), c.answer);
  }
  devmgr_context* x = ctx();
  EXPECT_EQ(x->device_mode, 5u);
  EXPECT_EQ(x->last_device_mode, 0u);
  EXPECT_EQ(x->enter_primary_time, 60);
  EXPECT_EQ(x->enter_polling_time, 1800);
  EXPECT_EQ(x->exit_iot_time, 0);  // a time beyond its 16 bits is refused, not held at their maximum
  EXPECT_EQ(x->stay_apm_time, 86400u);
  EXPECT_EQ(x->handle_pending_time, 900u);
  EXPECT_EQ(x->exc_handling_time, 45u);
  EXPECT_EQ(x->iot_profile_id, 0);
  EXPECT_EQ(xrv_ulvex_devmgr_get_attach_recovery_max_count(), 3);
  EXPECT_EQ(xrv_ulvex_devmgr_get_wait_register_time(), 25);
  EXPECT_EQ(x->test_flags[8], 1);
  EXPECT_EQ(x->test_flags[0], 1);  // the low byte of 0x101
  EXPECT_TRUE(xrv_test::diag_contains("set profile class id error, 2"));
  EXPECT_TRUE(xrv_test::diag_contains("cfg_value1 is error, 11"));
  EXPECT_TRUE(xrv_test::diag_contains("at_req_cmd->head.oper is error, 13"));
  // The host's changes are memory only: NV item 112 is the front end's to write.
  uint8_t probe[564];
  EXPECT_NE(xrv_pal_nvm_read(112, probe, sizeof probe), 0);
}

TEST_F(DevmgrAtTest, EventInjectionGoesToTheEventQueueForTheCurrentSlot) {
  EXPECT_EQ(dev(DevRequest(1, EVENT_APM_ENTRY, EVENT_CAUSE_APM_ENTER_REQ)), "OK");
  EXPECT_EQ(dev(DevRequest(1, 99, 1000)), "OK");  // posted as it comes
  EXPECT_EQ(events(), (Strings{"2/2/11", "2/99/1000"}));
  // The queue refusing it: ERROR, not OK.
  xrv_pal_mq_t* q = devmgr_runtime().event_queue.exchange(nullptr);
  EXPECT_EQ(dev(DevRequest(1, 2, 11)), "ERROR");
  devmgr_runtime().event_queue.store(q);
}

TEST_F(DevmgrAtTest, StateTextShowsTheModesAndStaysInItsBuffer) {
  devmgr_set(ctx()->user_sim_info.sim_slot, 1);
  devmgr_set(ctx()->device_mode, 3);
  devmgr_set(ctx()->last_device_mode, 6);
  devmgr_set(ctx()->working_mode, 1);
  devmgr_set(ctx()->last_event, 7);
  devmgr_set(ctx()->last_event_cause, 73);
  EXPECT_EQ(dev(DevRequest(2)),
            "OK +QXRVLDEV: \n sim slot: 1\n current device mode: 3\n last mode: 6\n working mode: 1 \n last event: 7\n "
            "last event cause: 73");
  // Injected values as wide as they come: the text is cut to 127 characters.
  devmgr_set(ctx()->device_mode, 0x80000000u);
  devmgr_set(ctx()->last_device_mode, 0x80000000u);
  devmgr_set(ctx()->last_event, 0x80000000u);
  devmgr_set(ctx()->last_event_cause, 0x80000000u);
  devmgr_set(ctx()->user_sim_info.sim_slot, 0x80000000u);
  std::string answer = dev(DevRequest(2));
  EXPECT_EQ(answer.size(), 3u + 127u);
  EXPECT_EQ(answer.compare(0, 14, "OK +QXRVLDEV: "), 0);
}

TEST_F(DevmgrAtTest, ApnRecordsAreTakenBoundedAndThePasswordIsNeverLogged) {
  DevRequest r(11);
  std::memset(r.apn()->apn_name, 'a', sizeof r.apn()->apn_name);  // no terminator in 104 bytes
  std::memset(r.apn()->username, 'u', sizeof r.apn()->username);
  std::memset(r.apn()->password, 'p', sizeof r.apn()->password);
  std::memcpy(r.apn()->password, "apnsecret", 9);
  r.apn()->apn_type = 1;
  r.apn()->pdp_type = 3;
  r.apn()->roam_pdp_type = 2;
  r.apn()->auth_type = 2;
  EXPECT_EQ(dev(r), "OK");
  const apn_profile& a = ctx()->iot_attach_apn;
  EXPECT_EQ(std::string(a.apn_name), std::string(100, 'a'));
  EXPECT_EQ(std::string(a.username), std::string(64, 'u'));
  EXPECT_EQ(std::string(a.password), "apnsecret" + std::string(55, 'p'));
  EXPECT_EQ(a.pdp_type, 3u);
  EXPECT_EQ(a.roam_pdp_type, 2u);
  EXPECT_EQ(a.auth_type, 2u);

  DevRequest i(12);
  std::strcpy(i.apn()->apn_name, "internet.iot");
  std::strcpy(i.apn()->password, "othersecret");
  EXPECT_EQ(dev(i), "OK");
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, "internet.iot");
  EXPECT_STREQ(ctx()->iot_attach_apn.password, a.password);
  EXPECT_FALSE(xrv_test::diag_contains("apnsecret"));
  EXPECT_FALSE(xrv_test::diag_contains("othersecret"));
}

TEST_F(DevmgrAtTest, NullRequestIsRefused) {
  rec().reset();
  EXPECT_EQ(xrv_ulvex_devmgr_at_qxrvldev_cb(nullptr, nullptr), -1);
  EXPECT_EQ(xrv_ulvex_devmgr_at_qxrvlpoc_cb(nullptr, nullptr), -1);
  EXPECT_EQ(rec().all(), (Strings{"ERROR", "ERROR"}));
  EXPECT_TRUE(xrv_test::diag_contains("at_req_cmd is NULL"));
}

std::vector<uint32_t> g_results;
void on_poc(uint32_t result) {
  // The host has its answer before the client acts on the result (which may
  // reboot the module).
  EXPECT_FALSE(rec().with("OK").empty());
  g_results.push_back(result);
}

TEST_F(DevmgrAtTest, PocResultsMapOrAreRefused) {
  g_results.clear();
  xrv_ulvex_devmgr_set_poc_ind_cb(on_poc);
  const uint32_t pairs[][3] = {{0, 0, 3}, {0, 1, 4}, {1, 0, 0}, {1, 1, 1}, {1, 2, 2},
                               {2, 0, 6}, {2, 1, 5}, {2, 2, 7}, {2, 3, 8}, {2, 4, 9}};
  std::vector<uint32_t> expected;
  for (const auto& p : pairs) {
    EXPECT_EQ(poc(PocRequest(1, p[0], p[1])), "OK");
    expected.push_back(p[2]);
  }
  EXPECT_EQ(g_results, expected);
  for (auto bad : {std::pair<uint32_t, uint32_t>{1, 3}, {0, 2}, {2, 5}, {3, 0}, {0xFFFFFFFF, 0}}) {
    EXPECT_EQ(poc(PocRequest(1, bad.first, bad.second)), "ERROR");
  }
  EXPECT_EQ(g_results.size(), expected.size());
}

// No client has put its callback in place (it did not start, or its start
// stopped before): a POC result is refused with its reason, not answered OK
// and dropped; once the client's callback is there, it is taken.
TEST_F(DevmgrAtTest, APocResultWaitsForTheClientsCallback) {
  g_results.clear();
  xrv_ulvex_devmgr_set_poc_ind_cb(xrv_ulvex_devmgr_poc_process_ind);
  EXPECT_EQ(poc(PocRequest(1, 1, 1)), "ERROR");
  EXPECT_TRUE(xrv_test::diag_contains("poc result refused, no client takes it"));
  xrv_ulvex_devmgr_set_poc_ind_cb(on_poc);
  EXPECT_EQ(poc(PocRequest(1, 1, 1)), "OK");
  EXPECT_EQ(g_results, std::vector<uint32_t>{1});
}

TEST_F(DevmgrAtTest, PocQueryWithAndWithoutTheProvisioningProfile) {
  rec().poc = {1, 2, -3};
  rec().iccid = "89049032000000000555";
  EXPECT_EQ(poc(PocRequest(2)),
            "OK +QXRVLPOC: \npoc_activate_status: 1\npoc_usage_type: 2\npoc_error_code: -3\nprov_iccid: "
            "89049032000000000555\n");
  rec().iccid_rc = 2307;
  EXPECT_EQ(poc(PocRequest(2)), "OK +QXRVLPOC: \npoc_activate_status: 1\npoc_usage_type: 2\npoc_error_code: -3\n");
  rec().poc_read_rc = -1;
  EXPECT_EQ(poc(PocRequest(2)), "ERROR");
  EXPECT_TRUE(xrv_test::diag_contains("fatal error,read POC nvm fail"));
}

TEST_F(DevmgrAtTest, PocStateSetRefusesReversalsAndPostsTheClientMessages) {
  struct Case {
    uint8_t stored;
    uint32_t v1, v2, v3;
    const char* answer;
    Strings client;  // client messages posted
    const char* written;
  };
  const Case cases[] = {
      {3, 1, 1, 0, "ERROR", {}, nullptr},  // reversal while deactivating
      {1, 3, 0, 0, "ERROR", {}, nullptr},  // reversal while activating
      {2, 2, 7, 7, "OK", {"client 17"}, nullptr},
      {2, 1, 2, 0, "OK", {"client 16 2"}, "poc_write 1,2,0"},
      {2, 3, 0, 0x1FF, "OK", {"client 16 1"}, "poc_write 3,0,-1"},
      {1, 0, 0, 0, "OK", {}, "poc_write 0,0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " <- " + std::to_string(c.v1));
    rec().poc = {c.stored, 1, 0};
    EXPECT_EQ(poc(PocRequest(3, c.v1, c.v2, c.v3)), c.answer);
    EXPECT_EQ(rec().with("client"), c.client);
    EXPECT_EQ(rec().with("poc_write"), c.written ? Strings{c.written} : Strings{});
  }
  EXPECT_TRUE(xrv_test::diag_contains("processing, need wait"));
  // The device manager's own copy is the client's to bring up to date.
  EXPECT_EQ(ctx()->poc_activate_status, 2);

  rec().poc = {2, 1, 0};
  rec().poc_write_rc = -1;
  EXPECT_EQ(poc(PocRequest(3, 1, 1, 0)), "ERROR");
  EXPECT_TRUE(rec().with("client").empty());
  EXPECT_TRUE(xrv_test::diag_contains("fatal error,write POC nvm fail"));

  // A status whose flow cannot be queued is put back: ERROR, the record as it was.
  rec().poc_write_rc = 0;
  rec().post_rc = -1;
  for (uint32_t v1 : {1u, 3u}) {
    SCOPED_TRACE(v1);
    rec().poc = {2, 1, 0};
    EXPECT_EQ(poc(PocRequest(3, v1, 0, 4)), "ERROR");
    EXPECT_EQ(rec().with("poc_write"), (Strings{"poc_write " + std::to_string(v1) + ",0,4", "poc_write 2,1,0"}));
    EXPECT_EQ(rec().poc.activate_status, 2);
    EXPECT_EQ(rec().poc.usage_type, 1);
    EXPECT_EQ(rec().poc.error_code, 0);
  }
  rec().post_rc = 0;
}

TEST_F(DevmgrAtTest, PocSyncAgentReadyAndOemType) {
  EXPECT_EQ(poc(PocRequest(4)), "OK");
  EXPECT_EQ(rec().with("client"), Strings{"client 18"});
  rec().post_rc = -1;
  EXPECT_EQ(poc(PocRequest(4)), "ERROR");  // not posted: not done
  rec().post_rc = 0;

  start_modem();
  struct Case {
    uint8_t status;
    uint32_t mode;
    const char* answer;
    Strings posted;
  };
  const Case cases[] = {
      {1, 7, "OK +QXRVLPOC: 6,1\n", {"0/13/84"}}, {3, 7, "OK +QXRVLPOC: 6,1\n", {"0/14/85"}},
      {1, 6, "OK +QXRVLPOC: 6,0\n", {}},          {3, 0, "OK +QXRVLPOC: 6,0\n", {}},
      {2, 7, "OK +QXRVLPOC: 6,2\n", {}},          {0, 7, "OK +QXRVLPOC: 6,2\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " in mode " + std::to_string(c.mode));
    rec().poc = {c.status, 1, 0};
    // The agent's event passes the business queue's gate with the device
    // manager's own copy of the status.
    xrv_ulvex_devmgr_sync_global_dpd_info(c.status, 1);
    devmgr_set(ctx()->device_mode, c.mode);
    EXPECT_EQ(poc(PocRequest(6)), c.answer);
    EXPECT_EQ(business(), c.posted);
  }
  EXPECT_EQ(poc(PocRequest(9)), "OK Oem Type: 2\n");
  for (uint32_t oper : {0u, 5u, 7u, 8u, 10u, 255u}) EXPECT_EQ(poc(PocRequest(oper)), "ERROR");
}

// With the built-in neighbours the host is answered through the service core:
// a known operation with its text, an unknown one with an error, never both.
TEST_F(DevmgrAtTest, BuiltInNeighboursAnswerThroughTheServiceCore) {
  xrv_ulvex_devmgr_set_neighbours(nullptr);
  xrv_test::ClientLinks::get().install();
  xrv_test::ClientLinks::get().clear_answers();
  PocRequest oem(9);
  PocRequest unknown(7);
  EXPECT_EQ(xrv_ulvex_devmgr_at_qxrvlpoc_cb(&oem.rec, &oem.rec), 0);
  EXPECT_NE(xrv_ulvex_devmgr_at_qxrvlpoc_cb(&unknown.rec, &unknown.rec), 0);
  auto answers = xrv_test::ClientLinks::get().answers();
  xrv_test::ClientLinks::get().uninstall();
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(0, answers[0].result);
  EXPECT_NE(std::string::npos, answers[0].text.find("Oem Type: 2"));
  EXPECT_NE(0, answers[1].result);
}

}  // namespace
