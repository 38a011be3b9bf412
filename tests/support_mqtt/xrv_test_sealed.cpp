/*
 * Turns a plain body into base64 text of its AES-GCM ciphertext followed by the tag, and back
 * again. The IV is not part of the text, so both directions must be given the same one. Sealing
 * reports failure as an empty string and opening as false.
 */
#include "xrv_test_sealed.h"

#include <mbedtls/base64.h>
#include <mbedtls/gcm.h>

#include <vector>

namespace xrv_test {

namespace {
constexpr size_t kTag = 16;
constexpr size_t kIv = 12;
}  // namespace

std::string seal_gcm_base64(const std::string& plain, const uint8_t* key, size_t key_len, const uint8_t iv[12]) {
  std::vector<unsigned char> sealed(plain.size() + kTag);
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  // The length is given in bytes and passed in bits: 16 becomes 128.
  int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, static_cast<unsigned>(key_len * 8));
  if (rc == 0) {
    rc = mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), iv, kIv, nullptr, 0,
                                   reinterpret_cast<const unsigned char*>(plain.data()), sealed.data(), kTag,
                                   sealed.data() + plain.size());
  }
  mbedtls_gcm_free(&gcm);
  if (rc != 0) return std::string();
  size_t need = 0;
  // Called without a buffer only to learn the size, which includes a closing NUL. A 5-byte body
  // seals to 21 bytes: need is 29, written 28, and the resize drops the NUL.
  mbedtls_base64_encode(nullptr, 0, &need, sealed.data(), sealed.size());
  std::string text(need, '\0');
  size_t written = 0;
  if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(&text[0]), need, &written, sealed.data(), sealed.size()) !=
      0) {
    return std::string();
  }
  text.resize(written);
  return text;
}

bool open_gcm_base64(const std::string& text, const uint8_t* key, size_t key_len, const uint8_t iv[12],
                     std::string* plain) {
  // Decoding never yields more bytes than the text has; the extra 4 keep the buffer non-empty for
  // an empty text.
  std::vector<unsigned char> sealed(text.size() + 4);
  size_t len = 0;
  if (mbedtls_base64_decode(sealed.data(), sealed.size(), &len, reinterpret_cast<const unsigned char*>(text.data()),
                            text.size()) != 0 ||
      len < kTag) {
    return false;
  }
  // Exactly 16 bytes are a valid sealed empty body, leaving 0 here.
  const size_t body = len - kTag;
  std::string out(body, '\0');
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  int rc = mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, static_cast<unsigned>(key_len * 8));
  if (rc == 0) {
    rc = mbedtls_gcm_auth_decrypt(&gcm, body, iv, kIv, nullptr, 0, sealed.data() + body, kTag, sealed.data(),
                                  reinterpret_cast<unsigned char*>(&out[0]));
  }
  mbedtls_gcm_free(&gcm);
  // The caller's string is left untouched unless the tag matches.
  if (rc != 0) return false;
  *plain = out;
  return true;
}

}  // namespace xrv_test
