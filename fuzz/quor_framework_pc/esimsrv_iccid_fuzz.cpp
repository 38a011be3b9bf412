// The ICCID conversions: bytes to text with any count and room, the pair
// exchange, text to bytes (none for a text that is not hex digits only), the
// card's bytes of a table text and the matching rule. Checks: nothing is
// written past the room given, and for a text of 19 or 20 digits, the card's
// bytes read back give the text (with its filler).
#include <algorithm>
#include <cctype>
#include <string>

#include "esim_fuzz_support.h"
#include "esimsrv_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const xrv_fuzz::LogRound log_round;
  if (size < 2) return 0;
  const uint32_t room = data[0] % 32;
  const uint32_t n = data[1] % 24;
  data += 2;
  size -= 2;
  // Bytes to text, into exactly room bytes.
  if (n <= size) {
    char* out = static_cast<char*>(std::malloc(room ? room : 1));
    const int32_t r = xrv_ulvex_esimsrv_iccid_ArrayToStr(data, n, out, room);
    esim_fuzz::require(r == -1 || (r == static_cast<int32_t>(2 * n) && 2 * n < room && out[2 * n] == '\0'));
    std::free(out);
  }
  // The input as a text (up to its first NUL).
  std::string text(reinterpret_cast<const char*>(data), ::strnlen(reinterpret_cast<const char*>(data), size));
  char* t = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(t, text.c_str(), text.size() + 1);
  const int32_t x = xrv_ulvex_esimsrv_iccid_exchange_bytes(t);
  esim_fuzz::require(x == (text.size() % 2 ? -1 : 0));
  if (x == 0) esim_fuzz::require(xrv_ulvex_esimsrv_iccid_exchange_bytes(t) == 0 && text == t);
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(room ? room : 1));
  uint32_t count = 0;
  const uint32_t k = xrv_ulvex_esimsrv_iccid_StrToArray(t, bytes, room, &count);
  esim_fuzz::require(k == count && k <= room && k <= (text.size() + 1) / 2);
  // A text with any character that is no hex digit gives no bytes.
  const bool hex =
      std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
  esim_fuzz::require(hex || k == 0);
  std::free(bytes);
  uint8_t card[10];
  const uint32_t cn = esimsrv_iccid_to_card(t, card);
  esim_fuzz::require(cn <= 10);
  const bool digits = (text.size() == 19 || text.size() == 20) &&
                      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) {
    char back[21];
    esim_fuzz::require(cn == 10 && xrv_ulvex_esimsrv_iccid_ArrayToStr(card, cn, back, sizeof back) == 20);
    esim_fuzz::require(xrv_ulvex_esimsrv_iccid_exchange_bytes(back) == 0);
    esim_fuzz::require(text.size() == 20 ? text == back : text + "f" == back);
    esim_fuzz::require(esimsrv_iccid_match(back, t));
  }
  // The rule is symmetric and an empty key matches nothing.
  const std::string half = text.substr(0, text.size() / 2);
  esim_fuzz::require(esimsrv_iccid_match(t, half.c_str()) == esimsrv_iccid_match(half.c_str(), t));
  esim_fuzz::require(!esimsrv_iccid_match(t, ""));
  std::free(t);
  return 0;
}
