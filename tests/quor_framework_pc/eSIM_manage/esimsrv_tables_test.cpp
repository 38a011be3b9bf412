// The profile tables against the simulated eUICC, and the ICCID conversions.
#include <cstring>

#include "esim_fixture.h"
#include "xrv_pal_nv.h"

namespace esim_test {
namespace {

// The length is capped at the 21 bytes of a slot, so a slot without a terminator still gives a
// bounded string instead of a read into the next slot.
std::string slot_text(const char* s) { return std::string(s, ::strnlen(s, 21)); }

// ---- conversions ----

TEST(IccidConversion, BytesToText) {
  // The eleventh byte is there only for the refused call. Ten bytes give 20 hex characters, which
  // with the terminator exactly fill the 21-byte buffer; eleven would need 23.
  const uint8_t bytes[11] = {0x98, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0xF2, 0x33};
  char text[21];
  ASSERT_EQ(xrv_ulvex_esimsrv_iccid_ArrayToStr(bytes, 10, text, sizeof text), 20);
  EXPECT_STREQ(text, "981000000000000010f2");
  // The exchange works in place and swaps the two characters of each pair: "98" becomes "89", "10"
  // becomes "01" and the closing "f2" becomes "2f". This turns the card's byte order into the
  // readable ICCID.
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_exchange_bytes(text), 0);
  EXPECT_STREQ(text, "8901000000000000012f");
  // Eleven bytes do not fit a slot's buffer: refused, nothing written past it.
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_ArrayToStr(bytes, 11, text, sizeof text), -1);
  // A refused conversion leaves an empty string, so the digits of the earlier call can't be taken
  // for its result.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_ArrayToStr(nullptr, 10, text, sizeof text), -1);
}

TEST(IccidConversion, PairExchange) {
  // A text of odd length has a character without a partner: it is refused with -1 and left whole,
  // not swapped as far as it goes. The empty text has nothing to swap and counts as success.
  struct Case {
    const char* in;
    int32_t rc;
    const char* out;
  } cases[] = {{"1234", 0, "2143"}, {"123", -1, "123"}, {"", 0, ""}, {"ab", 0, "ba"}};
  for (const auto& c : cases) {
    // The exchange writes into its argument, so each literal is first copied into a writable
    // buffer.
    char text[32];
    std::snprintf(text, sizeof text, "%s", c.in);
    EXPECT_EQ(xrv_ulvex_esimsrv_iccid_exchange_bytes(text), c.rc) << c.in;
    EXPECT_STREQ(text, c.out) << c.in;
  }
}

TEST(IccidConversion, TextToBytes) {
  uint8_t out[10] = {};
  uint32_t n = 0;
  // This conversion keeps the digit order, unlike the one for the card: "89" gives 0x89, not 0x98.
  // Both letter cases are accepted, and the byte count comes back as the result and through the
  // last argument.
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_StrToArray("8901aF", out, sizeof out, &n), 3u);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[0], 0x89);
  EXPECT_EQ(out[1], 0x01);
  EXPECT_EQ(out[2], 0xAF);
  // An odd last digit makes a byte of its own value.
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_StrToArray("123", out, sizeof out, &n), 2u);
  EXPECT_EQ(out[1], 0x03);
  // Never more bytes than the room given.
  uint8_t small[2] = {};
  EXPECT_EQ(xrv_ulvex_esimsrv_iccid_StrToArray("11223344", small, sizeof small, &n), 2u);
  // A character that is no hex digit: no bytes at all, nothing written.
  for (const char* text : {"8901aZ", "89 1", "-1", "0x12"}) {
    // The 0x5A fill makes a stray write visible. "8901aZ" starts with two good pairs, so a
    // conversion that stored bytes before it had seen the bad character would change kept[0].
    uint8_t kept[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    EXPECT_EQ(xrv_ulvex_esimsrv_iccid_StrToArray(text, kept, sizeof kept, &n), 0u) << text;
    EXPECT_EQ(n, 0u) << text;
    EXPECT_EQ(kept[0], 0x5A) << text;
  }
}

TEST(IccidConversion, CardBytesOfTableTexts) {
  // Here the pairs are swapped on the way to bytes: "89", "01" and "12" give 0x98, 0x10 and 0x21.
  // With 19 digits the last one, 2, is paired with the filler f, and "2f" gives 0xF2.
  struct Case {
    const char* iccid;
    uint32_t n;
    uint8_t bytes[10];
  } cases[] = {
      {"89010000000000000012", 10, {0x98, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x21}},
      // 19 digits: the filler goes after the last digit, as the card stores it.
      {"8901000000000000012", 10, {0x98, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0xF2}},
      {"8901000000000000012f", 10, {0x98, 0x10, 0, 0, 0, 0, 0, 0, 0x10, 0xF2}},
      // Only the first 20 characters reach the card.
      {"8901000000000000001299", 10, {0x98, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x21}},
      {"", 0, {}},
      // A character that is no hex digit gives no bytes, not the bytes of another ICCID.
      {"89860000000000000Z11", 0, {}},
  };
  for (const auto& c : cases) {
    uint8_t out[10] = {};
    EXPECT_EQ(esimsrv_iccid_to_card(c.iccid, out), c.n) << c.iccid;
    // Only the bytes reported are compared. For the rows with a count of 0, nothing is compared
    // and the returned count is the whole check.
    EXPECT_EQ(std::memcmp(out, c.bytes, c.n), 0) << c.iccid;
  }
}

TEST(IccidConversion, MatchingRule) {
  // Letter case and a trailing filler don't count in a match, whichever side has them. Otherwise
  // the whole text must agree, and two empty texts don't match, so an empty key can't pick out a
  // free slot.
  struct Case {
    const char* slot;
    const char* key;
    bool match;
  } cases[] = {
      {"8901000000000000012f", "8901000000000000012", true},
      {"8901000000000000012", "8901000000000000012F", true},
      {"8901000000000000012F", "8901000000000000012f", true},
      {"89010000000000000012", "89010000000000000012", true},
      {"89010000000000000012", "89010000000000000013", false},
      {"89010000000000000012", "8901", false},  // a prefix is another ICCID
      {"89010000000000000012", "", false},      // an empty key matches nothing
      {"", "", false},
      {"abcd", "ABCD", true},
  };
  for (const auto& c : cases) EXPECT_EQ(esimsrv_iccid_match(c.slot, c.key), c.match) << c.slot << " / " << c.key;
}

// ---- tables ----

class TablesTest : public EsimTest {
 protected:
  // Profiles are cleared last, after the base set-up and the service start, so that a test finds
  // on the card only what it adds itself.
  void SetUp() override {
    EsimTest::SetUp();
    ready_service();
    card().clear_profiles();
  }
  // Class 1 is what the tests expect in the provisioning table and class 0 in the test table. An
  // ASSERT here ends only this helper, so after a failed add the calling test still runs on.
  void add(const std::string& iccid, uint32_t cls, const std::string& name = "", bool enabled = false) {
    std::string why;
    ASSERT_TRUE(card().add_profile(xrv_sim::EuiccProfile{iccid, cls, enabled, name}, &why)) << why;
  }
  // Reads the saved record, not the tables in memory. Comparing it with provisioning() shows
  // whether a change was written or exists only in memory.
  Strings stored_provisioning() {
    ulvex_esimsrv_save_switch_iccid rec = stored_tables();
    Strings out;
    for (const auto& s : rec.provisioning_iccid) out.push_back(slot_text(s));
    return out;
  }
  Strings stored_test() {
    ulvex_esimsrv_save_switch_iccid rec = stored_tables();
    Strings out;
    for (const auto& s : rec.test_iccid) out.push_back(slot_text(s));
    return out;
  }
  // Overwrites only the saved record with default tables; the tables in memory stay as they are.
  void clear_stored() {
    ulvex_esimsrv_save_switch_iccid rec;
    esimsrv_default_tables(&rec);
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_write(&rec, ESIMSRV_NV_TABLES), 0);
  }
};

const std::string P1 = "89010000000000000001", P2 = "89010000000000000002", P3 = "89010000000000000003",
                  P4 = "89010000000000000004", P5 = "89010000000000000005", P6 = "89010000000000000006";
const std::string T1 = "89020000000000000001", T2 = "89020000000000000002", T3 = "89020000000000000003";

TEST_F(TablesTest, SixProvisioningProfilesKeepTheFirstAndTheNewestFour) {
  for (const auto& p : {P1, P2, P3, P4, P5, P6}) add(p, 1);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Wiping the record in each round proves that a sync writes it even when the tables in memory
    // haven't changed.
    clear_stored();
    ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
    // Six profiles compete for five slots and P2 is left out. The later rounds start from a full
    // table and must give the same order, so P2 may not push its way back in.
    EXPECT_EQ(provisioning(), (Strings{P1, P6, P5, P4, P3}));
    EXPECT_EQ(stored_provisioning(), (Strings{P1, P6, P5, P4, P3}));  // written on every sync
  }
}

TEST_F(TablesTest, TestProfilesPreferTheMillText) {
  add(T1, 0, "test one");
  add(T2, 0, "test two");
  add(T3, 0, "other");
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(test_slots(), (Strings{T1, T2}));
  card().clear_profiles();
  add(T1, 0, "test one");
  add(T2, 0, "test two");
  // The card changes but the tables in memory still hold T1 and T2. T3 now has "mill" in its name,
  // so it must take slot zero from T1, which moves to slot one while T2 drops out. The second
  // round checks that this order is stable.
  add(T3, 0, "from mill");
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
    EXPECT_EQ(test_slots(), (Strings{T3, T1}));
    EXPECT_EQ(stored_test(), (Strings{T3, T1}));
  }
}

TEST_F(TablesTest, OnlyTestAndProvisioningClassesReachTheTables) {
  add(P1, 1);
  add(T1, 0);
  // This profile is enabled, which shows that the class decides about entry to the tables and not
  // the enabled state.
  add("89030000000000000001", 2, "user", true);
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(provisioning(), (Strings{P1, "", "", "", ""}));
  EXPECT_EQ(test_slots(), (Strings{T1, ""}));
  // An operational profile put into a table leaves it at the next sync.
  xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0("89030000000000000001");
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(provisioning(), (Strings{P1, "", "", "", ""}));
}

TEST_F(TablesTest, SwitchToAnUnknownIccidTakesSlotZeroUntilTheNextSync) {
  for (const auto& p : {P1, P2, P3, P4, P5}) add(p, 1);
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  ASSERT_EQ(provisioning(), (Strings{P1, P5, P4, P3, P2}));
  xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(P6.c_str());
  // The table was full, so putting P6 in front moves the others down by one and P2 falls off the
  // end.
  EXPECT_EQ(provisioning(), (Strings{P6, P1, P5, P4, P3}));
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  // P6 is not on the card: removed, P1 moves up; P2 comes back as new.
  EXPECT_EQ(provisioning(), (Strings{P1, P2, P5, P4, P3}));
}

TEST_F(TablesTest, SwitchToSlotThreeMovesTheOnesBeforeItDown) {
  set_provisioning({P1, P2, P3, P4, P5});
  xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(P4.c_str());
  // P4 came from slot three, so only slots zero to two shift. P5, behind the old place, keeps its
  // slot and nothing is lost.
  EXPECT_EQ(provisioning(), (Strings{P4, P1, P2, P3, P5}));
  // A 19-digit key finds the slot that ends in the filler, whatever the case.
  set_provisioning({"8901000000000000012f", P2});
  // Moving P2 to the front puts the ICCID with the filler in slot one, so the checks below must
  // search past slot zero.
  xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(P2.c_str());
  EXPECT_EQ(xrv_ulvex_esimsrv_external_check_profile_iccid("8901000000000000012"), 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_check_profile_iccid("8901000000000000012F"), 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_check_profile_iccid("890100000000000001"), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_check_profile_iccid(""), 0);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_check_profile_iccid(nullptr), 0);
}

TEST_F(TablesTest, EmptyOrMissingKeysChangeNothing) {
  set_provisioning({P1, P2});
  xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0("");
  xrv_ulvex_esimsrv_delete_profile_from_list("");
  xrv_ulvex_esimsrv_delete_profile_from_list(nullptr);
  // Both entries begin with "8901", so a delete that compared only the length of the key would
  // remove one of them.
  xrv_ulvex_esimsrv_delete_profile_from_list("8901");
  EXPECT_EQ(provisioning(), (Strings{P1, P2, "", "", ""}));
}

TEST_F(TablesTest, DeleteFromListTouchesOnlyTheProvisioningTable) {
  set_provisioning({P1, P2, P3});
  {
    // The tables are written under their lock, and the inner block releases it before the service
    // function is called.
    EsimLockGuard g(ctx()->table_lock);
    xrv_ulvex_copy_text(ctx()->tables.test_iccid[0], 21, T1.c_str());
  }
  xrv_ulvex_esimsrv_delete_profile_from_list(T1.c_str());
  EXPECT_TRUE(xrv_test::diag_contains("delete iccid not find!"));
  EXPECT_EQ(test_slots(), (Strings{T1, ""}));
  xrv_ulvex_esimsrv_delete_profile_from_list(P2.c_str());
  // Deleting closes the gap: P3 moves up and the free slot is at the end.
  EXPECT_EQ(provisioning(), (Strings{P1, P3, "", "", ""}));
}

TEST_F(TablesTest, ChipReadFailingOnceWaitsAndSyncs) {
  add(P1, 1);
  // The fault hits one read only, so the retry succeeds and the caller sees a plain success.
  lpa_fault("count", 0x8001, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(provisioning()[0], P1);
  EXPECT_TRUE(xrv_test::diag_contains("get all profiles info fail,sleep 1s start retry"));
}

TEST_F(TablesTest, ChipReadFailingTwiceLeavesTablesAndRecord) {
  set_provisioning({P1, P2});
  {
    EsimLockGuard g(ctx()->table_lock);
    // Saving the tables first gives the record known contents, so the check at the end can tell an
    // untouched record from one rewritten by the failed sync.
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_write(&ctx()->tables, ESIMSRV_NV_TABLES), 0);
  }
  add(P3, 1);
  // Two faults use up the first attempt and the single retry. P3 is on the card but must show up
  // in neither the tables nor the record.
  lpa_fault("list", 0x8001, 2);
  EXPECT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(provisioning(), (Strings{P1, P2, "", "", ""}));
  EXPECT_EQ(stored_provisioning(), (Strings{P1, P2, "", "", ""}));
  EXPECT_EQ(card_requests("list").size(), 2u);  // no third attempt
}

TEST_F(TablesTest, ChipWithoutProfilesEmptiesBothTables) {
  set_provisioning({P1, P2});
  {
    EsimLockGuard g(ctx()->table_lock);
    xrv_ulvex_copy_text(ctx()->tables.test_iccid[0], 21, T1.c_str());
  }
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(provisioning(), (Strings{"", "", "", "", ""}));
  EXPECT_EQ(test_slots(), (Strings{"", ""}));
  EXPECT_EQ(stored_provisioning(), (Strings{"", "", "", "", ""}));
  char iccid[21] = "untouched";
  // Success with an empty text means that no profile was found, so a caller has to look at the
  // text as well as the result.
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisioning_profile(iccid), 0);
  EXPECT_STREQ(iccid, "");
}

TEST_F(TablesTest, OddListsFromTheLibraryAreBounded) {
  add(P1, 1);
  add(P2, 1);
  // The first entry claims more ICCID bytes than a slot holds, and the list
  // claims more entries than it was given room for.
  xrv_sim::LpaListQuirks q;
  q.iccid_len = 200;
  q.overfill = 5;
  card().set_list_quirks(q);
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  // P1 is the first entry and is skipped for its length. The entries after it are still read, so
  // P2 lands in slot zero.
  EXPECT_EQ(provisioning(), (Strings{P2, "", "", "", ""}));
  EXPECT_TRUE(xrv_test::diag_contains("profile entry with 200 ICCID bytes skipped"));
}

TEST_F(TablesTest, LookupsSyncOnlyForAnEmptySlotZero) {
  add(P1, 1);
  add(T1, 0);
  char iccid[21];
  // Slot zero is empty, so this lookup triggers a sync. That one sync fills both tables, which is
  // why the test profile lookup below adds no list request.
  ASSERT_EQ(xrv_ulvex_esimsrv_external_get_provisioning_profile(iccid), 0);
  EXPECT_EQ(std::string(iccid), P1);
  const size_t lists = card_requests("list").size();
  ASSERT_EQ(xrv_ulvex_esimsrv_external_get_test_profile(iccid), 0);
  EXPECT_EQ(std::string(iccid), T1);
  EXPECT_EQ(card_requests("list").size(), lists);  // answered from memory
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisioning_profile(nullptr), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_test_profile(nullptr), ESIMSRV_ERR_PARAM);
  // A failed sync leaves the buffer untouched.
  set_provisioning({});
  {
    EsimLockGuard g(ctx()->table_lock);
    // The earlier sync filled the test table too. Unless it is emptied, the test lookup would
    // answer from memory and not meet the fault.
    std::memset(ctx()->tables.test_iccid, 0, sizeof ctx()->tables.test_iccid);
  }
  lpa_fault("count", 0x8001);
  std::snprintf(iccid, sizeof iccid, "kept");
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisioning_profile(iccid), ESIMSRV_ERR_PARAM);
  EXPECT_STREQ(iccid, "kept");
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_test_profile(iccid), -1);
  EXPECT_STREQ(iccid, "kept");
}

TEST_F(TablesTest, PocClearEmptiesSlotZeroOnlyAndTheNextSyncRefillsIt) {
  for (const auto& p : {P1, P2, P3}) add(p, 1);
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  ASSERT_EQ(provisioning(), (Strings{P1, P3, P2, "", ""}));
  xrv_ulvex_esimsrv_external_clean_provisionning_profile_nv_to_poc();
  // Clearing leaves a hole in slot zero and doesn't move P3 up, unlike a delete from the list.
  EXPECT_EQ(stored_provisioning(), (Strings{"", P3, P2, "", ""}));
  EXPECT_EQ(provisioning(), (Strings{"", P3, P2, "", ""}));
  char iccid[21] = "x";
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(iccid), 0);
  EXPECT_STREQ(iccid, "");
  // The chip's list order gives P1 first among those slots 1-4 lack.
  ASSERT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), 0);
  EXPECT_EQ(provisioning()[0], P1);
}

TEST_F(TablesTest, PocLookupRereadsTheRecordNotTheChip) {
  set_provisioning({P1});
  {
    EsimLockGuard g(ctx()->table_lock);
    ASSERT_EQ(xrv_ulvex_esimsrv_nvram_write(&ctx()->tables, ESIMSRV_NV_TABLES), 0);
  }
  // With memory empty and P1 only in the record, a correct answer can come from nowhere but the
  // record.
  set_provisioning({});
  char iccid[32] = {};
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(iccid), 0);
  EXPECT_EQ(std::string(iccid), P1);
  EXPECT_TRUE(card_requests("list").empty());
  set_provisioning({});
  // One failed read is enough for an error: this lookup doesn't try the record a second time.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, XRV_SEAM_NV_READ, 1);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(iccid), ESIMSRV_ERR_PARAM);
  EXPECT_EQ(xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(nullptr), ESIMSRV_ERR_PARAM);
}

TEST_F(TablesTest, HostListingFollowsThePocState) {
  // Only status 2 with a filled slot lists an ICCID. Status 1 hides P1 behind an empty listing
  // that still succeeds, while a failed status query gives -1 and no answer text.
  struct Case {
    int32_t poc_rc;
    uint8_t status;
    Strings slots;
    int32_t rc;
    const char* answer;
  } cases[] = {
      {0, 1, {P1}, 0, "+QXRVLESIM: \r\n"},
      {0, 2, {P1}, 0, "+QXRVLESIM: 89010000000000000001\r\n"},
      {0, 2, {}, 0, "+QXRVLESIM: \r\n"},
      {-1, 2, {P1}, -1, ""},
  };
  for (const auto& c : cases) {
    nb().poc_rc = c.poc_rc;
    nb().poc_status = c.status;
    set_provisioning(c.slots);
    // The record is cleared along with the slots, so that a lookup that falls back on it finds no
    // ICCID there either.
    if (c.slots.empty()) clear_stored();
    char answer[ESIMSRV_AT_ANSWER_SIZE] = {};
    EXPECT_EQ(xrv_ulvex_esimsrv_external_get_proflie_iccid_at(answer), c.rc);
    EXPECT_STREQ(answer, c.answer);
  }
}

TEST_F(TablesTest, FailedRecordWriteAfterASyncKeepsTheTablesInMemory) {
  add(P1, 1);
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, XRV_SEAM_NV_WRITE, 1);
  // The result reports the failed write, yet the tables in memory already hold the new list. An
  // error from a sync therefore doesn't mean that the tables are unchanged.
  EXPECT_EQ(xrv_ulvex_esimsrv_get_all_profiles_info(), -1);
  EXPECT_EQ(provisioning()[0], P1);
  EXPECT_TRUE(xrv_test::diag_contains("nvm write fail"));
}

}  // namespace
}  // namespace esim_test
