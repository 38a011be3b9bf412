// Platform payloads sealed as the device seals them: AES-GCM over the body with
// its 16-byte tag appended, the whole in base64. Tests seal what the platform
// sends and open what the device publishes with these.
#ifndef XRV_TEST_SEALED_H
#define XRV_TEST_SEALED_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace xrv_test {

// The sealed text of plain; empty when the key is refused.
std::string seal_gcm_base64(const std::string& plain, const uint8_t* key, size_t key_len, const uint8_t iv[12]);
// The plain body of a sealed text into *plain; false when the text is not base64,
// is shorter than a tag or fails the tag.
bool open_gcm_base64(const std::string& text, const uint8_t* key, size_t key_len, const uint8_t iv[12],
                     std::string* plain);

}  // namespace xrv_test

#endif
