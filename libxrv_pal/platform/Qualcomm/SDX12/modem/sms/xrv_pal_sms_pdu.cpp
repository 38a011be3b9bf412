// GSM decoders (SMS-DELIVER and SMS-SUBMIT), the GSM 7-bit alphabet and the
// concatenation tracker.
#include "xrv_pal_sms_pdu.h"
#include "xrv_pal_sms_pdu_codec.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

#define SMS_PDU_TAG "SMS_PDU_DECODE"

namespace {

// GSM default alphabet written in ISO 8859-1; Greek capitals that ISO 8859-1
// lacks become '?', 0x1B is the escape to the extension table.
const uint8_t kGsmAlphabet[128] = {
    0x40, 0xA3, 0x24, 0xA5, 0xE8, 0xE9, 0xF9, 0xEC, 0xF2, 0xC7, 0x0A, 0xD8, 0xF8, 0x0D, 0xC5, 0xE5, 0x3F, 0x5F, 0x3F,
    0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x3F, 0x1B, 0xC6, 0xE6, 0xDF, 0xC9, 0x20, 0x21, 0x22, 0x23, 0xA4, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38,
    0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0xA1, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
    0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xC4, 0xD6, 0xD1, 0xDC,
    0xA7, 0xBF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71,
    0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xE4, 0xF6, 0xF1, 0xFC, 0xE0,
};

struct ExtensionRow {
  uint8_t code;
  uint8_t ch;
};

const ExtensionRow kGsmExtension[] = {
    {0x0A, 0x0C}, {0x14, '^'}, {0x28, '{'}, {0x29, '}'}, {0x2F, '\\'},
    {0x3C, '['},  {0x3D, '~'}, {0x3E, ']'}, {0x40, '|'},
};

const uint8_t kGsmEscape = 0x1B;

uint8_t extension_char(uint8_t code) {
  for (const ExtensionRow& row : kGsmExtension) {
    if (row.code == code) return row.ch;
  }
  return '?';
}

// Octets that hold this many septets.
size_t septet_octets(size_t septets) { return (septets * 7 + 7) / 8; }

uint8_t septet_at(const uint8_t* src, size_t src_len, size_t index) {
  size_t bit = index * 7;
  size_t byte = bit / 8;
  unsigned shift = static_cast<unsigned>(bit % 8);
  unsigned value = src[byte] >> shift;
  if (shift > 1 && byte + 1 < src_len) value |= static_cast<unsigned>(src[byte + 1]) << (8 - shift);
  return static_cast<uint8_t>(value & 0x7F);
}

// Septets first..first+count-1 of src through the alphabet; -1 when dst is full.
int32_t unpack_septets(const uint8_t* src, size_t src_len, size_t first, size_t count, uint8_t* dst,
                       uint32_t dst_size) {
  if (septet_octets(first + count) > src_len) return -1;
  uint32_t written = 0;
  for (size_t i = first; i < first + count; ++i) {
    uint8_t ch = kGsmAlphabet[septet_at(src, src_len, i)];
    if (ch == kGsmEscape) {
      // A lone escape at the end shows as a space, as the alphabet asks.
      ch = (i + 1 < first + count) ? extension_char(septet_at(src, src_len, ++i)) : ' ';
    }
    if (written >= dst_size) return -1;
    dst[written++] = ch;
  }
  return static_cast<int32_t>(written);
}

std::mutex g_splicing_mutex;
SplicingState g_splicing = {0, 0, 0, 0, 0, 0};

struct Concat {
  bool present;
  uint8_t ref;
  uint8_t total;
  uint8_t seq;
};

// Walks the elements of a user-data header; false when one runs past its end.
bool parse_udh(const uint8_t* udh, size_t udhl, Concat* concat) {
  concat->present = false;
  size_t i = 0;
  while (i < udhl) {
    if (i + 2 > udhl) return false;
    uint8_t iei = udh[i];
    size_t iel = udh[i + 1];
    if (i + 2 + iel > udhl) return false;
    const uint8_t* v = udh + i + 2;
    if (iei == 0x00 && iel == 3) {
      *concat = {true, v[0], v[1], v[2]};
    } else if (iei == 0x08 && iel == 4) {
      // 16-bit reference: the tracker keeps its low octet.
      *concat = {true, v[1], v[2], v[3]};
    }
    i += 2 + iel;
  }
  return true;
}

void format_scts(const uint8_t* s, char* out) {
  int v[6];
  for (int i = 0; i < 6; ++i) v[i] = (s[i] & 0x0F) * 10 + (s[i] >> 4);  // semi-octets, low first
  // Semi-octets above 9 can make the text longer than the field: it is cut.
  char text[32];
  snprintf(text, sizeof(text), "%d/%d/%d,%d:%d:%d", v[0], v[1], v[2], v[3], v[4], v[5]);
  snprintf(out, SMSPDU_SCTS_SIZE, "%.*s", SMSPDU_SCTS_SIZE - 1, text);
}

// Digit address of n semi-octets (k octets) to text, '+' for international.
bool digit_address(const uint8_t* octets, size_t n, uint8_t toa, char* out) {
  size_t k = (n + 1) / 2;
  if (2 * k + 1 > SMSPDU_ADDR_SIZE) return false;
  char hex[SMSPDU_ADDR_SIZE];
  if (quor_hex_BinaryToString(octets, static_cast<uint32_t>(k), hex, sizeof(hex)) != 0) return false;
  size_t o = 0;
  if (toa == 0x91) out[o++] = '+';
  for (size_t i = 0; i < n; ++i) {
    char c = hex[(i % 2 == 0) ? i + 1 : i - 1];  // semi-octets in transmission order
    if (c == 'F' && i % 2 == 1) break;           // filler of an odd-length number
    if (c == 'A') c = '*';
    if (c == 'B') c = '#';
    out[o++] = c;
  }
  out[o] = '\0';
  return true;
}

struct TextOut {
  uint8_t* data;
  uint32_t* len;
};

// User data with or without header, at s (the TP-UDL octet is already read).
bool decode_user_data(const uint8_t* pdu, size_t len, size_t s, uint8_t first, uint8_t udl, SmsPduEncoding enc,
                      TextOut out) {
  bool udhi = (first & 0x40) != 0;
  size_t udhl = 0;
  size_t text_pos = s;
  Concat concat = {false, 0, 0, 0};
  if (udhi) {
    if (s >= len) return false;
    udhl = pdu[s];
    text_pos = s + 1 + udhl;
    if (text_pos > len || !parse_udh(pdu + s + 1, udhl, &concat)) return false;
  }
  if (enc == SMSPDU_8_BITS || enc == SMSPDU_UCS2) {
    size_t head = udhi ? udhl + 1 : 0;
    if (udl < head) return false;  // header longer than the user data
    size_t count = udl - head;
    if (count > SMSPDU_MAX_OCTETS) {
      if (enc == SMSPDU_8_BITS) {
        XRV_LOGI(SMS_PDU_TAG, "Overflow occurs when converting 8bits to 8bits %d>%zd", static_cast<int>(count),
                 static_cast<size_t>(SMSPDU_DATA_SIZE));
      } else {
        XRV_LOGI(SMS_PDU_TAG, "Overflow occurs when copying UCS2 to UCS2 %d > %zd", static_cast<int>(count),
                 static_cast<size_t>(SMSPDU_DATA_SIZE));
      }
      return false;
    }
    if (text_pos + count > len) return false;
    if (count) std::memcpy(out.data, pdu + text_pos, count);
    *out.len = static_cast<uint32_t>(count);
  } else {
    // Septets taken by the header and the fill bits behind it.
    size_t head = udhi ? ((udhl + 1) * 8 + 6) / 7 : 0;
    if (udl < head) return false;
    size_t count = udl - head;
    // No septets is an empty text, as no octets is for 8-bit data.
    int32_t got = count == 0 ? 0 : unpack_septets(pdu + s, len - s, head, count, out.data, SMSPDU_DATA_SIZE);
    if (got < 0) {
      XRV_LOGI(SMS_PDU_TAG, "Overflow occurs when converting 7bits to 8bits ");
      return false;
    }
    *out.len = static_cast<uint32_t>(got);
    XRV_LOGI(SMS_PDU_TAG, " messageLen %d, pos %d, size %d ", static_cast<int>(count), static_cast<int>(text_pos),
             static_cast<int>(got));
  }
  XRV_LOGI(SMS_PDU_TAG, "tpUdhi %d, tpUdhl %d, tpUdl %d, UserData pos %d, encoding %d", first & 0x40,
           static_cast<int>(udhl), udl, static_cast<int>(udhi ? s + 1 : s), static_cast<int>(enc));
  // The text itself never goes to the log: it may hold a signature.
  if (concat.present) SplicingPdu(concat.ref, concat.total, concat.seq, out.data, *out.len);
  return true;
}

// The TPDU from its first octet at pos; the address is decoded or only skipped.
bool decode_tpdu(const uint8_t* pdu, size_t len, size_t pos, bool decode_address, SmsPduMessage* msg) {
  if (pos >= len) return false;
  uint8_t first = pdu[pos];
  XRV_LOGI(SMS_PDU_TAG, "firstByte is %x, pos is %d", first, static_cast<int>(pos + 1));
  uint8_t mti = first & 3;
  size_t p;
  if (mti == 0) {
    msg->type = SMSPDU_TYPE_DELIVER;
    p = pos + 1;
  } else if (mti == 1) {
    msg->type = SMSPDU_TYPE_SUBMIT;
    p = pos + 2;  // TP-MR
  } else {
    XRV_LOGI(SMS_PDU_TAG, "Decoding this message is not supported TP-MTI %d.", mti);
    return false;
  }
  msg->option = 0;

  // Address (TP-OA or TP-DA): semi-octet count, type of address, octets.
  if (p + 2 > len) return false;
  size_t n = pdu[p];
  uint8_t toa = pdu[p + 1];
  size_t k = (n + 1) / 2;
  if (p + 2 + k > len) return false;
  char address[SMSPDU_ADDR_SIZE] = {0};
  if (!decode_address) {
    XRV_LOGI(SMS_PDU_TAG, "addressLen = %d, pos = %d", static_cast<int>(n), static_cast<int>(p + 2 + k));
  } else if ((toa & 0xF0) == 0xD0) {
    size_t septets = n * 4 / 7;  // alphanumeric: GSM 7-bit in ceil(n/2) octets
    if (septets == 0) {
      XRV_LOGI(SMS_PDU_TAG, "Address length %d is <= 0 ", 0);
      return false;
    }
    if (unpack_septets(pdu + p + 2, k, 0, septets, reinterpret_cast<uint8_t*>(address), SMSPDU_ADDR_SIZE - 1) < 0) {
      return false;
    }
  } else if (!digit_address(pdu + p + 2, n, toa, address)) {
    return false;
  }
  p += 2 + k;

  if (p + 2 > len) return false;
  uint8_t pid = pdu[p];
  uint8_t dcs = pdu[p + 1];
  SmsPduEncoding enc = DetermineEncoding(dcs);
  const uint8_t* scts = nullptr;
  if (msg->type == SMSPDU_TYPE_DELIVER) {
    if (p + 9 > len) return false;
    scts = pdu + p + 2;
    p += 9;
  } else {
    // TP-VP as TP-VPF says: none, one octet, or seven.
    static const size_t kVpLen[4] = {0, 7, 1, 7};
    p += 2 + kVpLen[(first >> 3) & 3];
  }
  XRV_LOGI(SMS_PDU_TAG, "tpPid 0x%02X, tpDcs 0x%02X", pid, dcs);
  if (enc == SMSPDU_UNSUPPORTED) {
    XRV_LOGI(SMS_PDU_TAG, "Message format not supported.");
    return false;
  }
  if (p >= len) return false;
  uint8_t udl = pdu[p];
  size_t s = p + 1;

  TextOut out;
  if (msg->type == SMSPDU_TYPE_DELIVER) {
    std::memcpy(msg->u.delivered.oa, address, sizeof(address));
    format_scts(scts, msg->u.delivered.scts);
    msg->option |= SMSPDU_OPTION_OA | SMSPDU_OPTION_SCTS;
    out = {msg->u.delivered.data, &msg->u.delivered.dataLen};
  } else {
    std::memcpy(msg->u.submitted.da, address, sizeof(address));
    msg->option |= SMSPDU_OPTION_DA;
    out = {msg->u.submitted.data, &msg->u.submitted.dataLen};
  }
  return decode_user_data(pdu, len, s, first, udl, enc, out);
}

uint32_t finish(bool ok, const SmsPduMessage& work, SmsPduMessage* msg) {
  if (!ok) {
    std::memset(msg, 0, sizeof(*msg));
    return SMSPDU_DECODE_FAIL;
  }
  *msg = work;
  return 0;
}

}  // namespace

extern "C" {

SmsPduEncoding DetermineEncoding(uint8_t dcs) {
  // General data coding, with (01xx) or without (00xx) automatic deletion: the
  // alphabet is bits 3-2; compression and class are not looked at.
  if ((dcs & 0x80) == 0x00) {
    switch ((dcs >> 2) & 3) {
      case 0:
        return SMSPDU_7_BITS;
      case 1:
        return SMSPDU_8_BITS;
      case 2:
        return SMSPDU_UCS2;
      default:
        break;
    }
  } else if ((dcs & 0xF0) == 0xF0) {
    return (dcs & 0x04) ? SMSPDU_8_BITS : SMSPDU_7_BITS;
  } else if ((dcs & 0xF0) == 0xD0) {
    return SMSPDU_7_BITS;  // message waiting, store the message: GSM 7-bit
  } else if ((dcs & 0xF0) == 0xE0) {
    return SMSPDU_UCS2;  // message waiting, store the message: UCS2
  }
  XRV_LOGI(SMS_PDU_TAG, "this encoding is not supported (tpDcs %u)", static_cast<unsigned>(dcs));
  return SMSPDU_UNSUPPORTED;
}

int32_t UnpackGsm7Bit(const uint8_t* src, uint32_t src_len, int32_t septets, uint8_t* dst, uint32_t dst_size) {
  if (septets < 1) return 0;
  if (!src || !dst) return -1;
  return unpack_septets(src, src_len, 0, static_cast<size_t>(septets), dst, dst_size);
}

int quor_hex_BinaryToString(const uint8_t* src, uint32_t n, char* dst, uint32_t dst_size) {
  static const char kHex[] = "0123456789ABCDEF";
  if (!dst || (n && !src)) return -1;
  if (2ull * n + 1 > dst_size) {
    XRV_LOGI(SMS_PDU_TAG, "Hex string array (%u) is too small to convert (%u) bytes", dst_size, n);
    return -1;
  }
  for (uint32_t i = 0; i < n; ++i) {
    dst[2 * i] = kHex[src[i] >> 4];
    dst[2 * i + 1] = kHex[src[i] & 0x0F];
  }
  dst[2 * n] = '\0';
  return 0;
}

char* quor_HextoChar(const uint8_t* data, int32_t len) {
  if (len < 0) len = 0;
  XRV_LOGI(SMS_PDU_TAG, "Size of the hex data %d", len);
  uint32_t size = 2u * static_cast<uint32_t>(len) + 1;
  char* text = static_cast<char*>(xrv_pal_malloc(size));
  if (!text) return nullptr;
  if (quor_hex_BinaryToString(data, static_cast<uint32_t>(len), text, size) != 0) text[0] = '\0';
  XRV_LOGI(SMS_PDU_TAG, "quor_HextoChar -> %s", text);
  return text;
}

uint32_t SplicingPdu(uint8_t refnum, uint8_t maxnum, uint8_t curnum, const uint8_t* text, uint32_t len) {
  uint8_t work[XRV_PAL_SMS_SPLICING_WORK_SIZE];
  return xrv_pal_sms_splicing_into(work, refnum, maxnum, curnum, text, len);
}

uint32_t xrv_pal_sms_splicing_into(uint8_t* work, uint8_t refnum, uint8_t maxnum, uint8_t curnum, const uint8_t* text,
                                   uint32_t len) {
  if (!work) return 0;
  const uint64_t size = XRV_PAL_SMS_SPLICING_WORK_SIZE;
  std::memset(work, 0, size);
  std::lock_guard<std::mutex> lock(g_splicing_mutex);
  SplicingState& st = g_splicing;
  // A part is copied only where it lies wholly inside the work area.
  auto place = [&](uint64_t at) {
    if (st.curnum >= 1 && text && at + len <= size) std::memcpy(work + at, text, len);
  };
  if (st.busy) {
    st.curnum = curnum;
    XRV_LOGI(SMS_PDU_TAG, "SmsCurNum = %d", curnum);
    if (refnum == st.refnum) {
      XRV_LOGI(SMS_PDU_TAG, "size = %d, max_len = %d", static_cast<int>(len), static_cast<int>(st.max_len));
      place(static_cast<uint64_t>(st.curnum - 1) * st.max_len);
      ++st.received;
      if (st.received == st.maxnum) {
        st.busy = 0;
        st.received = 0;
        st.max_len = 0;
        XRV_LOGI(SMS_PDU_TAG, "length = %d", static_cast<int>(len));
      }
    }
  } else {
    st.refnum = refnum;
    st.maxnum = maxnum;
    st.curnum = curnum;
    XRV_LOGI(SMS_PDU_TAG, "refnum = %x, maxnum = %d, curnum = %d size = %d", refnum, maxnum, curnum,
             static_cast<int>(len));
    st.busy = 1;
    if (curnum == maxnum) {
      if (text && len <= size) std::memcpy(work, text, len);
      st.busy = 0;
      st.received = 0;
      XRV_LOGI(SMS_PDU_TAG, "length = %d", static_cast<int>(len));
    } else {
      st.max_len = len;
      place(static_cast<uint64_t>(st.curnum - 1) * st.max_len);
      st.received = 1;
    }
  }
  return 0;
}

SplicingState xrv_pal_sms_splicing_state(void) {
  std::lock_guard<std::mutex> lock(g_splicing_mutex);
  return g_splicing;
}

void xrv_pal_sms_splicing_reset(void) {
  std::lock_guard<std::mutex> lock(g_splicing_mutex);
  g_splicing = SplicingState{0, 0, 0, 0, 0, 0};
}

uint32_t DecodeGsmPdu(const uint8_t* pdu, uint32_t len, SmsPduMessage* msg) {
  if (!msg) return SMSPDU_DECODE_FAIL;
  SmsPduMessage work;
  std::memset(&work, 0, sizeof(work));
  // SMSC information: its length octet and that many octets ahead of the TPDU.
  bool ok = pdu && len >= 1 && decode_tpdu(pdu, len, static_cast<size_t>(pdu[0]) + 1, true, &work);
  return finish(ok, work, msg);
}

uint32_t DecodeGsmPdu_WAP(const uint8_t* pdu, uint32_t len, SmsPduMessage* msg) {
  if (!msg) return SMSPDU_DECODE_FAIL;
  SmsPduMessage work;
  std::memset(&work, 0, sizeof(work));
  bool ok = pdu && len >= 1 && decode_tpdu(pdu, len, 0, false, &work);
  return finish(ok, work, msg);
}

}  // extern "C"
