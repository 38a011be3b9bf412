// CDMA SMS transport-layer decoder. Fields are read through a bit reader that
// is held to its parameter's own octets: a field that runs past them, or a
// parameter that claims more octets than the message has, makes the message
// malformed, and nothing beyond the given length is ever read.
#include <cstdio>
#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sms_pdu.h"

// Turns a CDMA SMS message into the SmsPduMessage record its caller supplies. DecodeCdmaPdu first
// has ReadParameters walk the id/length/value parameters, and the nested subparameters of the
// bearer data, into a zeroed CdmaMessage through the two FieldRow tables. Bits in params and
// subparams note what was really read, since a zero field alone cannot tell. Only then does the
// message type choose decode_deliver or decode_submit, which copy address, text and, for a
// delivered message, the time stamp. The state is local to the call, so nothing carries over from
// one message to the next.
#define SMS_PDU_TAG "SMS_PDU_DECODE"

namespace {

// Capacity in octets, not in digits: packed at 4 bits each, 100 digits fit, while 8-bit characters
// stop at 50.
const size_t kAddrChars = 50;
const size_t kUserDataOctets = 140;
// Indexed by the 4-bit digit code, so code 10 gives '0', 11 gives '*' and 12 gives '#'. The order
// of the characters is the mapping and must not change.
const char kDtmf[] = "D1234567890*#ABC";

// Reads most significant bit first. The low `bits` bits of cache are loaded but not yet handed
// out; older bits may remain above them and are masked off on reading. overrun is never cleared
// once set, so a caller can make a whole run of reads and test it once at the end.
struct BitReader {
  const uint8_t* data;
  size_t len;
  size_t pos;
  uint64_t cache;
  uint8_t bits;
  bool overrun;
};

// Packs fields most significant bit first. acc collects the current octet and pending counts its
// bits, 0 to 7 between calls; those bits reach data only when the octet fills or WritePadding is
// called.
struct BitWriter {
  uint8_t* data;
  size_t cap;
  size_t pos;
  uint32_t acc;
  uint8_t pending;
};

// Takes the next n bits, loading whole octets as needed. With an empty cache and the octet 0xB4
// (10110100), a read of 3 returns 5 (101) and leaves 5 bits for the next call. A read past the end
// returns 0, which is also a valid value, so callers have to look at overrun to tell the two
// apart.
uint32_t ReadBits(BitReader* r, uint32_t n) {
  if (n > 32) {
    XRV_LOGI(SMS_PDU_TAG, "Should not read more that 32 bits");
    return 0xFFFFFFFFu;
  }
  // At most 31 bits are left over when another octet is loaded, so the cache never needs more than
  // 39 of its 64 bits.
  while (r->bits < n) {
    if (r->pos >= r->len) {
      r->overrun = true;
      return 0;
    }
    r->cache = (r->cache << 8) | r->data[r->pos++];
    r->bits = static_cast<uint8_t>(r->bits + 8);
  }
  // The 32-bit mask is written out as a constant; the other widths are built by shifting.
  uint64_t mask = (n == 32) ? 0xFFFFFFFFull : ((1ull << n) - 1);
  uint32_t value = static_cast<uint32_t>((r->cache >> (r->bits - n)) & mask);
  r->bits = static_cast<uint8_t>(r->bits - n);
  return value;
}

void WriteBits(BitWriter* w, uint32_t value, uint32_t n) {
  // Refuses the whole value before any bit of it is taken. For widths below 8 the quotient is 0,
  // so there the check on each finished octet further down is what keeps the write inside the
  // buffer.
  if (w->pos + n / 8 > w->cap) {
    XRV_LOGI(SMS_PDU_TAG, "Internal buffer overflow [%d]", static_cast<int>(w->cap));
    return;
  }
  for (uint32_t i = n; i-- > 0;) {
    w->acc = (w->acc << 1) | ((value >> i) & 1u);
    if (++w->pending == 8) {
      if (w->pos < w->cap) w->data[w->pos++] = static_cast<uint8_t>(w->acc);
      w->acc = 0;
      w->pending = 0;
    }
  }
}

// Flushes a partly filled octet with its bits moved to the top and zeros below. Three 4-bit digits
// leave 4 bits pending, so the third digit lands in the high half of the second octet, where
// DecodeAddressParameter looks for it.
void WritePadding(BitWriter* w) {
  if (w->pending == 0) return;
  if (w->pos >= w->cap) {
    XRV_LOGI(SMS_PDU_TAG, "Internal buffer overflow [%d]", static_cast<int>(w->cap));
  } else {
    w->data[w->pos++] = static_cast<uint8_t>(w->acc << (8 - w->pending));
  }
  w->acc = 0;
  w->pending = 0;
}

struct CdmaAddress {
  uint8_t digit_mode;
  uint8_t number_mode;
  uint32_t number_type;
  uint32_t number_plan;
  uint8_t num_fields;
  uint8_t chars[kAddrChars];
};

struct CdmaSubaddress {
  uint32_t type;
  uint8_t odd;
  uint8_t num_fields;
  uint8_t chars[kAddrChars];
};

struct CdmaUserData {
  uint8_t encoding;
  uint8_t message_type;
  uint8_t num_fields;
  uint8_t chars[kUserDataOctets];
};

// Presence bits of parameters and bearer-data subparameters.
enum : uint32_t {
  // Each bit position equals the parameter id, because ReadParameters sets 1u << id without naming
  // these constants. Renumbering one side alone would break the presence tests.
  P_TELESERVICE = 1u << 0,
  P_CATEGORY = 1u << 1,
  P_OA = 1u << 2,
  P_OSA = 1u << 3,
  P_DA = 1u << 4,
  P_DSA = 1u << 5,
  P_REPLY = 1u << 6,
  P_CAUSE = 1u << 7,
  P_BEARER = 1u << 8,
};

// Has to be zeroed before parsing: the readers fill only the fields that the message carries, and
// the presence masks are built up with OR.
struct CdmaMessage {
  uint8_t tl_type;
  uint32_t params;
  uint32_t subparams;  // bit per subparameter id
  uint16_t teleservice;
  uint16_t category;
  CdmaAddress oa, da, callback;
  CdmaSubaddress osa, dsa;
  uint8_t reply_seq;
  uint8_t cause_reply_seq, cause_error_class, cause_code;
  uint8_t message_type;
  uint16_t message_id;
  uint8_t header_ind;
  CdmaUserData user_data;
  uint8_t user_response;
  uint8_t mc_time[6], validity_abs[6], deferred_abs[6];
  uint8_t validity_rel, deferred_rel;
  uint8_t priority, privacy, reply_options[4], num_messages, alert_priority, language, display_mode;
  uint16_t deposit_index;
  uint8_t status_error_class, status_code, tp_failure_cause;
};

// Returns 1 on success and 0 on refusal, the reverse of DecodeAddressParameter. An address too big
// for the buffer returns 0 without overrun, so it merely stays unmarked and the message goes on;
// running out of octets sets overrun, and the caller then rejects the whole message.
int ReadParameterAddress(BitReader* r, CdmaAddress* a) {
  a->digit_mode = static_cast<uint8_t>(ReadBits(r, 1));
  a->number_mode = static_cast<uint8_t>(ReadBits(r, 1));
  // Type and plan are present only with 8-bit characters. Reading them in 4-bit mode would shift
  // the count and every digit after it.
  if (a->digit_mode) {
    a->number_type = ReadBits(r, 3);
    if (a->number_mode == 0) a->number_plan = ReadBits(r, 4);
  }
  a->num_fields = static_cast<uint8_t>(ReadBits(r, 8));
  uint32_t size = a->digit_mode ? 8 : 4;
  // The characters must fit the 50-octet buffer.
  if ((static_cast<size_t>(a->num_fields) * size + 7) / 8 > kAddrChars) {
    XRV_LOGI(SMS_PDU_TAG, "Internal buffer of originating address is too small %d",
             static_cast<int>(a->num_fields * size));
    return 0;
  }
  BitWriter w = {a->chars, kAddrChars, 0, 0, 0};
  // The header before the characters is 10, 13 or 17 bits long, so they do not start on an octet
  // boundary. Passing them through the writer realigns them to the start of chars.
  for (uint32_t i = 0; i < a->num_fields; ++i) WriteBits(&w, ReadBits(r, size), size);
  WritePadding(&w);
  return r->overrun ? 0 : 1;
}

// Same return convention as ReadParameterAddress, but the characters are 8 bits wide in every
// case, so the count can be compared with the buffer size directly.
int ReadParameterSubAddress(BitReader* r, CdmaSubaddress* a) {
  a->type = ReadBits(r, 3);
  a->odd = static_cast<uint8_t>(ReadBits(r, 1));
  a->num_fields = static_cast<uint8_t>(ReadBits(r, 8));
  if (a->num_fields > kAddrChars) {
    XRV_LOGI(SMS_PDU_TAG, "Internal buffer of originating subaddress is too small %d",
             static_cast<int>(a->num_fields * 8));
    return 0;
  }
  BitWriter w = {a->chars, kAddrChars, 0, 0, 0};
  for (uint32_t i = 0; i < a->num_fields; ++i) WriteBits(&w, ReadBits(r, 8), 8);
  WritePadding(&w);
  return r->overrun ? 0 : 1;
}

void ReadAbsoluteTime(BitReader* r, uint8_t out[6]) {
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(ReadBits(r, 8));
}

// ---- bearer-data subparameters ----

bool sub_message_id(BitReader* r, CdmaMessage* m) {
  // 4 + 16 + 1 bits are taken from the 3 octets that the table demands; message_id therefore
  // straddles octets and cannot be copied as a plain 16-bit value.
  m->message_type = static_cast<uint8_t>(ReadBits(r, 4));
  m->message_id = static_cast<uint16_t>(ReadBits(r, 16));
  m->header_ind = static_cast<uint8_t>(ReadBits(r, 1));
  return true;
}

bool sub_user_data(BitReader* r, CdmaMessage* m) {
  CdmaUserData* u = &m->user_data;
  u->encoding = static_cast<uint8_t>(ReadBits(r, 5));
  // These two encodings carry an extra octet ahead of the count. The switch below still refuses
  // them, which leaves the user data unmarked without making the message malformed.
  if (u->encoding == 1 || u->encoding == 10) u->message_type = static_cast<uint8_t>(ReadBits(r, 8));
  u->num_fields = static_cast<uint8_t>(ReadBits(r, 8));
  uint32_t size;
  switch (u->encoding) {
    case 0:
      size = 8;
      break;
    case 2:
      size = 7;
      break;
    case 4:
      size = 16;
      break;
    default:
      XRV_LOGI(SMS_PDU_TAG, "encoding %d not supported", u->encoding);
      return false;
  }
  // The limit is 1120 bits: 140 fields of 8 bits, 160 of 7 bits or 70 of 16 bits. The test is in
  // bits because 160 septets fill exactly 140 octets.
  if (size * u->num_fields > kUserDataOctets * 8) {
    XRV_LOGI(SMS_PDU_TAG, "Internal buffer of userData is too small %d", u->num_fields);
    return false;
  }
  BitWriter w = {u->chars, kUserDataOctets, 0, 0, 0};
  // The text starts 13 bits into the subparameter (5 for the encoding, 8 for the count), so it is
  // repacked from bit 0 of chars. GetCdmaMessageData relies on that alignment.
  for (uint32_t i = 0; i < u->num_fields; ++i) WriteBits(&w, ReadBits(r, size), size);
  WritePadding(&w);
  return true;
}

bool sub_user_response(BitReader* r, CdmaMessage* m) {
  m->user_response = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool sub_mc_time(BitReader* r, CdmaMessage* m) {
  ReadAbsoluteTime(r, m->mc_time);
  return true;
}
bool sub_validity_abs(BitReader* r, CdmaMessage* m) {
  ReadAbsoluteTime(r, m->validity_abs);
  return true;
}
bool sub_validity_rel(BitReader* r, CdmaMessage* m) {
  m->validity_rel = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool sub_deferred_abs(BitReader* r, CdmaMessage* m) {
  ReadAbsoluteTime(r, m->deferred_abs);
  return true;
}
bool sub_deferred_rel(BitReader* r, CdmaMessage* m) {
  m->deferred_rel = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool sub_priority(BitReader* r, CdmaMessage* m) {
  m->priority = static_cast<uint8_t>(ReadBits(r, 2));
  return true;
}
bool sub_privacy(BitReader* r, CdmaMessage* m) {
  m->privacy = static_cast<uint8_t>(ReadBits(r, 2));
  return true;
}
bool sub_reply_option(BitReader* r, CdmaMessage* m) {
  // One bit per option, from the top of the octet down; the low four bits are not read.
  for (uint8_t& bit : m->reply_options) bit = static_cast<uint8_t>(ReadBits(r, 1));
  return true;
}
bool sub_num_messages(BitReader* r, CdmaMessage* m) {
  m->num_messages = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool sub_alert(BitReader* r, CdmaMessage* m) {
  m->alert_priority = static_cast<uint8_t>(ReadBits(r, 2));
  return true;
}
bool sub_language(BitReader* r, CdmaMessage* m) {
  m->language = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool sub_callback(BitReader* r, CdmaMessage* m) { return ReadParameterAddress(r, &m->callback) != 0; }
bool sub_display_mode(BitReader* r, CdmaMessage* m) {
  m->display_mode = static_cast<uint8_t>(ReadBits(r, 2));
  return true;
}
bool sub_deposit_index(BitReader* r, CdmaMessage* m) {
  m->deposit_index = static_cast<uint16_t>(ReadBits(r, 16));
  return true;
}
bool sub_status(BitReader* r, CdmaMessage* m) {
  m->status_error_class = static_cast<uint8_t>(ReadBits(r, 2));
  m->status_code = static_cast<uint8_t>(ReadBits(r, 6));
  return true;
}
bool sub_tp_failure(BitReader* r, CdmaMessage* m) {
  m->tp_failure_cause = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}

// Ties an id to its reader. A reader that returns false leaves its presence bit clear, which is
// milder than an overrun: the rest of the message is still decoded.
struct FieldRow {
  uint8_t id;
  uint8_t length;  // the length the field must have; 0 for any
  bool (*read)(BitReader*, CdmaMessage*);
};

// Ids missing from this table are skipped, not refused. Ids with length 0 vary in size and depend
// on the reader's overrun check instead of a fixed length.
const FieldRow kSubparameters[] = {
    {0, 3, sub_message_id},     {1, 0, sub_user_data},    {2, 1, sub_user_response}, {3, 6, sub_mc_time},
    {4, 6, sub_validity_abs},   {5, 1, sub_validity_rel}, {6, 6, sub_deferred_abs},  {7, 1, sub_deferred_rel},
    {8, 1, sub_priority},       {9, 1, sub_privacy},      {10, 1, sub_reply_option}, {11, 1, sub_num_messages},
    {12, 1, sub_alert},         {13, 1, sub_language},    {14, 0, sub_callback},     {15, 1, sub_display_mode},
    {17, 2, sub_deposit_index}, {20, 1, sub_status},      {21, 1, sub_tp_failure},
};

const FieldRow* find_row(const FieldRow* rows, size_t n, uint8_t id) {
  for (size_t i = 0; i < n; ++i) {
    if (rows[i].id == id) return &rows[i];
  }
  return nullptr;
}

// One subparameter of the bearer data; false when it is malformed.
bool ReadSubParameters(const uint8_t* data, size_t len, size_t* used, CdmaMessage* m) {
  if (len < 2) return false;
  uint8_t id = data[0];
  size_t slen = data[1];
  // The claimed length is checked against what is left of the bearer data before anything is read.
  // used is then set ahead of the table lookup, so the caller can step over a subparameter that is
  // unknown or has the wrong length.
  if (2 + slen > len) return false;
  *used = 2 + slen;
  const FieldRow* row = find_row(kSubparameters, sizeof(kSubparameters) / sizeof(kSubparameters[0]), id);
  if (!row) {
    XRV_LOGI(SMS_PDU_TAG, "Do not support this subparameter Id: %d", id);
    return true;
  }
  if (row->length && slen != row->length) {
    XRV_LOGI(SMS_PDU_TAG, "%d: Subparameter length should be %d", id, row->length);
    return true;
  }
  // The reader sees only this subparameter's slen octets, so a count that is too large cannot draw
  // bits from the next one.
  BitReader r = {data + 2, slen, 0, 0, 0, false};
  bool taken = row->read(&r, m);
  // Tested before the presence bit is set: a field cut short by the end of its data fails the
  // message even if its reader returned true.
  if (r.overrun) return false;
  if (taken && id < 32) m->subparams |= 1u << id;
  return true;
}

// ---- parameters ----

bool par_teleservice(BitReader* r, CdmaMessage* m) {
  m->teleservice = static_cast<uint16_t>(ReadBits(r, 16));
  return true;
}
bool par_category(BitReader* r, CdmaMessage* m) {
  m->category = static_cast<uint16_t>(ReadBits(r, 16));
  return true;
}
bool par_oa(BitReader* r, CdmaMessage* m) { return ReadParameterAddress(r, &m->oa) != 0; }
bool par_osa(BitReader* r, CdmaMessage* m) { return ReadParameterSubAddress(r, &m->osa) != 0; }
bool par_da(BitReader* r, CdmaMessage* m) { return ReadParameterAddress(r, &m->da) != 0; }
bool par_dsa(BitReader* r, CdmaMessage* m) { return ReadParameterSubAddress(r, &m->dsa) != 0; }
bool par_reply(BitReader* r, CdmaMessage* m) {
  m->reply_seq = static_cast<uint8_t>(ReadBits(r, 6));
  return true;
}
bool par_cause(BitReader* r, CdmaMessage* m) {
  m->cause_reply_seq = static_cast<uint8_t>(ReadBits(r, 6));
  m->cause_error_class = static_cast<uint8_t>(ReadBits(r, 2));
  // The cause code follows only a nonzero error class, so this parameter is one or two octets long
  // and its table row sets no fixed length.
  if (m->cause_error_class != 0) m->cause_code = static_cast<uint8_t>(ReadBits(r, 8));
  return true;
}
bool par_bearer(BitReader*, CdmaMessage*) { return true; }  // walked by ReadParameters

const FieldRow kParameters[] = {
    {0, 2, par_teleservice}, {1, 2, par_category}, {2, 0, par_oa},    {3, 0, par_osa},    {4, 0, par_da},
    {5, 0, par_dsa},         {6, 1, par_reply},    {7, 0, par_cause}, {8, 0, par_bearer},
};

// All parameters of the message; false when it is malformed.
bool ReadParameters(const uint8_t* msg, size_t len, CdmaMessage* m) {
  // Octet 0 is the message's own type, which DecodeCdmaPdu stores, so the parameters start at 1. A
  // message of that single octet passes here and is refused later for having no bearer data.
  size_t pos = 1;
  while (pos < len) {
    if (pos + 2 > len) return false;
    uint8_t id = msg[pos];
    size_t plen = msg[pos + 1];
    const uint8_t* data = msg + pos + 2;
    if (pos + 2 + plen > len) return false;
    // Advanced before the id is examined, so every continue below moves on to the next parameter
    // and the loop always ends.
    pos += 2 + plen;
    const FieldRow* row = find_row(kParameters, sizeof(kParameters) / sizeof(kParameters[0]), id);
    if (!row) {
      XRV_LOGI(SMS_PDU_TAG, "Do not support this Parameter Id: %d", id);
      continue;
    }
    if (row->length && plen != row->length) {
      XRV_LOGI(SMS_PDU_TAG, "%d: SMS message parameter length should be %d", id, row->length);
      continue;
    }
    // Bearer data is itself a list, walked here instead of through its row's reader. Each
    // successful step consumes at least the two header octets, so off always grows. An empty list
    // still sets P_BEARER; GetCdmaMessageType then refuses the message for lack of an identifier.
    if (id == 8) {
      for (size_t off = 0; off < plen;) {
        size_t used = 0;
        if (!ReadSubParameters(data + off, plen - off, &used, m)) return false;
        off += used;
      }
      m->params |= P_BEARER;
      continue;
    }
    BitReader r = {data, plen, 0, 0, 0, false};
    bool taken = row->read(&r, m);
    if (r.overrun) return false;
    if (taken) m->params |= 1u << id;
  }
  return true;
}

// The type is a 4-bit value, 0 to 15, so -1 cannot be confused with one. The presence bits are
// what separate a received type 0 from a field that was never filled.
int GetCdmaMessageType(const CdmaMessage& m) {
  if (!(m.params & P_BEARER)) {
    XRV_LOGI(SMS_PDU_TAG, "No Bearer data in the message");
    return -1;
  }
  if (!(m.subparams & (1u << 0))) {
    XRV_LOGI(SMS_PDU_TAG, "No message identifier in the message");
    return -1;
  }
  return m.message_type;
}

// The address as text; the field is one longer than the longest text so that it
// always ends with a zero octet.
int DecodeAddressParameter(const CdmaAddress& a, char* out) {
  // No terminator is written here; out must already be zeroed, as the record from DecodeCdmaPdu
  // is, for the text to end properly.
  const uint32_t limit = SMSPDU_ADDR_SIZE - 1;
  if (a.num_fields > limit) {
    XRV_LOGI(SMS_PDU_TAG, "Buffer overflow will occur (%d>%u)", a.num_fields, limit);
    return -1;
  }
  if (a.digit_mode == 0) {
    for (uint32_t i = 0; i < a.num_fields; ++i) {
      // Two digits per octet, the even index in the high half: digits 0 and 1 come from chars[0],
      // digit 2 from the top of chars[1].
      uint8_t code = (i % 2 == 0) ? (a.chars[i / 2] >> 4) : (a.chars[i / 2] & 0x0F);
      // On this refusal, digits before the bad one are already in out. The caller leaves the
      // option bit clear, and that bit, not the text, says whether the address is valid.
      if (code == 0) {
        XRV_LOGI(SMS_PDU_TAG, "%d digit code is not possible", 0);
        return -1;
      }
      out[i] = kDtmf[code];
    }
    return 0;
  }
  // The number type matters only when number_mode is 1; with number_mode 0 the characters are
  // copied whatever the type.
  if (a.number_mode == 1 && a.number_type != 1 && a.number_type != 2) {
    XRV_LOGI(SMS_PDU_TAG, "Do not support this number type %d", static_cast<int>(a.number_type));
    return -1;
  }
  std::memcpy(out, a.chars, a.num_fields);
  return 0;
}

// Returns 0 on success and -1 otherwise. data_len counts octets of output, not fields: 70 fields
// of 16 bits give 140, while 160 septets give 160, because each is widened to an octet of its own.
int GetCdmaMessageData(const CdmaMessage& m, uint8_t* data, uint32_t* data_len) {
  if (!(m.params & P_BEARER)) {
    XRV_LOGI(SMS_PDU_TAG, "No Bearer data in the message");
    return -1;
  }
  if (!(m.subparams & (1u << 1))) {
    XRV_LOGI(SMS_PDU_TAG, "No data in the message");
    return -1;
  }
  const CdmaUserData& u = m.user_data;
  switch (u.encoding) {
    case 2: {
      if (u.num_fields > SMSPDU_DATA_SIZE) {
        XRV_LOGI(SMS_PDU_TAG, "Overflow occur when decoding user data");
        return -1;
      }
      std::memset(data, 0, SMSPDU_DATA_SIZE);
      // Unpacks what sub_user_data packed. Its limit of 160 septets is exactly the 1120 bits of
      // chars, so this reader cannot run out and overrun needs no test.
      BitReader r = {u.chars, kUserDataOctets, 0, 0, 0, false};
      for (uint32_t i = 0; i < u.num_fields; ++i) data[i] = static_cast<uint8_t>(ReadBits(&r, 7));
      *data_len = u.num_fields;
      return 0;
    }
    case 4:
      XRV_LOGI(SMS_PDU_TAG, "fieldsNumber %d/%d", u.num_fields, SMSPDU_DATA_SIZE);
      if (2u * u.num_fields > SMSPDU_MAX_OCTETS) {
        XRV_LOGI(SMS_PDU_TAG, "Overflow occurs when decoding user data");
        return -1;
      }
      // The writer stored each 16-bit field high octet first, so a plain copy keeps the message's
      // octet order on any processor.
      std::memcpy(data, u.chars, 2u * u.num_fields);
      *data_len = 2u * u.num_fields;
      return 0;
    case 0:
      if (u.num_fields > SMSPDU_MAX_OCTETS) {
        XRV_LOGI(SMS_PDU_TAG, "Overflow occur when decoding user data");
        return -1;
      }
      std::memcpy(data, u.chars, u.num_fields);
      *data_len = u.num_fields;
      return 0;
    default:
      XRV_LOGI(SMS_PDU_TAG, "Do not support %d encoding", u.encoding);
      return -1;
  }
}

// The text of the message, or false with the decoder's message.
bool retrieve_data(const CdmaMessage& m, uint8_t* data, uint32_t* data_len) {
  if (GetCdmaMessageData(m, data, data_len) == 0) return true;
  XRV_LOGI(SMS_PDU_TAG, "Could not retrieve data");
  return false;
}

// Tens in the high half, so 0x25 gives 25; the GSM time stamp has its halves the other way round.
// Halves above 9 are not refused: 0x1F also gives 25, and 0xFF gives 165.
int bcd(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }

bool decode_deliver(const CdmaMessage& m, SmsPduMessage* rec) {
  SmsPduDelivered* d = &rec->u.delivered;
  rec->option = 0;
  if (m.params & P_OA) {
    // A missing or undecodable address only leaves the option bit clear. Of the parts handled
    // here, the text alone decides whether decoding succeeds.
    if (DecodeAddressParameter(m.oa, d->oa) == 0) rec->option |= SMSPDU_OPTION_OA;
  } else {
    XRV_LOGI(SMS_PDU_TAG, "No origination address in the message");
  }
  if (m.subparams & (1u << 3)) {
    const uint8_t* t = m.mc_time;
    // Octets that are not BCD can make the text longer than the field: it is cut.
    char text[32];
    snprintf(text, sizeof(text), "%d/%d/%d,%d:%d:%d", bcd(t[0]), bcd(t[1]), bcd(t[2]), bcd(t[3]), bcd(t[4]), bcd(t[5]));
    // The precision limits the copy to one less than the field size, leaving room for the
    // terminating zero.
    snprintf(d->scts, sizeof(d->scts), "%.*s", static_cast<int>(sizeof(d->scts) - 1), text);
    rec->option |= SMSPDU_OPTION_SCTS;
  } else {
    XRV_LOGI(SMS_PDU_TAG, "No service center time stamp in the message");
  }
  if (!retrieve_data(m, d->data, &d->dataLen)) return false;
  rec->type = SMSPDU_TYPE_DELIVER;
  return true;
}

// Unlike decode_deliver, this does not reset option, so it needs the zeroed record that
// DecodeCdmaPdu passes in.
bool decode_submit(const CdmaMessage& m, SmsPduMessage* rec) {
  SmsPduSubmitted* s = &rec->u.submitted;
  if (m.params & P_DA) {
    if (DecodeAddressParameter(m.da, s->da) == 0) rec->option |= SMSPDU_OPTION_DA;
  } else {
    XRV_LOGI(SMS_PDU_TAG, "No destination address in the message");
  }
  if (!retrieve_data(m, s->data, &s->dataLen)) return false;
  rec->type = SMSPDU_TYPE_SUBMIT;
  return true;
}

}  // namespace

// Returns 0 on success and SMSPDU_DECODE_FAIL otherwise. rec is cleared before msg is read, so the
// two must not overlap.
extern "C" uint32_t DecodeCdmaPdu(const uint8_t* msg, uint32_t len, SmsPduMessage* rec) {
  if (!rec) return SMSPDU_DECODE_FAIL;
  // Every refusal leaves a cleared record, a malformed message or one without a
  // message type included.
  std::memset(rec, 0, sizeof(*rec));
  if (!msg || len < 1) return SMSPDU_DECODE_FAIL;
  CdmaMessage m;
  std::memset(&m, 0, sizeof(m));
  m.tl_type = msg[0];
  if (!ReadParameters(msg, len, &m)) return SMSPDU_DECODE_FAIL;
  int type = GetCdmaMessageType(m);
  if (type < 0) return SMSPDU_DECODE_FAIL;

  // Decoding goes into a local record because the helpers may write an address or time stamp
  // before the text fails. Only a complete result is copied to rec, which otherwise stays cleared.
  SmsPduMessage work;
  std::memset(&work, 0, sizeof(work));
  XRV_LOGI(SMS_PDU_TAG, "messageType is %d", type);
  bool ok;
  if (type == 1) {
    ok = decode_deliver(m, &work);
  } else if (type == 2) {
    ok = decode_submit(m, &work);
  } else {
    XRV_LOGI(SMS_PDU_TAG, "Do not support this message type %d", type);
    ok = false;
  }
  if (!ok) return SMSPDU_DECODE_FAIL;
  *rec = work;
  return 0;
}
