// The EC's own encoder and decoder of both frame protocols, kept apart from the
// module's so that the simulated EC checks the module rather than agreeing with
// it by construction.
//
// tqe:  7E | address | type | length (LE, whole frame) | register (LE) | body | sum | 7F
// brix: flags (b7 CRC, b6 flag, b0-1 packet type) | code | length (LE, whole frame) |
//       payload | CRC-8 (poly 0x07, init 0) when b7 is set
// The brix EC presents each frame with a 7-byte announcement first:
//       03 | kind (1 or 2) | 00 00 | code of the frame | length of the frame (LE)
#ifndef XRV_SIM_EC_WIRE_H
#define XRV_SIM_EC_WIRE_H

#include <cstdint>
#include <string>
#include <vector>

namespace xrv_sim {
namespace ecwire {

using Bytes = std::vector<uint8_t>;

// What can be done to a frame on purpose.
enum class Damage {
  None,
  Checksum,     // tqe sum or brix CRC off by one
  Start,        // tqe start byte
  End,          // tqe end byte
  Address,      // tqe address byte
  LengthField,  // the length field one more than the frame
  Overlong,     // tqe length field 4097; brix announced length 1281
  Truncate,     // the last byte missing (the length field kept)
  Announce,     // brix announcement of another form
};
bool damage_from_name(const std::string& name, Damage* out);
const char* damage_name(Damage d);

uint8_t sum8(const uint8_t* p, size_t n);
uint8_t crc8(const uint8_t* p, size_t n);

Bytes tqe_frame(uint8_t address, uint8_t type, uint16_t reg, const Bytes& body);
// A tqe frame with one defect (Overlong sets the length field to 4097).
Bytes tqe_damaged(const Bytes& frame, Damage d);

struct Tqe {
  bool ok = false;
  std::string error;
  uint8_t address = 0;
  uint8_t type = 0;
  uint16_t length = 0;
  uint16_t reg = 0;
  Bytes body;  // after the register
};
Tqe tqe_parse(const Bytes& frame, uint8_t expected_address);

Bytes brix_frame(uint8_t packet_type, uint8_t code, const Bytes& payload, bool with_crc);
Bytes brix_damaged(const Bytes& frame, Damage d);
Bytes brix_announcement(uint8_t code, uint16_t length, uint8_t kind = 1);

struct Brix {
  bool ok = false;
  std::string error;
  bool crc = false;
  uint8_t packet_type = 0;
  uint8_t code = 0;
  uint16_t length = 0;
  Bytes payload;
};
Brix brix_parse(const Bytes& frame);

// Two hex digits per byte, upper case, no separator; and back (false when odd
// or not hexadecimal).
std::string to_hex(const Bytes& b);
bool from_hex(const std::string& text, Bytes* out);

// Two-digit BCD of a number 0..99.
uint8_t to_bcd(unsigned v);

}  // namespace ecwire
}  // namespace xrv_sim

#endif
