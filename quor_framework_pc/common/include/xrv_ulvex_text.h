// The daemon's one bounded copy of a text into a fixed-size field, and the
// character classes its readers of outside text share.
//
// Records keep their texts in fixed-size char fields, and a text read from a
// record, a peer or the platform may fill its field without an end. Every copy
// into such a field goes through this helper: it reads the source no further
// than it may, cuts the text to the field, always ends it, and clears the rest of
// the field so that no remnant of an earlier, longer text stays behind it.
#ifndef XRV_ULVEX_TEXT_H
#define XRV_ULVEX_TEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Copies the text at src into the field dst of dst_size bytes. The text ends at
// its first NUL, after src_max bytes or where the field is full (dst_size - 1
// characters), whichever comes first; the source is never read past that point.
// The field is ended and cleared behind the text. A null field or one of size 0
// takes nothing; a null text leaves the field empty. Returns the characters copied.
size_t xrv_ulvex_copy_text(char* dst, size_t dst_size, const char* src, size_t src_max);

// The value of one hexadecimal digit (0-9, a-f, A-F); -1 for any other
// character, which a reader refuses rather than take as some digit.
int xrv_ulvex_hex_value(char c);
// 1 for a decimal digit (0-9), else 0; the same in every locale.
int xrv_ulvex_is_digit(char c);

#ifdef __cplusplus
}

// A text that ends within what the field takes (a literal, a NUL-ended buffer).
inline size_t xrv_ulvex_copy_text(char* dst, size_t dst_size, const char* src) {
  return xrv_ulvex_copy_text(dst, dst_size, src, dst_size);
}

// A field of one record into a field of another: the source is read within its own size.
template <size_t N, size_t M>
size_t xrv_ulvex_copy_text(char (&dst)[N], const char (&src)[M]) {
  return xrv_ulvex_copy_text(dst, N, src, M);
}
#endif

#endif  // XRV_ULVEX_TEXT_H
