// The daemon's one bounded copy of a text into a fixed-size field, the
// character classes its readers of outside text share, the one form in which
// outside text reaches the log, and the one look for a NUL in a JSON answer.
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

// Text from outside the device (a peer's id, a topic, a parameter) as a log
// line shows it, so that no peer can break a line apart or send the reader's
// terminal a control sequence: printable ASCII stands as it is, a backslash is
// doubled, CR, LF and TAB read "\r", "\n" and "\t", and any other byte below
// 0x20, DEL and every byte beyond ASCII read "\xHH". All src_length bytes are
// shown, a NUL among them too. dst (dst_size bytes) is always ended; a text
// that does not fit is cut after its last whole character, never inside one
// of these forms. Returns the characters written.
size_t xrv_ulvex_log_text(char* dst, size_t dst_size, const char* src, size_t src_length);

// 1 when a JSON text of length bytes holds a NUL: a NUL byte among them, or a
// "\u0000" escape. A JSON parser ends the decoded text there, and whatever
// follows in that text would be dropped unseen; an answer that holds one is
// refused whole. 0 otherwise.
int xrv_ulvex_json_holds_nul(const char* text, size_t length);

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

// Outside text in its log form, for one log line: XrvLogText<64>(text).c_str().
template <size_t N>
class XrvLogText {
 public:
  XrvLogText(const char* text, size_t length) { xrv_ulvex_log_text(shown_, N, text, text ? length : 0); }
  explicit XrvLogText(const char* text) : XrvLogText(text, text ? __builtin_strlen(text) : 0) {}
  const char* c_str() const { return shown_; }

 private:
  char shown_[N];
};
#endif

#endif  // XRV_ULVEX_TEXT_H
