// The three kinds of critical-event line, character for character.
#include <regex>

#include "diag_fixture.h"
#include "xrv_pal_time.h"

namespace diag_test {
namespace {

// As long as any stamp the pattern below matches, 19 characters, so putting it into a line leaves
// the line's length unchanged.
constexpr const char* kTs = "2024-03-05T14:07:09";
// Any time stamp of the line shape.
const char* kTsPattern = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";

class LinesTest : public DiagTest {};

// Fixes every field that the caller supplies, so the whole line can be predicted. The fields from
// sim_slot to mode_ctrl_8 form the quoted part in this order: 0 1 1 1 -71 2 1.
logging_critical_info example_info() {
  logging_critical_info info{};
  info.app_id = CONNECT_MGR;
  info.error_code = 2102;
  info.detail = 0;
  info.sim_slot = 0;
  info.connected = 1;
  info.reg_state = 1;
  info.fixed_one = 1;
  info.rssi = -71;
  info.service_mode = 2;
  info.mode_ctrl_8 = 1;
  std::strcpy(info.timestamp, kTs);
  return info;
}

// The line with its time stamp replaced by kTs.
std::string fixed_time(const std::string& line) { return std::regex_replace(line, std::regex(kTsPattern), kTs); }

// The IMEI is not part of the info structure; it comes from the simulated modem. The PRI is the
// application id times 8, so 40 stands for id 5.
TEST_F(LinesTest, CriticalEventLineMatchesTheExample) {
  start_test_modem();
  const logging_critical_info info = example_info();
  ASSERT_EQ(0, xrv_ulvex_logging_convert_rfc5425_frame(&info));
  const std::string expected =
      "<40>1 2024-03-05T14:07:09 123456789012345 CONNECT_MGR 2102 ID00 - BOM'0 1 1 1 -71 2 1'\n";
  ASSERT_EQ(std::vector<std::string>{expected}, pool_lines());
  // The count includes the closing newline.
  EXPECT_EQ(87u, expected.size());
}

// Application id, PRI and APP-NAME; PROCID and MSGID with at least two digits.
TEST_F(LinesTest, HeaderFieldsPerApplication) {
  // With the requests refused, the IMEI field is fifteen F in every row.
  refuse_modem_state();
  struct Case {
    uint32_t app;
    int32_t error;
    uint32_t detail;
    const char* head;
  };
  // Two digits are a minimum, not a limit: error 3 prints as 03 and detail 7 as ID07, but detail
  // 123 as ID123. Id 12 has no name of its own and prints as INVALID, while its PRI still follows
  // the rule, 12 * 8 = 96.
  const Case cases[] = {
      {0, 2010, 0, "<0>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF MQTT_CLIENT 2010 ID00 "},
      {1, 2202, 0, "<8>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF DEVICE_MGR 2202 ID00 "},
      {2, 1, 0, "<16>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF LOCATION_SRV 01 ID00 "},
      {3, 2401, 0, "<24>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF EC_SRV 2401 ID00 "},
      {4, 2300, 0, "<32>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF ESIM_MGR 2300 ID00 "},
      {6, 2703, 0, "<48>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF VORNAS_CLIENT 2703 ID00 "},
      {7, 0, 0, "<56>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF FOTA_SRV 00 ID00 "},
      {8, 2801, 0, "<64>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF LOGGING_MGR 2801 ID00 "},
      {9, 2000, 0, "<72>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF RECOVERY_MGR 2000 ID00 "},
      {10, 3, 7, "<80>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF BOOTSTRAP 03 ID07 "},
      {11, 9, 123, "<88>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF TEST_AT 09 ID123 "},
      {12, 2000, 0, "<96>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF INVALID 2000 ID00 "},
  };
  for (const Case& c : cases) {
    {
      // Emptied for each row, so that the only line in the pool is this row's.
      LoggingLock lock;
      xrv_ulvex_logging_pool_empty_locked();
    }
    logging_critical_info info = example_info();
    info.app_id = c.app;
    info.error_code = c.error;
    info.detail = c.detail;
    ASSERT_EQ(0, xrv_ulvex_logging_convert_rfc5425_frame(&info)) << c.app;
    ASSERT_EQ(1u, pool_lines().size());
    EXPECT_EQ(std::string(c.head) + "- BOM'0 1 1 1 -71 2 1'\n", pool_lines()[0]) << c.app;
  }
}

// Fields that would make the line longer than 99 characters are cut; the line
// still ends with its newline.
TEST_F(LinesTest, OverlongCriticalLineIsCutWithItsNewline) {
  refuse_modem_state();
  // Uncut, these extreme values would give a line of 115 characters, newline included.
  logging_critical_info info = example_info();
  info.app_id = 0xFFFFFFFFu;
  info.error_code = INT32_MIN;
  info.detail = UINT32_MAX;
  info.rssi = INT32_MIN;
  ASSERT_EQ(0, xrv_ulvex_logging_convert_rfc5425_frame(&info));
  const std::string line = pool_lines().at(0);
  EXPECT_EQ(99u, line.size());
  EXPECT_EQ('\n', line.back());
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
  // The PRI is 4294967295 * 8 = 34359738360, which needs more than 32 bits; a 32-bit product would
  // wrap to 4294967288. The cut falls behind this head, which takes 84 characters.
  EXPECT_EQ(0u, line.find("<34359738360>1 2024-03-05T14:07:09 FFFFFFFFFFFFFFF INVALID -2147483648 ID4294967295 "));
}

// The state is what the device manager and the client last learnt (slot,
// registration, signal), the connection manager's and NV items 114 and 129.
TEST_F(LinesTest, CriticalRequestGathersTheModuleState) {
  start_test_modem();
  nb().connection = 3;
  // Byte 8, the only one set after the text "1.0", supplies the last field of the line.
  uint8_t mode_ctrl[15] = {'1', '.', '0', 0, 0, 0, 0, 0, 1};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_WORK_MODE, mode_ctrl, sizeof mode_ctrl));
  ASSERT_EQ(0, xrv_uvlex_logging_critical_log_recoder_req(CONNECT_MGR, 2102, 0));
  ASSERT_EQ(1u, pool_lines().size());
  // The request takes its time stamp from the clock, so the line is matched against a pattern
  // rather than compared.
  EXPECT_TRUE(
      std::regex_match(pool_lines()[0], std::regex(std::string("<40>1 ") + kTsPattern +
                                                   " 123456789012345 CONNECT_MGR 2102 ID00 - BOM'0 1 1 1 -71 2 1'\n")))
      << pool_lines()[0];
}

// Without a modem and with nothing learnt of the module: IMEI of F, RSSI 99,
// registration 0, slot 255; a connection manager that is not connected gives 0;
// unreadable NV items give 0.
TEST_F(LinesTest, UnreadableStateTakesTheDefaults) {
  // The quoted part expected below is 255 0 0 1 99 2 0. The 2 is no default: SetUp stored service
  // mode 2 and it can still be read. The last 0 stands for the work mode item, which this test
  // never writes.
  refuse_modem_state();
  nb().state_known = false;
  nb().connection = 2;  // connecting
  ASSERT_EQ(0, xrv_uvlex_send_critical_log_to_logmgr(BOOTSTRAP, 3, 7, 255));
  ASSERT_EQ(1u, pool_lines().size());
  EXPECT_TRUE(std::regex_match(
      pool_lines()[0],
      std::regex(std::string("<80>1 ") + kTsPattern + " FFFFFFFFFFFFFFF BOOTSTRAP 03 ID07 - BOM'255 0 0 1 99 2 0'\n")))
      << pool_lines()[0];
  EXPECT_TRUE(xrv_test::diag_contains("Current module_IMEI is NULL, set IMEI: FFFFFFFFFFFFFFF"));
  EXPECT_TRUE(xrv_test::diag_contains("get current rssi error"));
  EXPECT_TRUE(xrv_test::diag_contains("read mode control nvm fail"));
}

// A line records a fault on the thread that met it, often while the modem is
// slow or gone: its slot, registration and signal are what the device manager
// and the client last learnt (or the defaults while they have learnt none), and
// the line asks the modem for none of them, here a modem that never answers
// those requests and would answer other values.
TEST_F(LinesTest, ModuleStateIsWhatWasLearntNeverAModemRequest) {
  start_test_modem();
  // The serial number request is not in this list, so the test makes no claim about how the IMEI
  // is obtained.
  const std::pair<uint32_t, uint32_t> kModemReads[] = {{XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01},
                                                       {XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01}};
  xrv_sim::Fault silent;
  silent.kind = xrv_sim::Fault::kTimeout;
  for (const auto& r : kModemReads) modem_->set_fault(r.first, r.second, silent);
  struct Case {
    bool known;
    const char* msg;
  };
  // The connected field is 1 in both rows, because the connection state is asked for separately
  // and does not depend on state_known.
  const Case cases[] = {
      {true, " EC_SRV 2402 ID00 - BOM'1 1 4 1 -88 2 0'\n"},
      {false, " EC_SRV 2402 ID00 - BOM'255 1 0 1 99 2 0'\n"},
  };
  // All three differ from what the test modem is set up with (slot 0, registration 1, signal -71),
  // so a value taken from the modem would show in the line.
  nb().sim_slot = 1;
  nb().reg_state = 4;  // roaming
  nb().rssi = -88;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    nb().state_known = c.known;
    {
      LoggingLock lock;
      xrv_ulvex_logging_pool_empty_locked();
    }
    ASSERT_EQ(0, xrv_uvlex_logging_critical_log_recoder_req(EC_SRV, 2402, 0));
    ASSERT_EQ(1u, pool_lines().size());
    const std::string line = pool_lines()[0];
    // A match at exactly this position means the line ends with the expected text; what stands
    // before it holds the changing time stamp.
    EXPECT_EQ(line.size() - std::strlen(c.msg), line.find(c.msg)) << line;
    for (const auto& r : kModemReads) EXPECT_EQ(0u, modem_->request_count(r.first, r.second)) << r.second;
  }
}

// Single digits are padded with a zero, so month 3 becomes 03. Without a time the caller's own
// fallback is copied; two different ones are tried to show that none is built in.
TEST_F(LinesTest, TimeStampOrItsFallback) {
  char out[50];
  xrv_pal_rtc_time rtc{};
  rtc.year = 2024;
  rtc.month = 3;
  rtc.day = 5;
  rtc.hour = 14;
  rtc.minute = 7;
  rtc.second = 9;
  xrv_ulvex_logging_format_timestamp(&rtc, out, sizeof out, "2023-01-01T00:00:00");
  EXPECT_STREQ("2024-03-05T14:07:09", out);
  xrv_ulvex_logging_format_timestamp(nullptr, out, sizeof out, "2023-01-01T00:00:00");
  EXPECT_STREQ("2023-01-01T00:00:00", out);
  xrv_ulvex_logging_format_timestamp(nullptr, out, sizeof out, "2022-01-01T00:00:00");
  EXPECT_STREQ("2022-01-01T00:00:00", out);
}

// Closed diagnosis makes the critical and recovery paths return -1 and store nothing, while
// application data does not pass that gate and is still stored.
TEST_F(LinesTest, DiagnosisClosedRefusesCriticalLinesButKeepsApplicationData) {
  set_ser_mode(2, 0);
  EXPECT_EQ(-1, xrv_uvlex_logging_critical_log_recoder_req(DEVICE_MGR, 2200, 0));
  EXPECT_EQ(-1, xrv_ulvex_recovery_log_to_logmgr(2000, 1, 1, 0, 0, 0));
  EXPECT_TRUE(pool_lines().empty());
  const uint8_t bytes[] = {0x01, 0xA5, 0xFF};
  const logging_app_data data{1000, 0, 3, bytes};
  EXPECT_EQ(0, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data));
  EXPECT_EQ(1u, pool_lines().size());
}

TEST_F(LinesTest, ApplicationDataLineMatchesTheExample) {
  start_test_modem();
  const uint8_t bytes[] = {0x01, 0xA5, 0xFF};
  const logging_app_data data{1000, 0, 3, bytes};
  ASSERT_EQ(0, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data));
  ASSERT_EQ(1u, pool_lines().size());
  // Each byte gives two lower-case hex digits and a space, and the line closes with a space, a
  // quote and a newline; hence the two spaces after ff.
  EXPECT_EQ("<24>1 2024-03-05T14:07:09 123456789012345 EC_SRV 1000 ID00 - BOM'01 a5 ff  '\n",
            fixed_time(pool_lines()[0]));
}

// 40 bytes: the text holds 33 before it is cut, the line keeps " '\n" within 99.
TEST_F(LinesTest, ApplicationDataOfFortyBytesIsCut) {
  start_test_modem();
  uint8_t bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<uint8_t>(0xA0 + i);
  const logging_app_data data{2000, 0, 40, bytes};
  ASSERT_EQ(0, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data));
  EXPECT_TRUE(xrv_test::diag_contains("Reach maximum length"));
  const std::string line = fixed_time(pool_lines().at(0));
  // The head up to the opening quote takes 65 characters and the ending 3, which leaves 31 of the
  // 99 for the text: ten bytes at 3 characters each, and the first digit of the eleventh.
  EXPECT_EQ("<24>1 2024-03-05T14:07:09 123456789012345 EC_SRV 2000 ID00 - BOM'a0 a1 a2 a3 a4 a5 a6 a7 a8 a9 a '\n",
            line);
  EXPECT_EQ(99u, line.size());
}

// 33 bytes make 33 * 3 = 99 characters of text, which just fits, so nothing is reported. The
// finished line is limited to 99 characters separately.
TEST_F(LinesTest, ThirtyThreeBytesNeedNoCutOfTheText) {
  uint8_t bytes[33] = {};
  const logging_app_data data{1000, 0, 33, bytes};
  ASSERT_EQ(0, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &data));
  EXPECT_FALSE(xrv_test::diag_contains("Reach maximum length"));
}

// Each item has just one fault, the others being valid, so every check is met on its own: length
// zero, negative length, null bytes. A null item gives 7 as well, and none of them leaves a line
// in the pool.
TEST_F(LinesTest, InvalidApplicationDataIsRefused) {
  const uint8_t bytes[] = {1};
  const logging_app_data zero{1000, 0, 0, bytes};
  const logging_app_data negative{1000, 0, -5, bytes};
  const logging_app_data no_bytes{1000, 0, 1, nullptr};
  EXPECT_EQ(7, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &zero));
  EXPECT_EQ(7, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &negative));
  EXPECT_EQ(7, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, &no_bytes));
  EXPECT_EQ(7, xrv_uvlex_logging_app_data_recoder_req(EC_SRV, nullptr));
  EXPECT_TRUE(pool_lines().empty());
}

// Other applications' data is text; a control character would split the line.
TEST_F(LinesTest, TextApplicationDataKeepsOneLine) {
  const char text[] = "state\nchanged\r";
  // The length leaves out the terminating zero: 14 characters, of which the newline and the
  // carriage return each come out as a dot.
  const logging_app_data data{1000, 0, static_cast<int16_t>(sizeof text - 1), reinterpret_cast<const uint8_t*>(text)};
  ASSERT_EQ(0, xrv_uvlex_logging_app_data_recoder_req(ESIM_MGR, &data));
  const std::string line = pool_lines().at(0);
  EXPECT_NE(std::string::npos, line.find("ESIM_MGR 1000 ID00 - BOM'state.changed. '\n"));
  EXPECT_EQ(1, std::count(line.begin(), line.end(), '\n'));
}

// The type must match exactly: the neighbour 1001 and the negative -1000 are refused along with 0
// and 3000.
TEST_F(LinesTest, BrixTypeFilter) {
  const struct {
    int32_t type;
    int32_t result;
  } cases[] = {{1000, 0}, {2000, 0}, {0, -1}, {1001, -1}, {3000, -1}, {-1000, -1}};
  for (const auto& c : cases) EXPECT_EQ(c.result, xrv_ulvex_logging_brix_determine_record_app_data(c.type)) << c.type;
  // OEM 2 records only frames of types 1000 and 2000; OEM 1 records every type.
  EXPECT_EQ(-1, xrv_ulvex_logging_app_data_oem_filter(2, 1001));
  EXPECT_EQ(0, xrv_ulvex_logging_app_data_oem_filter(2, 2000));
  EXPECT_EQ(0, xrv_ulvex_logging_app_data_oem_filter(1, 1001));
}

TEST_F(LinesTest, RecoveryLineMatchesTheExample) {
  start_test_modem();
  ASSERT_EQ(0, xrv_ulvex_recovery_log_to_logmgr(2000, 1, 1, 0, 0, 0));
  const std::string line = fixed_time(pool_lines().at(0));
  // Unlike the critical lines, the PRI here is 4 and not a multiple of 8, and the quoted part is
  // simply the five arguments after the error id, in order.
  EXPECT_EQ("<4>1 2024-03-05T14:07:09 123456789012345 RECOVERY_LOGGING_MGR 2000 ID00 - BOM'1 1 0 0 0'\n", line);
  EXPECT_EQ(89u, line.size());
}

// A recovery line that fills the pool asks for the full save with 3107.
TEST_F(LinesTest, RecoveryLineFillingThePoolAsksForAFullSave) {
  // With room for two lines the first leaves the pool short of full and posts nothing; the second
  // fills it and posts exactly one request.
  xrv_ulvex_logging_set_log_num_max(2);
  ASSERT_EQ(0, xrv_ulvex_recovery_log_to_logmgr(2000, 1, 1, 0, 0, 0));
  EXPECT_TRUE(drain().empty());
  ASSERT_EQ(0, xrv_ulvex_recovery_log_to_logmgr(2000, 2, 2, 0, 0, 0));
  const auto msgs = drain();
  ASSERT_EQ(1u, msgs.size());
  EXPECT_EQ(LOGGING_MSG_FULL_SAVE, msgs[0].msg_id);
  EXPECT_EQ(3107u, msgs[0].code);
}

// The argument counts pairs, so 3 gives six lines, with the device manager's at even positions and
// the MQTT client's at odd ones. An argument of 0 also succeeds but adds nothing, so the six lines
// remain.
TEST_F(LinesTest, CriticalLogTestWritesAlternatingPairs) {
  ASSERT_EQ(0, xrv_uvlex_send_critical_log_to_logmgr_test(3));
  const auto got = pool_lines();
  ASSERT_EQ(6u, got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const char* expect = i % 2 == 0 ? " DEVICE_MGR 2202 ID00 - BOM'1 " : " MQTT_CLIENT 2010 ID00 - BOM'1 ";
    EXPECT_NE(std::string::npos, got[i].find(expect)) << got[i];
  }
  ASSERT_EQ(0, xrv_uvlex_send_critical_log_to_logmgr_test(0));
  EXPECT_EQ(6u, pool_lines().size());
}

// The call returns 0 even though nothing is stored, so its result does not tell whether the lines
// were written; only the pool shows it.
TEST_F(LinesTest, CriticalLogTestWithDiagnosisClosedStoresNothing) {
  set_ser_mode(2, 0);
  ASSERT_EQ(0, xrv_uvlex_send_critical_log_to_logmgr_test(2));
  EXPECT_TRUE(pool_lines().empty());
}

}  // namespace
}  // namespace diag_test
