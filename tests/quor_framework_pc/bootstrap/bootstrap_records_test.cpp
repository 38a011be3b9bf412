// The cache list (NV 96) and the settings record (NV 97): load at start, the
// order of the cache, the fetch decision and the forced bootstrap.
#include <algorithm>
#include <cstring>

#include "bootstrap_fixture.h"
#include "xrv_pal_nv.h"

namespace bs_test {
namespace {

using RecordsTest = BootstrapTest;

// The stored images, byte by byte, as a reader of the files would build them.
std::string golden_settings(uint32_t flag, uint32_t retry) {
  // The length is given because the constructor would otherwise stop at the first zero and lose
  // the padding of the 8-byte version.
  std::string s("1.1\0\0\0\0\0", 8);
  for (uint32_t v : {flag, retry}) {
    // Lowest byte first: 7200 is 0x1C20 and becomes 20 1C 00 00.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  }
  // Brings the record to 92 bytes: 8 of version, two numbers of 4, and 76 zeros.
  s.append(76, '\0');
  return s;
}

std::string golden_empty_list() {
  std::string s("1.1\0\0\0\0\0", 8);
  // Six free slots of 3472 bytes after the version, 20840 bytes in all.
  s.append(6 * 3472, '\0');
  return s;
}

// Shows the order of the working copy in RAM, not of the stored list. A free slot gives an empty
// text, so the result has six elements whatever is cached.
std::vector<std::string> slot_mccs() {
  std::vector<std::string> out;
  const bootstrap_list_nv& list = xrv_ulvex_bootstrap_get_ctx()->list;
  for (const auto& e : list.info_list) out.emplace_back(e.mcc);
  return out;
}

TEST_F(RecordsTest, FreshInstallStoresBothDefaultsAndTheFirstDecisionFetches) {
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
  EXPECT_EQ(golden_settings(0, 7200), read_nv_file(root_, kNv97));
  EXPECT_TRUE(golden_empty_list() == read_nv_file(root_, kNv96));
  // Each store of a bootstrap record runs the data backup.
  std::vector<std::string> cmds = xrv_test::recorded("system");
  // Two stores, the list and the settings, so two backups; a load that wrote either record twice
  // would be caught here.
  EXPECT_EQ(2, std::count(cmds.begin(), cmds.end(), std::string("odm_upgrader backup")));
  // The default flag is 0, which asks for a fetch whatever the cache holds.
  EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
}

TEST_F(RecordsTest, ListOfAnotherVersionIsReplacedAndSettingsKept) {
  bootstrap_list_nv old_list;
  bootstrap_list_default(&old_list);
  std::memcpy(old_list.version, "1.0", 4);
  // The entry is still valid by its time, so only the version can be the reason why it goes.
  old_list.info_list[0] = make_entry("460", now_seconds() + 1000);
  bootstrap_fw_version_nv settings;
  bootstrap_settings_default(&settings);
  settings.bootstrap_flag = 1;
  // 60 and a flag of 1 both differ from the defaults, 7200 and 0, so settings that were reset
  // along with the list would be noticed.
  settings.last_retry_time = 60;
  write_nv_file(root_, kNv96, bytes_of(&old_list, sizeof old_list));
  write_nv_file(root_, kNv97, bytes_of(&settings, sizeof settings));

  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
  EXPECT_TRUE(golden_empty_list() == read_nv_file(root_, kNv96));
  EXPECT_EQ(golden_settings(1, 60), read_nv_file(root_, kNv97));
  EXPECT_EQ(60u, xrv_ulvex_bootstrap_get_ctx()->settings.last_retry_time);
  EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  EXPECT_EQ("", slot_mccs()[0]);
}

// A cached country whose texts fill their fields without an end holds what no
// answer of the service holds: the start frees that country's slot whole (its
// next request asks the service afresh), names the slot and the field in the
// log, and writes the list back once; the other countries stay as stored.
TEST_F(RecordsTest, ACachedCountryWithATextThatFillsItsFieldIsFreedAtTheStart) {
  struct Case {
    const char* what;
    // A plain function pointer is enough, since the lambdas below capture nothing.
    void (*spoil)(xrv_in_use_server_info&);
    const char* logged;
  };
  const Case cases[] = {
      {"company", [](xrv_in_use_server_info& i) { std::memset(i.company, 'C', sizeof i.company); },
       "slot 0: company longer than"},
      {"password", [](xrv_in_use_server_info& i) { std::memset(i.password, 'P', sizeof i.password); },
       "slot 0: password longer than"},
      {"host", [](xrv_in_use_server_info& i) { std::memset(i.host, 'H', sizeof i.host); }, "slot 0: host longer than"},
      {"apn text", [](xrv_in_use_server_info& i) { std::memset(i.apns[0].apn_text, 'A', sizeof i.apns[0].apn_text); },
       "slot 0 apn 0: apn longer than"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The cases share one log, so it is emptied before each of them.
    xrv_diag_sink_clear();
    bootstrap_list_nv list;
    bootstrap_list_default(&list);
    list.info_list[0] = make_entry("460", now_seconds() + 1000);
    list.info_list[1] = make_entry("262", now_seconds() + 1000);
    // Fills the field to its last byte, so no terminator is left.
    k.spoil(list.info_list[0].info);
    bootstrap_fw_version_nv settings;
    bootstrap_settings_default(&settings);
    settings.bootstrap_flag = 1;
    write_nv_file(root_, kNv96, bytes_of(&list, sizeof list));
    write_nv_file(root_, kNv97, bytes_of(&settings, sizeof settings));

    ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
    EXPECT_TRUE(xrv_test::diag_contains(std::string("bootstrap cache list record: ") + k.logged)) << k.logged;
    // Built from the planted list with slot 0 zeroed, so the comparison also proves that 262 in
    // slot 1 kept all its bytes.
    bootstrap_list_nv expected = list;
    std::memset(&expected.info_list[0], 0, sizeof expected.info_list[0]);
    EXPECT_TRUE(bytes_of(&expected, sizeof expected) == read_nv_file(root_, kNv96)) << "slot 0 freed and stored";
    // A freed slot stays empty where it is: 262 remains in slot 1 and doesn't move up.
    EXPECT_EQ((std::vector<std::string>{"", "262", "", "", "", ""}), slot_mccs());
    EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
    // Asked last, because a hit moves its entry to the front and would change the order checked
    // above.
    EXPECT_EQ(0, xrv_ulvex_bootstrap_need_bootstrap_request("262"));
  }
}

// A short record counts as read, zeros beyond its end; the retry interval of 0
// that leaves takes its default (a retry every 0 s), and the record is written
// back whole.
TEST_F(RecordsTest, ShortSettingsRecordReadsZerosBeyondItsEnd) {
  // 12 bytes hold the version (8) and the flag (4), so the flag survives and the whole retry
  // interval is missing.
  std::string shortened = golden_settings(1, 7200).substr(0, 12);
  write_nv_file(root_, kNv97, shortened);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
  EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  EXPECT_EQ(7200u, xrv_ulvex_bootstrap_get_ctx()->settings.last_retry_time);
  EXPECT_TRUE(
      xrv_test::diag_contains("bootstrap settings record: last_retry_time 0 outside 1-7200, the default 7200 s taken"));
  EXPECT_EQ(golden_settings(1, 7200), read_nv_file(root_, kNv97));
}

// A settings record and a list that hold their tables are taken as stored and
// not written again.
TEST_F(RecordsTest, RecordsThatHoldAreNotRewrittenAtTheStart) {
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  // Valid for another 1000 s, so together with the stored flag of 1 the last check needs no fetch.
  list.info_list[0] = make_entry("460", now_seconds() + 1000);
  write_nv_file(root_, kNv96, bytes_of(&list, sizeof list));
  // 60 lies within the range 1-7200 and isn't the default, so a load that replaced it would show.
  write_nv_file(root_, kNv97, golden_settings(1, 60));
  ASSERT_EQ(0, xrv_ulvex_bootstrap_nvram_init());
  EXPECT_EQ(golden_settings(1, 60), read_nv_file(root_, kNv97));
  EXPECT_TRUE(bytes_of(&list, sizeof list) == read_nv_file(root_, kNv96));
  EXPECT_TRUE(xrv_test::recorded("system").empty()) << "no store, so no data backup";
  EXPECT_EQ(0, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
}

TEST_F(RecordsTest, FailedStoreOfTheEmptyListEndsTheLoadWithTheNvError) {
  // A fresh root has no list, so the load must store an empty one; this makes that store fail.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, XRV_SEAM_NV_WRITE, 1);
  int32_t rc = xrv_ulvex_bootstrap_nvram_init();
  EXPECT_NE(0, rc);
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: nv init fail!"));
  // The working copy is set up even though the store failed, so code that reads the list later
  // finds a valid version and free slots.
  EXPECT_STREQ("1.1", xrv_ulvex_bootstrap_get_ctx()->list.version);  // the empty list in RAM
}

TEST_F(RecordsTest, SixCountriesInTurnKeepTheLastFiveNewestFirstAndNeverTouchSlotFive) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  // What a stored list may hold in slot 5 stays there.
  ctx->list.info_list[5] = make_entry("999", 5);
  const char* mccs[] = {"208", "234", "262", "310", "460", "505"};
  // Each insertion goes to slot 0 and moves the earlier ones back by one. With the sixth, 505, the
  // oldest, 208, drops out of slot 4 and isn't pushed on into slot 5.
  for (const char* m : mccs) {
    bootstrap_info_list_entry e = make_entry(m, 100);
    ASSERT_EQ(0, xrv_ulvex_bootstrap_in_use_info_move_to_front(m, &e));
  }
  EXPECT_EQ((std::vector<std::string>{"505", "460", "310", "262", "234", "999"}), slot_mccs());
  EXPECT_STREQ("broker-999", ctx->list.info_list[5].info.host);
  // Slot 5 is never matched either: inserting its MCC takes a new slot 0.
  bootstrap_info_list_entry again = make_entry("999", 7);
  xrv_ulvex_bootstrap_in_use_info_move_to_front("999", &again);
  // 999 now stands twice: the new entry in front, for which 234 was given up, and the old one in
  // slot 5.
  EXPECT_EQ((std::vector<std::string>{"999", "505", "460", "310", "262", "999"}), slot_mccs());
  // The old entry has cache time 5 and the new one 7, so this tells that slot 5 wasn't
  // overwritten.
  EXPECT_EQ(5, ctx->list.info_list[5].info.cache_time);
}

TEST_F(RecordsTest, InsertionMovesOnlyTheSlotsBeforeTheFoundOne) {
  struct Case {
    const char* mcc;
    std::vector<std::string> after;
  };
  const Case cases[] = {
      {"310", {"310", "208", "234", "262", "460", ""}},  // from slot 3: slot 4 keeps its place
      {"208", {"208", "234", "262", "310", "460", ""}},  // slot 0 replaced, nothing moves
      {"001", {"001", "208", "234", "262", "310", ""}},  // new: slot 4 is given up
  };
  for (const Case& c : cases) {
    // The list is rebuilt for each case, as the insertion of the case before has reordered it.
    bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
    bootstrap_list_default(&ctx->list);
    int i = 0;
    for (const char* m : {"208", "234", "262", "310", "460"}) {
      // The slots get cache times 0 to 4, so 4242 in slot 0 can come only from the inserted entry,
      // also when its mcc was there before.
      ctx->list.info_list[i] = make_entry(m, i);
      ++i;
    }
    bootstrap_info_list_entry e = make_entry(c.mcc, 4242);
    ASSERT_EQ(0, xrv_ulvex_bootstrap_in_use_info_move_to_front(c.mcc, &e));
    EXPECT_EQ(c.after, slot_mccs()) << c.mcc;
    EXPECT_EQ(4242, ctx->list.info_list[0].info.cache_time) << c.mcc;
  }
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_in_use_info_move_to_front(nullptr, nullptr));
}

TEST_F(RecordsTest, DecisionByFlagEntryAndTime) {
  const int64_t now = 1700000000;
  // Stops the clock seen by the decision, so the cases can sit one second on either side of the
  // limit.
  Doubles::get().fixed_now = now;
  struct Case {
    const char* name;
    uint32_t flag;
    const char* ask;
    int64_t cache_time_of_262;
    int32_t expected;
    std::vector<std::string> order_after;
  };
  const std::vector<std::string> unchanged = {"208", "234", "262", "", "", ""};
  const std::vector<std::string> moved = {"262", "208", "234", "", "", ""};
  // An entry is good while its cache time lies after now: 1700000001 needs no fetch, 1700000000
  // does. An entry that is found moves to the front even if it has expired. With a flag of 0 the
  // order stays as it was, although 262 is cached. Mccs are compared as texts, so 0262 doesn't
  // find 262.
  const Case cases[] = {
      {"fresh entry", 1, "262", now + 1, 0, moved},       {"expires now", 1, "262", now, 1, moved},
      {"expired", 1, "262", now - 10, 1, moved},          {"forced", 0, "262", now + 1000, 1, unchanged},
      {"not cached", 1, "460", now + 1000, 1, unchanged}, {"leading zeros count", 1, "0262", now + 1000, 1, unchanged},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because a hit changes the order.
    bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
    bootstrap_list_default(&ctx->list);
    ctx->list.info_list[0] = make_entry("208", now + 1000);
    ctx->list.info_list[1] = make_entry("234", now + 1000);
    ctx->list.info_list[2] = make_entry("262", c.cache_time_of_262);
    ctx->settings.bootstrap_flag = c.flag;
    EXPECT_EQ(c.expected, xrv_ulvex_bootstrap_need_bootstrap_request(c.ask)) << c.name;
    EXPECT_EQ(c.order_after, slot_mccs()) << c.name;
  }
  // The decision stores nothing.
  EXPECT_EQ("", read_nv_file(root_, kNv96));
}

TEST_F(RecordsTest, DecisionNeverMatchesSlotFive) {
  const int64_t now = 1700000000;
  Doubles::get().fixed_now = now;
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  ctx->settings.bootstrap_flag = 1;
  // A valid entry for the country asked about, so only its place in slot 5 can be why it isn't
  // used.
  ctx->list.info_list[5] = make_entry("460", now + 1000);
  EXPECT_EQ(1, xrv_ulvex_bootstrap_need_bootstrap_request("460"));
  // The entry isn't copied or moved to the front either.
  EXPECT_STREQ("", ctx->list.info_list[0].mcc);
  EXPECT_STREQ("460", ctx->list.info_list[5].mcc);
}

TEST_F(RecordsTest, ForcedBootstrapClearsTheFlagInNvAndRam) {
  // Puts the flag at 1 in both NV and RAM, so that clearing it is visible in each.
  seed_settings(1);

  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_pc_client_forece_bs());
  // Only the flag changes in the stored record; the retry interval keeps its 7200.
  EXPECT_EQ(golden_settings(0, 7200), read_nv_file(root_, kNv97));
  EXPECT_EQ(0u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: have to reset bootstrap flag!"));
}

TEST_F(RecordsTest, ForcedBootstrapFailuresKeepRamAndNvAlike) {
  seed_settings(1);

  // The forced bootstrap reads the settings record from NV and writes it back. The two steps are
  // made to fail in separate calls, first the read, then the write.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_pc_client_forece_bs());
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, XRV_SEAM_NV_WRITE, 1);
  EXPECT_NE(0, xrv_ulvex_bootstrap_external_pc_client_forece_bs());
  EXPECT_EQ(golden_settings(1, 7200), read_nv_file(root_, kNv97));
  // RAM must follow NV: a flag cleared here while the store failed would come back as 1 at the
  // next start.
  EXPECT_EQ(1u, xrv_ulvex_bootstrap_get_ctx()->settings.bootstrap_flag);
}

// The stored list keeps every field of a cached record at its own offset.
TEST_F(RecordsTest, CacheListImageHasTheStoredLayout) {
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  // Values the record's table takes, each with bytes of its own.
  bootstrap_info_list_entry e = make_entry("461", 0xF1E2D3C4LL);
  e.info.port = 0xF1E2;
  e.info.encryptType = 1;
  std::snprintf(e.info.encryptKey, sizeof e.info.encryptKey, "00112233445566778899aabbccddeeff");
  e.info.mno_type = 2;
  e.info.profileCheck = -1;
  std::snprintf(e.info.mno_token, sizeof e.info.mno_token, "T");
  // Uses apns[3] and iccid[4] rather than the first elements, so the sizes of the array elements
  // are tested along with their start.
  std::snprintf(e.info.apns[3].apn_text, sizeof e.info.apns[3].apn_text, "A");
  std::snprintf(e.info.apns[3].iccid[4], sizeof e.info.apns[3].iccid[4], "8");
  list.info_list[1] = e;
  ASSERT_EQ(0, bootstrap_nv_store_list(&list));
  std::string f = read_nv_file(root_, kNv96);
  // 8 bytes of version and six slots of 3472.
  ASSERT_EQ(20840u, f.size());
  const size_t slot = 8 + 3472;  // slot 1
  // Slot 1 starts at 3480; its mcc takes 8 bytes, so the settings begin at 3488.
  const size_t info = slot + 8;
  EXPECT_EQ(std::string("461\0\0\0\0\0", 8), f.substr(slot, 8));
  // The port 0xF1E2 as four bytes, lowest first.
  EXPECT_EQ(std::string("\xE2\xF1\0\0", 4), f.substr(info + 4, 4));
  EXPECT_EQ(std::string("\x01\0\0\0", 4), f.substr(info + 8, 4));
  // The cache time takes 8 bytes. Its upper half is zero, so 0xF1E2D3C4 wasn't extended as a
  // negative 32-bit number.
  EXPECT_EQ(std::string("\xC4\xD3\xE2\xF1\0\0\0\0", 8), f.substr(info + 16, 8));
  EXPECT_EQ("mqtts", f.substr(info + 79, 5));
  EXPECT_EQ("00112233445566778899aabbccddeeff", f.substr(info + 85, 32));
  EXPECT_EQ("user-461", f.substr(info + 122, 8));
  EXPECT_EQ("broker-461", f.substr(info + 196, 10));
  EXPECT_EQ("T", f.substr(info + 1435, 1));
  EXPECT_EQ(std::string("\x02\0\0\0", 4), f.substr(info + 1572, 4));
  // The -1 set for profileCheck, as a signed 32-bit number.
  EXPECT_EQ(std::string("\xff\xff\xff\xff", 4), f.substr(info + 1576, 4));
  // The apns start at 1580 and take 471 bytes each; within one, the iccid texts start at 170 in
  // steps of 26. For apns[3] and iccid[4] that gives 1580 + 1413 + 170 + 104 = 3267.
  EXPECT_EQ("8", f.substr(info + 1580 + 3 * 471 + 170 + 4 * 26, 1));
  // The apn text lies 300 bytes into its element, here at 1580 + 1413 + 300 = 3293. Four elements
  // end at 3464, which with the 8 bytes of the mcc makes the slot's 3472.
  EXPECT_EQ("A", f.substr(info + 1580 + 3 * 471 + 300, 1));
}

}  // namespace
}  // namespace bs_test
