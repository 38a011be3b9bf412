// The bootstrap's built-in neighbour table, its settings and its built-in
// service URL.
#include <cstdlib>
#include <cstring>

#include "bootstrap_fixture.h"
#include "cntmgr_internal.h"
#include "esimsrv.h"
#include "pc_bootstrap_controller.h"
#include "xrv_pal_time.h"
#include "xrv_pal_nv.h"
#include "xrv_test_client_links.h"

namespace bs_test {
namespace {

using LinksTest = BootstrapTest;

TEST_F(LinksTest, BuiltInTableReachesTheDaemonsManagers) {
  // Fetched by name, because SetUp has installed the recording table and bootstrap_links_get()
  // would return that one.
  const bootstrap_links* builtin = bootstrap_links_builtin();
  // Every accepted answer is reported to the client's bootstrap result function,
  // once the client has handed it in; before, to nobody.
  EXPECT_NE(&xrv_ulvex_pc_client_dqn_boostrap_cb, bootstrap_links_client_result(builtin));
  {
    // The client's functions are handed in for the life of this object; the check after the block
    // shows that they are withdrawn with it.
    xrv_test::ClientCallsHandedIn handed;
    EXPECT_EQ(&xrv_ulvex_pc_client_dqn_boostrap_cb, bootstrap_links_client_result(builtin));
  }
  EXPECT_NE(&xrv_ulvex_pc_client_dqn_boostrap_cb, bootstrap_links_client_result(builtin));
  // The eSIM service takes the profile check.
  EXPECT_EQ(&xrv_ulvex_esimsrv_external_profile_check_ctl_status, builtin->profile_check_ctl);
  // Host commands are answered through the service core's answers.
  xrv_test::ClientLinks::get().install();
  at_req_cmd request;
  std::memset(&request, 0, sizeof request);
  builtin->at.success(&request, "+QXRVLBS: x");
  builtin->at.exception(&request);
  // Read before uninstall, while the recording links are still in place.
  auto answers = xrv_test::ClientLinks::get().answers();
  xrv_test::ClientLinks::get().uninstall();
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ(0, answers[0].result);
  EXPECT_EQ("+QXRVLBS: x", answers[0].text);
  EXPECT_EQ(1, answers[1].result);
  // A null table puts the built-in one back in force. The next test's SetUp installs the doubles
  // again.
  bootstrap_links_set(nullptr);
  EXPECT_EQ(builtin, bootstrap_links_get());
}

TEST_F(LinksTest, ConnectionManagerGivesTheStateAndTheNetworkTime) {
  const bootstrap_links* builtin = bootstrap_links_builtin();
  cntmgr_context* c = xrv_ulvex_cntmgr_get_context();
  // The connection manager's context is shared by the whole process, so its state is put back
  // after the two checks.
  const int32_t saved = c->state.load();
  c->state = CNTMGR_CONNECTED;
  EXPECT_EQ(CNTMGR_CONNECTED, builtin->connection_state());
  c->state = CNTMGR_CONNECTING;
  EXPECT_EQ(CNTMGR_CONNECTING, builtin->connection_state());
  c->state = saved;
  // Before NTP the module's clock; after it the network time counted on.
  xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
  EXPECT_NEAR(static_cast<double>(now_seconds()), static_cast<double>(builtin->network_time()), 5.0);
  pc_client_utc_time* utc = xrv_ulvex_cntmgr_get_utc_time_record();
  utc->txTm = 1000000000u;
  // Says that the network time was received 30 s ago, so 1000000000 must have counted on to
  // 1000000030; the upper bound leaves 5 s for a slow run. The flag is set only after both fields
  // are filled.
  utc->sys_time = xrv_pal_get_sys_time() - 30;
  xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
  int64_t t = builtin->network_time();
  // Cleared again so that later tests in this process get the module's clock.
  xrv_ulvex_cntmgr_set_ntp_sync_flag(0);
  EXPECT_GE(t, 1000000030);
  EXPECT_LE(t, 1000000035);
}

TEST_F(LinksTest, SettingsRefuseZeroTimesAndUnterminatedTexts) {
  bootstrap_settings s;
  xrv_ulvex_bootstrap_settings_get(&s);
  // These are the built-in values, in force because SetUp resets the settings.
  EXPECT_EQ(30000u, s.retry_short_ms);
  EXPECT_EQ(600000u, s.refresh_no_data_ms);
  EXPECT_EQ(30000u, s.connect_timeout_ms);
  EXPECT_EQ(120000u, s.total_timeout_ms);
  EXPECT_STREQ("xRv", s.key_prefix);
  EXPECT_STREQ("b00tK3y9", s.key_suffix);
  EXPECT_STREQ("/etc/aws-ca_bootstrap.pem", s.ca_file);

  // Each bad record starts as a copy of the good one, so only the changed field can be the reason
  // for the refusal.
  bootstrap_settings bad = s;
  bad.total_timeout_ms = 0;
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_settings_set(&bad));
  bad = s;
  // Fills the whole field, which leaves no room for a terminator.
  std::memset(bad.key_suffix, 'x', sizeof bad.key_suffix);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_settings_set(&bad));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_settings_set(nullptr));
  bootstrap_settings now;
  xrv_ulvex_bootstrap_settings_get(&now);
  // Compares the whole structure, so a refused call that had taken over some of the fields would
  // show.
  EXPECT_EQ(0, std::memcmp(&s, &now, sizeof s));
}

TEST_F(LinksTest, BuiltInUrlIsHttpsOnTheSeamsPort) {
  const char* saved = std::getenv("XRV_PORT_HTTPS");
  // Copied, because setenv and unsetenv may invalidate the text getenv returned. Afterwards saved
  // only tells whether the variable was set; if it wasn't, the unsetenv above already leaves it
  // so.
  std::string keep = saved ? saved : "";
  char url[BOOTSTRAP_SERVER_URL_SIZE];
  setenv("XRV_PORT_HTTPS", "40443", 1);
  bootstrap_default_server_url(url, sizeof url);
  EXPECT_STREQ("https://127.0.0.1:40443/bootstrap/v2", url);
  unsetenv("XRV_PORT_HTTPS");
  bootstrap_default_server_url(url, sizeof url);
  EXPECT_STREQ("https://127.0.0.1/bootstrap/v2", url);
  if (saved) setenv("XRV_PORT_HTTPS", keep.c_str(), 1);
}

TEST_F(LinksTest, StartUpEndsAtAFailedNvLoad) {
  // The queue lasts as long as the process, so once it exists this test can't observe a start that
  // fails.
  if (xrv_ulvex_bootstrap_get_ctx()->queue) GTEST_SKIP() << "bootstrap started earlier in this process";
  // The test's root is fresh and holds no list, so the load has to store the empty one, and that
  // write is made to fail.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_init());
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: nv init fail!"));
  EXPECT_EQ(nullptr, xrv_ulvex_bootstrap_get_ctx()->queue);  // nothing after the failing step
  // Without a queue the request is refused at once, and the caller isn't left waiting for a
  // report.
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_query_req(client_result));
}

}  // namespace
}  // namespace bs_test
