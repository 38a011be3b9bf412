// Profile operations against the simulated eUICC: the requests, their state
// flag and error classes, and the runner with its lock, retries and events.
#include <atomic>
#include <functional>
#include <regex>
#include <cstring>
#include <thread>

#include "esim_fixture.h"
#include "xrv_pal_nv.h"

namespace esim_test {
namespace {

const std::string kProv1 = "89860000000000000011";  // enabled at start
// One digit short of ten full bytes, so a filler completes it: the card's request ends in F2, and
// the tables hold the digits with an "f" appended.
const std::string kProv2 = "8986000000000000022";   // 19 digits, disabled
const std::string kUser = "89490000000000000033";   // operational, disabled

class OpsTest : public EsimTest {
 protected:
  void SetUp() override {
    EsimTest::SetUp();
    ready_service();
    card().clear_lpa_faults();
  }
  // Zeroing the whole struct makes the fields a test does not fill, such as token and
  // activation_code, read as empty strings. snprintf cuts an ICCID that is too long and still
  // terminates it.
  esimsrv_oper_args args(const std::string& iccid) {
    esimsrv_oper_args a;
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.iccid, sizeof a.iccid, "%s", iccid.c_str());
    return a;
  }
  bool enabled(const std::string& iccid) { return card().enabled_iccid() == iccid; }
  bool on_card(const std::string& iccid) {
    for (const auto& p : card().profiles()) {
      if (p.iccid == iccid) return true;
    }
    return false;
  }
};

TEST(ErrorClass, EdgesOfTheTable) {
  struct Case {
    uint32_t code;
    int32_t cls;
  } cases[] = {{0x0000, 0},  {0x1001, 3},  {0x1000, -1}, {0x2002, 3},  {0x2008, 3},     {0x2009, -1}, {0x200A, -1},
               {0x200B, 3},  {0x200F, -1}, {0x2013, 2},  {0x2014, 2},  {0x2015, -1},    {0x2016, 2},  {0x2020, 3},
               {0x2021, -1}, {0x2100, -1}, {0x2109, 3},  {0x210A, 3},  {0x210B, 1},     {0x210E, 3},  {0x210F, -1},
               {0x2205, 3},  {0x2206, -1}, {0x2301, 2},  {0x2315, 3},  {0x2316, -1},    {0x2331, 3},  {0x2332, -1},
               {0x8000, 3},  {0x8009, 2},  {0x801E, 3},  {0x801F, -1}, {0xFFFFFFFF, -1}};
  // Neighbouring codes pin the edges of the ranges: 0x2008 gives 3 and 0x2009 gives -1, 0x2020
  // gives 3 and 0x2021 gives -1. Code 0 is the only one listed with class 0.
  for (const auto& c : cases) EXPECT_EQ(xrv_ulvex_esimsrv_lpa_err_class(c.code), c.cls) << std::hex << c.code;
}

TEST_F(OpsTest, EnableAndDisableReachTheCardAndSlotOneFollows) {
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()), 0);
  EXPECT_EQ(card().enabled_iccid(), "");
  // 19 digits: the card gets the filler after the last digit.
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(kProv2.c_str()), 0);
  EXPECT_TRUE(enabled(kProv2));
  // The digits of each pair are swapped on the way to the card: 89 86 becomes 98 68, 02 becomes
  // 20, and the single last 2 shares its byte with the filler as F2.
  EXPECT_EQ(card_requests("enable"), Strings{"enable 986800000000000020F2"});
  EXPECT_EQ(xrv_ulvex_esimsrv_state_get(), ESIMSRV_STATE_READY);
  // Polled, because the modem's view of the slot may change only after the request has returned.
  EXPECT_TRUE(wait_until([&] { return modem_->state().slots[1].iccid == kProv2; }));
  EXPECT_EQ(modem_->state().slots[1].apps, 1u);
}

TEST_F(OpsTest, CardAnswersThatCountAsDone) {
  // Already enabled / already disabled count as success, but not the other way round.
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(kProv1.c_str()), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(kUser.c_str()), 0);
  // The last argument is how many requests the card fails. With 1 a retry would succeed; with 2
  // the first try and its retry both fail, which the runner tests below use.
  lpa_fault("enable", 0x210D, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(kUser.c_str()), -1);
  lpa_fault("disable", 0x210A, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()), -1);
  EXPECT_TRUE(enabled(kProv1));
}

// Each profile request says how it went in one line: the request and its
// outcome, nothing more (the ICCID is in the line that opens the request).
TEST_F(OpsTest, EachRequestLogsItsOutcomeInOneWholeLine) {
  const auto lines_that_are = [](const std::string& message) {
    // The log's head (tag, then function and line), the message, the line end.
    const std::regex whole(R"(\[ESIM_MGR\] \[\w+:\d+\]-\[esimsrv_log\]: )" + message + R"( \n)");
    size_t n = 0;
    // regex_match wants the whole line to fit, so extra text before or after the outcome brings
    // the count to 0, where a search would still find the message.
    for (const std::string& l : xrv_test::diag_lines()) n += std::regex_match(l, whole) ? 1 : 0;
    return n;
  };
  struct Case {
    const char* fault;  // the request the card fails, or none
    std::function<int32_t()> request;
    const char* line;
  };
  // The rows share one card, so their order matters. The first disables kProv1, which gives the
  // second something to enable, and the failed delete leaves kUser on the card for the last row to
  // remove.
  const Case cases[] = {
      {nullptr, [] { return xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()); },
       R"(Operation for disabling profile is successful\.)"},
      {nullptr, [] { return xrv_ulvex_esimsrv_external_enable_profile_req(kProv1.c_str()); },
       R"(Operation for enabling profile is successful\.)"},
      {"enable", [] { return xrv_ulvex_esimsrv_external_enable_profile_req(kUser.c_str()); },
       R"(Operation for enabling profile has failed\.)"},
      {"disable", [] { return xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()); },
       R"(Operation for disabling profile has failed\.)"},
      {"delete", [] { return xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()); },
       R"(Operation for delete profile has failed\.)"},
      {nullptr, [] { return xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()); },
       R"(Operation for delete profile is successful\.)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.fault) lpa_fault(c.fault, 0x2000, 1);
    // Cleared right before the request, so both counts below cover this one request and not the
    // earlier rows.
    xrv_diag_sink_clear();
    const int32_t rc = c.request();
    // Compares two booleans: without a planned fault rc has to be 0, with one it may be any other
    // value, since delete gives an error class where enable and disable give -1.
    EXPECT_EQ(c.fault == nullptr, rc == 0) << rc;
    EXPECT_EQ(1u, lines_that_are(c.line));
    // The wide pattern fits every outcome line. One hit here together with one hit for the exact
    // text rules out a second, contradicting outcome.
    EXPECT_EQ(1u, lines_that_are(R"(Operation for \w+ profile .*)"));
  }
}

TEST_F(OpsTest, UnknownIccidResynchronisesTheTables) {
  // Puts an ICCID the card does not have into the table, so that the sync set off by the failed
  // enable has a stale entry to replace.
  set_provisioning({"89999999999999999999"});
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req("89999999999999999999"), -1);
  EXPECT_TRUE(xrv_test::diag_contains("iccid not found need to sync"));
  EXPECT_EQ(provisioning()[0], kProv1);  // the sync put the card's first provisioning profile there
  // Delete answers with the error class, here 3, where the enable above gave -1 for the same
  // missing profile.
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req("89999999999999999999"), 3);
}

TEST_F(OpsTest, RefusedArgumentsLeaveTheFlag) {
  // None of these refusals may leave the state flag busy, which the last line checks: a flag that
  // is not READY makes the next request answer ESIMSRV_ERR_NOT_READY.
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(nullptr), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(""), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(""), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(nullptr), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_download_profile_req(nullptr), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_refresh_token_req(nullptr), ESIMSRV_ERR_PARAM);
  EXPECT_TRUE(card_requests("enable").empty());
  // An empty ICCID reaches the card's delete with no bytes.
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(""), 3);
  EXPECT_EQ(card_requests("delete"), Strings{"delete "});
  EXPECT_EQ(xrv_ulvex_esimsrv_state_get(), ESIMSRV_STATE_READY);
}

// A character that is no hex digit would be read as some digit and name another
// profile: "89860000000000000Z11" with the Z read as 0 is the enabled profile.
// Each request refuses such an ICCID before the card, and the flag stays.
TEST_F(OpsTest, AnIccidWithACharacterThatIsNoHexDigitIsRefusedBeforeTheCard) {
  // The lower-case g is the first letter after f, the edge that a loosely written range check
  // would let through.
  const char* const iccids[] = {"89860000000000000Z11", "89860000000000000g11", "8986-000000000000011",
                                "8986000000000000001 ", "8986000000000000\n011"};
  struct Request {
    const char* name;
    int32_t (*call)(const char*);
  } const requests[] = {{"enable", xrv_ulvex_esimsrv_external_enable_profile_req},
                        {"disable", xrv_ulvex_esimsrv_external_disable_profile_req},
                        {"delete", xrv_ulvex_esimsrv_delete_profile_req}};
  for (const auto& r : requests) {
    for (const char* iccid : iccids) {
      EXPECT_EQ(r.call(iccid), ESIMSRV_ERR_PARAM) << r.name << " " << iccid;
      EXPECT_EQ(xrv_ulvex_esimsrv_state_get(), ESIMSRV_STATE_READY) << r.name << " " << iccid;
    }
    EXPECT_TRUE(card_requests(r.name).empty()) << r.name;
  }
  EXPECT_TRUE(enabled(kProv1));
  EXPECT_TRUE(on_card(kProv1));
  EXPECT_TRUE(xrv_test::diag_contains("iccid is not hex digits only, refused"));
  // Hex digits of either case still reach the card.
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req("8986000000000000001F"), -1);
  EXPECT_EQ(card_requests("disable"), Strings{"disable 986800000000000000F1"});
}

TEST_F(OpsTest, ARequestWhileAnotherRunsOrBeforeStartUpIsNotReady) {
  for (uint32_t busy : {0u, 3u, 4u, 5u, 7u}) {
    // The flag is set by hand and no request is really running, so the refusals below rest on the
    // flag alone.
    xrv_ulvex_esimsrv_state_set(busy);
    EXPECT_EQ(xrv_ulvex_esimsrv_external_enable_profile_req(kUser.c_str()), ESIMSRV_ERR_NOT_READY);
    EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()), ESIMSRV_ERR_NOT_READY);
    EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()), ESIMSRV_ERR_NOT_READY);
    EXPECT_EQ(xrv_ulvex_esimsrv_download_profile_req("1$x$y"), ESIMSRV_ERR_NOT_READY);
    // A refused request has to leave the flag as it found it. Setting it back to READY would let a
    // third request start beside the one that owns the flag.
    EXPECT_EQ(xrv_ulvex_esimsrv_state_get(), static_cast<int32_t>(busy));
  }
  EXPECT_TRUE(card_requests("enable").empty());
}

// The device manager's thread and the service thread never run two requests
// at once: one enable holds the card (delayed), the other is refused at once.
TEST_F(OpsTest, TwoThreadsNeverRunTwoRequests) {
  // Keeps the enable inside the card long enough for this thread to see its state and try the
  // disable meanwhile.
  lpa_delay("enable", 300, 1);
  // Starts at a value other than 0, so a thread that stored no result cannot pass for a successful
  // enable.
  std::atomic<int32_t> first{99};
  std::thread t([&] { first = xrv_ulvex_esimsrv_external_enable_profile_req(kUser.c_str()); });
  // Waits for the flag and not merely for the thread to exist. Otherwise the disable could get in
  // first, and the enable would be the one refused.
  ASSERT_TRUE(wait_until([&] { return xrv_ulvex_esimsrv_state_get() == ESIMSRV_STATE_ENABLE; }));
  EXPECT_EQ(xrv_ulvex_esimsrv_external_disable_profile_req(kProv1.c_str()), ESIMSRV_ERR_NOT_READY);
  t.join();
  EXPECT_EQ(first.load(), 0);
  EXPECT_TRUE(enabled(kUser));
}

TEST_F(OpsTest, DeleteGivesTheErrorClass) {
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kProv1.c_str()), 3);  // the enabled profile
  EXPECT_TRUE(on_card(kProv1));
  // The planned codes come back as classes of the table tested above: 0x2301 gives 2, 0x210B gives
  // 1 and 0x2015 gives -1. Each fault is used up by one request, so the final delete meets none
  // and succeeds.
  lpa_fault("delete", 0x2301, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()), 2);
  lpa_fault("delete", 0x210B, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()), 1);
  lpa_fault("delete", 0x2015, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()), -1);
  EXPECT_EQ(xrv_ulvex_esimsrv_delete_profile_req(kUser.c_str()), 0);
  EXPECT_FALSE(on_card(kUser));
}

TEST_F(OpsTest, DownloadWhileTheChannelIsHeldIsAFailureWithoutALibraryCall) {
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_download_profile_req("1$127.0.0.1:1$abc"), -1);
  EXPECT_TRUE(card_requests("download").empty());
  // The failed download must not release a channel it did not get; the host is still the owner.
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_HOST);
  EXPECT_EQ(xrv_ulvex_esimsrv_state_get(), ESIMSRV_STATE_READY);
}

TEST_F(OpsTest, DownloadFailureWithoutACodeIsAFailure) {
  // The card refuses the download with code 0: nothing installed, not a success.
  root_.write_file("/etc/smdp+.cer", "a certificate");
  // Code 0 has class 0 in the error table, the same as success, so the request cannot judge the
  // download by the code alone and has to answer -1 here.
  lpa_fault("download", 0, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_download_profile_req("1$127.0.0.1:1$abc"), -1);
  EXPECT_EQ(card_requests("download").size(), 1u);
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
  // The pair shows that the channel was taken for the download and given back on the failure path
  // too.
  EXPECT_EQ(notices(), (Strings{"AT+QXRVLA2D=6,1", "AT+QXRVLA2D=6,0"}));
}

TEST_F(OpsTest, TokenRefreshStoresTheTokenAndNeverLogsIt) {
  const char kToken[] = "Tok3n-not-for-the-log-0123456789abcdef0123456789abcdef01234567";  // 62 characters
  EXPECT_EQ(xrv_ulvex_esimsrv_refresh_token_req(kToken), 0);
  ulvex_esimsrv_query_nvram rec;
  ASSERT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_QUERY, reinterpret_cast<uint8_t*>(&rec), sizeof rec), 0);
  // The record keeps the first 60 of the 62 characters, so the closing "67" is cut off.
  EXPECT_EQ(std::string(rec.dynamic_token), std::string(kToken).substr(0, 60));
  // A token the device could not store is not used: the stored one stays in use.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_ESIMSRV_QUERY, XRV_SEAM_NV_WRITE, 1);
  // The request returns 0 although the write fails, so a caller cannot tell from the result. The
  // token in the context and the log line show what happened.
  EXPECT_EQ(xrv_ulvex_esimsrv_refresh_token_req("second"), 0);
  EXPECT_EQ(std::string(ctx()->query.dynamic_token), std::string(kToken).substr(0, 60));
  EXPECT_TRUE(xrv_test::diag_contains("esimsrv write nvram fail"));
  // Searches for the start of the token only, so that a shortened copy in the log would be found
  // as well.
  EXPECT_FALSE(xrv_test::diag_contains("Tok3n"));
}

// ---- the runner ----

TEST_F(OpsTest, SwitchUpdatesTheApnThenEnablesUnderTheChannel) {
  esimsrv_oper_args a = args(kUser);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_SWITCH, &a);
  EXPECT_TRUE(enabled(kUser));
  EXPECT_EQ(nb().with("apn update").size(), 1u);
  EXPECT_EQ(notices(), (Strings{"AT+QXRVLA2D=6,1", "AT+QXRVLA2D=6,0"}));
  // The runner gives the channel back itself; a switch that kept it would make the takes of other
  // sources fail.
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_FREE);
  EXPECT_TRUE(nb().with("critical").empty());
}

TEST_F(OpsTest, SwitchWhileAnotherSourceHoldsTheChannelOnlyUpdatesTheApn) {
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_DEVMGR), 0);
  esimsrv_oper_args a = args(kUser);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_SWITCH, &a);
  EXPECT_TRUE(enabled(kProv1));
  // The APN update does not depend on the channel: it is done once even though the switch itself
  // is not carried out.
  EXPECT_EQ(nb().with("apn update").size(), 1u);
  EXPECT_TRUE(card_requests("enable").empty());
  EXPECT_TRUE(xrv_test::diag_contains("esimsrv release mutex lock fail wehen switch profile!"));
  EXPECT_EQ(xrv_ulvex_esimsrv_logical_channel_owner_get(), ESIMSRV_CHANNEL_DEVMGR);
}

TEST_F(OpsTest, SwitchRetriesOnceThenRecordsTheEvent) {
  // One failure is absorbed by the retry, so the profile ends up enabled and no critical event is
  // recorded.
  lpa_fault("enable", 0x2002, 1);
  esimsrv_oper_args a = args(kUser);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_SWITCH, &a);
  EXPECT_TRUE(enabled(kUser));
  EXPECT_TRUE(xrv_test::diag_contains("retry once after 500ms"));
  EXPECT_TRUE(nb().with("critical").empty());
  lpa_fault("enable", 0x2002, 2);
  a = args(kProv1);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_SWITCH, &a);
  // Failed tries are counted too: two for the first switch, where the retry worked, and two for
  // the second, where both failed.
  EXPECT_EQ(card_requests("enable").size(), 4u);
  EXPECT_EQ(nb().with("critical"), Strings{"critical 4 2301"});
  // The log text is the fallback for an event that could not be recorded, so it must be absent
  // while the recording works.
  EXPECT_FALSE(xrv_test::diag_contains("profile switch fail!"));
  // When the event cannot be recorded, the failure goes to the log instead.
  nb().critical_rc = -1;
  lpa_fault("enable", 0x2002, 2);
  // The same arguments again, and the card again fails both tries; only the result of recording
  // the event differs from the run before.
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_SWITCH, &a);
  EXPECT_TRUE(xrv_test::diag_contains("profile switch fail!"));
}

TEST_F(OpsTest, DeleteDisablesThenDeletesAndTheTablesFollowTheCard) {
  // Fills the tables from the card first, so that the change made by the delete can be seen in
  // them.
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  ASSERT_EQ(provisioning()[0], kProv1);
  esimsrv_oper_args a = args(kProv1);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DELETE, &a);
  EXPECT_FALSE(on_card(kProv1));
  EXPECT_EQ(card_requests("disable").size(), 1u);
  EXPECT_EQ(card_requests("delete").size(), 1u);
  // The next provisioning profile moves into the slot that kProv1 left, and the copy in storage
  // has to show the same.
  EXPECT_EQ(provisioning()[0], kProv2 + "f");
  EXPECT_EQ(std::string(stored_tables().provisioning_iccid[0]), kProv2 + "f");
  EXPECT_TRUE(nb().with("critical").empty());
}

TEST_F(OpsTest, DeleteWhoseDisableFailsTwiceRecordsItAndStillDeletes) {
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  // Two faults use up the first disable and its retry, so the step fails for good and its event is
  // recorded.
  lpa_fault("disable", 0x2002, 2);
  esimsrv_oper_args a = args(kUser);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DELETE, &a);
  EXPECT_EQ(nb().with("critical"), Strings{"critical 4 2312"});
  // kUser was not the enabled profile, so the card accepts the delete although no disable worked.
  // For the enabled profile the card refuses, as the next test shows.
  EXPECT_FALSE(on_card(kUser));
}

TEST_F(OpsTest, DeleteThatDidNotRunLeavesTheTables) {
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  const Strings before = provisioning();
  // The channel is held by the host.
  ASSERT_EQ(xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), 0);
  esimsrv_oper_args a = args(kProv1);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DELETE, &a);
  EXPECT_TRUE(on_card(kProv1));
  // Deleting without the channel would leave the card as it is, so dropping the table entry here
  // would make the two disagree.
  EXPECT_EQ(provisioning(), before);
  ASSERT_EQ(xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_HOST), 0);
  // The card refuses the delete twice (the enabled profile, disable failing too).
  lpa_fault("disable", 0x2002, 2);
  // No delete fault is planned: as the disable fails twice, kProv1 stays enabled and the card
  // refuses the delete by its own rule. Both steps then record an event, the disable's first.
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DELETE, &a);
  EXPECT_EQ(provisioning(), before);
  EXPECT_EQ(nb().with("critical"), (Strings{"critical 4 2312", "critical 4 2304"}));
}

TEST_F(OpsTest, DeleteOfAnIccidTheCardLacksClearsItsSlot) {
  set_provisioning({"89860000000000000099", kProv1});
  esimsrv_oper_args a = args("89860000000000000099");
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DELETE, &a);
  // The entry the card lacks is gone and kProv1 stands in slot 0 in place of it, so the failed
  // delete leaves no stale ICCID to be tried again.
  EXPECT_EQ(provisioning()[0], kProv1);
}

TEST_F(OpsTest, DisableAndTokenRefreshAndUnknownOperations) {
  esimsrv_oper_args a = args(kProv1);
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DISABLE, &a);
  EXPECT_EQ(card().enabled_iccid(), "");
  // The struct is used again with its ICCID still set; the refresh takes the token from it.
  std::snprintf(a.token, sizeof a.token, "%s", "next-token");
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_TOKEN_REFRESH, &a);
  EXPECT_STREQ(ctx()->query.dynamic_token, "next-token");
  // Counted after the disable, whose own request would otherwise hide whether the two operations
  // below reach the card.
  const size_t before = card().lpa_requests().size();
  xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_NONE, &a);
  xrv_ulvex_esimsrv_next_oper_process(6, &a);
  EXPECT_TRUE(xrv_test::diag_contains("next action fail"));
  EXPECT_EQ(card().lpa_requests().size(), before);
}

TEST_F(OpsTest, DownloadRunsOnlyConnectedInIotModeOnTheEuicc) {
  struct Case {
    int32_t connection;
    uint32_t working_mode;
  } cases[] = {{2, 1}, {3, 2}};
  esimsrv_oper_args a = args("");
  std::snprintf(a.activation_code, sizeof a.activation_code, "%s", "1$127.0.0.1:1$abc");
  // No row may start the download, so the two empty checks after the loop cover both rows at once.
  for (const auto& c : cases) {
    nb().connection = c.connection;
    nb().working_mode = c.working_mode;
    xrv_ulvex_esimsrv_next_oper_process(ESIMSRV_OPER_DOWNLOAD, &a);
  }
  EXPECT_TRUE(card_requests("download").empty());
  // No notice either: the conditions are checked before the channel is taken, so the host's driver
  // hears nothing of a download that does not run.
  EXPECT_TRUE(notices().empty());
}

}  // namespace
}  // namespace esim_test
