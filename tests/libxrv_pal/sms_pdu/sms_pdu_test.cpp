// The SMS decoders against real and hand-built messages (see make_vectors.py).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sms_pdu_vectors.h"
#include "xrv_pal_sms_pdu_codec.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sms_pdu.h"
#include "xrv_test_support.h"

namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> vec(const char* name) {
  for (const sms_vectors::Vector& v : sms_vectors::kAll) {
    if (std::strcmp(v.name, name) == 0) return from_hex(v.hex);
  }
  ADD_FAILURE() << "no vector " << name;
  return {};
}

using Decoder = uint32_t (*)(const uint8_t*, uint32_t, SmsPduMessage*);

// Decodes from a heap copy of exactly the message's size, so that the sanitizer
// builds catch any read behind it.
uint32_t decode(Decoder fn, const std::vector<uint8_t>& pdu, SmsPduMessage* msg) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[pdu.size() ? pdu.size() : 1]);
  if (!pdu.empty()) std::memcpy(exact.get(), pdu.data(), pdu.size());
  return fn(exact.get(), static_cast<uint32_t>(pdu.size()), msg);
}

std::string text(const uint8_t* data, uint32_t len) { return std::string(reinterpret_cast<const char*>(data), len); }

bool all_bytes(const SmsPduMessage& m, uint8_t b) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&m);
  for (size_t i = 0; i < sizeof(m); ++i) {
    if (p[i] != b) return false;
  }
  return true;
}

class SmsPdu : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_pal_sms_splicing_reset();
  }
};

// ---- GSM: vectors that decode ----

struct DeliverCase {
  const char* vector;
  const char* oa;
  const char* scts;
  std::string data;
};

class GsmDeliver : public SmsPdu, public ::testing::WithParamInterface<DeliverCase> {};

TEST_P(GsmDeliver, Decodes) {
  const DeliverCase& c = GetParam();
  SmsPduMessage m;
  std::memset(&m, 0x5A, sizeof(m));
  ASSERT_EQ(decode(DecodeGsmPdu, vec(c.vector), &m), 0u) << c.vector;
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_DELIVER));
  EXPECT_EQ(m.option, SMSPDU_OPTION_OA | SMSPDU_OPTION_SCTS);
  EXPECT_STREQ(m.u.delivered.oa, c.oa);
  EXPECT_STREQ(m.u.delivered.scts, c.scts);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), c.data);
}

const char kWake[] = "{\"code\":1,\"time\":1700000000,\"sign\":\"0123456789abcdef0123456789abcdef\"}";

INSTANTIATE_TEST_SUITE_P(
    Sms, GsmDeliver,
    ::testing::Values(
        DeliverCase{"deliver_7bit_intl", "+31641600986", "2/8/26,19:37:41", "How are you?"},
        DeliverCase{"deliver_7bit_escapes", "+8613912345678", "24/3/15,12:0:0", kWake},
        DeliverCase{"deliver_ucs2", "+8613912345678", "24/3/15,12:0:0", std::string("\x4F\x60\x59\x7D", 4)},
        DeliverCase{"deliver_8bit", "10086", "24/3/15,12:0:0", std::string("\x01\x02\xA5\xFF", 4)},
        // An odd-length alphanumeric sender keeps its last character.
        DeliverCase{"deliver_alnum_odd", "InfoSMS", "24/3/15,12:0:0", "Hi"},
        DeliverCase{"deliver_concat_part1", "+8613912345678", "24/3/15,12:0:0", std::string(153, 'A')},
        DeliverCase{"deliver_concat_part2", "+8613912345678", "24/3/15,12:0:0", "BCDEFG"},
        // Six-octet header (16-bit reference): no fill bits before the text.
        DeliverCase{"deliver_concat16", "+8613912345678", "24/3/15,12:0:0", "Part one"},
        DeliverCase{"deliver_ucs2_udh", "+8613912345678", "24/3/15,12:0:0", std::string("\x4F\x60\x59\x7D", 4)},
        DeliverCase{"deliver_plus123", "+123", "24/3/15,12:0:0", "A"},
        DeliverCase{"deliver_16_digits", "+1234567890123456", "24/3/15,12:0:0", "1"},
        DeliverCase{"deliver_escape_unknown", "123", "24/3/15,12:0:0", std::string("?@?{", 4)},
        DeliverCase{"deliver_7bit_161", "123", "24/3/15,12:0:0", std::string(161, 'A')},
        DeliverCase{"deliver_8bit_160", "123", "24/3/15,12:0:0", std::string(160, 'B')},
        DeliverCase{"deliver_8bit_empty", "123", "24/3/15,12:0:0", ""},
        // No septets: an empty text, as for 8-bit data.
        DeliverCase{"deliver_7bit_empty", "123", "24/3/15,12:0:0", ""},
        DeliverCase{"deliver_dcs_f4", "123", "24/3/15,12:0:0", std::string("\x00\x7F", 2)}),
    [](const ::testing::TestParamInfo<DeliverCase>& i) { return xrv_test::case_name(i.index, i.param.vector); });

// Semi-octets 1010 and 1011 of a number are the keypad's '*' and '#'.
TEST_F(SmsPdu, StarAndHashDigits) {
  std::vector<uint8_t> pdu = vec("deliver_plus123");
  pdu[6] = 0xBA;
  pdu[7] = 0xF1;
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu, pdu, &m), 0u);
  EXPECT_STREQ(m.u.delivered.oa, "+*#1");
}

// Coding groups with automatic deletion (01xx) and the message-waiting groups
// that store the message (1101, 1110) carry the alphabet their bits name.
TEST_F(SmsPdu, CodingGroupsThatCarryAnAlphabetDecode) {
  struct {
    const char* vector;
    size_t dcs_at;
    uint8_t dcs;
    std::string text;
  } cases[] = {{"deliver_7bit_intl", 18, 0x40, "How are you?"},
               {"deliver_7bit_intl", 18, 0x70, "How are you?"},
               {"deliver_7bit_intl", 18, 0xD8, "How are you?"},
               {"deliver_ucs2", 20, 0x48, std::string("\x4F\x60\x59\x7D", 4)},
               {"deliver_ucs2", 20, 0xE8, std::string("\x4F\x60\x59\x7D", 4)},
               {"deliver_8bit", 16, 0x44, std::string("\x01\x02\xA5\xFF", 4)}};
  for (const auto& c : cases) {
    std::vector<uint8_t> pdu = vec(c.vector);
    pdu[c.dcs_at] = c.dcs;
    SmsPduMessage m;
    ASSERT_EQ(decode(DecodeGsmPdu, pdu, &m), 0u) << c.vector << " " << static_cast<int>(c.dcs);
    EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), c.text) << static_cast<int>(c.dcs);
  }
}

TEST_F(SmsPdu, NationalNumberHasNoPlus) {
  std::vector<uint8_t> pdu = vec("deliver_plus123");
  pdu[5] = 0x81;  // type of address: unknown, ISDN plan
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu, pdu, &m), 0u);
  EXPECT_STREQ(m.u.delivered.oa, "123");
}

struct SubmitCase {
  const char* vector;
  const char* da;
  std::string data;
};

class GsmSubmit : public SmsPdu, public ::testing::WithParamInterface<SubmitCase> {};

TEST_P(GsmSubmit, Decodes) {
  const SubmitCase& c = GetParam();
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu, vec(c.vector), &m), 0u) << c.vector;
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_SUBMIT));
  EXPECT_EQ(m.option, SMSPDU_OPTION_DA);
  EXPECT_STREQ(m.u.submitted.da, c.da);
  EXPECT_EQ(text(m.u.submitted.data, m.u.submitted.dataLen), c.data);
}

// The validity period takes what TP-VPF says: one octet, none, or seven.
INSTANTIATE_TEST_SUITE_P(Sms, GsmSubmit,
                         ::testing::Values(SubmitCase{"submit_7bit", "+46708251358", "hellohello"},
                                           SubmitCase{"submit_7bit_no_vp", "+46708251358", "hellohello"},
                                           SubmitCase{"submit_8bit_abs_vp", "12345", std::string("\xDE\xAD", 2)}),
                         [](const ::testing::TestParamInfo<SubmitCase>& i) {
                           return xrv_test::case_name(i.index, i.param.vector);
                         });

// ---- GSM: messages that are refused ----

struct RefusedCase {
  const char* vector;
  const char* log;  // a line the refusal writes, or nullptr
};

class GsmRefused : public SmsPdu, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(GsmRefused, FailsWithAClearedRecord) {
  const RefusedCase& c = GetParam();
  std::vector<uint8_t> pdu = c.vector[0] == '#' ? from_hex(c.vector + 1) : vec(c.vector);
  SmsPduMessage m;
  std::memset(&m, 0x5A, sizeof(m));
  EXPECT_EQ(decode(DecodeGsmPdu, pdu, &m), SMSPDU_DECODE_FAIL) << c.vector;
  EXPECT_TRUE(all_bytes(m, 0)) << c.vector;
  if (c.log) {
    EXPECT_TRUE(xrv_test::diag_contains(c.log)) << c.vector << ": " << c.log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sms, GsmRefused,
    ::testing::Values(RefusedCase{"#0002000000", "Decoding this message is not supported TP-MTI 2. \n"},
                      RefusedCase{"#000400D00000423051210000000141", "Address length 0 is <= 0  \n"},
                      RefusedCase{"#000401D0410000423051210000000141", "Address length 0 is <= 0  \n"},
                      RefusedCase{"deliver_17_digits", nullptr},
                      RefusedCase{"deliver_dcs_c0", "Message format not supported. \n"},
                      RefusedCase{"deliver_7bit_162", "Overflow occurs when converting 7bits to 8bits  \n"},
                      RefusedCase{"deliver_8bit_161", "Overflow occurs when converting 8bits to 8bits 161>161 \n"},
                      RefusedCase{"deliver_udh_longer_than_ud", nullptr},
                      RefusedCase{"deliver_udh_bad_element", nullptr}, RefusedCase{"#", nullptr},
                      RefusedCase{"#FF", nullptr}),
    [](const ::testing::TestParamInfo<RefusedCase>& i) { return xrv_test::case_name(i.index, i.param.vector); });

TEST_F(SmsPdu, UcsTwoOverflowIsRefused) {
  std::vector<uint8_t> pdu = vec("deliver_8bit_161");
  pdu[15] = 0x08;  // TP-DCS: UCS2
  SmsPduMessage m;
  EXPECT_EQ(decode(DecodeGsmPdu, pdu, &m), SMSPDU_DECODE_FAIL);
  EXPECT_TRUE(xrv_test::diag_contains("Overflow occurs when copying UCS2 to UCS2 161 > 161 \n"));
}

// Every message cut short anywhere is refused, and nothing behind the cut is read.
TEST_F(SmsPdu, EveryTruncatedMessageIsRefused) {
  for (const sms_vectors::Vector& v : sms_vectors::kAll) {
    std::string name = v.name;
    Decoder fn = name.rfind("cdma_", 0) == 0  ? DecodeCdmaPdu
                 : name.rfind("wap_", 0) == 0 ? DecodeGsmPdu_WAP
                                              : DecodeGsmPdu;
    std::vector<uint8_t> pdu = from_hex(v.hex);
    SmsPduMessage m;
    if (decode(fn, pdu, &m) != 0) continue;  // refused whole, nothing to cut
    for (size_t n = 0; n < pdu.size(); ++n) {
      std::vector<uint8_t> cut(pdu.begin(), pdu.begin() + static_cast<long>(n));
      EXPECT_EQ(decode(fn, cut, &m), SMSPDU_DECODE_FAIL) << name << " cut at " << n;
    }
  }
}

TEST_F(SmsPdu, NullArgumentsFail) {
  SmsPduMessage m;
  std::vector<uint8_t> pdu = vec("deliver_8bit");
  EXPECT_EQ(DecodeGsmPdu(nullptr, 10, &m), SMSPDU_DECODE_FAIL);
  EXPECT_EQ(DecodeGsmPdu(pdu.data(), static_cast<uint32_t>(pdu.size()), nullptr), SMSPDU_DECODE_FAIL);
  EXPECT_EQ(DecodeGsmPdu_WAP(nullptr, 10, &m), SMSPDU_DECODE_FAIL);
  EXPECT_EQ(DecodeCdmaPdu(nullptr, 10, &m), SMSPDU_DECODE_FAIL);
}

// ---- concatenation tracker ----

TEST_F(SmsPdu, ConcatenatedPartsMoveTheTracker) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu, vec("deliver_concat_part1"), &m), 0u);
  SplicingState st = xrv_pal_sms_splicing_state();
  EXPECT_EQ(st.busy, 1);
  EXPECT_EQ(st.refnum, 0x2A);
  EXPECT_EQ(st.maxnum, 2);
  EXPECT_EQ(st.curnum, 1);
  EXPECT_EQ(st.received, 1u);
  EXPECT_EQ(st.max_len, 153u);

  ASSERT_EQ(decode(DecodeGsmPdu, vec("deliver_concat_other_ref"), &m), 0u);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), "Z");
  EXPECT_EQ(xrv_pal_sms_splicing_state().received, 1u);

  ASSERT_EQ(decode(DecodeGsmPdu, vec("deliver_concat_part2"), &m), 0u);
  st = xrv_pal_sms_splicing_state();
  EXPECT_EQ(st.busy, 0);
  EXPECT_EQ(st.received, 0u);
}

TEST_F(SmsPdu, SixteenBitReferenceAndSinglePart) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu, vec("deliver_concat16"), &m), 0u);
  SplicingState st = xrv_pal_sms_splicing_state();
  EXPECT_EQ(st.busy, 1);
  EXPECT_EQ(st.refnum, 0x34);  // low octet of reference 0x1234
  EXPECT_EQ(st.maxnum, 3);
  xrv_pal_sms_splicing_reset();
  const uint8_t only[] = {'x'};
  SplicingPdu(9, 1, 1, only, 1);
  EXPECT_EQ(xrv_pal_sms_splicing_state().busy, 0);
}

// The tracker's work area with a guard behind it: each part lands at its place
// when it lies wholly inside, and nothing is ever written past the area.
TEST_F(SmsPdu, TrackerNeverCopiesOutsideItsWorkArea) {
  constexpr size_t kArea = XRV_PAL_SMS_SPLICING_WORK_SIZE;
  constexpr uint8_t kGuard = 0xA5;
  std::vector<uint8_t> work(kArea + 8192, kGuard);  // the ninth part would end at 5400
  auto guard_intact = [&] {
    for (size_t i = kArea; i < work.size(); ++i) {
      if (work[i] != kGuard) return false;
    }
    return true;
  };
  auto area = [&](size_t from, size_t n) { return std::vector<uint8_t>(work.begin() + from, work.begin() + from + n); };
  const std::vector<uint8_t> big(600, 'Q');
  const std::vector<uint8_t> small(400, 'S');
  struct Part {
    const char* name;
    uint8_t cur;
    const std::vector<uint8_t>* text;
    size_t placed_at;  // kArea: not placed
  };
  // Parts of 600 octets fix the part length: only the first fits.
  const Part parts[] = {
      {"first part", 1, &big, 0},
      {"second part, past the end", 2, &big, kArea},
      {"ninth part, far past the end", 9, &big, kArea},
      {"part 0", 0, &big, kArea},
  };
  for (const Part& p : parts) {
    SCOPED_TRACE(p.name);
    std::fill(work.begin(), work.end(), kGuard);
    xrv_pal_sms_splicing_into(work.data(), 1, 9, p.cur, p.text->data(), static_cast<uint32_t>(p.text->size()));
    EXPECT_TRUE(guard_intact());
    if (p.placed_at < kArea) {
      EXPECT_EQ(area(p.placed_at, p.text->size()), *p.text);
      EXPECT_EQ(area(p.placed_at + p.text->size(), kArea - p.text->size()),
                std::vector<uint8_t>(kArea - p.text->size(), 0));
    } else {
      EXPECT_EQ(area(0, kArea), std::vector<uint8_t>(kArea, 0));  // cleared, nothing placed
    }
  }
  EXPECT_EQ(xrv_pal_sms_splicing_state().received, 4u);  // counted all the same
  // Parts of 400 octets: the second lies wholly inside, at 400.
  xrv_pal_sms_splicing_reset();
  std::fill(work.begin(), work.end(), kGuard);
  xrv_pal_sms_splicing_into(work.data(), 2, 3, 1, small.data(), static_cast<uint32_t>(small.size()));
  std::fill(work.begin(), work.end(), kGuard);
  xrv_pal_sms_splicing_into(work.data(), 2, 3, 2, small.data(), static_cast<uint32_t>(small.size()));
  EXPECT_TRUE(guard_intact());
  EXPECT_EQ(area(0, 400), std::vector<uint8_t>(400, 0));
  EXPECT_EQ(area(400, 400), small);
  // The public entry point keeps its work area to itself and counts alike.
  SplicingPdu(2, 3, 3, small.data(), static_cast<uint32_t>(small.size()));
  EXPECT_EQ(xrv_pal_sms_splicing_state().busy, 0);
}

// ---- helpers ----

TEST_F(SmsPdu, DetermineEncodingByCodingGroup) {
  struct {
    uint8_t dcs;
    SmsPduEncoding enc;
  } cases[] = {{0x00, SMSPDU_7_BITS},      {0x04, SMSPDU_8_BITS},      {0x08, SMSPDU_UCS2},
               {0x0C, SMSPDU_UNSUPPORTED}, {0x10, SMSPDU_7_BITS},      {0x39, SMSPDU_UCS2},
               {0xF0, SMSPDU_7_BITS},      {0xF4, SMSPDU_8_BITS},      {0x40, SMSPDU_7_BITS},
               {0x64, SMSPDU_8_BITS},      {0x7A, SMSPDU_UCS2},        {0x4C, SMSPDU_UNSUPPORTED},
               {0x80, SMSPDU_UNSUPPORTED}, {0xB4, SMSPDU_UNSUPPORTED}, {0xC0, SMSPDU_UNSUPPORTED},
               {0xD0, SMSPDU_7_BITS},      {0xDB, SMSPDU_7_BITS},      {0xE8, SMSPDU_UCS2}};
  for (const auto& c : cases) EXPECT_EQ(DetermineEncoding(c.dcs), c.enc) << static_cast<int>(c.dcs);
  EXPECT_TRUE(xrv_test::diag_contains("this encoding is not supported (tpDcs 192) \n"));
}

TEST_F(SmsPdu, UnpackGsm7BitBounds) {
  const uint8_t hello[] = {0xE8, 0x32, 0x9B, 0xFD, 0x06};  // "hello"
  uint8_t out[8];
  EXPECT_EQ(UnpackGsm7Bit(hello, sizeof(hello), 5, out, sizeof(out)), 5);
  EXPECT_EQ(text(out, 5), "hello");
  EXPECT_EQ(UnpackGsm7Bit(hello, sizeof(hello), 0, out, sizeof(out)), 0);
  EXPECT_EQ(UnpackGsm7Bit(hello, sizeof(hello), 5, out, 4), -1);  // destination full
  EXPECT_EQ(UnpackGsm7Bit(hello, 4, 5, out, sizeof(out)), -1);    // source too short
  EXPECT_EQ(UnpackGsm7Bit(hello, sizeof(hello), 6, out, sizeof(out)), -1);
}

TEST_F(SmsPdu, HexHelpers) {
  const uint8_t b[] = {0x0A, 0xF3};
  char out[5];
  ASSERT_EQ(quor_hex_BinaryToString(b, 2, out, sizeof(out)), 0);
  EXPECT_STREQ(out, "0AF3");
  char small[4] = {'#', '#', '#', '#'};
  EXPECT_NE(quor_hex_BinaryToString(b, 2, small, sizeof(small)), 0);
  EXPECT_EQ(small[0], '#');
  EXPECT_TRUE(xrv_test::diag_contains("Hex string array (4) is too small to convert (2) bytes \n"));
  char* t = quor_HextoChar(b, 2);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "0AF3");
  xrv_pal_free(t);
  EXPECT_TRUE(xrv_test::diag_contains("quor_HextoChar -> 0AF3 \n"));
}

// ---- bare TPDU ----

TEST_F(SmsPdu, BareTpduWithPortAndConcatenationHeader) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu_WAP, vec("wap_8bit"), &m), 0u);
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_DELIVER));
  EXPECT_EQ(m.option, SMSPDU_OPTION_OA | SMSPDU_OPTION_SCTS);
  EXPECT_STREQ(m.u.delivered.oa, "");
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), std::string("\x01\x06\x03\xBE", 4));
  SplicingState st = xrv_pal_sms_splicing_state();
  EXPECT_EQ(st.refnum, 7);
  EXPECT_EQ(st.maxnum, 3);
  EXPECT_EQ(st.curnum, 2);
  // 11 semi-octets: length, type and six octets skipped.
  EXPECT_TRUE(xrv_test::diag_contains("addressLen = 11, pos = 9 \n"));
}

TEST_F(SmsPdu, BareTpduSevenBitAndSubmit) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeGsmPdu_WAP, vec("wap_7bit"), &m), 0u);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), "wap text");
  std::vector<uint8_t> submit = vec("submit_7bit");
  submit.erase(submit.begin());  // no SMSC information
  ASSERT_EQ(decode(DecodeGsmPdu_WAP, submit, &m), 0u);
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_SUBMIT));
  EXPECT_EQ(m.option, SMSPDU_OPTION_DA);
  EXPECT_STREQ(m.u.submitted.da, "");
  EXPECT_EQ(text(m.u.submitted.data, m.u.submitted.dataLen), "hellohello");
}

// ---- CDMA ----

TEST_F(SmsPdu, CdmaDeliverSevenBit) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_deliver_7bit"), &m), 0u);
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_DELIVER));
  EXPECT_EQ(m.option, SMSPDU_OPTION_OA | SMSPDU_OPTION_SCTS);
  EXPECT_STREQ(m.u.delivered.oa, "10*#");
  EXPECT_STREQ(m.u.delivered.scts, "24/3/15,9:5:7");
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), "HELLO");
}

TEST_F(SmsPdu, CdmaUnicodeAndOctet) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_deliver_ucs2"), &m), 0u);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), std::string("\x4F\x60\x59\x7D", 4));
  EXPECT_STREQ(m.u.delivered.oa, "123");
  EXPECT_EQ(m.option, SMSPDU_OPTION_OA);  // no time stamp

  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_ucs2_70"), &m), 0u);
  EXPECT_EQ(m.u.delivered.dataLen, 140u);

  // 18 DTMF digits do not fit the address text: the address is left out.
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_deliver_octet"), &m), 0u);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), std::string("AB\x00\xFF", 4));
  EXPECT_STREQ(m.u.delivered.oa, "");
  EXPECT_EQ(m.option & SMSPDU_OPTION_OA, 0u);
  EXPECT_TRUE(xrv_test::diag_contains("Buffer overflow will occur (18>17) \n"));
}

TEST_F(SmsPdu, CdmaFifteenDigitAddress) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_15_digits"), &m), 0u);
  EXPECT_STREQ(m.u.delivered.oa, "123456789012345");
  EXPECT_EQ(m.option & SMSPDU_OPTION_OA, SMSPDU_OPTION_OA);
}

TEST_F(SmsPdu, CdmaSubmit) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_submit"), &m), 0u);
  EXPECT_EQ(m.type, static_cast<uint32_t>(SMSPDU_TYPE_SUBMIT));
  EXPECT_EQ(m.option, 0u);
  EXPECT_TRUE(xrv_test::diag_contains("No destination address in the message \n"));
  EXPECT_EQ(text(m.u.submitted.data, m.u.submitted.dataLen), "OK");
}

TEST_F(SmsPdu, CdmaRefusedDigitKeepsTheDigitsBefore) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_bad_digit"), &m), 0u);
  EXPECT_STREQ(m.u.delivered.oa, "5");
  EXPECT_EQ(m.option & SMSPDU_OPTION_OA, 0u);
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), "HI");
}

TEST_F(SmsPdu, CdmaRefusalClearsTheRecord) {
  struct {
    const char* vector;
    const char* log;
  } cases[] = {{"#00", "No Bearer data in the message \n"},
               {"#000002100202040106AF00", "No Bearer data in the message \n"},
               {"cdma_no_msgid", "No message identifier in the message \n"},
               {"cdma_msgid_len4", "0: Subparameter length should be 3 \n"},
               {"cdma_overlong_param", nullptr}};
  for (const auto& c : cases) {
    xrv_diag_sink_clear();
    std::vector<uint8_t> pdu = c.vector[0] == '#' ? from_hex(c.vector + 1) : vec(c.vector);
    SmsPduMessage m;
    std::memset(&m, 0x5A, sizeof(m));
    EXPECT_EQ(decode(DecodeCdmaPdu, pdu, &m), SMSPDU_DECODE_FAIL) << c.vector;
    EXPECT_TRUE(all_bytes(m, 0)) << c.vector;
    if (c.log) {
      EXPECT_TRUE(xrv_test::diag_contains(c.log)) << c.vector;
    }
  }
}

TEST_F(SmsPdu, CdmaUserDataTooLargeFailsWithClearedRecord) {
  SmsPduMessage m;
  std::memset(&m, 0x5A, sizeof(m));
  EXPECT_EQ(decode(DecodeCdmaPdu, vec("cdma_ucs2_71"), &m), SMSPDU_DECODE_FAIL);
  EXPECT_TRUE(xrv_test::diag_contains("Internal buffer of userData is too small 71 \n"));
  EXPECT_TRUE(xrv_test::diag_contains("No data in the message \n"));
  EXPECT_TRUE(all_bytes(m, 0));
}

TEST_F(SmsPdu, CdmaUnknownSubparameterIsSkipped) {
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, vec("cdma_subparam16"), &m), 0u);
  EXPECT_TRUE(xrv_test::diag_contains("Do not support this subparameter Id: 16 \n"));
  EXPECT_EQ(text(m.u.delivered.data, m.u.delivered.dataLen), "A");
  EXPECT_TRUE(xrv_test::diag_contains("No origination address in the message \n"));
}

TEST_F(SmsPdu, CdmaTimeStampUsesTheWholeField) {
  std::vector<uint8_t> pdu = vec("cdma_deliver_7bit");
  // Stamp 99 12 31 23 59 58: six two-digit values.
  const uint8_t stamp[] = {0x99, 0x12, 0x31, 0x23, 0x59, 0x58};
  std::memcpy(&pdu[pdu.size() - 6], stamp, 6);
  SmsPduMessage m;
  ASSERT_EQ(decode(DecodeCdmaPdu, pdu, &m), 0u);
  EXPECT_STREQ(m.u.delivered.scts, "99/12/31,23:59:58");
}

}  // namespace
