/*
 * Renders byte buffers as text for the info log in two layouts: an offset, hex and ASCII table
 * under a header line, and plain labelled runs of hex pairs. Both cut the buffer into pieces and
 * make one log call per piece, keeping no state between calls.
 */
#include "xrv_pal_hexdump.h"

#include <cstdio>
#include <string>

#include "xrv_pal_log.h"

#define HEXDUMP_TAG "HEXDUMP"

namespace {

const uint32_t kBytesPerLine = 16;
const uint32_t kDumpLimit = 4096;
const int32_t kPrintPiece = 128;

const char* or_empty(const char* s) { return s ? s : ""; }

// One dump line: "oooo: " offset, " xx" per byte, blanks for missing bytes on a
// short last line, then two blanks and the ASCII column.
std::string dump_line(const uint8_t* bytes, uint32_t count, uint32_t offset) {
  // Six characters and the terminator fit because the mask holds the offset to four hex digits.
  char cell[8];
  std::snprintf(cell, sizeof cell, "%04x: ", offset & 0xFFFFu);
  std::string text = cell;
  for (uint32_t i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, " %02x", bytes[i]);
    text += cell;
  }
  // Three blanks stand for each missing " xx", so with 4 bytes left 36 blanks keep the ASCII
  // column aligned.
  for (uint32_t i = count; i < kBytesPerLine; ++i) text += "   ";
  text += "  ";
  for (uint32_t i = 0; i < count; ++i) {
    text += (bytes[i] >= 0x20 && bytes[i] <= 0x7E) ? static_cast<char>(bytes[i]) : '.';
  }
  text += "\n";
  return text;
}

}  // namespace

extern "C" void xrv_pal_hexdump(const char* tag, const char* func, int32_t line, const char* name, const uint8_t* data,
                                uint32_t len) {
  char header[256];
  std::snprintf(header, sizeof header, "dumping '%s' (%u bytes)", or_empty(name), len);
  XRV_LOGI(HEXDUMP_TAG, "[%8s] [%s:%d] %s", or_empty(tag), or_empty(func), line, header);
  // Null data still leaves the header in the log, with the length as given.
  if (!data) return;
  // The header reports the full length even when the rows stop at the limit.
  const uint32_t shown = len < kDumpLimit ? len : kDumpLimit;
  for (uint32_t off = 0; off < shown; off += kBytesPerLine) {
    const uint32_t count = shown - off < kBytesPerLine ? shown - off : kBytesPerLine;
    const std::string text = dump_line(data + off, count, off);
    XRV_LOGI(HEXDUMP_TAG, "[%8s] [%s:%d] %s", or_empty(tag), or_empty(func), line, text.c_str());
  }
}

extern "C" void xrv_pal_hex_print(const char* label, const uint8_t* data, int32_t len) {
  if (!data || len <= 0) return;
  // 300 bytes give pieces of 128, 128 and 44.
  for (int32_t off = 0; off < len; off += kPrintPiece) {
    const int32_t count = len - off < kPrintPiece ? len - off : kPrintPiece;
    std::string text;
    text.reserve(static_cast<size_t>(count) * 3);
    char cell[4];
    for (int32_t i = 0; i < count; ++i) {
      std::snprintf(cell, sizeof cell, "%02x ", data[off + i]);
      text += cell;
    }
    XRV_LOGI(HEXDUMP_TAG, "%s: %s\n", or_empty(label), text.c_str());
  }
}
