// The two EC frame formats: checksums, packing, checks and analysis, at their
// limits and in the order of their checks, and the module's outgoing messages.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Spaces are dropped first and the rest is read two digits at a time, so "7E 39" gives {0x7E,
// 0x39}. A lone last digit is ignored, and a pair that begins with a non-hex character makes
// std::stoul throw.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// A tqe frame built by hand, independently of the module's packer.
Bytes tqe(uint8_t addr, uint8_t type, uint16_t reg, const Bytes& body) {
  // The head is seven bytes: start, address, type, length and register, the last two low byte
  // first. With the checksum and the end byte, an empty body makes a frame of 9 bytes.
  Bytes f = {0x7E, addr, type, 0, 0, static_cast<uint8_t>(reg), static_cast<uint8_t>(reg >> 8)};
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(0);
  f.push_back(0x7F);
  // The length counts the whole frame, checksum and end byte included, so it can be set only after
  // both places are pushed. One body byte gives 10, stored as 0A 00.
  f[3] = static_cast<uint8_t>(f.size());
  f[4] = static_cast<uint8_t>(f.size() >> 8);
  unsigned s = 0;
  // The sum covers everything before the checksum, the length field too, so the length must
  // already be in place.
  for (size_t i = 0; i + 2 < f.size(); ++i) s += f[i];
  f[f.size() - 2] = static_cast<uint8_t>(s);
  return f;
}

// Takes over a frame the module allocated: the bytes are copied out and the buffer is freed, so
// the caller's pointer must not be read or freed again afterwards.
Bytes take(uint8_t* frame, uint16_t len) {
  Bytes b(frame, frame + len);
  xrv_pal_free(frame);
  return b;
}

// Gives each test a fresh configuration on top of RootedTest, whose own set-up runs first and
// whose tear-down runs last.
class EcFrameTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_ulvex_ecmgr_config_init(1);  // the OEM 1 defaults: address 0x39
  }
  void TearDown() override {
    // Configuration and OEM number live outside the fixture, so both are put back here. Several
    // tests switch the OEM and leave the reset to this step.
    xrv_ulvex_ecmgr_config_clear();
    xrv_seam_host_set_oem(0);
    RootedTest::TearDown();
  }
};

// ---- tqe ----

TEST_F(EcFrameTest, TqeWorkedExamples) {
  uint8_t* frame = nullptr;
  uint16_t len = xrv_ulvex_ecmgr_data_ReadEcSta_pack(nullptr, &frame);
  // The checksum is 7E + 39 + 09 + 03 = C3. Type and the high bytes of length and register are
  // zero and add nothing.
  EXPECT_EQ(hex("7E 39 00 09 00 03 00 C3 7F"), take(frame, len));
  const uint8_t abc[] = {'a', 'b', 'c'};
  ecmgr_trans_buf data = {const_cast<uint8_t*>(abc), 3};
  len = xrv_ulvex_ecmgr_transData_pack(&data, &frame);
  // The length 0x0E is 14: nine bytes of framing, two for the data length 03 00, and three of
  // data. The register 0x7000 appears as 00 70, and the sum 0x2CE leaves CE.
  EXPECT_EQ(hex("7E 39 70 0E 00 00 70 03 00 61 62 63 CE 7F"), take(frame, len));
  const uint8_t three[] = {1, 2, 3};
  data = {const_cast<uint8_t*>(three), 3};
  len = xrv_ulvex_ecmgr_transData_pack(&data, &frame);
  Bytes b = take(frame, len);
  ASSERT_EQ(14u, b.size());
  // The slice leaves out start and address in front and checksum and end behind, so only type,
  // length, register, data length and data are compared.
  EXPECT_EQ(hex("70 0E 00 00 70 03 00 01 02 03"), Bytes(b.begin() + 2, b.begin() + 12));
  // The write EC request carries its data without a length field.
  len = xrv_ulvex_ecmgr_writeEc_pack(&data, &frame);
  EXPECT_EQ(tqe(0x39, 0x10, 0x1081, {1, 2, 3}), take(frame, len));
}

TEST_F(EcFrameTest, TqeTakesTheConfiguredAddressAtEveryFrame) {
  ecmgr_i2c_cfg cfg;
  // The current settings are copied out and only the address is changed, so the rest of the I2C
  // configuration is written back as it was.
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_I2C, &cfg, sizeof cfg));
  cfg.address = 0x2C;
  ASSERT_EQ(0, xrv_ulvex_ecmgr_config_set(ECMGR_CFG_I2C, &cfg));
  uint8_t* frame = nullptr;
  uint16_t len = xrv_ulvex_ecmgr_data_ReadEcSta_pack(nullptr, &frame);
  Bytes b = take(frame, len);
  EXPECT_EQ(0x2C, b[1]);
  // With address 0x2C the sum is 7E + 2C + 09 + 03 = B6, so the new address reaches the checksum
  // as well as byte 1.
  EXPECT_EQ(0xB6, b[7]);
  tqe_data_info info;
  // The temporary frame lives until the end of the full expression, which is long enough for the
  // call. Pointers left in info must not be followed after it.
  EXPECT_EQ(0, xrv_ulvex_ecProto_frame_analysis(tqe(0x2C, 0x30, 0x3000, {}).data(), 9, &info));
  EXPECT_EQ(TQE_ERR_ADDRESS, xrv_ulvex_ecProto_frame_analysis(tqe(0x39, 0x30, 0x3000, {}).data(), 9, &info));
}

TEST_F(EcFrameTest, TqeChecksumIsTheLowByteOfTheSum) {
  Bytes b(4, 0);
  b[0] = 0xFF;
  b[1] = 0xFF;
  b[2] = 0xC5;  // 0x1C3
  // 255 + 255 + 197 is 707, or 0x2C3, and only the low byte 0xC3 is kept.
  EXPECT_EQ(0xC3, xrv_ulvex_ecProto_checkSum(b.data(), 3));
  EXPECT_EQ(0, xrv_ulvex_ecProto_checkSum(b.data(), 0));
}

TEST_F(EcFrameTest, TqeFrameLimits) {
  Bytes payload(4090, 0x55);
  Bytes out(5000, 0);
  // createFrame adds seven bytes to its payload, which itself begins with the register, so 4089 +
  // 7 reaches the limit of 4096 exactly and the end byte lands at index 4095.
  EXPECT_EQ(4096, xrv_ulvex_ecProto_createFrame(0x70, payload.data(), 4089, out.data(), 5000));
  EXPECT_EQ(0x7F, out[4095]);
  EXPECT_EQ(0, xrv_ulvex_ecProto_createFrame(0x70, payload.data(), 4090, out.data(), 5000));
  EXPECT_TRUE(xrv_test::diag_contains("payload is too long len: 4090"));
  // Ten payload bytes need 17, one more than the 16 offered.
  EXPECT_EQ(0, xrv_ulvex_ecProto_createFrame(0x70, payload.data(), 10, out.data(), 16));
  EXPECT_TRUE(xrv_test::diag_contains("out_frame_size is too small size: 16"));
  // Near 65535 the length does not wrap into a short frame.
  Bytes big(65535, 1);
  // 65530 + 7 is 65537, which in 16 bits would be 1 and would pass both size checks.
  EXPECT_EQ(0, xrv_ulvex_ecProto_createFrame(0x70, big.data(), 65530, out.data(), 5000));

  // Transparent data: 4085 bytes make a 4096-byte frame; 4086 make none.
  Bytes data(4086, 0xAB);
  ecmgr_trans_buf msg = {data.data(), 4085};
  uint8_t* frame = nullptr;
  EXPECT_EQ(4096, xrv_ulvex_ecmgr_transData_pack(&msg, &frame));
  xrv_pal_free(frame);
  // The pointer still holds the freed address, so it is cleared before the failing call. Otherwise
  // the null check below could not hold unless the call wrote to it.
  frame = nullptr;
  msg.len = 4086;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_transData_pack(&msg, &frame));
  EXPECT_EQ(nullptr, frame);
  EXPECT_TRUE(xrv_test::diag_contains("transData pack failed."));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_transData_pack(nullptr, &frame));
  EXPECT_TRUE(xrv_test::diag_contains("input param is error"));
}

// One damaged or unsupported frame, with the error the analysis must give and the type and
// register it must still report.
struct Broken {
  const char* name;
  Bytes frame;
  uint16_t len;  // bytes received
  int32_t error;
  uint8_t type;
  uint16_t reg;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Broken.
// Failures then show the case name instead of a dump of bytes.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

class TqeAnalysisTest : public EcFrameTest, public ::testing::WithParamInterface<Broken> {};

// Each check's error, with the type and register filled from the bytes received.
TEST_P(TqeAnalysisTest, ErrorAndEchoedKeys) {
  const Broken& c = GetParam();
  tqe_data_info info;
  // No case expects 0xEE as type or 0xEEEE as register, so a key the analysis failed to write
  // shows up as a mismatch.
  std::memset(&info, 0xEE, sizeof info);
  EXPECT_EQ(c.error, xrv_ulvex_ecProto_frame_analysis(c.frame.data(), c.len, &info));
  EXPECT_EQ(c.type, info.frame_type);
  EXPECT_EQ(c.reg, info.reg_id);
}

// Works on a copy, so kRead and kWrite stay intact. The checksum is not recomputed: changing any
// byte before it also makes the checksum stale, and the expected error then shows which check
// comes first.
Bytes with(Bytes f, size_t at, uint8_t v) {
  f[at] = v;
  return f;
}

const Bytes kRead = tqe(0x39, 0x30, 0x3050, {});
// Ten bytes long: the data byte is at index 7, the checksum at 8 and the end byte at 9, which are
// the positions the cases below patch.
const Bytes kWrite = tqe(0x39, 0x40, 0x4060, {1});

// Rows built by tqe alone have a correct length and checksum, so their errors come from the rules
// for each type. Type 0x80, for example, needs a code and at least one data byte, so a body of {0}
// is refused. The lambda turns each row's name into the test name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Checks, TqeAnalysisTest,
    ::testing::Values(
        Broken{"start", with(kWrite, 0, 0x7D), 10, TQE_ERR_START, 0x40, 0x4060},
        Broken{"address", with(kWrite, 1, 0x38), 10, TQE_ERR_ADDRESS, 0x40, 0x4060},
        // The length field says 12 while 11 bytes came.
        Broken{"length_field", with(tqe(0x39, 0x40, 0x4060, {1, 2}), 3, 12), 11, TQE_ERR_LEN_FIELD, 0x40, 0x4060},
        Broken{"end", with(kWrite, 9, 0x7E), 10, TQE_ERR_END, 0x40, 0x4060},
        Broken{"checksum", with(kWrite, 8, 0x00), 10, TQE_ERR_CHECKSUM, 0x40, 0x4060},
        // Start is checked before the checksum, the length field before the end byte.
        Broken{"start_before_checksum", with(with(kWrite, 0, 0), 8, 0), 10, TQE_ERR_START, 0x40, 0x4060},
        Broken{"length_before_end", with(with(kWrite, 3, 11), 9, 0), 10, TQE_ERR_LEN_FIELD, 0x40, 0x4060},
        Broken{"write_without_data", tqe(0x39, 0x40, 0x4060, {}), 9, TQE_ERR_LEN_FIELD, 0x40, 0x4060},
        Broken{"write_ec_answer_without_code", tqe(0x39, 0x90, 0x1081, {}), 9, TQE_ERR_LEN_FIELD, 0x90, 0x1081},
        Broken{"read_ec_answer_without_code", tqe(0x39, 0x80, 3, {}), 9, TQE_ERR_LEN_FIELD, 0x80, 3},
        Broken{"read_ec_answer_without_data", tqe(0x39, 0x80, 3, {0}), 10, TQE_ERR_LEN_FIELD, 0x80, 3},
        Broken{"trans_answer_without_code", tqe(0x39, 0xF0, 0x7000, {}), 9, TQE_ERR_LEN_FIELD, 0xF0, 0x7000},
        Broken{"read_ec_request", tqe(0x39, 0x00, 3, {}), 9, TQE_ERR_UNSUPPORTED, 0x00, 3},
        Broken{"write_ec_request", tqe(0x39, 0x10, 0x1081, {1}), 10, TQE_ERR_UNSUPPORTED, 0x10, 0x1081},
        Broken{"read_modem_answer", tqe(0x39, 0xB0, 0x3000, {0}), 10, TQE_ERR_UNSUPPORTED, 0xB0, 0x3000}),
    [](const ::testing::TestParamInfo<Broken>& i) { return std::string(i.param.name); });

TEST_F(EcFrameTest, TqeLengthOutsideLimitsLeavesTheKeysUntouched) {
  Bytes f(4097, 0);
  tqe_data_info info;
  std::memset(&info, 0, sizeof info);
  info.frame_type = 0x55;
  // The frame is all zeros and has no valid start byte either, so getting the length error shows
  // that the limits of 9 and 4096 are tested first.
  EXPECT_EQ(TQE_ERR_LENGTH, xrv_ulvex_ecProto_frame_analysis(f.data(), 4097, &info));
  EXPECT_EQ(TQE_ERR_LENGTH, xrv_ulvex_ecProto_frame_analysis(kRead.data(), 8, &info));
  EXPECT_EQ(0x55, info.frame_type);
  EXPECT_EQ(TQE_ERR_PARAM, xrv_ulvex_ecProto_frame_analysis(nullptr, 9, &info));
  EXPECT_EQ(TQE_ERR_PARAM, xrv_ulvex_ecProto_frame_analysis(kRead.data(), 9, nullptr));
}

TEST_F(EcFrameTest, TqeBodiesByType) {
  tqe_data_info info;
  // A read-modem command takes no data, whatever follows the register.
  Bytes f = tqe(0x39, 0x30, 0x3000, {9, 9});
  ASSERT_EQ(0, xrv_ulvex_ecProto_frame_analysis(f.data(), static_cast<uint16_t>(f.size()), &info));
  // The two body bytes are covered by length and checksum, and the frame is accepted, but neither
  // is handed to the caller.
  EXPECT_EQ(0, info.data_len);
  EXPECT_EQ(nullptr, info.extra_byte);
  // Register 0x8000 may come without data.
  f = tqe(0x39, 0x50, 0x8000, {});
  ASSERT_EQ(0, xrv_ulvex_ecProto_frame_analysis(f.data(), 9, &info));
  EXPECT_EQ(0, info.data_len);
  // The result points into the caller's frame rather than to a copy. Index 7 is where data would
  // begin; with a length of 0 nothing may be read through it.
  EXPECT_EQ(f.data() + 7, info.data);
  // A transparent-data answer of one code byte has no data.
  f = tqe(0x39, 0xF0, 0x7000, {0});
  ASSERT_EQ(0, xrv_ulvex_ecProto_frame_analysis(f.data(), 10, &info));
  EXPECT_EQ(0, *info.extra_byte);
  EXPECT_EQ(nullptr, info.data);
  f = tqe(0x39, 0x80, 3, {0, 8, 1});
  ASSERT_EQ(0, xrv_ulvex_ecProto_frame_analysis(f.data(), 12, &info));
  // An answer's first body byte is its code, at index 7, and its data starts at 8. Of the 12
  // bytes, 9 are framing and 1 is the code, which leaves 2.
  EXPECT_EQ(f.data() + 7, info.extra_byte);
  EXPECT_EQ(f.data() + 8, info.data);
  EXPECT_EQ(2, info.data_len);
}

// Whatever the module packs, its analysis takes back unchanged.
TEST_F(EcFrameTest, TqePackAnalysisRoundTrip) {
  // The fixed seed makes each run use the same 400 frames, so a failure can be repeated.
  std::mt19937 rng(7);
  const uint8_t types[] = {0x40, 0x50, 0x60, 0x70, 0x80, 0x90, 0xA0, 0xE0, 0xF0, 0x30};
  Bytes out(4096);
  for (int i = 0; i < 400; ++i) {
    tqe_data_info in;
    std::memset(&in, 0, sizeof in);
    in.frame_type = types[rng() % sizeof types];
    in.reg_id = static_cast<uint16_t>(rng());
    // The top bit of the type marks an answer, which carries a code byte before its data.
    const bool answer = in.frame_type & 0x80;
    // Types 0x90 and 0xA0 are answers that still carry their code but no data; 0x30 carries
    // neither.
    const bool no_data = in.frame_type == 0x30 || in.frame_type == 0x90 || in.frame_type == 0xA0;
    uint8_t code = static_cast<uint8_t>(rng());
    if (answer) in.extra_byte = &code;
    // The largest sizes fill a 4096-byte frame exactly: 9 + 4087 for a command, 10 + 4086 for an
    // answer. The 1 + keeps the data from being empty, which some types refuse.
    Bytes data(no_data ? 0 : 1 + rng() % (answer ? 4086 : 4087));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    in.data = data.empty() ? nullptr : data.data();
    in.data_len = static_cast<uint16_t>(data.size());
    uint16_t len = xrv_ulvex_ecProto_frame_pack(&in, out.data(), 4096);
    ASSERT_GT(len, 0);
    tqe_data_info back;
    ASSERT_EQ(0, xrv_ulvex_ecProto_frame_analysis(out.data(), len, &back));
    EXPECT_EQ(in.frame_type, back.frame_type);
    EXPECT_EQ(in.reg_id, back.reg_id);
    if (answer) {
      EXPECT_EQ(code, *back.extra_byte);
    }
    // A wrong length must stop the test here, since the memcmp below reads data.size() bytes
    // through back.data.
    ASSERT_EQ(data.size(), back.data_len);
    if (!data.empty()) {
      EXPECT_EQ(0, std::memcmp(data.data(), back.data, data.size()));
    }
  }
}

// The start and end every frame builder shares: a size past the protocol's
// limit is refused (its text logged) before anything is allocated; a pack that
// gave nothing frees the buffer and hands nothing over; a pack that gave bytes
// hands the buffer over.
TEST_F(EcFrameTest, FrameStartAndHandOver) {
  EXPECT_EQ(nullptr, ecmgr::frame_alloc(TQE_FRAME_MAX + 1u, TQE_FRAME_MAX, "frame too long"));
  EXPECT_TRUE(xrv_test::diag_contains("frame too long"));
  uint8_t* out = nullptr;
  uint8_t* buf = ecmgr::frame_alloc(8, 8, "unused");
  ASSERT_NE(nullptr, buf);
  // A length of 0 makes the call free buf itself, so the test must not free it again.
  EXPECT_EQ(0, ecmgr::frame_hand_over(buf, 0, &out, "nothing packed"));
  EXPECT_EQ(nullptr, out);
  EXPECT_TRUE(xrv_test::diag_contains("nothing packed"));
  buf = ecmgr::frame_alloc(8, 8, "unused");
  ASSERT_NE(nullptr, buf);
  // The length passed on is the 5 bytes packed, not the 8 allocated, and the test now owns the
  // buffer through out.
  EXPECT_EQ(5, ecmgr::frame_hand_over(buf, 5, &out, "unused"));
  EXPECT_EQ(buf, out);
  xrv_pal_free(out);
  // The text is logged only on failure, so neither the allocations within the limit nor the
  // successful hand-over may have written it.
  EXPECT_FALSE(xrv_test::diag_contains("unused"));
}

TEST_F(EcFrameTest, PackingFollowsTheOemAtEachCall) {
  uint8_t* frame = reinterpret_cast<uint8_t*>(1);
  xrv_seam_host_set_oem(1);
  EXPECT_EQ(9, xrv_ulvex_ecmgr_data_pack(ECMGR_MSG_READ_EC_STATUS, nullptr, &frame));
  xrv_pal_free(frame);
  xrv_seam_host_set_oem(2);
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(ECMGR_MSG_READ_EC_STATUS, nullptr, &frame));
  // Before this call frame still held the address freed above, so the null must have been written
  // by the refusing call.
  EXPECT_EQ(nullptr, frame);
  EXPECT_TRUE(xrv_test::diag_contains("invalid msg_id: 0x03"));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(44, nullptr, &frame));
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(2, nullptr, &frame));
  EXPECT_EQ(5, xrv_ulvex_ecmgr_data_pack(ECMGR_MSG_FIRMWARE_LOAD_FAIL, nullptr, &frame));
  xrv_pal_free(frame);
  // The refusals under OEM 2 have already logged "invalid msg_id". Without clearing the log, the
  // last check could not tell that OEM 3 refuses silently.
  xrv_diag_sink_clear();
  xrv_seam_host_set_oem(3);
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(ECMGR_MSG_READ_EC_STATUS, nullptr, &frame));
  EXPECT_EQ(nullptr, frame);
  EXPECT_FALSE(xrv_test::diag_contains("invalid msg_id"));
}

// ---- brix ----

TEST_F(EcFrameTest, BrixCrcVectors) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // 0xF4 is the well-known check value of CRC-8 with polynomial 0x07 and initial value 0 for the
  // digits 1 to 9. The single byte 0x01 below yields the polynomial itself.
  EXPECT_EQ(0xF4, xrv_ulvex_brixEcProto_calculate_crc(digits, 9));
  const uint8_t zero = 0, one = 1;
  EXPECT_EQ(0x00, xrv_ulvex_brixEcProto_calculate_crc(&zero, 1));
  EXPECT_EQ(0x07, xrv_ulvex_brixEcProto_calculate_crc(&one, 1));
  // The result 0 is also the valid CRC of a zero byte, so only the logged text tells the error
  // apart.
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_calculate_crc(nullptr, 3));
  EXPECT_TRUE(xrv_test::diag_contains("input param is error, len: 3"));
}

TEST_F(EcFrameTest, BrixPackLimits) {
  Bytes out(1400, 0);
  Bytes data(1275, 0x11);
  brix_data_info info = {1, 0, 2, 0x80, 1, data.data(), 0};
  data[0] = 2;
  ASSERT_EQ(6, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 1400));
  const uint8_t crc = xrv_ulvex_brixEcProto_calculate_crc(out.data(), 5);
  // The flags byte 0x82 joins bit 7, for a CRC, with packet type 2. The length 6 counts four head
  // bytes, one data byte and the CRC, and the CRC covers everything before itself.
  EXPECT_EQ(Bytes({0x82, 0x80, 0x06, 0x00, 0x02, crc}), Bytes(out.begin(), out.begin() + 6));
  info.data_len = 1274;
  EXPECT_EQ(1279, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 1400));
  // 4 + 1275 + 1 is 1280, which packing refuses although checkFrame and the analysis accept a
  // frame of that size.
  info.data_len = 1275;
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 1400));
  EXPECT_TRUE(xrv_test::diag_contains("frame_len error is: 1280, data pack failed."));
  info.data_len = 1;
  info.packet_type = 1;
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 1400));
  // The packet type is made valid again before crc_state is spoiled, so each refusal has a single
  // cause.
  info.packet_type = 0;
  info.crc_state = 2;
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 1400));
  info.crc_state = 0;
  // Without a CRC the frame needs 4 + 1 = 5 bytes: a buffer of 4 is refused and one of 5 is filled
  // exactly.
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 4));
  EXPECT_EQ(5, xrv_ulvex_brixEcProto_frame_pack(&info, out.data(), 5));
  EXPECT_EQ(0x00, out[0]);
}

Bytes brix(uint8_t flags, uint8_t code, const Bytes& payload) {
  Bytes f = {flags, code, 0, 0};
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC byte is counted before it is appended, because the length field is itself covered by
  // the CRC. Flags 0x81 with two payload bytes give 4 + 2 + 1 = 7.
  const size_t total = f.size() + ((flags & 0x80) ? 1 : 0);
  f[2] = static_cast<uint8_t>(total);
  f[3] = static_cast<uint8_t>(total >> 8);
  if (flags & 0x80) f.push_back(xrv_ulvex_brixEcProto_calculate_crc(f.data(), static_cast<uint16_t>(f.size())));
  return f;
}

TEST_F(EcFrameTest, BrixCheckInItsOrder) {
  // The value 9 matches no expected result, so the checks on offset and len prove that the call
  // wrote them.
  uint16_t offset = 9, len = 9;
  Bytes ok = brix(0x81, 0x82, Bytes(1275, 0));
  ASSERT_EQ(1280u, ok.size());
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_checkFrame(ok.data(), 1280, &offset, &len));
  EXPECT_EQ(0, offset);
  EXPECT_EQ(1280, len);
  // The length field is set to the true 1281 and the CRC flag is cleared, so the size limit is the
  // only thing left to refuse.
  Bytes over = ok;
  over.push_back(0);
  over[2] = 0x01;
  over[3] = 0x05;  // 1281
  over[0] = 0x01;
  EXPECT_EQ(BRIX_CHECK_LENGTH, xrv_ulvex_brixEcProto_checkFrame(over.data(), 1281, &offset, &len));
  EXPECT_EQ(0, len);
  Bytes bad_crc = brix(0x81, 0x05, {1, 2});
  bad_crc.back() ^= 1;
  EXPECT_EQ(BRIX_CHECK_CRC, xrv_ulvex_brixEcProto_checkFrame(bad_crc.data(), 7, &offset, &len));
  // The CRC is checked before the length.
  bad_crc[2] = 9;
  // Both the CRC and the length field, 9 against 7 bytes received, are now wrong, and the CRC
  // error is the one reported.
  EXPECT_EQ(BRIX_CHECK_CRC, xrv_ulvex_brixEcProto_checkFrame(bad_crc.data(), 7, &offset, &len));
  Bytes mismatch = brix(0x01, 0x05, {1, 2});
  mismatch[2] = 7;
  // With no CRC flag the length field is the deciding check: it says 7 while 6 bytes came.
  EXPECT_EQ(BRIX_CHECK_MISMATCH, xrv_ulvex_brixEcProto_checkFrame(mismatch.data(), 6, &offset, &len));
  EXPECT_EQ(BRIX_CHECK_LENGTH, xrv_ulvex_brixEcProto_checkFrame(mismatch.data(), 0, &offset, &len));
  // Fewer than four bytes hold no length field: refused before it is read.
  const uint8_t three[] = {0x01, 0x05, 0x03};
  EXPECT_EQ(BRIX_CHECK_LENGTH, xrv_ulvex_brixEcProto_checkFrame(three, 3, &offset, &len));
}

TEST_F(EcFrameTest, BrixAnalysis) {
  brix_data_info info;
  Bytes four = brix(0x00, 0x02, {});
  ASSERT_EQ(0, xrv_ulvex_brixEcProto_frame_analysis(four.data(), 4, &info));
  EXPECT_EQ(0, info.data_len);
  EXPECT_EQ(nullptr, info.data);
  EXPECT_EQ(0, info.crc_state);
  Bytes event = brix(0x82, 0x80, {1});
  // This frame has a correct length and CRC, so the error 7 comes from packet type 2 in the low
  // bits. Type 3 below is refused alike, while types 0 and 1 are accepted.
  EXPECT_EQ(7, xrv_ulvex_brixEcProto_frame_analysis(event.data(), 6, &info));
  Bytes announce = brix(0x03, 0x01, {});
  EXPECT_EQ(7, xrv_ulvex_brixEcProto_frame_analysis(announce.data(), 4, &info));
  Bytes flagged = brix(0xC1, 0x61, {1});
  ASSERT_EQ(0, xrv_ulvex_brixEcProto_frame_analysis(flagged.data(), 6, &info));
  // 0xC1 is bit 7 for the CRC, bit 6 for the flag and packet type 1. Of the 6 bytes, the head
  // takes 4 and the CRC 1, which leaves one data byte.
  EXPECT_EQ(1, info.flag);
  EXPECT_EQ(1, info.crc_state);
  EXPECT_EQ(1, info.data_len);
  EXPECT_EQ(flagged[5], info.crc);
  Bytes big(1281, 0);
  EXPECT_EQ(8, xrv_ulvex_brixEcProto_frame_analysis(big.data(), 1281, &info));
  EXPECT_EQ(8, xrv_ulvex_brixEcProto_frame_analysis(big.data(), 3, &info));
  EXPECT_EQ(0, xrv_ulvex_brixEcProto_frame_analysis(brix(0x01, 1, Bytes(1276, 0)).data(), 1280, &info));
  // A CRC frame of only its head has no room for its CRC.
  const uint8_t head[] = {0x80, 0x02, 0x04, 0x00};
  // The length field agrees with the 4 bytes received, but taking off head and CRC would leave a
  // data length of -1.
  EXPECT_EQ(8, xrv_ulvex_brixEcProto_frame_analysis(head, 4, &info));
}

TEST_F(EcFrameTest, BrixPackCheckAnalysisRoundTrip) {
  std::mt19937 rng(11);
  Bytes out(1280);
  for (int i = 0; i < 300; ++i) {
    // Sizes run from 0 to 1274, so the largest frame with a CRC is 1279 bytes, the most that
    // packing allows.
    Bytes data(rng() % 1275);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    // Packet type 0 is used because both the packer and the analysis accept it; type 2 can be
    // packed but the analysis refuses it.
    brix_data_info in = {
        static_cast<uint8_t>(rng() % 2),      0, 0, static_cast<uint8_t>(rng()), static_cast<uint16_t>(data.size()),
        data.empty() ? nullptr : data.data(), 0};
    std::fill(out.begin(), out.end(), 0);
    uint16_t len = xrv_ulvex_brixEcProto_frame_pack(&in, out.data(), 1280);
    ASSERT_EQ(data.size() + 4 + in.crc_state, len);
    uint16_t offset, frame_len;
    ASSERT_EQ(0, xrv_ulvex_brixEcProto_checkFrame(out.data(), len, &offset, &frame_len));
    brix_data_info back;
    ASSERT_EQ(0, xrv_ulvex_brixEcProto_frame_analysis(out.data(), len, &back));
    EXPECT_EQ(in.crc_state, back.crc_state);
    EXPECT_EQ(in.code, back.code);
    ASSERT_EQ(in.data_len, back.data_len);
    if (in.data_len) {
      EXPECT_EQ(0, std::memcmp(data.data(), back.data, data.size()));
    }
  }
}

// ---- brix event frames ----

struct Built {
  const char* name;
  uint32_t msg_id;
  Bytes input;  // the message data's bytes; empty: none
  Bytes frame;  // empty: nothing built
};

void PrintTo(const Built& b, std::ostream* os) { *os << b.name; }

// Each case runs with the fixture's configuration, and the test body then switches to OEM 2 to
// select the brix builders.
class BrixBuilderTest : public EcFrameTest, public ::testing::WithParamInterface<Built> {};

// Writes the value low byte first, both for expected frame bytes and for message input. As input
// the bytes stand in for a uint32_t in memory, which assumes a little-endian host.
Bytes u32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
               static_cast<uint8_t>(v >> 24)};
}
Bytes pair(uint32_t a, uint32_t b) {
  Bytes r = u32(a);
  Bytes s = u32(b);
  r.insert(r.end(), s.begin(), s.end());
  return r;
}

TEST_P(BrixBuilderTest, FrameOrNothing) {
  const Built& c = GetParam();
  xrv_seam_host_set_oem(2);
  uint8_t* frame = nullptr;
  Bytes input = c.input;
  uint16_t len = xrv_ulvex_ecmgr_data_pack(c.msg_id, input.empty() ? nullptr : input.data(), &frame);
  // An empty expected frame stands for a refusal, which must give length 0 and also leave no
  // buffer behind.
  if (c.frame.empty()) {
    EXPECT_EQ(0, len);
    EXPECT_EQ(nullptr, frame);
  } else {
    EXPECT_EQ(c.frame, take(frame, len));
  }
}

// Each 32-bit input value shrinks to one byte in the frame: pair(2, 0) becomes 02 00, for a length
// of 4 + 2 + 1 = 7. Many refused values sit just outside the accepted range, such as 0 and 4 for
// message 34, which takes 3.
INSTANTIATE_TEST_SUITE_P(
    Events, BrixBuilderTest,
    ::testing::Values(
        Built{"firmware_load_fail", 33, {}, hex("82 81 05 00 3c")},
        Built{"device_reset_2", 32, u32(2), hex("82 80 06 00 02 11")}, Built{"device_reset_3", 32, u32(3), {}},
        Built{"device_reset_no_data", 32, {}, {}}, Built{"tls_hs_done", 36, pair(2, 0), hex("82 84 07 00 02 00 ee")},
        Built{"tls_hs_done_with_reason", 36, pair(2, 1), {}}, Built{"tls_hs_failed_without_reason", 36, pair(1, 0), {}},
        Built{"tls_hs_failed_reason_5", 36, pair(1, 5), {}}, Built{"server_config_load_fail_0", 34, u32(0), {}},
        Built{"server_config_load_fail_4", 34, u32(4), {}}, Built{"connect_status_2", 35, u32(2), {}},
        Built{"profile_state_2", 41, u32(2), {}}, Built{"loc_acq_failed_4", 42, u32(4), {}},
        Built{"message_2", 2, u32(0), {}}, Built{"message_44", 44, u32(0), {}}),
    [](const ::testing::TestParamInfo<Built>& i) { return std::string(i.param.name); });

TEST_F(EcFrameTest, BrixBuildersWithRecords) {
  xrv_seam_host_set_oem(2);
  uint8_t* frame = nullptr;
  // The checks on the ranges that are accepted, one value each.
  for (auto [id, v] : std::vector<std::pair<uint32_t, uint32_t>>{{34, 3}, {35, 1}, {41, 0}, {42, 3}, {32, 0}}) {
    uint16_t len = xrv_ulvex_ecmgr_data_pack(id, &v, &frame);
    Bytes b = take(frame, len);
    // The size is asserted before bytes 4 and 5 are read, so a refused message cannot lead to a
    // read past the end.
    ASSERT_EQ(6u, b.size()) << id;
    EXPECT_EQ(static_cast<uint8_t>(v), b[4]);
    EXPECT_EQ(xrv_ulvex_brixEcProto_calculate_crc(b.data(), 5), b[5]);
  }
  ecmgr_tls_hs_auth_data auth;
  std::memset(&auth, 0x5A, sizeof auth);
  auth.len = 64;
  // 4 + 64 + 1 = 69. A length of 65 is refused, while 0 is allowed and leaves just the head and
  // the CRC.
  EXPECT_EQ(69, xrv_ulvex_ecmgr_data_pack(37, &auth, &frame));
  xrv_pal_free(frame);
  auth.len = 65;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(37, &auth, &frame));
  EXPECT_TRUE(xrv_test::diag_contains("tls_hs_notify auth data len error:65."));
  auth.len = 0;
  EXPECT_EQ(5, xrv_ulvex_ecmgr_data_pack(37, &auth, &frame));
  xrv_pal_free(frame);

  ecmgr_loc_resp loc;
  std::memset(&loc, 0, sizeof loc);
  loc.data_type = 1;
  loc.time = {2024, 5, 17, 9, 30, 1};
  loc.latitude = 3112345;
  loc.longitude = -12100001;
  loc.altitude = 7;
  loc.radius = 50;
  uint16_t len = xrv_ulvex_ecmgr_data_pack(43, &loc, &frame);
  Bytes b = take(frame, len);
  ASSERT_EQ(29u, b.size());
  // After the type byte comes the time, with the year in two bytes: 2024 is 0x07E8, stored as E8
  // 07. Day 17 is 11 and minute 30 is 1E.
  EXPECT_EQ(hex("01 E8 07 05 11 09 1E 01"), Bytes(b.begin() + 4, b.begin() + 12));
  EXPECT_EQ(u32(3112345), Bytes(b.begin() + 12, b.begin() + 16));
  // A negative longitude travels as its 32-bit two's complement pattern, hence the cast before
  // comparing.
  EXPECT_EQ(u32(static_cast<uint32_t>(-12100001)), Bytes(b.begin() + 16, b.begin() + 20));
  loc.data_type = 7;
  len = xrv_ulvex_ecmgr_data_pack(43, &loc, &frame);
  b = take(frame, len);
  ASSERT_EQ(29u, b.size());
  // With data type 7 a frame of full size is still built, but all 24 payload bytes are zero, the
  // type byte included.
  EXPECT_EQ(Bytes(24, 0), Bytes(b.begin() + 4, b.begin() + 28));
}

TEST_F(EcFrameTest, BrixOutOfBandData) {
  xrv_seam_host_set_oem(2);
  uint8_t data[1300];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i);
  ecmgr_oob_data oob;
  std::memset(&oob, 0, sizeof oob);
  oob.qos = 1;
  std::memcpy(oob.mqtt_subtopic, "testSubtopic", 12);
  oob.mqtt_subtoplen = 12;
  oob.data_payload = data;
  oob.oobdatalen = 3;
  uint8_t* frame = nullptr;
  uint16_t len = xrv_ulvex_ecmgr_data_pack(1, &oob, &frame);
  Bytes b = take(frame, len);
  // The payload is the qos byte, 12 subtopic bytes, a terminator and 3 data bytes, 17 in all; head
  // and CRC bring it to 22.
  ASSERT_EQ(22u, b.size());
  Bytes payload = {1};
  payload.insert(payload.end(), oob.mqtt_subtopic, oob.mqtt_subtopic + 12);
  payload.push_back(0);
  payload.insert(payload.end(), data, data + 3);
  EXPECT_EQ(payload, Bytes(b.begin() + 4, b.begin() + 21));
  EXPECT_EQ(0xA1, b[1]);

  // A subtopic of 64 bytes is followed directly by the data.
  std::memset(oob.mqtt_subtopic, 'S', 64);
  oob.mqtt_subtoplen = 64;
  len = xrv_ulvex_ecmgr_data_pack(1, &oob, &frame);
  b = take(frame, len);
  ASSERT_EQ(4u + 1 + 64 + 3 + 1, b.size());
  EXPECT_EQ(0, b[4 + 65]);  // the data's first byte, not a terminator
  // This byte decides the case: data begins 0, 1, so with a terminator in between index 70 would
  // hold 0 instead of 1.
  EXPECT_EQ(1, b[4 + 66]);
  oob.mqtt_subtoplen = 65;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(1, &oob, &frame));
  EXPECT_TRUE(xrv_test::diag_contains("mqtt_subtopic_len error."));

  // A payload of exactly 1274 bytes is built; 1275 is not.
  oob.mqtt_subtoplen = 12;
  // The 14 stands for the qos byte, the 12-byte subtopic and its terminator, so the data length
  // makes up the rest of the payload.
  oob.oobdatalen = 1274 - 14;
  len = xrv_ulvex_ecmgr_data_pack(1, &oob, &frame);
  EXPECT_EQ(1279, len);
  xrv_pal_free(frame);
  oob.oobdatalen = 1275 - 14;
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(1, &oob, &frame));
  EXPECT_TRUE(xrv_test::diag_contains("oob data, data len error:1274."));
  // Lengths near 65535 are refused, not wrapped.
  oob.oobdatalen = 65535;
  // 65535 + 14 would wrap to 13 in 16 bits. The data array holds only 1300 bytes, so the refusal
  // must come before any copying.
  EXPECT_EQ(0, xrv_ulvex_ecmgr_data_pack(1, &oob, &frame));
}

}  // namespace
