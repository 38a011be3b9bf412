// Payload protection: the platform's wire form, checked against vectors computed
// independently (vectors/make_aes_vectors.py).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mqtts_tls.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_test_support.h"

namespace {

// Checks AES-GCM encryption to Base64 text and back, using known vectors, altered input, bad
// lengths and a search of the log. The fixture registers material() as the source of key and IV,
// and use() fills the globals which that callback hands out, so a test changes keys by calling
// use() before encrypt() or decrypt(). Both helpers copy the library's result and free its buffer.
struct Vector {
  const char* key;
  const char* iv;
  const char* plain;
  const char* text;
};
const Vector kVectors[] = {
#include "vectors/aes_vectors.inc"
};

std::vector<uint8_t> unhex(const std::string& h) {
  std::vector<uint8_t> out;
  // Takes two digits at a time, so "0aff" gives 0x0a and 0xff; a trailing odd digit is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> g_key;
std::vector<uint8_t> g_iv;
uint32_t g_key_len;

// Lends pointers into the globals, not copies: a later use() may move the vectors and leave them
// dangling.
int material(xrv_ulvex_aes_material* m) {
  m->key = g_key.data();
  m->key_len = g_key_len;
  m->iv = g_iv.data();
  return 0;
}

class Aes : public xrv_test::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    xrv_ulvex_mbedtls_aes_set_material_source(material);
    use(kVectors[0].key, kVectors[0].iv);
  }
  void TearDown() override {
    xrv_ulvex_mbedtls_aes_set_material_source(nullptr);
    RootedTest::TearDown();
  }
  void use(const char* key_hex, const char* iv_hex) {
    g_key = unhex(key_hex);
    // Padding to 32 bytes lets a test change g_key_len alone, as to 20, with the pointer still
    // covering that many bytes.
    g_key.resize(32, 0);
    g_key_len = static_cast<uint32_t>(std::strlen(key_hex) / 2);
    g_iv = unhex(iv_hex);
  }
  std::string encrypt(const std::vector<uint8_t>& plain) {
    uint32_t len = 0;
    char* text = xrv_ulvex_mbedtls_aes_encrypt_process(plain.data(), static_cast<uint32_t>(plain.size()), &len);
    // No Base64 text contains '<', so this marker can't be mistaken for a result.
    if (!text) return "<null>";
    std::string out(text, len);
    EXPECT_EQ(len, std::strlen(text));
    xrv_pal_free(text);
    return out;
  }
  bool decrypt(const std::string& text, std::vector<uint8_t>* plain) {
    uint32_t len = 0;
    uint8_t* p = xrv_ulvex_mbedtls_aes_decrypt_process(text.c_str(), static_cast<uint32_t>(text.size()), &len);
    if (!p) return false;
    EXPECT_EQ(0, p[len]) << "plaintext is terminated";
    plain->assign(p, p + len);
    xrv_pal_free(p);
    return true;
  }
};

TEST_F(Aes, MatchesIndependentVectorsBothWays) {
  for (const Vector& v : kVectors) {
    use(v.key, v.iv);
    EXPECT_EQ(v.text, encrypt(unhex(v.plain))) << v.key;
    std::vector<uint8_t> plain;
    ASSERT_TRUE(decrypt(v.text, &plain)) << v.key;
    EXPECT_EQ(unhex(v.plain), plain);
  }
}

TEST_F(Aes, FiveBytesGiveTwentyEightCharactersAndTheSameTextTwice) {
  std::string a = encrypt({'h', 'e', 'l', 'l', 'o'});
  // 5 bytes of ciphertext and the 16-byte tag make 21, which is 7 groups of three and so 7 * 4 =
  // 28 characters.
  EXPECT_EQ(28u, a.size());
  // One key and one IV for every message: equal plaintexts give equal texts. This is
  // the platform's format, and its weakness.
  EXPECT_EQ(a, encrypt({'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(Aes, AlteredTextIsRefused) {
  std::string text = kVectors[1].text;
  std::vector<uint8_t> plain;
  // The last position starts the final group of four, so it never hits '=' padding.
  for (size_t pos : {size_t{0}, text.size() / 2, text.size() - 4}) {
    std::string bad = text;
    bad[pos] = bad[pos] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(decrypt(bad, &plain)) << pos;
  }
  EXPECT_FALSE(decrypt("not base64!!", &plain));
  EXPECT_FALSE(decrypt("AAAA", &plain)) << "fewer than 16 bytes";
  EXPECT_FALSE(decrypt("", &plain));
}

TEST_F(Aes, BadKeyLengthAndEmptyInputFail) {
  // AES takes keys of 16, 24 or 32 bytes only.
  g_key_len = 20;
  EXPECT_EQ("<null>", encrypt({'x'}));
  std::vector<uint8_t> plain;
  EXPECT_FALSE(decrypt(kVectors[0].text, &plain));
  // Back to a valid length, so that the nulls below come from the input and not from the key.
  g_key_len = 16;
  uint32_t len = 0;
  EXPECT_EQ(nullptr, xrv_ulvex_mbedtls_aes_encrypt_process(reinterpret_cast<const uint8_t*>("x"), 0, &len));
  EXPECT_EQ(nullptr, xrv_ulvex_mbedtls_aes_encrypt_process(nullptr, 4, &len));
}

TEST_F(Aes, RoundTripOfEveryKeySize) {
  std::vector<uint8_t> msg(1000);
  // The pattern includes zero bytes, so a length taken by strlen would cut the message short.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 7);
  for (const char* key : {"000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f1011121314151617",
                          "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"}) {
    use(key, "0102030405060708090a0b0c");
    std::vector<uint8_t> back;
    ASSERT_TRUE(decrypt(encrypt(msg), &back)) << key;
    EXPECT_EQ(msg, back);
  }
}

TEST_F(Aes, KeyMaterialNeverReachesTheLog) {
  xrv_pal_log_set_level(5);
  std::string text = encrypt({'s', 'e', 'c', 'r', 'e', 't'});
  std::vector<uint8_t> plain;
  ASSERT_TRUE(decrypt(text, &plain));
  for (const std::string& line : xrv_test::diag_lines()) {
    EXPECT_EQ(std::string::npos, line.find("secret"));
    EXPECT_EQ(std::string::npos, line.find("00112233")) << line;
    EXPECT_EQ(std::string::npos, line.find("cafebabe")) << line;
  }
}

}  // namespace
