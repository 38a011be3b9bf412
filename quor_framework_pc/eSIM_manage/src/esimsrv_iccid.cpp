// ICCID conversions: the tables keep an ICCID as text in reading order, the LPA
// library takes and gives the card's coding (two digits a byte, the first digit
// in the low half, a filler F after a 19th digit).
#include <cctype>
#include <cstring>

#include "esimsrv_context.h"
#include "esimsrv_tables.h"
#include "xrv_ulvex_text.h"

namespace {

bool all_hex(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (xrv_ulvex_hex_value(text[i]) < 0) return false;
  }
  return true;
}

// The length of an ICCID text without a trailing filler.
size_t digits_len(const char* text, size_t n) {
  if (n > 0 && (text[n - 1] == 'f' || text[n - 1] == 'F')) --n;
  return n;
}

}  // namespace

extern "C" int32_t xrv_ulvex_esimsrv_iccid_ArrayToStr(const uint8_t* bytes, uint32_t n, char* out, uint32_t out_size) {
  static const char kHex[] = "0123456789abcdef";
  if (!bytes || !out) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "iccid array is NULL");
    return -1;
  }
  if (out_size == 0 || static_cast<uint64_t>(n) * 2 >= out_size) {
    if (out_size > 0) out[0] = '\0';
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "iccid of %u bytes does not fit", n);
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 0x0F];
  }
  out[2 * n] = '\0';
  return static_cast<int32_t>(2 * n);
}

extern "C" int32_t xrv_ulvex_esimsrv_iccid_exchange_bytes(char* text) {
  if (!text) return -1;
  const size_t n = std::strlen(text);
  if (n % 2) {
    ESIM_LOGD("wrong length on iccid!");
    return -1;
  }
  for (size_t i = 0; i + 1 < n; i += 2) {
    const char c = text[i];
    text[i] = text[i + 1];
    text[i + 1] = c;
  }
  return 0;
}

extern "C" uint32_t xrv_ulvex_esimsrv_iccid_StrToArray(const char* text, uint8_t* out, uint32_t out_size,
                                                       uint32_t* count) {
  uint32_t k = 0;
  const size_t n = text ? std::strlen(text) : 0;
  // A character that is no hex digit would stand for some other ICCID: the text
  // gives no bytes at all.
  if (text && out && all_hex(text, n)) {
    for (size_t i = 0; i < n && k < out_size; i += 2, ++k) {
      const int high = xrv_ulvex_hex_value(text[i]);
      out[k] = static_cast<uint8_t>(i + 1 < n ? high << 4 | xrv_ulvex_hex_value(text[i + 1]) : high);
    }
  }
  if (count) *count = k;
  return k;
}

bool esimsrv_iccid_is_hex(const char* iccid) { return iccid && all_hex(iccid, ::strnlen(iccid, ESIMSRV_ICCID_MAX)); }

uint32_t esimsrv_iccid_to_card(const char* iccid, uint8_t out[10]) {
  char text[ESIMSRV_ICCID_SIZE + 1] = {};
  const size_t n = ::strnlen(iccid, ESIMSRV_ICCID_MAX);
  std::memcpy(text, iccid, n);
  // A 19-digit ICCID without its filler: the card stores an F after the last
  // digit, so the text gets one before the pairs are swapped.
  if (n % 2) text[n] = 'F';
  if (xrv_ulvex_esimsrv_iccid_exchange_bytes(text) != 0) ESIM_LOGD("change byte failed");
  uint32_t count = 0;
  if (xrv_ulvex_esimsrv_iccid_StrToArray(text, out, 10, &count) == 0) ESIM_LOGD("change byteArray failed");
  return count;
}

bool esimsrv_entry_text(const ProfileInfo& entry, char out[21]) {
  std::memset(out, 0, ESIMSRV_ICCID_SIZE);
  // The byte count comes from the library: more than fits a slot is skipped.
  if (entry.iccidLen == 0 || entry.iccidLen > ESIMSRV_ICCID_MAX / 2) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "profile entry with %u ICCID bytes skipped", entry.iccidLen);
    return false;
  }
  if (xrv_ulvex_esimsrv_iccid_ArrayToStr(entry.iccid, entry.iccidLen, out, ESIMSRV_ICCID_SIZE) < 0) return false;
  if (xrv_ulvex_esimsrv_iccid_exchange_bytes(out) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "iccid exchange byte fail");
    return false;
  }
  return true;
}

uint32_t esimsrv_entries(const ProfilesInfo* info) {
  if (!info || !info->profileInfoList) return 0;
  return info->filled < info->capacity ? info->filled : info->capacity;
}

bool esimsrv_iccid_match(const char* slot, const char* key) {
  if (!slot || !key) return false;
  const size_t kn = digits_len(key, ::strnlen(key, ESIMSRV_ICCID_SIZE));
  const size_t sn = digits_len(slot, ::strnlen(slot, ESIMSRV_ICCID_SIZE));
  if (kn == 0 || kn != sn) return false;
  for (size_t i = 0; i < kn; ++i) {
    if (std::tolower(static_cast<unsigned char>(slot[i])) != std::tolower(static_cast<unsigned char>(key[i]))) {
      return false;
    }
  }
  return true;
}
