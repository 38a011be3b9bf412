// The character classes of the library's readers of text (AT parameters, NMEA
// sentences, the code conversions): one spelling of each. Library-internal and
// C++ only; the daemon has its own in its common texts.
#ifndef XRV_PAL_CHARS_H
#define XRV_PAL_CHARS_H

namespace xrv_chars {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other
// character, which every reader refuses.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool is_hex_digit(char c) { return hex_value(c) >= 0; }

}  // namespace xrv_chars

#endif  // XRV_PAL_CHARS_H
