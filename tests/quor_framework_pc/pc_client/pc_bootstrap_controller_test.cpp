// The client's bootstrap result function: what it hands to the managers and when
// it asks the client thread to connect.
#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "pc_bootstrap_controller.h"
#include "pc_mqtts_controller.h"
#include "xrv_test_client_fixture.h"

namespace {

using pc_client_test::ClientTest;

xrv_in_use_server_info sample() {
  xrv_in_use_server_info si;
  std::memset(&si, 0, sizeof si);
  std::strcpy(si.host, "broker.example");
  si.port = 8883;
  std::strcpy(si.protocol, "mqtts");
  std::strcpy(si.username, "dev-user");
  std::strcpy(si.password, "pw-SECRET-1");
  std::strcpy(si.encryptKey, "00112233445566778899aabbccddeeff");
  std::strcpy(si.company, "acme");
  std::strcpy(si.logger_url, "https://log.example/api/log/upload");
  std::strcpy(si.logger_token, "TOKEN-LOG-2");
  std::strcpy(si.locate_url, "https://lbs.example/api/lbs/locate");
  std::strcpy(si.locate_token, "TOKEN-LBS-3");
  std::strcpy(si.mno_url, "https://esim.example/v1/esim/status");
  std::strcpy(si.mno_token, "TOKEN-MNO-4");
  si.mno_type = 2;
  return si;
}

class BootstrapCbTest : public ClientTest {};

// No settings, or a failed bootstrap, hand nothing to the managers and post no
// connect: each tells the client thread that the settings were not fetched, so
// that the back-off decides the next attempt.
TEST_F(BootstrapCbTest, NoSettingsOrAFailedBootstrapHandNothingOverAndTellTheBackOff) {
  links().set_connection_state(CNTMGR_CONNECTED);
  xrv_in_use_server_info si = sample();
  struct Case {
    const char* name;
    int32_t result;
    bool info;
    const char* line;
  } cases[] = {
      {"a failed bootstrap", -1, true, "Bootstrap fail, return!"},
      {"no settings", 0, false, "invalid bootstarp cb param!"},
      {"neither", -1, false, "invalid bootstarp cb param!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xrv_diag_sink_clear();
    xrv_ulvex_pc_client_dqn_boostrap_cb(c.result, c.info ? &si : nullptr);
    EXPECT_TRUE(links().calls().empty());
    EXPECT_TRUE(xrv_test::diag_contains(c.line));
    pc_client_msg m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT), m.msg_id);
    ASSERT_NE(nullptr, m.param1);
    EXPECT_EQ(XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS, *static_cast<int32_t*>(m.param1));
    pc_client::free_message_params(&m);
    EXPECT_FALSE(next(&m));
  }
}

// A query waits for its answer from the moment it is queued until the result
// function runs, whatever the result; a query the bootstrap did not take waits
// for nothing and tells the client thread that no settings come.
TEST_F(BootstrapCbTest, AQueryWaitsForItsAnswerUntilTheResultComes) {
  links().set_connection_state(CNTMGR_CONNECTED);
  xrv_in_use_server_info si = sample();
  for (int32_t result : {0, -1}) {
    SCOPED_TRACE(result);
    ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_bootstrap_process());
    EXPECT_EQ(1, xrv_ulvex_pc_client_dqn_settings_awaited());
    xrv_ulvex_pc_client_dqn_boostrap_cb(result, &si);
    EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_settings_awaited());
    pc_client_msg m;
    while (next(&m)) pc_client::free_message_params(&m);
  }
  links().set_result("bootstrap_external_query_req", -1);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_dqn_bootstrap_process());
  links().set_result("bootstrap_external_query_req", 0);
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_settings_awaited());
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_RESULT), m.msg_id);
  EXPECT_EQ(XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS, *static_cast<int32_t*>(m.param1));
  pc_client::free_message_params(&m);
}

TEST_F(BootstrapCbTest, WithTheDataCallDownTheSettingsAreHandedOverAndNoConnectFollows) {
  links().set_connection_state(1);  // disconnected
  xrv_in_use_server_info si = sample();
  xrv_ulvex_pc_client_dqn_boostrap_cb(0, &si);
  auto calls = links().calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ("location_srv_set_url_token", calls[0].name);
  EXPECT_EQ("https://lbs.example/api/lbs/locate|TOKEN-LBS-3", calls[0].text);
  EXPECT_EQ("logging_url_cpycode_token_init", calls[1].name);
  EXPECT_EQ("https://log.example/api/log/upload|acme|TOKEN-LOG-2", calls[1].text);
  EXPECT_EQ("esimsrv_set_info_by_bs", calls[2].name);
  EXPECT_EQ("TOKEN-MNO-4|https://esim.example/v1/esim/status", calls[2].text);
  EXPECT_EQ(std::vector<long long>{2}, calls[2].args);
  EXPECT_EQ("devmgr_update_iot_esim_apn_by_bootstrap", calls[3].name);
  pc_client_msg m;
  EXPECT_FALSE(next(&m));
  EXPECT_TRUE(xrv_test::diag_contains("[pc_client]: conmger state: 1, not to start mqtt lib"));
}

TEST_F(BootstrapCbTest, WithTheDataCallUpEachCallPostsOneEqualCopy) {
  links().set_connection_state(CNTMGR_CONNECTED);
  xrv_in_use_server_info si = sample();
  // A fresh exchange calls the function twice (directly, then as the query's
  // result): each call posts its own copy.
  xrv_ulvex_pc_client_dqn_boostrap_cb(0, &si);
  xrv_ulvex_pc_client_dqn_boostrap_cb(0, &si);
  for (int i = 0; i < 2; ++i) {
    pc_client_msg m;
    ASSERT_TRUE(next(&m));
    EXPECT_EQ(static_cast<uint32_t>(XRV_ULVEX_CLIENT_DQN_CONNECT_REQ), m.msg_id);
    ASSERT_NE(nullptr, m.param1);
    EXPECT_NE(static_cast<void*>(&si), m.param1);
    EXPECT_EQ(0, std::memcmp(&si, m.param1, sizeof si));
    EXPECT_EQ(nullptr, m.param2);
    EXPECT_EQ(nullptr, m.param3);
    pc_client::free_message_params(&m);
  }
  pc_client_msg m;
  EXPECT_FALSE(next(&m));
}

// The heap blocks of the size of a settings copy that the platform's allocator
// handed out, and those of them it took back, as its trace logged them.
struct CopyTrace {
  std::vector<std::string> allocated;
  std::vector<std::string> freed;
};
CopyTrace settings_copies() {
  const std::regex malloc_line(R"(malloc: (0x[0-9a-f]+) ([0-9]+))");
  const std::regex free_line(R"(free: (0x[0-9a-f]+))");
  CopyTrace t;
  for (const auto& l : xrv_test::diag_lines()) {
    std::smatch m;
    if (std::regex_search(l, m, malloc_line) && std::stoul(m[2]) == sizeof(xrv_in_use_server_info)) {
      t.allocated.push_back(m[1]);
    } else if (std::regex_search(l, m, free_line) &&
               std::find(t.allocated.begin(), t.allocated.end(), m[1].str()) != t.allocated.end()) {
      t.freed.push_back(m[1]);
    }
  }
  return t;
}

TEST_F(BootstrapCbTest, AFailedPostLosesTheCopyWithoutALeak) {
  links().set_connection_state(CNTMGR_CONNECTED);
  xrv_pal_mq_t* queue = info()->queue;
  info()->queue = nullptr;
  xrv_in_use_server_info si = sample();
  xrv_diag_sink_clear();
  xrv_ulvex_pc_client_dqn_boostrap_cb(0, &si);
  info()->queue = queue;
  EXPECT_TRUE(xrv_test::diag_contains("fatal error, send PC client queue fail"));
  // No connect comes of it: the reconnect timer asks again.
  EXPECT_TRUE(xrv_test::diag_contains("settings failure not queued, re_con_timer asks again"));
  // The copy made for the post was handed back to the allocator.
  const CopyTrace t = settings_copies();
  ASSERT_EQ(1u, t.allocated.size());
  EXPECT_EQ(t.allocated, t.freed);
}

TEST_F(BootstrapCbTest, NoCredentialReachesTheLog) {
  links().set_connection_state(CNTMGR_CONNECTED);
  xrv_in_use_server_info si = sample();
  xrv_ulvex_pc_client_dqn_boostrap_cb(0, &si);
  pc_client_msg m;
  ASSERT_TRUE(next(&m));
  xrv_ulvex_pc_client_queue_process(&m);
  for (const char* secret :
       {"pw-SECRET-1", "TOKEN-LOG-2", "TOKEN-LBS-3", "TOKEN-MNO-4", "00112233445566778899aabbccddeeff"}) {
    EXPECT_FALSE(xrv_test::diag_contains(secret)) << secret;
  }
}

}  // namespace
