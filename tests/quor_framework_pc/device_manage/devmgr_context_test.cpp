// The context build from NV items 112, 116 and the POC record, and the IoT APN
// update from the bootstrap lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_nv_records.h"
#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::rec;

// Starts from the built-in defaults, so a test sets just the fields it checks and the rest of the
// record stays well formed.
devmgr_nv_modem default_record() {
  devmgr_nv_modem r;
  devmgr_nvm_modem_default(&r);
  return r;
}
// A failed ASSERT_EQ here ends this helper, not the test that called it: the test is marked failed
// but runs on with whatever NV holds.
void store(const devmgr_nv_modem& r) {
  ASSERT_EQ(xrv_pal_nvm_write(DEVMGR_NVM_MODEM_ID, reinterpret_cast<const uint8_t*>(&r), sizeof r), 0);
}
// Reads the record back from NV, so a test can tell what was stored from what changed in the
// context. It uses EXPECT_EQ because gtest's ASSERT macros cannot be used in a function that
// returns a value.
devmgr_nv_modem stored() {
  devmgr_nv_modem r;
  EXPECT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&r), sizeof r), 0);
  return r;
}
// Zeroes the whole struct first: the copied strings end at the zeros behind them, and results can
// be compared byte for byte, padding included. The name is cut to 100 bytes; the user name and
// password are copied at full length, so callers must pass ones that fit.
apn_info make_apn(const std::string& name, uint8_t pdp, uint8_t auth, const std::string& user,
                  const std::string& password) {
  apn_info a;
  std::memset(&a, 0, sizeof a);
  std::memcpy(a.apn_name, name.data(), std::min<size_t>(name.size(), 100));
  a.apn_type = 1;
  a.pdp_type = pdp;
  a.auth_type = auth;
  std::memcpy(a.username, user.data(), user.size());
  std::memcpy(a.password, password.data(), password.size());
  return a;
}

class DevmgrContextTest : public DevmgrTest {
 protected:
  void TearDown() override {
    // Injected NV failures are dropped before the base teardown, so one left armed by a test
    // cannot reach what runs after it.
    xrv_seam_host_nv_fail_clear();
    DevmgrTest::TearDown();
  }
};

TEST_F(DevmgrContextTest, BuildTakesTheRecordAndForcesThirtySecondsPrimaryTime) {
  devmgr_nv_modem r = default_record();
  r.exc_handling_time = 25;
  r.durations.enter_polling_time = 1800;
  r.user_sim_info.sim_slot = 1;
  r.user_sim_info.profile_state = 1;
  // The 20 digits are copied without a terminator; the string comparison below also checks that
  // the context's copy ends right after them.
  std::memcpy(r.user_sim_info.sim_iccid, "89049032000000000001", 20);
  r.user_sim_info.sim_state = 7;
  std::memcpy(r.user_sim_info.sim_password, "4321", 4);
  r.iot_mode_flag = 1;
  r.iot_profile_id = 0;
  // 100 characters is the longest name make_apn passes on, so this checks that the build does not
  // shorten it.
  r.iot_internet_apn = make_apn(std::string(100, 'n'), 2, 1, "iotuser", "iotsecret");
  store(r);
  xrv_ulvex_devmgr_global_value_init();
  devmgr_context* c = ctx();
  EXPECT_EQ(c->exc_handling_time, 25u);
  // The record still holds the default of 120, as the log line checked below shows, yet the
  // context gets 30. The other durations come through as stored, for example 1800 for polling.
  EXPECT_EQ(c->enter_primary_time, 30);
  EXPECT_EQ(c->enter_polling_time, 1800);
  EXPECT_EQ(c->exit_iot_time, 120);
  EXPECT_EQ(c->stay_apm_time, 86400u);
  EXPECT_EQ(c->handle_pending_time, 600u);
  EXPECT_EQ(c->user_sim_info.sim_slot, 1u);
  EXPECT_EQ(c->user_sim_info.profile_state, 1);
  EXPECT_STREQ(c->user_sim_info.sim_iccid, "89049032000000000001");
  EXPECT_EQ(c->user_sim_info.sim_state, 7);
  EXPECT_STREQ(c->user_sim_info.sim_password, "4321");
  EXPECT_EQ(c->user_sim_info.radio_state, 1);
  EXPECT_EQ(c->iot_mode_flag, 1);
  EXPECT_EQ(c->iot_profile_id, 0);
  EXPECT_EQ(std::string(c->iot_internet_apn.apn_name), std::string(100, 'n'));
  EXPECT_EQ(c->iot_internet_apn.pdp_type, 2u);
  EXPECT_EQ(c->iot_internet_apn.auth_type, 1u);
  EXPECT_STREQ(c->iot_internet_apn.password, "iotsecret");
  // The test changed only the internet APN, so the attach APN must still be the default one: the
  // two are taken from the record separately.
  EXPECT_STREQ(c->iot_attach_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);
  EXPECT_EQ(c->iot_attach_apn.pdp_type, 3u);
  // The log shows the stored duration; the PIN and the APN password never.
  EXPECT_TRUE(xrv_test::diag_contains("timer info: primary: 120, polling: 1800"));
  EXPECT_FALSE(xrv_test::diag_contains("4321"));
  EXPECT_FALSE(xrv_test::diag_contains("iotsecret"));
}

TEST_F(DevmgrContextTest, UnreadableRecordGivesTheBuiltInValuesWithAUsablePdpType) {
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_READ, 1);
  xrv_ulvex_devmgr_global_value_init();
  devmgr_context* c = ctx();
  // The message speaks of writing defaults, but they go to the context alone; the last check of
  // this test expects no record in NV.
  EXPECT_TRUE(xrv_test::diag_contains("read nvm fail, write default info"));
  EXPECT_EQ(c->exc_handling_time, 15u);
  EXPECT_EQ(c->enter_primary_time, 30);
  EXPECT_EQ(c->enter_polling_time, 9600);
  EXPECT_EQ(c->user_sim_info.radio_state, 1);
  EXPECT_EQ(c->iot_profile_id, 1);
  for (const apn_profile* a : {&c->iot_attach_apn, &c->iot_internet_apn}) {
    EXPECT_STREQ(a->apn_name, DEVMGR_DEFAULT_IOT_APN);
    EXPECT_EQ(a->apn_type, 1u);
    EXPECT_EQ(a->pdp_type, 3u);
  }
  // Nothing was written.
  uint8_t probe[564];
  EXPECT_NE(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, probe, sizeof probe), 0);
}

TEST_F(DevmgrContextTest, MbbApnIsLoadedOnlyForUserSimOnly) {
  store(default_record());
  devmgr_nv_mbb_apn m;
  devmgr_nvm_mbb_apn_default(&m);
  std::strcpy(m.profile.apn_name, "internet.host");
  m.profile.pdp_type = 3;
  std::strcpy(m.profile.password, "hostsecret");
  // The record is in place before both builds, so the empty APN after the first one comes from the
  // usage type and not from a missing record.
  ASSERT_EQ(xrv_pal_nvm_write(DEVMGR_NVM_MBB_APN_ID, reinterpret_cast<const uint8_t*>(&m), sizeof m), 0);

  // The values are activation status, usage type and error code. Usage type 1 leaves the host APN
  // empty; the second build differs only in usage type 2, and then the APN is loaded.
  rec().poc = {2, 1, 0};
  xrv_ulvex_devmgr_global_value_init();
  EXPECT_STREQ(ctx()->mbb_apn.apn_name, "");
  EXPECT_EQ(ctx()->poc_activate_status, 2);
  EXPECT_EQ(ctx()->poc_usage_type, 1);

  rec().poc = {2, 2, 0};
  xrv_ulvex_devmgr_global_value_init();
  // Compares every byte of the profile, so a field that the build failed to copy shows up even if
  // it has no check of its own.
  EXPECT_EQ(std::memcmp(&ctx()->mbb_apn, &m.profile, sizeof m.profile), 0);
  EXPECT_TRUE(xrv_test::diag_contains("[POC] Read POC NVM: 2,2"));
  EXPECT_FALSE(xrv_test::diag_contains("hostsecret"));
}

TEST_F(DevmgrContextTest, MissingMbbRecordIsCreatedAndTheApnStaysEmpty) {
  store(default_record());
  rec().poc = {2, 2, 0};
  // Usage type 2 asks for the host APN, but no such record exists. The build stores a default one
  // and carries on with an empty name.
  xrv_ulvex_devmgr_global_value_init();
  EXPECT_STREQ(ctx()->mbb_apn.apn_name, "");
  devmgr_nv_mbb_apn m;
  ASSERT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MBB_APN_ID, reinterpret_cast<uint8_t*>(&m), sizeof m), 0);
  EXPECT_STREQ(m.version, "1.0");
}

TEST_F(DevmgrContextTest, UnreadablePocRecordMeansDeactivatedAndUnset) {
  store(default_record());
  // Makes the read of the POC record fail; status and usage type must then both be 0, in the
  // context and through the getter.
  rec().poc_read_rc = -1;
  xrv_ulvex_devmgr_global_value_init();
  EXPECT_EQ(ctx()->poc_activate_status, 0);
  EXPECT_EQ(ctx()->poc_usage_type, 0);
  EXPECT_EQ(xrv_ulvex_devmgr_get_poc_usage_type(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("[POC] Read POC NVM fail,set to default value"));
}

TEST_F(DevmgrContextTest, TestFlagsSurviveTheBuildAndTheSwitchFlagStartsAtZero) {
  store(default_record());
  ctx()->test_flags[0] = 1;
  ctx()->test_flags[9] = 5;
  // Set as a contrast to the test flags: the build puts the mode back to 0 but carries the flags
  // over.
  ctx()->device_mode = 6;
  xrv_ulvex_devmgr_global_value_init();
  EXPECT_EQ(ctx()->test_flags[0], 1);
  EXPECT_EQ(ctx()->test_flags[9], 5);
  EXPECT_EQ(ctx()->device_mode, 0u);
  EXPECT_EQ(xrv_ulvex_devmgr_get_iot_switch_flag(), 0);
}

// ---- IoT APNs from the bootstrap lists ----

class DevmgrIotApnTest : public DevmgrContextTest {
 protected:
  // The update changes both NV and the context, so both start from the same default record. The
  // ICCID is set because an empty one ends the update before either list is looked at.
  void SetUp() override {
    DevmgrContextTest::SetUp();
    store(default_record());
    xrv_ulvex_devmgr_global_value_init();
    rec().iccid = "89049032000000000777";
  }
};

TEST_F(DevmgrIotApnTest, AttachMatchOnlyReplacesTheAttachApn) {
  // A return code of 0 means the attach list has a match. The internet code keeps its reset value,
  // which counts as no match; that is not a failure, so the update still returns 0.
  rec().attach_rc = 0;
  rec().attach = make_apn("attach.iot", 1, 2, "u1", "p1");
  apn_profile internet_before = ctx()->iot_internet_apn;
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), 0);
  devmgr_nv_modem r = stored();
  EXPECT_EQ(std::memcmp(&r.iot_attach_apn, &rec().attach, sizeof(apn_info)), 0);
  EXPECT_STREQ(r.iot_internet_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "attach.iot");
  EXPECT_EQ(ctx()->iot_attach_apn.pdp_type, 1u);
  EXPECT_EQ(ctx()->iot_attach_apn.auth_type, 2u);
  EXPECT_STREQ(ctx()->iot_attach_apn.password, "p1");
  EXPECT_EQ(std::memcmp(&ctx()->iot_internet_apn, &internet_before, sizeof internet_before), 0);
  // Both lists are asked with the same ICCID, attach first. The failure test below depends on this
  // order.
  EXPECT_EQ(rec().with("match"),
            (std::vector<std::string>{"match attach 89049032000000000777", "match internet 89049032000000000777"}));
  EXPECT_TRUE(xrv_test::diag_contains("could not match iccid and internet APN list, do need to update APN"));
}

TEST_F(DevmgrIotApnTest, BothListsMatchingReplaceBothRecords) {
  rec().attach_rc = 0;
  rec().attach = make_apn("both.iot", 3, 0, "", "");
  rec().internet_rc = 0;
  rec().internet = make_apn("both.iot", 3, 0, "", "");
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), 0);
  devmgr_nv_modem r = stored();
  // Both APNs live in one NV record, which is written once for each matching list. The second
  // write must therefore keep the attach APN stored by the first.
  EXPECT_STREQ(r.iot_attach_apn.apn_name, "both.iot");
  EXPECT_STREQ(r.iot_internet_apn.apn_name, "both.iot");
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, "both.iot");
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "both.iot");
}

TEST_F(DevmgrIotApnTest, EmptyIccidChangesNothing) {
  rec().iccid.clear();
  // With writes set to fail, a result of 0 shows that the update did not try to write: a failed
  // write gives -1.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, -1);
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), 0);
  EXPECT_TRUE(xrv_test::diag_contains("empty iccid, do not need update APN"));
  EXPECT_TRUE(rec().with("match").empty());
}

// The three stages run on the same record and context, so each starts from what the one before
// left behind.
TEST_F(DevmgrIotApnTest, FailuresLeaveWhatWasNotWritten) {
  rec().attach_rc = 0;
  rec().attach = make_apn("a.iot", 1, 0, "", "");
  rec().internet_rc = 0;
  rec().internet = make_apn("i.iot", 1, 0, "", "");

  // The attach record cannot be written: nothing changes, the internet list is
  // not looked at.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), -1);
  // The context still has the default because it takes a new APN only once the NV write has
  // succeeded; the two stay in step.
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);
  EXPECT_STREQ(stored().iot_attach_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);
  EXPECT_TRUE(rec().with("match internet").empty());

  // The internet record cannot be written: the attach record is stored.
  xrv_seam_host_nv_fail_clear();
  // The failure is armed from inside the internet lookup, when the attach record has already been
  // written. Armed before the call, it would hit the attach write and repeat the first stage.
  rec().on_match_internet = [] { xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_WRITE, 1); };
  // The result is -1 although half of the work is done: the attach APN stays in NV and in the
  // context and is not rolled back.
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), -1);
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "a.iot");
  EXPECT_STREQ(stored().iot_attach_apn.apn_name, "a.iot");
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);
  EXPECT_STREQ(stored().iot_internet_apn.apn_name, DEVMGR_DEFAULT_IOT_APN);

  // The record cannot be read at all.
  xrv_seam_host_nv_fail(DEVMGR_NVM_MODEM_ID, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), -1);
  EXPECT_TRUE(xrv_test::diag_contains("read devmgr nv fail."));
}

}  // namespace

// ---- the bootstrap's own lookups ----

namespace {

// The bootstrap's cached settings (slot 0 of NV 96) carry two APN entries: the
// device manager takes what matches the provisioning profile's ICCID.
TEST_F(DevmgrIotApnTest, BootstrapListsOfTheCachedSettingsGiveTheIotApns) {
  // Starts from the recording table and swaps in the two real lookups, so the ICCID still comes
  // from the test while the matching runs on the bootstrap's own data.
  devmgr_neighbours links = *devmgr_test::recording_neighbours();
  links.match_attach_apn = devmgr_neighbours_builtin()->match_attach_apn;
  links.match_internet_apn = devmgr_neighbours_builtin()->match_internet_apn;
  xrv_ulvex_devmgr_set_neighbours(&links);

  auto* list = new bootstrap_list_nv();
  bootstrap_list_default(list);
  bootstrap_info_list_entry& e = list->info_list[0];
  std::strcpy(e.mcc, "460");
  // A cached country is a whole answer of the service, its broker too: one
  // without would be freed at the bootstrap's start.
  e.info.port = 8883;
  std::strcpy(e.info.host, "mqtt.example");
  bootstrap_apns_entry& a0 = e.info.apns[0];
  // The type decides which lookup takes the entry: "1" is attach, "2" is internet. Both entries
  // match the test's ICCID, so nothing else keeps them apart.
  std::strcpy(a0.apn_type, "1");
  // "ipv4v6" becomes PDP type 3 and "IPV4" in the second entry becomes 1, so upper and lower case
  // are both accepted. "chap" becomes authentication type 2.
  std::strcpy(a0.ip_type, "ipv4v6");
  std::strcpy(a0.verification_method, "chap");
  std::strcpy(a0.apn, "attach.iot");
  std::strcpy(a0.username, "iu");
  std::strcpy(a0.password, "ip");
  // ICCIDs are matched by prefix: 8904903200 is the start of 89049032000000000777. It sits in the
  // third place with the first two empty, so an empty place must not end the search.
  std::strcpy(a0.iccid[2], "8904903200");
  bootstrap_apns_entry& a1 = e.info.apns[1];
  std::strcpy(a1.apn_type, "2");
  std::strcpy(a1.ip_type, "IPV4");
  std::strcpy(a1.apn, "internet.iot");
  std::strcpy(a1.iccid[0], "89049");
  ASSERT_EQ(xrv_pal_nvm_write(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, reinterpret_cast<const uint8_t*>(list), sizeof *list),
            0);
  delete list;
  // Must come after the write and before the update: the lookups work on the settings the
  // bootstrap has taken from NV.
  ASSERT_EQ(xrv_ulvex_bootstrap_nvram_init(), 0);

  EXPECT_EQ(xrv_ulvex_devmgr_update_iot_esim_apn_by_bootstrap(), 0);
  devmgr_nv_modem r = stored();
  EXPECT_STREQ(r.iot_attach_apn.apn_name, "attach.iot");
  EXPECT_EQ(r.iot_attach_apn.pdp_type, 3);
  EXPECT_EQ(r.iot_attach_apn.auth_type, 2);
  EXPECT_STREQ(r.iot_internet_apn.apn_name, "internet.iot");
  EXPECT_EQ(r.iot_internet_apn.pdp_type, 1);
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "attach.iot");
  EXPECT_STREQ(ctx()->iot_attach_apn.username, "iu");
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, "internet.iot");
}

}  // namespace
