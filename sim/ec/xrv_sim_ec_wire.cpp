/*
 * Builds, spoils and parses frames of two byte protocols with free functions over byte vectors;
 * the only shared data is a constant name table. A builder appends the header with zeros for the
 * length, patches the length in once the final size is known, and computes the check byte last
 * because it covers the length. The damage functions work on a copy and leave the check byte
 * stale, so a defect is not hidden by a fresh sum. The parsers set ok only when no error text was
 * stored.
 */
#include "xrv_sim_ec_wire.h"

#include <cctype>

namespace xrv_sim {
namespace ecwire {

namespace {

struct DamageName {
  Damage d;
  const char* name;
};
const DamageName kDamageNames[] = {
    {Damage::None, "none"},         {Damage::Checksum, "checksum"}, {Damage::Start, "start"},
    {Damage::End, "end"},           {Damage::Address, "address"},   {Damage::LengthField, "length"},
    {Damage::Overlong, "overlong"}, {Damage::Truncate, "truncate"}, {Damage::Announce, "announce"},
};

// Low byte first: 4097 (0x1001) is stored as 01 10. Both at and at + 1 must already exist in the
// frame.
void put_len(Bytes& f, size_t at, size_t value) {
  f[at] = static_cast<uint8_t>(value & 0xFF);
  f[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

bool damage_from_name(const std::string& name, Damage* out) {
  for (const auto& d : kDamageNames) {
    if (name == d.name) {
      *out = d.d;
      return true;
    }
  }
  // An unknown name leaves *out as the caller had it.
  return false;
}

const char* damage_name(Damage d) {
  for (const auto& n : kDamageNames) {
    if (n.d == d) return n.name;
  }
  return "none";
}

uint8_t sum8(const uint8_t* p, size_t n) {
  unsigned s = 0;
  for (size_t i = 0; i < n; ++i) s += p[i];
  return static_cast<uint8_t>(s & 0xFF);
}

// Bitwise, most significant bit first.
uint8_t crc8(const uint8_t* p, size_t n) {
  unsigned crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    // 0x107 is polynomial 0x07 plus bit 8, so the XOR also clears the bit just shifted out and crc
    // stays within 8 bits. A single byte 0x01 shifts up to 0x80 in seven steps, and the eighth
    // gives 0x100 ^ 0x107 = 0x07.
    for (int k = 0; k < 8; ++k) crc = (crc & 0x80u) ? ((crc << 1) ^ 0x107u) : (crc << 1);
  }
  return static_cast<uint8_t>(crc & 0xFF);
}

Bytes tqe_frame(uint8_t address, uint8_t type, uint16_t reg, const Bytes& body) {
  Bytes f;
  f.reserve(body.size() + 9);
  f.push_back(0x7E);
  f.push_back(address);
  f.push_back(type);
  f.push_back(0);
  f.push_back(0);
  f.push_back(static_cast<uint8_t>(reg & 0xFF));
  f.push_back(static_cast<uint8_t>(reg >> 8));
  f.insert(f.end(), body.begin(), body.end());
  f.push_back(0);
  f.push_back(0x7F);
  // The length goes in before the sum, which covers it. Address 1, type 2, register 3 and no body
  // give 7E 01 02 09 00 03 00 8D 7F.
  put_len(f, 3, f.size());
  f[f.size() - 2] = sum8(f.data(), f.size() - 2);
  return f;
}

Bytes tqe_damaged(const Bytes& frame, Damage d) {
  Bytes f = frame;
  // Anything below the smallest frame (7 header bytes, sum, end byte) comes back unchanged, which
  // keeps the fixed indices below in range.
  if (f.size() < 9) return f;
  switch (d) {
    case Damage::Checksum:
      f[f.size() - 2] = static_cast<uint8_t>(f[f.size() - 2] + 1);
      break;
    case Damage::Start:
      f[0] = 0x7D;
      break;
    case Damage::End:
      f[f.size() - 1] = 0x7E;
      break;
    case Damage::Address:
      f[1] = static_cast<uint8_t>(f[1] ^ 0x01);
      break;
    case Damage::LengthField:
      put_len(f, 3, f.size() + 1);
      break;
    case Damage::Overlong:
      put_len(f, 3, 4097);
      break;
    case Damage::Truncate:
      // The length field now claims one byte too many, so tqe_parse reports "length field", or
      // "length 8" for a frame that had 9 bytes.
      f.pop_back();
      break;
    default:
      break;
  }
  return f;
}

Tqe tqe_parse(const Bytes& f, uint8_t expected_address) {
  Tqe t;
  if (f.size() < 9 || f.size() > 4096) {
    t.error = "length " + std::to_string(f.size());
    return t;
  }
  t.address = f[1];
  t.type = f[2];
  t.length = static_cast<uint16_t>(f[3] | (f[4] << 8));
  t.reg = static_cast<uint16_t>(f[5] | (f[6] << 8));
  t.body.assign(f.begin() + 7, f.end() - 2);
  // The first mismatch wins, so "checksum" means that all the other checks passed. The fields
  // above are filled in even for a rejected frame.
  if (f[0] != 0x7E) t.error = "start byte";
  else if (f[1] != expected_address) t.error = "address";
  else if (t.length != f.size()) t.error = "length field";
  else if (f.back() != 0x7F) t.error = "end byte";
  else if (f[f.size() - 2] != sum8(f.data(), f.size() - 2)) t.error = "checksum";
  t.ok = t.error.empty();
  return t;
}

Bytes brix_frame(uint8_t packet_type, uint8_t code, const Bytes& payload, bool with_crc) {
  Bytes f;
  f.push_back(static_cast<uint8_t>((with_crc ? 0x80 : 0x00) | (packet_type & 0x03)));
  f.push_back(code);
  f.push_back(0);
  f.push_back(0);
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC byte is counted before it is appended, because the CRC covers the length field: 2
  // payload bytes with a CRC give 4 + 2 + 1 = 7.
  size_t total = f.size() + (with_crc ? 1 : 0);
  put_len(f, 2, total);
  if (with_crc) f.push_back(crc8(f.data(), f.size()));
  return f;
}

Bytes brix_damaged(const Bytes& frame, Damage d) {
  Bytes f = frame;
  if (f.size() < 4) return f;
  switch (d) {
    case Damage::Checksum:
      f.back() = static_cast<uint8_t>(f.back() + 1);
      break;
    case Damage::LengthField:
      put_len(f, 2, f.size() + 1);
      break;
    case Damage::Overlong:
      put_len(f, 2, 1281);
      break;
    case Damage::Truncate:
      f.pop_back();
      break;
    default:
      break;
  }
  return f;
}

Bytes brix_announcement(uint8_t code, uint16_t length, uint8_t kind) {
  return Bytes{0x03, kind, 0x00, 0x00, code, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8)};
}

Brix brix_parse(const Bytes& f) {
  Brix b;
  if (f.size() < 4) {
    b.error = "length " + std::to_string(f.size());
    return b;
  }
  b.crc = (f[0] & 0x80) != 0;
  b.packet_type = f[0] & 0x03;
  b.code = f[1];
  b.length = static_cast<uint16_t>(f[2] | (f[3] << 8));
  size_t end = b.crc ? f.size() - 1 : f.size();
  // A 4-byte frame with the CRC bit set has no room for its CRC; without this check the payload
  // range would run backwards.
  if (end < 4) {
    b.error = "length " + std::to_string(f.size());
    return b;
  }
  b.payload.assign(f.begin() + 4, f.begin() + static_cast<long>(end));
  if ((f[0] & 0x7C) != 0) b.error = "flags";
  else if (b.length != f.size()) b.error = "length field";
  else if (f.size() > 1279) b.error = "too long";
  else if (b.crc && f.back() != crc8(f.data(), f.size() - 1)) b.error = "crc";
  b.ok = b.error.empty();
  return b;
}

std::string to_hex(const Bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 0x0F];
  }
  return s;
}

bool from_hex(const std::string& text, Bytes* out) {
  if (text.size() % 2) return false;
  Bytes b;
  for (size_t i = 0; i < text.size(); i += 2) {
    // The digit test comes first because std::stoi throws on a character it cannot convert.
    int hi = std::isxdigit(static_cast<unsigned char>(text[i])) ? std::stoi(text.substr(i, 1), nullptr, 16) : -1;
    int lo = std::isxdigit(static_cast<unsigned char>(text[i + 1])) ? std::stoi(text.substr(i + 1, 1), nullptr, 16)
                                                                    : -1;
    if (hi < 0 || lo < 0) return false;
    b.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  *out = std::move(b);
  return true;
}

// 47 becomes 0x47. Hundreds are dropped, so 123 becomes 0x23.
uint8_t to_bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace ecwire
}  // namespace xrv_sim
