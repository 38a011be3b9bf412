/*
 * Turns the parameter text of an AT command into a list of typed records and hands the values out
 * through checked getters. ATCmdParams_CreateFromStrWFeatures allocates the list and reads field
 * by field; each field becomes a number, a text or an omitted entry, and its type then decides
 * which getters accept it. Getters with a mandatory flag report an omitted optional parameter as
 * success with a reserved value, which is why the parsers refuse or reclassify numbers near the
 * top of a range. A list owns its texts, so the caller must release it with ATCmdParams_Destroy.
 */
#include "xrv_pal_at_params.h"
#include "xrv_pal_at_params_util.h"

#include <cstdlib>
#include <cstring>

#include "xrv_pal_chars.h"
#include "xrv_pal_mem.h"

namespace {

const uint32_t kU32Max = 4294967293u;  // 4294967294 and up stand for "absent"
const uint32_t kS32Max = 2147483647u;

using xrv_chars::hex_value;
using xrv_chars::is_digit;
using xrv_chars::is_hex_digit;

// Overwrites str without freeing it, so a record that holds a text must go through
// ATParamData_Deinit instead.
void param_defaults(ATParamData* r) {
  r->type = AT_PARAM_DATA_TYPE_NONE;
  r->str = nullptr;
  r->str_size = 0;
  r->u16_val = AT_PARAM_U16_ABSENT;
  r->u32_val = AT_PARAM_U32_ABSENT;
  r->num_val = 0x7FFFFFFF;
}

// Leaves the record in its default state with a null str, so a second call frees nothing.
void ATParamData_Deinit(ATParamData* r) {
  if (r->str) xrv_pal_free(r->str);
  param_defaults(r);
}

// The getters' shared bounds check: a null list and an index past the end both give null, so an
// index outside the list fails even for an optional parameter.
const ATParamData* param_at(const ATCmdParams* list, uint16_t index) {
  if (!list || index >= list->count) return nullptr;
  return &list->params[index];
}

// The narrowest kind of a quoted text.
uint32_t quoted_text_type(const char* s, size_t len) {
  // A leading plus or digit followed by digits alone is numeric: +4930 and 112 qualify, while 12A
  // goes on to the tests below.
  if (len > 0 && (s[0] == '+' || is_digit(s[0]))) {
    size_t i = 1;
    while (i < len && is_digit(s[i])) ++i;
    if (i == len) return AT_PARAM_DATA_TYPE_NUMERIC_STRING;
  }
  size_t dots = 0, colons = 0;
  for (size_t i = 0; i < len; ++i) {
    if (s[i] == '.') {
      ++dots;
    } else if (s[i] == ':') {
      ++colons;
    } else if (!is_hex_digit(s[i])) {
      return AT_PARAM_DATA_TYPE_STRING;
    }
  }
  if (dots == 3) return AT_PARAM_DATA_TYPE_DOTTED_STRING;
  if (colons == 7) return AT_PARAM_DATA_TYPE_IPV6_STRING;
  return AT_PARAM_DATA_TYPE_STRING;
}

// Gives the record its own terminated copy, with str_size counting the terminator. The record is
// changed only after the allocation succeeded, and its old str is not freed here.
bool set_text(ATParamData* r, const char* s, size_t len, uint32_t type) {
  // Keeps len + 1 within the allocator's 32-bit size.
  if (len >= 0xFFFFFFFFu) return false;
  char* copy = static_cast<char*>(xrv_pal_malloc(static_cast<uint32_t>(len + 1)));
  if (!copy) return false;
  std::memcpy(copy, s, len);
  copy[len] = '\0';
  r->str = copy;
  r->str_size = static_cast<uint32_t>(len + 1);
  r->type = type;
  return true;
}

// Chooses the narrowest number type and fills the wider fields too, so that a getter for a wider
// type can read a small value without converting it.
void set_number(ATParamData* r, uint32_t minus, int32_t sval, uint32_t uval) {
  if (minus) {
    r->s32_val = sval;
    if (sval >= -65535) {
      r->type = AT_PARAM_DATA_TYPE_NEGATIVE16;
      r->s16_val = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(sval) & 0xFFFFu));
    } else {
      r->type = AT_PARAM_DATA_TYPE_NEGATIVE32;
      // The value does not fit 16 bits; ATCmdParams_GetSignedINT16 refuses this type, so this
      // filler does not reach its callers.
      r->s16_val = 32766;
    }
    return;
  }
  // 65534 and 65535 fit 16 bits but are classed as UINT32, because ATCmdParams_GetUINT16 returns
  // 65535 for an omitted parameter.
  if (uval <= 65533u) {
    r->type = AT_PARAM_DATA_TYPE_UINT16;
    r->u16_val = static_cast<uint16_t>(uval);
    r->u32_val = uval;
    r->s16_val = static_cast<int16_t>(static_cast<uint16_t>(uval));
    r->s32_val = static_cast<int32_t>(uval);
    return;
  }
  r->type = AT_PARAM_DATA_TYPE_UINT32;
  r->u32_val = uval;
  r->u16_val = AT_PARAM_U16_ABSENT;
  // Larger values leave s32_val unset, and ATCmdParams_GetSignedINT32 checks the same limit before
  // it reads the field.
  if (uval <= 2147483646u) r->s32_val = static_cast<int32_t>(uval);
  if (uval == 65534u) r->s16_val = static_cast<int16_t>(0xFFFE);
}

// Reads one parameter at p into r; returns the characters it took, or -1.
long read_param(const char* p, ATParamData* r, uint32_t features) {
  // Takes no characters: the comma is left for the caller, which steps over it.
  if (*p == '\0' || *p == ',') {
    r->type = AT_PARAM_DATA_TYPE_OMITTED;
    return 0;
  }
  // One leading space is allowed before a number and counts as taken: " 42" returns 1 + 2 = 3.
  const char* num = (*p == ' ') ? p + 1 : p;
  uint32_t minus = 0;
  int32_t sval = 0;
  uint32_t uval = 0;
  uint16_t nlen = 0;
  // Only the leading digits are taken, so 12abc returns 2 and the caller then rejects the list at
  // the a. Digits beyond the accepted range fail here and fall through to the text cases.
  if (ATParseUtil_ParseOneSignedINT32(num, &minus, &sval, &uval, &nlen)) {
    set_number(r, minus, sval, uval);
    return static_cast<long>(num - p) + nlen;
  }
  if (*p == '"') {
    const char* content = p + 1;
    if (*content == '\0') return -1;
    // The first quote closes the text, as there is no escape. Commas inside belong to it: "a,b"
    // has len 3 and takes 5 characters with its quotes.
    const char* close = std::strchr(content, '"');
    if (!close) return -1;  // unterminated: never look past the text's end
    size_t len = static_cast<size_t>(close - content);
    if (!set_text(r, content, len, quoted_text_type(content, len))) return -1;
    return static_cast<long>(len + 2);
  }
  size_t len = std::strcspn(p, ",");
  if (features == 0) return -1;  // unquoted text is refused
  if (!set_text(r, p, len, AT_PARAM_DATA_TYPE_UNQUOTED_STRING)) return -1;
  return static_cast<long>(len);
}

// Fills number, which must hold AT_PARAM_TELNUM_SIZE characters. An omitted optional number
// becomes the empty string.
int copy_tel_number(const ATCmdParams* list, uint16_t index, int mandatory, char* number) {
  const ATParamData* r = param_at(list, index);
  if (!r || !number) return 0;
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    number[0] = '\0';
    return 1;
  }
  if (!ATParseUtil_IsParamDataTypeAStringType(r->type) || !r->str) return 0;
  size_t len = std::strlen(r->str);
  // A plus may use one character more, so the count of characters after it has the same limit as a
  // number without one. The longest text still leaves room for the terminator.
  size_t limit = (r->str[0] == '+') ? AT_PARAM_TELNUM_SIZE - 1 : AT_PARAM_TELNUM_SIZE - 2;
  if (len > limit) return 0;
  std::memcpy(number, r->str, len + 1);
  return 1;
}

// The type of address is the parameter right after the number. When it is omitted or past the end
// of the list, from_number derives it from the number's text.
int tel_number_toa(const ATCmdParams* list, uint16_t index, const char* number, uint16_t* toa,
                   uint16_t (*from_number)(const char*, uint16_t), uint16_t cscs) {
  uint16_t value;
  const ATParamData* next = param_at(list, static_cast<uint16_t>(index + 1));
  // At index 65535 the addition above wraps to 0 and would fetch the first parameter, so that
  // index counts as having no successor.
  if (index == 0xFFFF || !next || next->type == AT_PARAM_DATA_TYPE_OMITTED) {
    value = from_number(number, cscs);
  } else if (next->type == AT_PARAM_DATA_TYPE_UINT16) {
    value = next->u16_val;
    // Bit 0x80 must be set in a given type: 145 (0x91) and 129 (0x81) pass, 17 (0x11) is refused.
    if (!(value & 0x80)) return 0;
  } else {
    return 0;
  }
  if (toa) *toa = value;
  return 1;
}

// Fits the plain lookup to the signature tel_number_toa calls; the character set is ignored.
uint16_t toa_plain(const char* text, uint16_t) { return ATUtil_GetTypeOfAddressOfPhoneNumber(text); }

}  // namespace

extern "C" {

// A fixed set of four characters that does not depend on the locale, unlike the C library's
// isspace.
int quorvel_at_util_isspace(int c) { return (c == '\t' || c == '\n' || c == '\r' || c == ' ') ? 1 : 0; }

uint32_t quorvel_at_util_strlen(const char* text) { return text ? static_cast<uint32_t>(std::strlen(text)) : 0; }

// Copies at most maxlen characters and adds a terminator, so text need not be terminated within
// maxlen. The caller frees the copy; null means a null text or a failed allocation.
char* quorvel_at_strdup(const char* text, uint32_t maxlen) {
  if (!text) return nullptr;
  size_t len = strnlen(text, maxlen);
  if (len + 1 > 0xFFFFFFFFu) return nullptr;
  char* copy = static_cast<char*>(xrv_pal_malloc(static_cast<uint32_t>(len + 1)));
  if (!copy) return nullptr;
  std::memcpy(copy, text, len);
  copy[len] = '\0';
  return copy;
}

// Clears the caller's pointer after the free, so a repeated call does nothing.
void __qx_free(void** ptr, int, const char*) {
  if (ptr && *ptr) {
    xrv_pal_free(*ptr);
    *ptr = nullptr;
  }
}

// Moves the caller's own pointer; the terminator is not white space, so the loop stops there at
// the latest.
void ATParseUtil_ParseWhiteSpace(char** text) {
  if (!text || !*text) return;
  while (quorvel_at_util_isspace(static_cast<unsigned char>(**text))) ++*text;
}

// Returns 1 when there is nothing to parse: a null, empty or all-blank text.
int ATParseUtil_ParseAndVerifyNoParams(const char* text) {
  if (!text) return 1;
  for (; *text; ++text) {
    if (!quorvel_at_util_isspace(static_cast<unsigned char>(*text))) return 0;
  }
  return 1;
}

// Counts commas plus one without parsing: the empty text gives 1, "1,,3" gives 3, and a comma
// inside quotes counts as well.
uint16_t ATCmdParams_GetTotalNumParams(const char* text) {
  if (!text) return 0;
  uint32_t n = 1;
  for (; *text; ++text) {
    if (*text == ',') ++n;
  }
  return static_cast<uint16_t>(n);
}

// A range test that relies on the order of the type values: a new string type must lie between
// these two for the string getters to accept it.
int ATParseUtil_IsParamDataTypeAStringType(uint32_t type) {
  return (type >= AT_PARAM_DATA_TYPE_STRING && type <= AT_PARAM_DATA_TYPE_NUMERIC_STRING) ? 1 : 0;
}

int ATParseUtil_IsParamDataTypeANumericType(uint32_t type) {
  return (type == AT_PARAM_DATA_TYPE_UINT16 || type == AT_PARAM_DATA_TYPE_UINT32) ? 1 : 0;
}

// Reads an optional sign and digits, and stops at the first other character without judging it.
// The caller must set *minus to 0 first, since it is only ever set to 1 here. On failure length is
// 0 and the values hold their reserved maxima. For "-12" the signed value is -12, the unsigned one
// 12 and the length 3.
int ATParseUtil_ParseOneSignedINT32(const char* text, uint32_t* minus, int32_t* signed_value, uint32_t* unsigned_value,
                                    uint16_t* length) {
  uint16_t len = 0;
  if (length) *length = 0;
  if (signed_value) *signed_value = 0x7FFFFFFF;
  if (unsigned_value) *unsigned_value = 0xFFFFFFFFu;
  if (!text || !minus) return 0;
  const char* p = text;
  if (*p == '+' || *p == '-') {
    if (*p == '-') *minus = 1;
    ++p;
    ++len;
  }
  if (!is_digit(*p)) return 0;
  uint64_t value = 0;
  while (is_digit(*p)) {
    if (*minus != 1 && value > 429496729u) return 0;
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so the next multiplication by 10 cannot overflow 64 bits. The
    // lowest negative accepted is -2147483647.
    if (*minus == 1 ? value > kS32Max : value > kU32Max) return 0;
    ++p;
    ++len;
  }
  if (length) *length = len;
  if (unsigned_value) *unsigned_value = static_cast<uint32_t>(value);
  if (signed_value) {
    *signed_value = (*minus == 1) ? -static_cast<int32_t>(value) : static_cast<int32_t>(static_cast<uint32_t>(value));
  }
  return 1;
}

// The unsigned counterpart: a sign or a leading space fails, and so does 4294967294, which lies in
// the reserved range.
int ATParseUtil_ParseOneUINT32(const char* text, uint32_t* out, uint16_t* length) {
  if (length) *length = 0;
  if (out) *out = 0xFFFFFFFFu;
  if (!text || !is_digit(*text)) return 0;
  uint64_t value = 0;
  uint16_t len = 0;
  for (const char* p = text; is_digit(*p); ++p, ++len) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    if (value > kU32Max) return 0;
  }
  if (out) *out = static_cast<uint32_t>(value);
  if (length) *length = len;
  return 1;
}

// Makes a list of count records of type NONE; a count of 0 or a failed allocation gives null.
ATCmdParams* ATCmdParams_Create(uint16_t count) {
  if (count == 0) return nullptr;
  ATCmdParams* list = static_cast<ATCmdParams*>(xrv_pal_malloc(sizeof(ATCmdParams)));
  if (!list) return nullptr;
  list->params = static_cast<ATParamData*>(xrv_pal_malloc(static_cast<uint32_t>(count * sizeof(ATParamData))));
  if (!list->params) {
    xrv_pal_free(list);
    return nullptr;
  }
  // param_defaults does not assign s16_val and s32_val, so they get their first defined value
  // here.
  std::memset(list->params, 0, count * sizeof(ATParamData));
  list->count = count;
  for (uint16_t i = 0; i < count; ++i) param_defaults(&list->params[i]);
  return list;
}

// Also works for a list whose parsing stopped halfway, because records not yet read have a null
// str.
void ATCmdParams_Destroy(ATCmdParams* list) {
  if (!list) return;
  if (list->params) {
    for (uint16_t i = 0; i < list->count; ++i) ATParamData_Deinit(&list->params[i]);
    xrv_pal_free(list->params);
  }
  xrv_pal_free(list);
}

int ATCmdParams_CreateFromStr(const char* text, uint16_t count, ATCmdParams** out, uint16_t* consumed) {
  return ATCmdParams_CreateFromStrWFeatures(text, count, out, consumed, 0);
}

// Accepts up to count fields; missing ones at the end become omitted. Any error discards the whole
// list and leaves *out null. With count 3, the text 1,"ab" gives a number, a text and an omitted
// record, and consumed is 6.
int ATCmdParams_CreateFromStrWFeatures(const char* text, uint16_t count, ATCmdParams** out, uint16_t* consumed,
                                       uint32_t features) {
  if (!out) return 0;
  *out = nullptr;
  if (!text) return 0;
  ATCmdParams* list = ATCmdParams_Create(count);
  if (!list) return 0;
  if (consumed) *consumed = 0;
  for (uint16_t i = 0; i < count; ++i) list->params[i].type = AT_PARAM_DATA_TYPE_OMITTED;
  if (*text == '\0') {
    *out = list;
    return 1;
  }
  const char* p = text;
  size_t used = 0;
  for (uint16_t i = 0; i < count; ++i) {
    ATParamData* r = &list->params[i];
    ATParamData_Deinit(r);
    long len = read_param(p, r, features);
    if (len < 0) {
      ATCmdParams_Destroy(list);
      return 0;
    }
    p += len;
    used += static_cast<size_t>(len);
    bool last = (i + 1 == count);
    // The comma is taken only while another record is left, so a surplus field such as the 2 in
    // "1,2" with count 1 ends in the refusal below.
    if (*p == ',' && !last) {
      ++p;
      ++used;
    } else if (*p != '\0') {
      ATCmdParams_Destroy(list);
      return 0;
    }
  }
  if (consumed) *consumed = static_cast<uint16_t>(used);
  *out = list;
  return 1;
}

uint32_t ATCmdParams_StrType(const ATParamData* record) {
  return record ? record->type : static_cast<uint32_t>(AT_PARAM_DATA_TYPE_NONE);
}

// Counts the parameters really given: "1,,3" parsed with count 4 gives 2.
uint16_t ATCmdParams_GetNumActualParams(const ATCmdParams* list) {
  if (!list) return 0;
  uint16_t n = 0;
  for (uint16_t i = 0; i < list->count; ++i) {
    uint32_t t = list->params[i].type;
    if (t != AT_PARAM_DATA_TYPE_NONE && t != AT_PARAM_DATA_TYPE_OMITTED) ++n;
  }
  return n;
}

int ATCmdParams_GetParamType(const ATCmdParams* list, uint16_t index, uint32_t* type) {
  const ATParamData* r = param_at(list, index);
  if (!r || !type) return 0;
  *type = r->type;
  return 1;
}

// The pattern of the number getters: 1 with the value, 1 with a reserved maximum for an omitted
// optional parameter, or 0 with *out untouched. Both unsigned types are served from u32_val, which
// set_number fills for each of them.
int ATCmdParams_GetUINT32(const ATCmdParams* list, uint16_t index, int mandatory, uint32_t* out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out) return 0;
  if (ATParseUtil_IsParamDataTypeANumericType(r->type)) {
    *out = r->u32_val;
    return 1;
  }
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    *out = 0xFFFFFFFFu;
    return 1;
  }
  return 0;
}

int ATCmdParams_GetUINT16(const ATCmdParams* list, uint16_t index, int mandatory, uint16_t* out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out) return 0;
  if (r->type == AT_PARAM_DATA_TYPE_UINT16) {
    *out = r->u16_val;
    return 1;
  }
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    *out = 0xFFFF;
    return 1;
  }
  return 0;
}

int ATCmdParams_GetSignedINT16(const ATCmdParams* list, uint16_t index, int mandatory, int16_t* out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out) return 0;
  if (r->type == AT_PARAM_DATA_TYPE_NEGATIVE16 || r->type == AT_PARAM_DATA_TYPE_UINT16) {
    *out = r->s16_val;
    return 1;
  }
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    *out = 32767;
    return 1;
  }
  return 0;
}

int ATCmdParams_GetSignedINT32(const ATCmdParams* list, uint16_t index, int mandatory, int32_t* out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out) return 0;
  switch (r->type) {
    case AT_PARAM_DATA_TYPE_UINT16:
    case AT_PARAM_DATA_TYPE_NEGATIVE16:
    case AT_PARAM_DATA_TYPE_NEGATIVE32:
      *out = r->s32_val;
      return 1;
    case AT_PARAM_DATA_TYPE_UINT32:
      // 2147483647 is the answer for an omitted parameter, so from that value on a given number is
      // refused.
      if (r->u32_val > 2147483646u) return 0;
      *out = r->s32_val;
      return 1;
    case AT_PARAM_DATA_TYPE_OMITTED:
      if (mandatory) return 0;
      *out = 2147483647;
      return 1;
    default:
      return 0;
  }
}

// maxlen counts the terminator: 4 accepts abc and refuses abcd. dst must really have maxlen bytes,
// because the rest is filled with zeros.
int ATCmdParams_GetString(const ATCmdParams* list, uint16_t index, int mandatory, uint32_t maxlen, char* dst) {
  const ATParamData* r = param_at(list, index);
  if (!r || !dst || maxlen == 0) return 0;
  if (ATParseUtil_IsParamDataTypeAStringType(r->type) && r->str) {
    size_t len = strnlen(r->str, r->str_size);
    if (len >= maxlen) return 0;  // an overlong text is refused, never cut
    std::memcpy(dst, r->str, len);
    std::memset(dst + len, 0, maxlen - len);
    return 1;
  }
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    dst[0] = '\0';
    return 1;
  }
  return 0;
}

// On success the caller owns *out and must free it. An omitted optional parameter gives an
// allocated empty string, so success never comes with a null pointer.
int ATCmdParams_GetStringWithAlloc(const ATCmdParams* list, uint16_t index, int mandatory, char** out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out) return 0;
  char* copy = nullptr;
  if (ATParseUtil_IsParamDataTypeAStringType(r->type) && r->str) {
    copy = quorvel_at_strdup(r->str, r->str_size);
  } else if (r->type == AT_PARAM_DATA_TYPE_OMITTED && !mandatory) {
    copy = quorvel_at_strdup("", 1);
  } else {
    return 0;
  }
  if (!copy) return 0;
  *out = copy;
  return 1;
}

// Needs 0x or 0X and one to eight hex digits, which just fit 32 bits. "0x1F" goes from 1 to (1 <<
// 4) | 15 = 31. *out is written only on success.
int ConvertHexStringToHex(const char* text, uint32_t* out) {
  if (!text || !out) return 0;
  size_t len = strnlen(text, 11);
  if (len < 3 || len > 10) return 0;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return 0;
  uint32_t value = 0;
  for (size_t i = 2; i < len; ++i) {
    char c = text[i];
    const int d = hex_value(c);
    if (d < 0) return 0;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  *out = value;
  return 1;
}

// There is no mandatory flag, so an omitted parameter fails. The text must be shorter than maxlen,
// itself at most 256.
int ATCmdParams_GetStringAndConvertToHex(const ATCmdParams* list, uint16_t index, uint32_t maxlen, uint32_t* out) {
  const ATParamData* r = param_at(list, index);
  if (!r || !out || maxlen == 0 || maxlen > 256) return 0;
  if (!ATParseUtil_IsParamDataTypeAStringType(r->type) || !r->str) return 0;
  if (strnlen(r->str, r->str_size) >= maxlen) return 0;
  return ConvertHexStringToHex(r->str, out);
}

int ATCmdParams_GetUINT16ValsArray(const ATCmdParams* list, uint16_t first, uint16_t n, uint16_t* vals,
                                   uint16_t* present) {
  if (!list || !vals) return 0;
  // Added in 32 bits, so a large first plus n cannot wrap past the check.
  if (static_cast<uint32_t>(first) + n > list->count) return 0;
  uint16_t got = 0;
  for (uint32_t i = first; i < static_cast<uint32_t>(first) + n; ++i) {
    const ATParamData* r = &list->params[i];
    if (r->type == AT_PARAM_DATA_TYPE_UINT16) {
      vals[i] = r->u16_val;
      ++got;
    } else if (r->type == AT_PARAM_DATA_TYPE_OMITTED) {
      vals[i] = 0xFFFF;
    } else {
      return 0;
    }
  }
  if (present) *present = got;
  return 1;
}

// A plus anywhere in the text gives 145; without one, or for a null text, the result is 129.
uint16_t ATUtil_GetTypeOfAddressOfPhoneNumber(const char* text) { return (text && std::strchr(text, '+')) ? 145 : 129; }

uint16_t ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS(const char* text, uint16_t cscs) {
  if (!text) return 129;
  if (cscs == 1) return ATUtil_GetTypeOfAddressOfPhoneNumber(text);
  // Pairs are read in step: 002B0034 matches at offset 2, while 32B0 does not, because its 2B
  // starts at an odd offset.
  if (cscs == 2) {
    // UCS2 text in hex: "+" is 002B, a '2' at an even offset followed by 'B'.
    for (size_t i = 0; text[i] && text[i + 1]; i += 2) {
      if (text[i] == '2' && text[i + 1] == 'B') return 145;
    }
  }
  return 129;
}

// Uses the parameters at index and index + 1. number may already be filled when a bad type makes
// the call fail.
int ATCmdParams_GetTelNumAndType(const ATCmdParams* list, uint16_t index, int mandatory,
                                 char number[AT_PARAM_TELNUM_SIZE], uint16_t* toa) {
  if (!copy_tel_number(list, index, mandatory, number)) return 0;
  return tel_number_toa(list, index, number, toa, toa_plain, 0);
}

int ATCmdParams_GetTelNumAndTypewithCSCS(const ATCmdParams* list, uint16_t index, int mandatory,
                                         char number[AT_PARAM_TELNUM_SIZE], uint16_t* toa, uint16_t cscs) {
  if (!copy_tel_number(list, index, mandatory, number)) return 0;
  return tel_number_toa(list, index, number, toa, ATUtil_GetTypeOfAddressOfPhoneNumberwithCSCS, cscs);
}

// A stricter parser for up to 11 signed decimal fields, with no quotes, spaces or plus signs. An
// empty text succeeds with every record omitted.
int ATCmdParams_is_numeric_type(const char* text, uint16_t n, ATCmdParams** out) {
  if (!out) return 0;
  *out = nullptr;
  if (!text || n == 0 || n > 11) return 0;
  ATCmdParams* list = ATCmdParams_Create(n);
  if (!list) return 0;
  for (uint16_t i = 0; i < n; ++i) list->params[i].type = AT_PARAM_DATA_TYPE_OMITTED;
  const char* p = text;
  uint16_t field = 0;
  bool fail = false;
  while (*p && !fail) {
    if (field >= n) {
      fail = true;
      break;
    }
    size_t len = std::strcspn(p, ",");
    bool last = (p[len] == '\0');
    // Either limit leaves room in buf for the terminator that strtoll needs.
    size_t limit = last ? 11 : 10;
    if (len > limit) {
      fail = true;
      break;
    }
    char buf[12] = {0};
    std::memcpy(buf, p, len);
    long long value = 0;
    if (len > 0) {
      size_t i = (buf[0] == '-') ? 1 : 0;
      // A lone minus sign has no digits and is refused.
      if (i == len) fail = true;
      for (; i < len && !fail; ++i) {
        if (!is_digit(buf[i])) fail = true;
      }
      if (fail) break;
      value = std::strtoll(buf, nullptr, 10);
      if (value < -2147483648LL || value > 2147483647LL) {
        fail = true;
        break;
      }
    }
    // An empty field before a comma is stored as the number 0: "5,,7" gives 5, 0 and 7, while
    // records past the end of the text stay omitted. The value goes to num_val, not to the fields
    // set_number fills.
    if (len > 0 || !last) {
      list->params[field].type = AT_PARAM_DATA_TYPE_UINT32;
      list->params[field].num_val = static_cast<int32_t>(value);
    }
    ++field;
    p += len;
    if (*p == ',') ++p;
  }
  if (fail) {
    ATCmdParams_Destroy(list);
    return 0;
  }
  *out = list;
  return 1;
}

}  // extern "C"
