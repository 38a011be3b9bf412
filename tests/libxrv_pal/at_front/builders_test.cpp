// The request builders the set handlers call, byte for byte, and the AT+QXRVLDEV
// operations that show and change the device manager's NV record.
#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <thread>

#include "at_front_fixture.h"
#include "xrv_pal_at_requests.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace at_front_test {
namespace {

using Builder = std::function<uint32_t(xrv_pal_at_cmd_msg_cb_t*, const ATCmdParams*, const char*)>;

// The digits in these names are the operation, which is also the first parameter of the text each
// builder is given.
const Builder kDev1 = xrv_ulvex_device_manager_send_event_id_req;
// This builder takes no parameter list. The lambda drops it, so that all builders fit the one
// signature the case tables use.
const Builder kDev2 = [](xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams*, const char* t) {
  return xrv_ulvex_device_manager_query_devmgr_info_req(cb, t);
};
const Builder kDev3 = xrv_ulvex_device_manager_set_devmode_switch_time_req;
const Builder kDev4 = xrv_ulvex_device_manager_set_workmode_exception_timer_time_req;
const Builder kDev5 = xrv_ulvex_device_manager_set_profile_type_req;
const Builder kDev6 = xrv_ulvex_device_manager_set_attach_cfg_req;
const Builder kDev10 = xrv_ulvex_device_manager_set_devmgr_code_unit_test_req;
const Builder kSpc0 = [](xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams*, const char* t) {
  return xrv_ulvex_pc_client_query_all_cfg_params_req(cb, t);
};
const Builder kSpc1 = xrv_ulvex_pc_client_set_query_ac_info_req;
const Builder kSpc11 = [](xrv_pal_at_cmd_msg_cb_t* cb, const ATCmdParams*, const char* t) {
  return xrv_ulvex_pc_client_query_dpd_status_req(cb, t);
};
const Builder kBs5 = xrv_ulvex_bootstrap_force_bs_req;
const Builder kBs13 = xrv_ulvex_bootstrap_set_last_retry_time;

// The device manager's record with every byte set, so that a stray write shows.
std::vector<uint8_t> seeded_devmgr_nv() {
  // Neighbouring bytes differ by 7, so a shifted or repeated copy shows. Offset 18, for example,
  // gets 18 x 7 + 3 = 129.
  return seeded_devmgr_record([](size_t i) { return static_cast<uint8_t>(i * 7 + 3); });
}

// A byte of the record that no field holds (the spare bytes of the times).
constexpr size_t kSpareByte = 18;

// Calls the builders directly, without a host line and its set handler, so the return value can be
// checked as well: 3 when the request was forwarded, 1 when the builder sent the answer itself, 0
// when the parameters were refused.
class BuilderTest : public FrontEndTest {
 protected:
  // Runs a builder as a set handler would: the text parsed, the owner's callback
  // slot handed over.
  uint32_t run(const Builder& b, const std::string& params) {
    ATCmdParams* list = nullptr;
    uint16_t used = 0;
    const uint16_t n = ATCmdParams_GetTotalNumParams(params.c_str());
    EXPECT_EQ(1, ATCmdParams_CreateFromStr(params.c_str(), n, &list, &used)) << params;
    // The callback slot and the parsed list live only for this call; the list is destroyed as soon
    // as the builder returns.
    xrv_pal_at_cmd_msg_cb_t cb = recording_cb;
    const uint32_t r = b(&cb, list, params.c_str());
    ATCmdParams_Destroy(list);
    return r;
  }
  // Answers the builders sent themselves (outside a host line they arrive with
  // no command pending).
  std::vector<xrv_sim::AtAnswer> own_answers(size_t n) {
    // Returns whatever has arrived if the wait runs out, so callers assert the number before they
    // index into the list.
    eventually([&] { return at_->stray_answers().size() >= n; });
    return at_->stray_answers();
  }
};

struct GoldenCase {
  const char* name;
  const Builder* builder;
  const char* params;
  uint32_t result;
  std::vector<uint8_t> request;  // empty: nothing forwarded
};

void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }

class BuilderGoldenTest : public BuilderTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(BuilderGoldenTest, ForwardsExactlyThisRecord) {
  // The builders of operations 3, 4 and 5 read this record before they forward anything; without
  // it they would answer with an error and return 1.
  put_nv(112, seeded_devmgr_nv());
  EXPECT_EQ(run(*GetParam().builder, GetParam().params), GetParam().result);
  expect_forwarded(GetParam().request);
}

// Each pair is a byte offset and the 32-bit word there. Word 0 selects the component and goes with
// the size: 4 with 260 bytes, 5 with 48, 0 with 88. Word 4 is the operation, which need not equal
// the parameter: "1,30,60" is sent as operation 2 and "11" as 17. A word that is zero can be left
// out, as in "5,0". Switch time items 1 to 3 end at 65535, so 70000 is refused for item 1 and
// accepted for item 4.
INSTANTIATE_TEST_SUITE_P(
    Records, BuilderGoldenTest,
    ::testing::Values(
        GoldenCase{"DevEvent", &kDev1, "1,7,9", 3, golden(260, {{0, 4}, {4, 1}, {8, 7}, {112, 9}})},
        GoldenCase{"DevEventLargeValues", &kDev1, "1,4294967293,70000", 3,
                   golden(260, {{0, 4}, {4, 1}, {8, 4294967293u}, {112, 70000}})},
        GoldenCase{"DevEventTwoParameters", &kDev1, "1,7", 0, {}},
        GoldenCase{"DevEventTextValue", &kDev1, "1,7,\"9\"", 0, {}},
        GoldenCase{"DevStatus", &kDev2, "2", 3, golden(260, {{0, 4}, {4, 2}})},
        GoldenCase{"DevStatusWithValue", &kDev2, "2,1", 0, {}},
        GoldenCase{"DevAttachCfg", &kDev6, "6,2,30", 3, golden(260, {{0, 4}, {4, 6}, {8, 2}, {112, 30}})},
        GoldenCase{"DevTestFlag", &kDev10, "10,3,1", 3, golden(260, {{0, 4}, {4, 10}, {8, 3}, {112, 1}})},
        GoldenCase{"DevSwitchTimeShort", &kDev3, "3,1,65535", 3, golden(260, {{0, 4}, {4, 3}, {8, 1}, {112, 65535}})},
        GoldenCase{"DevSwitchTimeLong", &kDev3, "3,4,70000", 3, golden(260, {{0, 4}, {4, 3}, {8, 4}, {112, 70000}})},
        GoldenCase{"DevSwitchTimeShortTooLarge", &kDev3, "3,1,70000", 0, {}},
        GoldenCase{"DevSwitchTimeItemSix", &kDev3, "3,6,10", 0, {}},
        GoldenCase{"DevSwitchTimeItemZero", &kDev3, "3,0,10", 0, {}},
        GoldenCase{"DevSwitchTimeTwoParameters", &kDev3, "3,1", 0, {}},
        GoldenCase{"DevExceptionTime", &kDev4, "4,30", 3, golden(260, {{0, 4}, {4, 4}, {8, 30}})},
        GoldenCase{"DevExceptionTimeThreeParameters", &kDev4, "4,30,1", 0, {}},
        GoldenCase{"DevProfileClassOne", &kDev5, "5,1", 3, golden(260, {{0, 4}, {4, 5}, {8, 1}})},
        GoldenCase{"DevProfileClassZero", &kDev5, "5,0", 3, golden(260, {{0, 4}, {4, 5}})},
        GoldenCase{"DevProfileClassTwo", &kDev5, "5,2", 0, {}},
        GoldenCase{"DevProfileClassSeven", &kDev5, "5,7", 0, {}},
        GoldenCase{"SpcAllConfig", &kSpc0, "0", 3, golden(48, {{0, 5}, {4, 0}})},
        GoldenCase{"SpcAllConfigWithValue", &kSpc0, "0,1", 0, {}},
        GoldenCase{"SpcAcQuery", &kSpc1, "1", 3, golden(48, {{0, 5}, {4, 1}})},
        GoldenCase{"SpcAcSet", &kSpc1, "1,30,60", 3, golden(48, {{0, 5}, {4, 2}, {8, 30}, {40, 60}})},
        GoldenCase{"SpcAcOneValue", &kSpc1, "1,30", 0, {}}, GoldenCase{"SpcAcTextValue", &kSpc1, "1,30,\"60\"", 0, {}},
        GoldenCase{"SpcDpd", &kSpc11, "11", 3, golden(48, {{0, 5}, {4, 17}})},
        GoldenCase{"SpcDpdWithValue", &kSpc11, "11,1", 0, {}},
        GoldenCase{"BsForce", &kBs5, "5,0", 3, golden(88, {{0, 0}, {4, 5}})},
        GoldenCase{"BsForceRefusedByTheBootstrapLater", &kBs5, "5,1", 3, golden(88, {{0, 0}, {4, 5}, {8, 1}})},
        GoldenCase{"BsForceWithoutFlag", &kBs5, "5", 0, {}},
        GoldenCase{"BsRetryTime", &kBs13, "13,7200", 3, golden(88, {{0, 0}, {4, 13}, {8, 7200}})},
        GoldenCase{"BsRetryTimeZeroPassedOn", &kBs13, "13,0", 3, golden(88, {{0, 0}, {4, 13}})},
        GoldenCase{"BsRetryTimeWithoutSeconds", &kBs13, "13", 0, {}}),
    [](const ::testing::TestParamInfo<GoldenCase>& i) { return std::string(i.param.name); });

struct NvEditCase {
  const char* name;
  const Builder* builder;
  const char* params;
  // Each change is an offset in the record and the bytes expected there, low byte first.
  std::vector<std::pair<size_t, std::vector<uint8_t>>> changes;  // empty: NV untouched
};

void PrintTo(const NvEditCase& c, std::ostream* os) { *os << c.name; }

class DevmgrNvEditTest : public BuilderTest, public ::testing::WithParamInterface<NvEditCase> {};

TEST_P(DevmgrNvEditTest, ChangesOnlyItsField) {
  const std::vector<uint8_t> before = seeded_devmgr_nv();
  put_nv(112, before);
  // The result is left unchecked, because the refused cases and the query return different values;
  // this test is about the record alone.
  run(*GetParam().builder, GetParam().params);
  std::vector<uint8_t> expected = before;
  // The expected image is the old record with the listed bytes laid over it. Comparing all 564
  // bytes makes a write outside the field fail the test.
  for (const auto& c : GetParam().changes) std::copy(c.second.begin(), c.second.end(), expected.begin() + c.first);
  EXPECT_EQ(nv(112, 564), expected);
}

// Items 1 to 3 are two bytes wide, items 4 and 5 four: 1000 is 0x03E8 and is stored as E8 03,
// while 70000 is 0x00011170 and is stored as 70 11 01 00. The profile class is a single byte.
INSTANTIATE_TEST_SUITE_P(
    Fields, DevmgrNvEditTest,
    ::testing::Values(NvEditCase{"EnterPrimary", &kDev3, "3,1,65535", {{12, {0xFF, 0xFF}}}},
                      NvEditCase{"EnterPolling", &kDev3, "3,2,1000", {{14, {0xE8, 0x03}}}},
                      NvEditCase{"ExitIot", &kDev3, "3,3,5", {{16, {5, 0}}}},
                      NvEditCase{"StayApm", &kDev3, "3,4,70000", {{20, {0x70, 0x11, 0x01, 0x00}}}},
                      NvEditCase{"HandlePending", &kDev3, "3,5,4294967", {{24, {0x37, 0x89, 0x41, 0x00}}}},
                      NvEditCase{"ExceptionTime", &kDev4, "4,30", {{8, {30, 0, 0, 0}}}},
                      NvEditCase{"ProfileClass", &kDev5, "5,0", {{92, {0}}}},
                      NvEditCase{"ShortTimeTooLargeRefused", &kDev3, "3,1,70000", {}},
                      NvEditCase{"ItemSixRefused", &kDev3, "3,6,10", {}},
                      NvEditCase{"ClassTwoRefused", &kDev5, "5,2", {}},
                      NvEditCase{"WrongCountRefused", &kDev4, "4,30,1", {}},
                      NvEditCase{"QueryLeavesItAlone", &kDev3, "3", {}}),
    [](const ::testing::TestParamInfo<NvEditCase>& i) { return std::string(i.param.name); });

TEST_F(BuilderTest, QueryFormsAnswerFromTheRecordWithoutTheDaemon) {
  put_nv(112, seeded_devmgr_nv());
  // A lone operation number is the query form. The builder answers it itself, and with no host
  // line pending the answer is collected as a stray one.
  EXPECT_EQ(run(kDev3, "3"), 1u);
  EXPECT_EQ(run(kDev4, "4"), 1u);
  EXPECT_EQ(run(kDev5, "5"), 1u);
  const auto answers = own_answers(3);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].text,
            "+QXRVLDEV: \n enter_primary_time: 120\n enter_polling_time: 900\n exit_iot_time: 120\n"
            " stay_airplane_mode_time: 86400\n handle_pending_cmd_time: 600\n");
  EXPECT_EQ(answers[1].text, "+QXRVLDEV: \n exception handling time: 300");
  EXPECT_EQ(answers[2].text, "+QXRVLDEV: \n profile class: 1");
  for (const auto& a : answers) EXPECT_EQ(a.result, 0u);
  EXPECT_TRUE(recorder().taken().empty());
}

TEST_F(BuilderTest, UnreadableRecordIsAnsweredWithItsReason) {
  // No NV 112 at all: the query and the set form alike.
  EXPECT_EQ(run(kDev3, "3"), 1u);
  EXPECT_EQ(run(kDev5, "5,1"), 1u);
  // With a readable record this parameter count returns 0 and sends no answer of its own.
  EXPECT_EQ(run(kDev4, "4,30,1"), 1u);  // the read comes before the count
  const auto answers = own_answers(3);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& a : answers) {
    EXPECT_EQ(a.result, 1u);
    EXPECT_EQ(a.text, "devmgr NV read failed");
  }
  EXPECT_TRUE(recorder().taken().empty());
  // The set form must not create the record when it could not read one.
  EXPECT_FALSE(root_.exists("/data/ulvex/ulvex_devmgr_modem"));
}

TEST_F(BuilderTest, UnwritableRecordIsAnsweredWithItsReasonAndNotForwarded) {
  const std::vector<uint8_t> before = seeded_devmgr_nv();
  put_nv(112, before);
  // Armed after put_nv(), so the seeded record is in place and the builder gets as far as its own
  // write.
  ASSERT_EQ(0, xrv_seam_host_nv_fail(112, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(run(kDev4, "4,30"), 1u);
  const auto answers = own_answers(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].result, 1u);
  EXPECT_EQ(answers[0].text, "devmgr NV write failed");
  // The record is written before the request goes out, so the owner does not hear of a value that
  // was not stored.
  EXPECT_TRUE(recorder().taken().empty());
  EXPECT_EQ(nv(112, 564), before);
}

// Two threads change different fields of one record. Each must hold the update guard from its read
// to its write; otherwise one could write back an old image and undo the other's change.
TEST_F(BuilderTest, TwoEditorsOfTheRecordLoseNoChange) {
  put_nv(112, seeded_devmgr_nv());
  // The owner gives no answers here, as the test counts only requests and record changes.
  recorder().reply = Reply::kSilent;
  constexpr int kRounds = 200;
  // The device manager's side: its own read-change-write of a counter byte.
  std::thread devmgr([] {
    for (int i = 0; i < kRounds; ++i) {
      XrvNvmUpdateGuard lock(112);
      uint8_t image[564];
      ASSERT_EQ(0, xrv_pal_nvm_read(112, image, sizeof image));
      image[kSpareByte] = static_cast<uint8_t>(image[kSpareByte] + 1);
      ASSERT_EQ(0, xrv_pal_nvm_write(112, image, sizeof image));
    }
  });
  const uint8_t counter_before = seeded_devmgr_nv()[kSpareByte];
  for (int i = 1; i <= kRounds; ++i) EXPECT_EQ(run(kDev4, "4," + std::to_string(i)), 3u);
  devmgr.join();
  const std::vector<uint8_t> after = nv(112, 564);
  // The counter is one byte and wraps: it starts at 129, and 200 steps lead to 329, which is
  // stored as 73. A single lost step would show.
  EXPECT_EQ(after[kSpareByte], static_cast<uint8_t>(counter_before + kRounds));
  // The last value written is 200, which fits in the low byte at offset 8, so one byte is enough
  // to check it.
  EXPECT_EQ(after[8], kRounds);
  EXPECT_EQ(recorder().taken().size(), static_cast<size_t>(kRounds));
}

}  // namespace
}  // namespace at_front_test
