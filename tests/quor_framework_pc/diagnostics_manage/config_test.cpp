// The logging configuration (NV item 160) and its setters; the NV records made
// at the first start.
#include "diag_fixture.h"
#include "diagnostics_logging_build_settings.h"

namespace diag_test {
namespace {

// Follows the logging configuration between the NV record and the copy in memory. current() reads
// the memory and stored_config() decodes the record, so a test can tell a setter that changes both
// from one that changes memory only; cloud() builds the input. Further tests plant records
// directly and run the start-up again to see what a load accepts, corrects or drops. The
// first-start test fixes the byte layout of the records, which the other offsets here rely on.
class ConfigTest : public DiagTest {
 protected:
  static ulvex_logging_config current() {
    ulvex_logging_config c{};
    xrv_ulvex_logging_config_snapshot(&c);
    return c;
  }
  ulvex_logging_config stored_config() const {
    const std::string raw = nv_file("ulvex_logging_config");
    ulvex_logging_config c{};
    // A wrong size is reported, and the copy below is still bounded: a short record leaves zeros
    // behind it and a long one cannot run past c.
    EXPECT_EQ(sizeof c, raw.size());
    std::memcpy(&c, raw.data(), std::min(raw.size(), sizeof c));
    return c;
  }
  static ulvex_logging_config cloud(uint32_t sw, uint32_t upload, uint32_t save, uint32_t max, const char* url = "",
                                    const char* code = "", const char* token = "") {
    // Zeroed first, because strncpy below stops one byte before the end of each field: a text that
    // fills it still ends with a zero. The temporary destination stays unset.
    ulvex_logging_config c{};
    c.logging_func_switch = sw;
    c.update_log_timer = upload;
    c.save_log_timer = save;
    c.log_num_max = max;
    std::strncpy(c.LogURL, url, sizeof c.LogURL - 1);
    std::strncpy(c.Company_code, code, sizeof c.Company_code - 1);
    std::strncpy(c.token, token, sizeof c.token - 1);
    return c;
  }
};

// Replaces as many characters as the text has, so the record keeps its length. No closing zero is
// written; it comes from the zero-filled record.
void put(std::string& rec, size_t offset, const std::string& text) { rec.replace(offset, text.size(), text); }

// Lowest byte first, whatever the host's own order: 1440 is 0x5A0 and becomes A0 05 00 00.
void put_u32(std::string& rec, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) rec[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The records written at the first start, byte for byte.
TEST_F(ConfigTest, FirstStartRecords) {
  // Starts as zeros, so any byte not set below must be zero in the file too, including the unused
  // tail of each text. Four numbers take bytes 0 to 15. The URL takes 257 bytes from 16, the
  // company code 31 from 273, and the token begins at 304.
  std::string expect(752, '\0');
  put_u32(expect, 0, 0);
  put_u32(expect, 4, 1440);
  put_u32(expect, 8, 60);
  put_u32(expect, 12, 61);
  put(expect, 16, XRV_LOGGING_DEFAULT_URL);
  put(expect, 273, XRV_LOGGING_DEFAULT_COMPANY_CODE);
  put(expect, 304, "ApiKey Wq7TnLpR2hXvK9mBsD4cYg.Hf3NkPzU8rJwQ6tVbM1xGe5LaS0yCd7RuTiOo2KjEn9WlZhF");
  // The default URL and code stand in the record a second time, with the same field lengths: 464 +
  // 257 = 721, and 721 + 31 = 752, the end of the record.
  put(expect, 464, XRV_LOGGING_DEFAULT_URL);
  put(expect, 721, XRV_LOGGING_DEFAULT_COMPANY_CODE);
  EXPECT_EQ(expect, nv_file("ulvex_logging_config"));
  EXPECT_EQ(78u, strlen(expect.data() + 304));
  EXPECT_EQ(std::string(100, '\0'), nv_file("ulvex_logging_message"));
  EXPECT_EQ(std::string(1, '\0'), nv_file("ulvex_file_logging"));

  std::string interval(116, '\0');
  put(interval, 0, "1.0");
  // Three levels of nine columns, row after row; the second level starts at the tenth number.
  const uint32_t normal[27] = {0,   0,   60,   120,  240, 0,   480, 960,  1440, 0,    60,   120,  240, 0,
                               480, 960, 1440, 1440, 0,   480, 960, 1440, 1440, 1440, 1440, 1440, 1440};
  for (int i = 0; i < 27; ++i) put_u32(interval, 8 + 4 * i, normal[i]);
  EXPECT_EQ(interval, nv_file("ulvex_recovery_interval"));

  // An 8-byte head and 5 rows of 12 bytes, all zero after the version.
  std::string levels(68, '\0');
  put(levels, 0, "1.0");
  EXPECT_EQ(levels, nv_file("ulvex_recovery_level"));

  const std::string records = nv_file("ulvex_recovery_table");
  // An 8-byte head and 40 rows of 12 bytes.
  ASSERT_EQ(488u, records.size());
  EXPECT_EQ(std::string("1.0\0\0\0\0\0", 8), records.substr(0, 8));
  // Row 9 (2102: 0, 4, 3) and row 29 (free).
  const std::string row9 = records.substr(8 + 12 * 8, 12);
  EXPECT_EQ(std::string("\x36\x08\0\0\0\x04\x03\0\0\0\0\0", 12), row9);
  EXPECT_EQ(std::string(12, '\0'), records.substr(8 + 12 * 28, 12));
}

TEST_F(ConfigTest, LoadTakesTheStoredRecordButNotTheTemporaryDestination) {
  ulvex_logging_config rec = cloud(1, 30, 5, 20, "https://logs.example.net/api/log/upload", "ACME", "ApiKey k");
  // The record carries a temporary destination in full, so its absence after the load comes from
  // the load and not from an empty record.
  rec.temp_flag = 1;
  std::strcpy(rec.temp_URL, "https://temp.example.net/x");
  ASSERT_EQ(0, xrv_ulvex_logging_nvram_write(&rec));
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  const ulvex_logging_config c = current();
  EXPECT_EQ(1u, c.logging_func_switch);
  EXPECT_EQ(30u, c.update_log_timer);
  EXPECT_EQ(5u, c.save_log_timer);
  EXPECT_EQ(20u, c.log_num_max);
  EXPECT_STREQ("https://logs.example.net/api/log/upload", c.LogURL);
  EXPECT_STREQ("ACME", c.Company_code);
  EXPECT_STREQ("ApiKey k", c.token);
  EXPECT_EQ(0u, c.temp_flag);
  EXPECT_STREQ("", c.temp_URL);
}

// A short record reads as far as it goes; the rest is zero.
TEST_F(ConfigTest, ShortRecordReadsAsFarAsItGoes) {
  // 20 bytes hold the four numbers and just four letters of the URL, without a closing zero. The
  // text ends properly only because the load leaves zeros behind what it read.
  std::string rec(20, '\0');
  put_u32(rec, 0, 1);
  put_u32(rec, 4, 7);
  put_u32(rec, 8, 8);
  put_u32(rec, 12, 9);
  put(rec, 16, "http");
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_CONFIG, reinterpret_cast<const uint8_t*>(rec.data()), 20));
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  const ulvex_logging_config c = current();
  EXPECT_EQ(7u, c.update_log_timer);
  EXPECT_EQ(9u, c.log_num_max);
  EXPECT_STREQ("http", c.LogURL);
  EXPECT_STREQ("", c.token);
}

// A stored maximum outside 1 to 61 (a record an older version wrote: the
// writer stores none) would refuse every line or never fill the pool.
TEST_F(ConfigTest, StoredMaximumOutsideThePoolIsBrought) {
  // Each pair is the stored maximum and the one expected after the load: 0 rises to 1, 500 falls
  // to 61.
  for (const auto& c : {std::pair<uint32_t, uint32_t>{0, 1}, {500, 61}}) {
    ulvex_logging_config rec = cloud(0, 1440, 60, c.first);
    EXPECT_NE(0, xrv_ulvex_logging_nvram_write(&rec));
    // The record goes straight to the NV item, because the normal writer has just refused this
    // maximum.
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_CONFIG, reinterpret_cast<const uint8_t*>(&rec), sizeof rec));
    ASSERT_EQ(0, xrv_ulvex_logging_config_init());
    EXPECT_EQ(c.second, current().log_num_max);
  }
}

TEST_F(ConfigTest, CloudSetterAppliesAndStores) {
  const ulvex_logging_config cfg =
      cloud(1, 1440, 60, 61, "https://new.example.net/api/log/upload", "NEWCO", "ApiKey t1");
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  // Same periods and maximum: no timer was touched.
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
  const ulvex_logging_config c = stored_config();
  EXPECT_EQ(1u, c.logging_func_switch);
  EXPECT_STREQ("https://new.example.net/api/log/upload", c.LogURL);
  EXPECT_STREQ("NEWCO", c.Company_code);
  EXPECT_STREQ("ApiKey t1", c.token);
  // An empty token or URL keeps the current one.
  const ulvex_logging_config keep = cloud(0, 1440, 60, 61, "", "OTHER", "");
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&keep));
  EXPECT_STREQ("ApiKey t1", current().token);
  EXPECT_STREQ("https://new.example.net/api/log/upload", current().LogURL);
  EXPECT_STREQ("OTHER", stored_config().Company_code);
  // A missing configuration gives 7, apart from the -1 of a failed write.
  EXPECT_EQ(7, xrv_ulvex_logging_set_upload_cfg(nullptr));
}

// Out-of-range numbers are brought within the pool and the timer's ranges.
TEST_F(ConfigTest, CloudSetterClampsNumbers) {
  struct Case {
    uint32_t upload, save, max;
    uint32_t upload_got, save_got, max_got;
  };
  // The setter corrects and returns 0, whereas the NV writer refuses a maximum outside the pool,
  // so the numbers have to be corrected before they are stored. A period of 0 is within range and
  // stays 0, and the last row passes unchanged.
  const Case cases[] = {
      {100000, 71583, 0, 71582, 71582, 1},
      {0, 71582, 62, 0, 71582, 61},
      {5, 6, 30, 5, 6, 30},
  };
  for (const Case& k : cases) {
    const ulvex_logging_config cfg = cloud(1, k.upload, k.save, k.max);
    ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
    const ulvex_logging_config c = stored_config();
    EXPECT_EQ(k.upload_got, c.update_log_timer);
    EXPECT_EQ(k.save_got, c.save_log_timer);
    EXPECT_EQ(k.max_got, c.log_num_max);
  }
}

// With the diagnosis mode closed the timers stay stopped, but every field is
// applied and stored.
TEST_F(ConfigTest, CloudSetterWithDiagnosisClosedStillAppliesEverything) {
  set_ser_mode(2, 0);
  // Both periods differ from the defaults of 1440 and 60, so it is the closed mode, not an
  // unchanged value, that keeps the timers stopped.
  const ulvex_logging_config cfg = cloud(1, 30, 10, 40, "https://closed.example.net/u", "CLOSED", "ApiKey c");
  EXPECT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  const ulvex_logging_config c = stored_config();
  EXPECT_EQ(30u, c.update_log_timer);
  EXPECT_EQ(10u, c.save_log_timer);
  EXPECT_EQ(40u, c.log_num_max);
  EXPECT_STREQ("https://closed.example.net/u", c.LogURL);
  EXPECT_STREQ("ApiKey c", current().token);
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->save_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(xrv_ulvex_logging_get_ctx()->upload_timer));
}

TEST_F(ConfigTest, CloudSetterWithDiagnosisOpenRestartsTheChangedTimer) {
  xrv_ulvex_logging_timer_init();
  logging_context* ctx = xrv_ulvex_logging_get_ctx();
  // Both timers are stopped first, so one found running afterwards was started by the setter.
  xrv_pal_timer_stop(ctx->upload_timer);
  xrv_pal_timer_stop(ctx->save_timer);
  // Only the upload period changes, from 1440 to 30; the save period stays at 60 and its timer
  // must stay stopped.
  const ulvex_logging_config cfg = cloud(1, 30, 60, 61);
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  EXPECT_NE(0, xrv_pal_timer_isRunning(ctx->upload_timer));
  EXPECT_EQ(0, xrv_pal_timer_isRunning(ctx->save_timer));
}

// 30 lines are above the new maximum of 20, so the setter asks for one full save; the pool is not
// emptied in the call itself.
TEST_F(ConfigTest, LowerMaximumWithMoreLinesAsksForAFullSave) {
  fill_pool(30);
  const ulvex_logging_config cfg = cloud(0, 1440, 60, 20);
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  const auto msgs = drain();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(LOGGING_MSG_FULL_SAVE, msgs[0].msg_id);
}

TEST_F(ConfigTest, CloudSetterReportsAFailedWrite) {
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOGGING_CONFIG, XRV_SEAM_NV_WRITE, 1);
  const ulvex_logging_config cfg = cloud(1, 1440, 60, 61, "https://mem.example.net/u");
  EXPECT_EQ(-1, xrv_ulvex_logging_set_upload_cfg(&cfg));
  // The failed write is reported, but the new URL is already in use in memory and is not taken
  // back.
  EXPECT_STREQ("https://mem.example.net/u", current().LogURL);
}

TEST_F(ConfigTest, BootstrapSetterChangesMemoryOnly) {
  const std::string before = nv_file("ulvex_logging_config");
  const ulvex_logging_config old = current();
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init("https://boot.example.net/api/log/upload", "", "ApiKey b"));
  const ulvex_logging_config c = current();
  EXPECT_STREQ("https://boot.example.net/api/log/upload", c.LogURL);
  // An empty company code keeps the old one.
  EXPECT_STREQ(old.Company_code, c.Company_code);
  EXPECT_STREQ("ApiKey b", c.token);
  // The record is unchanged, so the next load brings the stored values back.
  EXPECT_EQ(before, nv_file("ulvex_logging_config"));
}

// A URL longer than its field is refused; a company code is cut to 30.
TEST_F(ConfigTest, OverlongTexts) {
  const std::string long_url = "https://x.example.net/" + std::string(240, 'a');
  ASSERT_EQ(262u, long_url.size());
  const std::string code50(50, 'C');
  // Returns 0 although the URL is not taken: the URL keeps its default, and the code is still
  // applied, cut from 50 to 30 characters.
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init(long_url.c_str(), code50.c_str(), ""));
  EXPECT_STREQ(XRV_LOGGING_DEFAULT_URL, current().LogURL);
  EXPECT_EQ(std::string(30, 'C'), current().Company_code);
  // 22 + 234 = 256 characters, the longest URL that fits the 257-byte field with its closing zero.
  const std::string url256 = "https://x.example.net/" + std::string(234, 'b');
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init(url256.c_str(), "", ""));
  EXPECT_EQ(url256, current().LogURL);

  // Unlike the setter above, this one fails as a whole on a URL that is too long, and the
  // temporary destination is not switched on.
  EXPECT_EQ(-1, xrv_ulvex_logging_set_temp_URL_cpycode(long_url.c_str(), "T"));
  EXPECT_EQ(0u, current().temp_flag);
  ASSERT_EQ(0, xrv_ulvex_logging_set_temp_URL_cpycode("https://t.example.net/u", code50.c_str()));
  EXPECT_EQ(1u, current().temp_flag);
  EXPECT_EQ(std::string(30, 'C'), current().temp_Company_code);
}

// An empty URL or code in the platform's action takes the built-in defaults,
// not the configured ones.
TEST_F(ConfigTest, TemporarySetterDefaults) {
  // Configured values that differ from the built-in ones, so the test can tell which of the two
  // was used.
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init("https://configured.example.net/u", "CONF", ""));
  ASSERT_EQ(0, xrv_ulvex_logging_set_temp_URL_cpycode("", ""));
  const ulvex_logging_config c = current();
  EXPECT_EQ(1u, c.temp_flag);
  EXPECT_STREQ(XRV_LOGGING_DEFAULT_URL, c.temp_URL);
  EXPECT_STREQ(XRV_LOGGING_DEFAULT_COMPANY_CODE, c.temp_Company_code);
}

TEST_F(ConfigTest, UnwritableFirstStartFailsTheStartUp) {
  // With the records gone, the start-up has to write them anew and so meets the failing write.
  xrv_test::remove_tree(root_.at("/data/ulvex"));
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_LOGGING_MESSAGE, XRV_SEAM_NV_WRITE, 1);
  EXPECT_EQ(-1, xrv_ulvex_logging_nvram_init());
  EXPECT_TRUE(xrv_test::diag_contains("logging message nv init failed"));
}

TEST_F(ConfigTest, TokenNeverLogged) {
  // Drops the lines of the fixture's own start, so the search covers only the calls below.
  xrv_diag_sink_clear();
  // The token passes through the cloud setter, the bootstrap setter and the load. Both test tokens
  // share the same marker, so one search finds either of them.
  const ulvex_logging_config cfg = cloud(1, 1440, 60, 61, "https://n.example.net/u", "N", "ApiKey SeCrEtToKeN-1");
  ASSERT_EQ(0, xrv_ulvex_logging_set_upload_cfg(&cfg));
  ASSERT_EQ(0, xrv_ulvex_logging_URL_cpycode_token_init("https://m.example.net/u", "M", "ApiKey SeCrEtToKeN-2"));
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  EXPECT_FALSE(xrv_test::diag_contains("SeCrEtToKeN"));
  EXPECT_FALSE(xrv_test::diag_contains("Wq7TnLpR2hXvK9mBsD4cYg"));
}

}  // namespace
}  // namespace diag_test
