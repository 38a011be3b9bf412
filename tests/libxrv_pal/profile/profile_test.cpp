// Data profiles and the LTE attach APN against the simulated modem's profile
// table: listing, finding by APN, writing settings, runtime settings and the
// conversions of each direction.
#include <unistd.h>

#include <string>
#include <vector>

#include "../data_call/pdp_fixture.h"
#include "xrv_pal_profile.h"

namespace {

using xrv_test::diag_contains;
using xrv_test::diag_lines;

// Starts a simulated modem from a short configuration text, calls the profile or attach functions,
// and checks what they return, what the modem then holds in modem_->state(), and what was logged.
// The modem has to be started before the first call, since the calls are answered by it. Faults
// set on it make a chosen request fail, and wds_requests counts the requests of one kind, which
// shows that a step was left out. Cases that start several modems in turn reset the clients and
// stop the modem after each round.
class ProfileTest : public xrv_test::PdpTest {};

// The length is bounded by the field's size, so a field filled to its last byte without a
// terminator is not read past its end.
std::string field(const char* f, size_t n) { return std::string(f, strnlen(f, n)); }

TEST_F(ProfileTest, FifteenProfilesListAsTwelveInModemOrder) {
  start_modem("[profiles]\ncount = 15\n");
  xrv_pal_profile_list list;
  std::memset(&list, 0, sizeof list);
  ASSERT_EQ(0, xrv_pal_qmi_wds_get_profile_list(&list));
  // The caller's list ends at 12 entries while the log reports the modem's own 15. Profile ids
  // start at 1, so entry 0 holds id 1 and entry 11 holds id 12.
  ASSERT_EQ(12u, list.count);
  for (uint32_t i = 0; i < 12; ++i) EXPECT_EQ(i + 1, list.profiles[i].profile_id);
  EXPECT_EQ("apn12", field(list.profiles[11].apn_name, sizeof list.profiles[11].apn_name));
  EXPECT_TRUE(diag_contains("profile list number: 15"));
  // The thirteenth is never found: a new profile would get index 16, which no
  // profile function accepts, so the lookup fails instead of using a wrong one.
  uint32_t index = 0;
  apn_profile p = profile("apn13", XRV_PAL_PDP_IPV4);
  EXPECT_EQ(-1, xrv_pal_profile_find_or_create(&p, &index));
  EXPECT_TRUE(diag_contains("invaild profile_id = 16!"));
}

TEST_F(ProfileTest, ListStopsAtUnreadableProfile) {
  xrv_sim::Modem& m = start_modem("[profiles]\ncount = 3\n");
  // The fault hits the reading of a profile's settings, not the listing itself. One unreadable
  // profile fails the whole call rather than giving a shorter list.
  xrv_sim::Fault f = result_fault(QMI_ERR_INTERNAL_V01);
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01, f);
  xrv_pal_profile_list list;
  std::memset(&list, 0, sizeof list);
  EXPECT_EQ(-1, xrv_pal_qmi_wds_get_profile_list(&list));
  EXPECT_TRUE(diag_contains("wds_get_profile_setting fail"));
  EXPECT_EQ(-1, xrv_pal_qmi_wds_get_profile_list(nullptr));
}

TEST_F(ProfileTest, ListConvertsPdpTypes) {
  start_modem(
      "[profiles]\ncount = 5\n1.pdp_type = 0\n2.pdp_type = 1\n3.pdp_type = 2\n4.pdp_type = 3\n5.pdp_type = 9\n");
  xrv_pal_profile_list list;
  std::memset(&list, 0, sizeof list);
  ASSERT_EQ(0, xrv_pal_qmi_wds_get_profile_list(&list));
  // The modem's 0, 1, 2 and 3 become IPv4, PPP, IPv6 and IPv4v6. The unknown 9 falls back to IPv4,
  // unlike in an update, where unknown types become IPv4v6.
  const uint32_t want[] = {XRV_PAL_LIST_PDP_IPV4, XRV_PAL_LIST_PDP_PPP, XRV_PAL_LIST_PDP_IPV6, XRV_PAL_LIST_PDP_IPV4V6,
                           XRV_PAL_LIST_PDP_IPV4};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], list.profiles[i].pdp_type) << i;
}

TEST_F(ProfileTest, ApnIsFoundWithoutRegardToCase) {
  start_modem("[profiles]\ncount = 2\n2.apn = Iot.Example.COM\n");
  uint32_t index = 0;
  apn_profile p = profile("iot.example.com", XRV_PAL_PDP_IPV4);
  ASSERT_EQ(0, xrv_pal_profile_find_or_create(&p, &index));
  EXPECT_EQ(2u, index);
  EXPECT_TRUE(diag_contains("found exit apn name"));
  // An index alone would not tell a found profile from a created one; the absence of a create
  // request does.
  EXPECT_EQ(0u, wds_requests(QMI_WDS_CREATE_PROFILE_REQ_V01));
}

TEST_F(ProfileTest, UpdateChecksIndexAndPasswordLength) {
  start_modem("[profiles]\ncount = 2\n");
  apn_profile p = profile("internet", XRV_PAL_PDP_IPV4, XRV_PAL_AUTH_PAP, "user");
  EXPECT_EQ(-1, xrv_pal_qmi_wds_update_profile_setting(0, &p));
  EXPECT_TRUE(diag_contains("invaild profile_id = 0!"));
  EXPECT_EQ(-1, xrv_pal_qmi_wds_update_profile_setting(13, &p));
  EXPECT_TRUE(diag_contains("invaild profile_id = 13!"));
  EXPECT_EQ(-1, xrv_pal_qmi_wds_update_profile_setting(1, nullptr));

  // 64 characters are the longest password accepted; they leave the last of the field's 65 bytes
  // for the terminator.
  std::memset(p.password, 'p', 64);
  ASSERT_EQ(0, xrv_pal_qmi_wds_update_profile_setting(2, &p));
  EXPECT_EQ(std::string(64, 'p'), modem_->state().profiles[2].password);
  std::memset(p.password, 'q', sizeof p.password);  // 65 characters, no terminator
  EXPECT_EQ(-1, xrv_pal_qmi_wds_update_profile_setting(2, &p));
  EXPECT_TRUE(diag_contains("Password name is too long (65) > XRV_PAL_MAX_PASSWORD_LEN (64)!"));
  // The refusal comes before anything is written, so the modem still has the password of the
  // previous update.
  EXPECT_EQ(std::string(64, 'p'), modem_->state().profiles[2].password);
  // Neither password may reach the log, not even in part, so a run of eight of its letters is
  // searched for instead of the full text.
  for (const std::string& l : diag_lines()) {
    EXPECT_EQ(std::string::npos, l.find("pppppppp")) << l;
    EXPECT_EQ(std::string::npos, l.find("qqqqqqqq")) << l;
  }
}

TEST_F(ProfileTest, UpdateConvertsAndLeavesEmptyCredentialsUnwritten) {
  start_modem("[profiles]\n1.user = keep\n1.password = keeppw\n1.auth = 3\n");
  // Types 1, 2 and 3 are written as IPv4, IPv6 and IPv4v6, and the others, 0 and 7, as IPv4v6.
  // Authentication 1 and 2 pass through unchanged, while 0, 3 and 9 are written as 0.
  struct Row {
    uint32_t pdp, auth;
    uint32_t want_pdp;
    uint8_t want_auth;
  } rows[] = {{1, 1, WDS_PDP_TYPE_PDP_IPV4_V01, 1},
              {2, 2, WDS_PDP_TYPE_PDP_IPV6_V01, 2},
              {3, 0, WDS_PDP_TYPE_PDP_IPV4V6_V01, 0},
              {0, 3, WDS_PDP_TYPE_PDP_IPV4V6_V01, 0},
              {7, 9, WDS_PDP_TYPE_PDP_IPV4V6_V01, 0}};
  for (const Row& r : rows) {
    apn_profile p = profile("Other", r.pdp, r.auth);
    ASSERT_EQ(0, xrv_pal_qmi_wds_update_profile_setting(1, &p));
    xrv_sim::Profile got = modem_->state().profiles[1];
    EXPECT_EQ(r.want_pdp, got.pdp_type) << r.pdp;
    EXPECT_EQ(r.want_auth, got.auth) << r.auth;
    EXPECT_EQ("Other", got.apn);
    // The rows pass no user or password. Writing those empty texts would wipe the credentials the
    // modem started with.
    EXPECT_EQ("keep", got.user);
    EXPECT_EQ("keeppw", got.password);
  }
}

TEST_F(ProfileTest, CreationStoresIndexAndSettings) {
  xrv_sim::Modem& m = start_modem();
  apn_profile p = profile("new.apn", XRV_PAL_PDP_IPV6, XRV_PAL_AUTH_CHAP, "u", "pw");
  uint32_t index = 0;
  ASSERT_EQ(0, xrv_pal_qmi_wds_create_profile(&p, &index));
  EXPECT_EQ(2u, index);
  EXPECT_EQ("new.apn", modem_->state().profiles[2].apn);
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_CREATE_PROFILE_REQ_V01, result_fault(QMI_ERR_EXTENDED_INTERNAL_V01));
  // Set back to 0 so that the failed creation can be seen to leave the index alone; it would
  // otherwise still hold 2.
  index = 0;
  EXPECT_EQ(-1, xrv_pal_qmi_wds_create_profile(&p, &index));
  EXPECT_EQ(0u, index);
  EXPECT_TRUE(diag_contains("create profile fail"));
}

TEST_F(ProfileTest, RuntimeSettingsCutApnAndKeepAbsentMembers) {
  std::string long_apn(120, 'a');
  start_modem("[profiles]\n1.apn = " + long_apn + "\n1.pdp_type = 2\n");
  uint32_t h4 = 0, h6 = 0;
  // A running IPv4 session of profile 1 (the profile is not rewritten here).
  ASSERT_EQ(0, xrv_pal_qmi_wds_start_data_session(1, 0, &h4, &h6));
  EXPECT_NE(0u, h4);
  xrv_pal_data_conn_info info;
  std::memset(&info, 0, sizeof info);
  // An IPv4 session has no IPv6 address to report, so this filler must survive the call.
  std::memset(info.ipv6_addr, 0x5A, sizeof info.ipv6_addr);
  // Connected after the simulated delay; the settings answer only then.
  for (int i = 0; i < 50 && xrv_pal_qmi_wds_get_runtime_setting(1, 0, &info) != 0; ++i) {
    // 50 tries with 20 ms between them wait about a second at most. If none succeeds, the zeroed
    // info fails the checks below.
    usleep(20000);
  }
  EXPECT_EQ(100u, strnlen(info.apn_name, sizeof info.apn_name));
  EXPECT_EQ(2, info.pdp_type);
  EXPECT_EQ(0x0A000002u, info.ipv4_addr);  // the modem's value, before the call converts it
  EXPECT_EQ(0x5A, info.ipv6_addr[0]) << "absent members stay as they were";
  EXPECT_EQ(-1, xrv_pal_qmi_wds_get_runtime_setting(0, 0, &info));
  EXPECT_EQ(-1, xrv_pal_qmi_wds_get_runtime_setting(13, 1, &info));
}

TEST_F(ProfileTest, AttachApnReadKeepsChapAndConvertsPdp) {
  // Both type columns use one conversion: the modem's 0 becomes 1, 2 and 3 stay, and 1 becomes 3.
  // Authentication 0, 1 and 2 stay as they are, and 3 becomes 2.
  struct Row {
    int auth;
    int pdp;
    int roam;
    uint8_t want_auth, want_pdp, want_roam;
  } rows[] = {{0, 0, 2, 0, 1, 2}, {1, 2, 0, 1, 2, 1}, {2, 3, 3, 2, 3, 3}, {3, 1, 1, 2, 3, 3}};
  for (const Row& r : rows) {
    start_modem("[profiles]\n1.apn = attach.apn\n1.user = au\n1.password = apw\n1.auth = " + std::to_string(r.auth) +
                "\n1.pdp_type = " + std::to_string(r.pdp) + "\n1.roaming_pdp_type = " + std::to_string(r.roam) + "\n");
    xrv_pal_attach_apn_info info;
    std::memset(&info, 0, sizeof info);
    // The call does not fill the reserved members; two different nonzero values show that it
    // leaves them as they were.
    info.reserved1 = -1;
    info.reserved2 = 1;
    ASSERT_EQ(0, xrv_pal_get_attach_apn(&info));
    EXPECT_EQ("attach.apn", field(info.apn_name, sizeof info.apn_name));
    EXPECT_EQ("au", field(info.user_name, sizeof info.user_name));
    EXPECT_EQ("apw", field(info.password, sizeof info.password));
    EXPECT_EQ(r.want_auth, info.auth_type) << r.auth;
    EXPECT_EQ(r.want_pdp, info.pdp_type) << r.pdp;
    EXPECT_EQ(r.want_roam, info.roaming_pdp_type) << r.roam;
    EXPECT_EQ(-1, info.reserved1);
    EXPECT_EQ(1, info.reserved2);
    // The clients belong to the modem that is about to stop; they are dropped first so that the
    // next row talks to the newly started one.
    xrv_pal_qmi_host_reset_clients();
    modem_->stop();
  }
  for (const std::string& l : diag_lines()) EXPECT_EQ(std::string::npos, l.find("apw")) << l;
}

TEST_F(ProfileTest, AttachApnReadFailsOnEmptyOrAbsentList) {
  for (const char* list : {"none", ""}) {
    start_modem(std::string("[profiles]\nattach = ") + list + "\n");
    xrv_pal_attach_apn_info info;
    // The filler shows that a failed read leaves the caller's struct untouched.
    std::memset(&info, 0x11, sizeof info);
    EXPECT_EQ(-1, xrv_pal_get_attach_apn(&info));
    EXPECT_TRUE(diag_contains("attach_pdn_list invalid"));
    EXPECT_EQ(0x11, info.apn_name[0]);
    xrv_pal_qmi_host_reset_clients();
    modem_->stop();
  }
}

TEST_F(ProfileTest, SetAttachApnPointsAtFoundOrNewProfile) {
  start_modem("[profiles]\ncount = 3\n");
  xrv_pal_attach_apn_info info;
  std::memset(&info, 0, sizeof info);
  // Differs from the modem's own name for profile 3 in case only, so the profile is found and none
  // is created. The attach list is then replaced by that single index, not extended.
  std::snprintf(info.apn_name, sizeof info.apn_name, "APN3");
  info.pdp_type = 1;
  info.auth_type = 0;
  ASSERT_EQ(0, xrv_pal_set_attach_apn(info));
  EXPECT_EQ(std::vector<uint16_t>{3}, modem_->state().attach_list);
  EXPECT_EQ(0u, wds_requests(QMI_WDS_CREATE_PROFILE_REQ_V01));

  // No profile has this name, so one is created after the three existing ones, at index 4, with
  // the credentials given here.
  std::snprintf(info.apn_name, sizeof info.apn_name, "iot.only");
  std::snprintf(info.user_name, sizeof info.user_name, "iot");
  std::snprintf(info.password, sizeof info.password, "iotpw");
  info.auth_type = 2;
  ASSERT_EQ(0, xrv_pal_set_attach_apn(info));
  xrv_sim::ModemState st = modem_->state();
  EXPECT_EQ(std::vector<uint16_t>{4}, st.attach_list);
  EXPECT_EQ("iot.only", st.profiles[4].apn);
  EXPECT_EQ(WDS_AUTH_PREF_CHAP_V01, st.profiles[4].auth);
}

TEST_F(ProfileTest, SetAttachApnFailsWhenNoProfileCanBeMade) {
  xrv_sim::Modem& m = start_modem();
  m.set_fault(XRV_QMI_SVC_WDS, QMI_WDS_CREATE_PROFILE_REQ_V01, result_fault(QMI_ERR_EXTENDED_INTERNAL_V01));
  xrv_pal_attach_apn_info info;
  std::memset(&info, 0, sizeof info);
  std::snprintf(info.apn_name, sizeof info.apn_name, "missing");
  EXPECT_EQ(-1, xrv_pal_set_attach_apn(info));
  // The profile is looked up or created before the attach list is sent. When that fails, the list
  // request is never made and the modem keeps attaching with profile 1.
  EXPECT_EQ(0u, wds_requests(QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01));
  EXPECT_EQ(std::vector<uint16_t>{1}, modem_->state().attach_list);
}

}  // namespace
