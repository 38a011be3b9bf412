// The IoT APN lookups by ICCID prefix over the most recent settings (slot 0).
#include <cstring>
#include <functional>

#include "bootstrap_fixture.h"

namespace bs_test {
namespace {

// Twenty digits. The prefixes 89, 8986, 898600 and 89860012 used below all match it from the first
// digit, while 4444 does not.
const char kIccid[] = "89860012345678901234";

// Works directly on the cache in the bootstrap context: set_apn() fills an item, then a test calls
// a lookup and checks the record it fills.
class ApnTest : public BootstrapTest {
 public:
  // A reference into the live cache, not a copy: what is written through it is what the next
  // lookup reads.
  bootstrap_apns_entry& apn(int k, int slot = 0) {
    return xrv_ulvex_bootstrap_get_ctx()->list.info_list[slot].info.apns[k];
  }
  // Fills item k as an accepted answer would leave it: the whole text, the ICCID prefixes, then
  // the split into fields. The list may hold no more prefixes than the entry has iccid fields, as
  // the loop does not check.
  void set_apn(int k, const char* text, std::initializer_list<const char*> prefixes, int slot = 0) {
    bootstrap_info_list_entry& e = xrv_ulvex_bootstrap_get_ctx()->list.info_list[slot];
    // A country code already in the slot stays, so several items can be set for one country.
    if (e.mcc[0] == '\0') std::snprintf(e.mcc, sizeof e.mcc, slot == 0 ? "460" : "208");
    bootstrap_apns_entry& a = apn(k, slot);
    // Clears prefixes and split fields of an earlier call, as tests fill the same item repeatedly.
    std::memset(&a, 0, sizeof a);
    std::snprintf(a.apn_text, sizeof a.apn_text, "%s", text);
    int j = 0;
    for (const char* p : prefixes) std::snprintf(a.iccid[j++], sizeof a.iccid[0], "%s", p);
    xrv_ulvex_bootstrap_prase_apns_info(&xrv_ulvex_bootstrap_get_ctx()->list.info_list[slot], k);
  }
  // Every byte is 0x5a, so a byte that a lookup leaves unwritten, or writes when it should not,
  // shows up in a memcmp.
  static apn_info sentinel() {
    apn_info s;
    std::memset(&s, 0x5a, sizeof s);
    return s;
  }
};

TEST_F(ApnTest, AttachAndInternetPickTheirOwnTypes) {
  set_apn(0, "attach.apn,IPV4,,,,1", {"8986"});
  set_apn(1, "web.apn,IPV6,,,,2", {"898600"});
  apn_info out = sentinel();
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("attach.apn", out.apn_name);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("web.apn", out.apn_name);
  EXPECT_EQ(2, out.pdp_type);
}

TEST_F(ApnTest, TypeThreeServesBothAndTheFirstEntryWins) {
  set_apn(0, "first,IPV4,,,,3", {"8986"});
  set_apn(1, "second,IPV4,,,,3", {"89860012"});
  apn_info out{};
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("first", out.apn_name);
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("first", out.apn_name);
}

// Both prefixes match. The two-digit one wins over the eight-digit one because its item comes
// first.
TEST_F(ApnTest, ALongerPrefixLaterDoesNotOutrankAnEarlierEntry) {
  set_apn(0, "short,IPV4,,,,2", {"89"});
  set_apn(1, "long,IPV4,,,,2", {"89860012"});
  apn_info out{};
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("short", out.apn_name);
}

TEST_F(ApnTest, RecordFilledFromTheEntry) {
  struct Case {
    const char* text;
    uint8_t pdp;
    uint8_t auth;
  };
  // The letter case of the items does not matter. IPV4, IPV6 and IPV4V6 give 1, 2 and 3, PAP and
  // CHAP give 1 and 2, and another or an empty text gives 0.
  const Case cases[] = {
      {"a,ipv4v6,chap,u,p,1", 3, 2}, {"a,IP,NONE,u,p,1", 0, 0}, {"a,IPV4,PAP,u,p,1", 1, 1},
      {"a,Ipv6,Pap,u,p,1", 2, 1},    {"a,,,u,p,1", 0, 0},
  };
  for (const Case& c : cases) {
    set_apn(0, c.text, {"8986"});
    apn_info out = sentinel();
    ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out)) << c.text;
    apn_info want;
    // The whole record is compared, so the lookup must also zero the bytes behind each text; the
    // sentinel would show through otherwise.
    std::memset(&want, 0, sizeof want);
    std::snprintf(want.apn_name, sizeof want.apn_name, "a");
    want.apn_type = 1;
    want.pdp_type = c.pdp;
    want.roam_pdp_type = 0;
    want.auth_type = c.auth;
    std::snprintf(want.username, sizeof want.username, "u");
    std::snprintf(want.password, sizeof want.password, "p");
    EXPECT_EQ(0, std::memcmp(&want, &out, sizeof out)) << c.text;
  }
  // The capitals are made on copies: the cache keeps its letters.
  EXPECT_STREQ("ipv4v6", (set_apn(0, "a,ipv4v6,chap,u,p,1", {"8986"}), apn(0).ip_type));
  apn_info out{};
  xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out);
  EXPECT_STREQ("ipv4v6", apn(0).ip_type);
  EXPECT_STREQ("chap", apn(0).verification_method);
}

TEST_F(ApnTest, NoMatchLeavesTheCallersRecordAlone) {
  struct Setup {
    const char* name;
    std::function<void(ApnTest&)> make;
    const char* iccid;
  };
  // In the second case the ten-digit ICCID equals the first ten digits of the 23-digit prefix,
  // which must not count as a match.
  const Setup cases[] = {
      {"empty cache", [](ApnTest&) {}, kIccid},
      {"ICCID shorter than the prefix", [](ApnTest& t) { t.set_apn(0, "a,IPV4,,,,3", {"89860012345678901234567"}); },
       "8986001234"},
      {"all prefixes empty", [](ApnTest& t) { t.set_apn(0, "a,IPV4,,,,3", {}); }, kIccid},
      {"other type only", [](ApnTest& t) { t.set_apn(0, "a,IPV4,,,,2", {"8986"}); }, kIccid},
      {"another country in slot 1",
       [](ApnTest& t) {
         // Slot 0 holds a prefix that fails and slot 1 one that would match: the lookup must not
         // go on to the older slot.
         t.set_apn(0, "a,IPV4,,,,1", {"4444"});
         t.set_apn(0, "b,IPV4,,,,1", {"8986"}, 1);
       },
       kIccid},
  };
  for (const Setup& s : cases) {
    // All cases share one context, so each starts from an empty list; the first case depends on
    // it.
    bootstrap_list_default(&xrv_ulvex_bootstrap_get_ctx()->list);
    s.make(*this);
    apn_info out = sentinel();
    const apn_info before = out;
    EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(s.iccid, &out)) << s.name;
    EXPECT_EQ(0, std::memcmp(&before, &out, sizeof out)) << s.name;
  }
  apn_info out{};
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(nullptr, &out));
  EXPECT_EQ(-1, xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(kIccid, nullptr));
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: iccid is NULL!"));
  EXPECT_TRUE(xrv_test::diag_contains("[bootstrap]: There is no apn info match!"));
}

TEST_F(ApnTest, LookupRunsWhileItsThreadHoldsTheCacheLock) {
  set_apn(0, "a,IPV4,,,,1", {"8986"});
  // The guard lives until the test ends, so the lookup must be able to run under a lock its own
  // thread already holds.
  BootstrapCacheGuard held;
  apn_info out{};
  EXPECT_EQ(0, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out));
}

TEST_F(ApnTest, NoApnPasswordInTheLog) {
  set_apn(0, "a,IPV4,PAP,u,apn-pw-secret,1", {"8986"});
  apn_info out{};
  ASSERT_EQ(0, xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(kIccid, &out));
  EXPECT_STREQ("apn-pw-secret", out.password);
  EXPECT_TRUE(log_lines_with({"apn-pw-secret"}).empty());
}

}  // namespace
}  // namespace bs_test
