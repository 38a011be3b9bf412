/*
 * Validates NMEA 0183 text sentences and turns their comma-separated fields into typed values. A
 * format string drives the work: vscan walks sentence and format together, and scan_letter
 * converts one field per letter into the next variadic destination. The nmea_parse_ functions scan
 * first, then compare the sentence type, then apply signs or unit checks. They do not verify the
 * checksum themselves; nmea_check and nmea_sentence_id do that. No state is kept between calls,
 * and a false result can leave the caller's struct partly or wholly overwritten.
 */
#include "xrv_pal_nmea.h"

#include <climits>
#include <cstdarg>
#include <cstring>

#include "xrv_pal_chars.h"
#include "xrv_pal_log.h"

#define NMEA_TAG "NMEA"

namespace {

struct SentenceRow {
  const char* type;
  int id;
};

// Matched on the three letters after the talker, so one row serves GPGGA and GNGGA alike. A type
// without a row is reported as NMEA_UNKNOWN.
const SentenceRow kSentenceTable[] = {
    {"GBS", NMEA_SENTENCE_GBS}, {"GGA", NMEA_SENTENCE_GGA}, {"GLL", NMEA_SENTENCE_GLL},
    {"GSA", NMEA_SENTENCE_GSA}, {"GST", NMEA_SENTENCE_GST}, {"GSV", NMEA_SENTENCE_GSV},
    {"RMC", NMEA_SENTENCE_RMC}, {"VTG", NMEA_SENTENCE_VTG}, {"ZDA", NMEA_SENTENCE_ZDA},
};

bool is_printable(char c) { return c >= 0x20 && c <= 0x7E; }
// A field ends at a comma, a star or any unprintable byte. The terminating NUL and CR/LF are
// unprintable, which is what stops the loops below at the end of the text.
bool is_field(char c) { return is_printable(c) && c != ',' && c != '*'; }
using xrv_chars::hex_value;
using xrv_chars::is_digit;

// Decimal number rule of the letter f over one field.
bool scan_scaled(const char* field, nmea_scaled* out) {
  // The start values are markers: value -1 means no digit yet, scale 0 means no decimal point yet.
  // "-12.50" ends as value -1250 with scale 100.
  int32_t sign = 0, value = -1, scale = 0;
  bool stopped = false;
  for (; field && is_field(*field) && !stopped; ++field) {
    char c = *field;
    if (c == ' ') {
      // Blanks may only lead: once a sign, digit or point has been seen, a blank fails the field.
      if (sign != 0 || value != -1 || scale != 0) return false;
    } else if (c == '+' || c == '-') {
      if (sign != 0 || value != -1 || scale != 0) return false;
      sign = (c == '+') ? 1 : -1;
    } else if (c == '.') {
      if (scale != 0) return false;
      scale = 1;
    } else if (is_digit(c)) {
      int32_t digit = c - '0';
      if (value == -1) value = 0;
      // Tests before multiplying, so neither value nor scale can overflow. "4807.0381234" stops at
      // value 480703812 with scale 100000, because another digit would exceed 32 bits.
      if (value > (INT32_MAX - digit) / 10 || (scale != 0 && scale > INT32_MAX / 10)) {
        // Decimals beyond what 32 bits hold are dropped; integer digits are not.
        if (scale == 0) return false;
        stopped = true;
        break;
      }
      value = value * 10 + digit;
      if (scale != 0) scale *= 10;
    } else {
      return false;
    }
  }
  // A sign or point without any digit, such as "-" or ".", is not a number.
  if ((sign != 0 || scale != 0) && value == -1) return false;
  // An empty or blank field succeeds with scale 0. Readers must test scale before dividing by it.
  if (value == -1) {
    out->value = 0;
    out->scale = 0;
    return true;
  }
  // Whole numbers get scale 1, which keeps scale 0 reserved for "no value".
  if (scale == 0) scale = 1;
  out->value = (sign != 0) ? value * sign : value;
  out->scale = scale;
  return true;
}

// Integer of the letter i, read within the field.
bool scan_int(const char* field, int* out) {
  const char* p = field;
  while (*p == ' ') ++p;
  int sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  long long value = 0;
  const char* digits = p;
  while (is_digit(*p)) {
    value = value * 10 + (*p - '0');
    // Checked after each digit, so the long long cannot overflow. The extra one lets the magnitude
    // of INT_MIN through until the sign is applied; "+2147483648" is then refused by the range
    // test below.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
    ++p;
  }
  if (p == digits) p = field;  // no number: the scan stopped at the field's start
  // Anything left in the field fails it: "12.5", a lone sign, or blanks without a number.
  if (is_field(*p)) return false;
  value *= sign;
  if (value > INT_MAX || value < INT_MIN) return false;
  *out = static_cast<int>(value);
  return true;
}

// Reads ddmmyy, so "230394" gives day 23, month 3, year 94. The digit test stops at the first
// mismatch and so never reads beyond a short field's end.
bool scan_date(const char* field, nmea_date_info* out) {
  for (int i = 0; i < 6; ++i) {
    if (!is_digit(field[i])) return false;
  }
  if (is_field(field[6])) return false;
  out->day = (field[0] - '0') * 10 + (field[1] - '0');
  out->month = (field[2] - '0') * 10 + (field[3] - '0');
  out->year = (field[4] - '0') * 10 + (field[5] - '0');
  return true;
}

// Reads hhmmss with an optional fraction. Fraction digits after the sixth are not used.
bool scan_time(const char* field, nmea_time_info* out) {
  for (int i = 0; i < 6; ++i) {
    if (!is_digit(field[i])) return false;
  }
  out->hours = (field[0] - '0') * 10 + (field[1] - '0');
  out->minutes = (field[2] - '0') * 10 + (field[3] - '0');
  out->seconds = (field[4] - '0') * 10 + (field[5] - '0');
  int micro = 0;
  if (field[6] == '.') {
    int value = 0, n = 0;
    const char* p = field + 7;
    while (n < 6 && is_digit(*p)) {
      value = value * 10 + (*p - '0');
      ++n;
      ++p;
    }
    micro = value;
    // Pads the fraction to six places: ".25" has n = 2, so 25 is multiplied by ten four times and
    // becomes 250000 microseconds.
    for (int k = n; k < 6; ++k) micro *= 10;
  }
  out->microseconds = micro;
  return true;
}

// Fills one destination from the current field (nullptr when none is left).
bool scan_letter(char letter, const char* field, va_list* ap) {
  bool empty = (field == nullptr) || !is_field(*field);
  switch (letter) {
    case 'c': {
      char* dst = va_arg(*ap, char*);
      *dst = empty ? '\0' : *field;
      return true;
    }
    case 'd': {
      // Yields a multiplier for the preceding coordinate: 1 for N or E, -1 for S or W, 0 when the
      // field is empty.
      int* dst = va_arg(*ap, int*);
      *dst = 0;
      if (empty) return true;
      if (*field == 'N' || *field == 'E') {
        *dst = 1;
      } else if (*field == 'S' || *field == 'W') {
        *dst = -1;
      } else {
        return false;
      }
      return true;
    }
    case 'f': {
      nmea_scaled* dst = va_arg(*ap, nmea_scaled*);
      // The null pointer makes scan_scaled store its "no value" result, 0 with scale 0.
      return scan_scaled(empty ? nullptr : field, dst);
    }
    case 'i': {
      int* dst = va_arg(*ap, int*);
      *dst = 0;
      return empty ? true : scan_int(field, dst);
    }
    case 's': {
      char* dst = va_arg(*ap, char*);
      // This letter takes two arguments, and the second must really be a size_t, since va_arg
      // reads it as one. A text of 7 characters needs a size of at least 8.
      size_t size = va_arg(*ap, size_t);
      size_t len = 0;
      while (!empty && is_field(field[len])) ++len;
      if (!dst || size <= len) return false;
      if (len) std::memcpy(dst, field, len);
      dst[len] = '\0';
      return true;
    }
    case 't': {
      char* dst = va_arg(*ap, char*);
      // Needs '$' and five more field characters; "$GPRMC" is stored as "GPRMC". The destination
      // must hold six bytes.
      if (empty || field[0] != '$') return false;
      for (int i = 1; i <= 5; ++i) {
        if (!is_field(field[i])) return false;
      }
      std::memcpy(dst, field + 1, 5);
      dst[5] = '\0';
      return true;
    }
    case 'D': {
      nmea_date_info* dst = va_arg(*ap, nmea_date_info*);
      if (empty) {
        // -1 marks an absent date, which nmea_getdatetime looks for in the year.
        dst->day = dst->month = dst->year = -1;
        return true;
      }
      return scan_date(field, dst);
    }
    case 'T': {
      nmea_time_info* dst = va_arg(*ap, nmea_time_info*);
      if (empty) {
        dst->hours = dst->minutes = dst->seconds = dst->microseconds = -1;
        return true;
      }
      return scan_time(field, dst);
    }
    // Skips a field: no destination is consumed, but vscan still moves on to the next field.
    case '_':
      return true;
    default:
      return false;
  }
}

// The va_list is passed by pointer so that each va_arg in scan_letter also advances it for the
// next letter. Fields beyond the end of the format are ignored.
bool vscan(const char* sentence, const char* format, va_list* ap) {
  if (!sentence || !format) return false;
  bool optional = false;
  const char* field = sentence;
  for (; *format; ++format) {
    char letter = *format;
    // Letters after ';' may lack a field. scan_letter still runs for them with a null field, so
    // their destinations receive the empty value instead of staying unset.
    if (letter == ';') {
      optional = true;
      continue;
    }
    if (!field && !optional) return false;
    if (!scan_letter(letter, field, ap)) return false;
    if (field) {
      while (is_field(*field)) ++field;
      // A comma opens another field even if nothing follows it, so a trailing comma counts as one
      // empty field. Any other terminator means no fields are left.
      field = (*field == ',') ? field + 1 : nullptr;
    }
  }
  return true;
}

bool scan(const char* sentence, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = vscan(sentence, format, &ap);
  va_end(ap);
  return ok;
}

// Skips the two talker characters: "GPRMC" is compared from "RMC".
bool type_is(const char type[6], const char* want) { return std::strcmp(type + 2, want) == 0; }

}  // namespace

extern "C" {

// XORs the characters between '$' and '*', both excluded. The leading '$' may be missing, and a
// null sentence gives 0.
uint8_t nmea_checksum(const char* sentence) {
  if (!sentence) return 0;
  if (*sentence == '$') ++sentence;
  uint8_t sum = 0;
  for (; *sentence && *sentence != '*'; ++sentence) sum ^= static_cast<uint8_t>(*sentence);
  return sum;
}

// With strict set a checksum must be present. Without it the checksum may be missing, but one that
// is present must still match.
bool nmea_check(const char* sentence, bool strict) {
  if (!sentence || *sentence != '$') return false;
  const char* p = sentence + 1;
  uint8_t sum = 0;
  while (*p && *p != '*' && is_printable(*p)) sum ^= static_cast<uint8_t>(*p++);
  if (*p == '*') {
    // p[2] is read only after p[1] was accepted as a hex digit.
    int hi = hex_value(p[1]);
    if (hi < 0) return false;
    int lo = hex_value(p[2]);
    if (lo < 0) return false;
    if (((hi << 4) | lo) != sum) return false;
    p += 3;
  } else if (strict) {
    return false;
  }
  while (*p == '\r' || *p == '\n') ++p;
  // Only line ends may follow. An unprintable byte inside the body ended the XOR loop early and is
  // rejected here.
  return *p == '\0';
}

// Destinations must match the letters in order and type: 's' takes a buffer and a size_t, '_' and
// ';' take nothing, each other letter takes one pointer.
bool nmea_scan(const char* sentence, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = vscan(sentence, format, &ap);
  va_end(ap);
  return ok;
}

bool nmea_talker_id(char talker[3], const char* sentence) {
  char type[6];
  if (!talker || !scan(sentence, "t", type)) return false;
  talker[0] = type[0];
  talker[1] = type[1];
  talker[2] = '\0';
  return true;
}

// NMEA_INVALID means the check or the type tag failed; NMEA_UNKNOWN means a well-formed sentence
// whose type is not in the table.
int nmea_sentence_id(const char* sentence, bool strict) {
  if (!nmea_check(sentence, strict)) return NMEA_INVALID;
  char type[6];
  if (!scan(sentence, "t", type)) return NMEA_INVALID;
  for (const SentenceRow& row : kSentenceTable) {
    if (type_is(type, row.type)) return row.id;
  }
  return NMEA_UNKNOWN;
}

// The type is compared after the scan, so a sentence of another type with fitting fields fills the
// struct and still returns false.
bool nmea_parse_gbs(nmea_gbs_info* f, const char* sentence) {
  char type[6];
  if (!f || !scan(sentence, "tTfffifff", type, &f->time, &f->err_latitude, &f->err_longitude, &f->err_altitude,
                  &f->svid, &f->prob, &f->bias, &f->stddev)) {
    return false;
  }
  return type_is(type, "GBS");
}

bool nmea_parse_rmc(nmea_rmc_info* f, const char* sentence) {
  char type[6];
  char status;
  int lat_dir, lon_dir, var_dir;
  if (!f || !scan(sentence, "tTcfdfdffDfd", type, &f->time, &status, &f->latitude, &lat_dir, &f->longitude, &lon_dir,
                  &f->speed, &f->course, &f->date, &f->variation, &var_dir)) {
    XRV_LOGE(NMEA_TAG, "rmc scan error!");
    return false;
  }
  if (!type_is(type, "RMC")) {
    XRV_LOGE(NMEA_TAG, "rmc cmp error!");
    return false;
  }
  XRV_LOGE(NMEA_TAG, "validity is :%c,0x%x", status, static_cast<unsigned>(static_cast<unsigned char>(status)));
  // A sentence with another status still parses and returns true, so callers must look at valid
  // before using the position.
  f->valid = (status == 'A');
  // The sign goes into value alone: "4807.038,S" becomes -4807038 with scale 1000. The number
  // stays in NMEA's packed degrees and minutes.
  f->latitude.value *= lat_dir;
  f->longitude.value *= lon_dir;
  f->variation.value *= var_dir;
  return true;
}

bool nmea_parse_gga(nmea_gga_info* f, const char* sentence) {
  char type[6];
  int lat_dir, lon_dir;
  // The closing '_' discards the last field but still requires it to be present.
  if (!f || !scan(sentence, "tTfdfdiiffcfcf_", type, &f->time, &f->latitude, &lat_dir, &f->longitude, &lon_dir,
                  &f->fix_quality, &f->satellites_tracked, &f->hdop, &f->altitude, &f->altitude_units, &f->height,
                  &f->height_units, &f->dgps_age)) {
    return false;
  }
  if (!type_is(type, "GGA")) return false;
  f->latitude.value *= lat_dir;
  f->longitude.value *= lon_dir;
  return true;
}

bool nmea_parse_gsa(nmea_gsa_info* f, const char* sentence) {
  char type[6];
  if (!f || !scan(sentence, "tciiiiiiiiiiiiifff", type, &f->mode, &f->fix_type, &f->sats[0], &f->sats[1], &f->sats[2],
                  &f->sats[3], &f->sats[4], &f->sats[5], &f->sats[6], &f->sats[7], &f->sats[8], &f->sats[9],
                  &f->sats[10], &f->sats[11], &f->pdop, &f->hdop, &f->vdop)) {
    return false;
  }
  return type_is(type, "GSA");
}

bool nmea_parse_gll(nmea_gll_info* f, const char* sentence) {
  char type[6];
  int lat_dir, lon_dir;
  // The mode after ';' may be missing and is then stored as '\0'.
  if (!f || !scan(sentence, "tfdfdTc;c", type, &f->latitude, &lat_dir, &f->longitude, &lon_dir, &f->time, &f->status,
                  &f->mode)) {
    return false;
  }
  if (!type_is(type, "GLL")) return false;
  f->latitude.value *= lat_dir;
  f->longitude.value *= lon_dir;
  return true;
}

bool nmea_parse_gst(nmea_gst_info* f, const char* sentence) {
  char type[6];
  if (!f || !scan(sentence, "tTfffffff", type, &f->time, &f->rms_deviation, &f->semi_major_deviation,
                  &f->semi_minor_deviation, &f->semi_major_orientation, &f->latitude_error_deviation,
                  &f->longitude_error_deviation, &f->altitude_error_deviation)) {
    return false;
  }
  return type_is(type, "GST");
}

bool nmea_parse_gsv(nmea_gsv_info* f, const char* sentence) {
  char type[6];
  // The null case is settled first because the scan arguments take addresses through s; the !f
  // test short-circuits before they are evaluated.
  nmea_gsv_sat* s = f ? f->sats : nullptr;
  if (!f ||
      !scan(sentence, "tiii;iiiiiiiiiiiiiiii", type, &f->total_msgs, &f->msg_nr, &f->total_sats, &s[0].nr,
            &s[0].elevation, &s[0].azimuth, &s[0].snr, &s[1].nr, &s[1].elevation, &s[1].azimuth, &s[1].snr, &s[2].nr,
            &s[2].elevation, &s[2].azimuth, &s[2].snr, &s[3].nr, &s[3].elevation, &s[3].azimuth, &s[3].snr)) {
    return false;
  }
  return type_is(type, "GSV");
}

bool nmea_parse_vtg(nmea_vtg_info* f, const char* sentence) {
  char type[6];
  char c_true, c_magnetic, c_knots, c_kph, c_faa;
  if (!f || !scan(sentence, "t;fcfcfcfcc", type, &f->true_track_degrees, &c_true, &f->magnetic_track_degrees,
                  &c_magnetic, &f->speed_knots, &c_knots, &f->speed_kph, &c_kph, &c_faa)) {
    return false;
  }
  if (!type_is(type, "VTG")) return false;
  // A value whose unit letter is missing or different gets scale 0, the same "no value" mark that
  // an empty number carries.
  if (c_true != 'T') f->true_track_degrees.scale = 0;
  if (c_magnetic != 'M') f->magnetic_track_degrees.scale = 0;
  if (c_knots != 'N') f->speed_knots.scale = 0;
  if (c_kph != 'K') f->speed_kph.scale = 0;
  f->faa_mode = c_faa;
  return true;
}

bool nmea_parse_zda(nmea_zda_info* f, const char* sentence) {
  char type[6];
  if (!f || !scan(sentence, "tTiiiii", type, &f->time, &f->date.day, &f->date.month, &f->date.year, &f->hour_offset,
                  &f->minute_offset)) {
    return false;
  }
  if (!type_is(type, "ZDA")) return false;
  // Empty offsets were scanned as 0 and pass. The minutes carry no sign of their own.
  if (f->hour_offset < -13 || f->hour_offset > 13) return false;
  if (f->minute_offset < 0 || f->minute_offset > 59) return false;
  return true;
}

int nmea_getdatetime(struct tm* tm, const nmea_date_info* date, const nmea_time_info* time_) {
  if (!tm || !date || !time_) return -1;
  if (date->year == -1 || time_->hours == -1) return -1;
  std::memset(tm, 0, sizeof(*tm));
  // tm_year counts from 1900. Two-digit years pivot at 80: 24 gives 124 (2024) and 94 stays 94
  // (1994). A four-digit year, as ZDA carries, is reduced by 1900.
  if (date->year < 80) {
    tm->tm_year = date->year + 100;
  } else if (date->year > 1899) {
    tm->tm_year = date->year - 1900;
  } else {
    tm->tm_year = date->year;
  }
  tm->tm_mon = date->month - 1;
  tm->tm_mday = date->day;
  tm->tm_hour = time_->hours;
  tm->tm_min = time_->minutes;
  tm->tm_sec = time_->seconds;
  return 0;
}

int nmea_gettime(struct timespec* ts, const nmea_date_info* date, const nmea_time_info* time_) {
  struct tm tm;
  if (!ts || nmea_getdatetime(&tm, date, time_) != 0) return -1;
  // timegm reads the fields as UTC, independent of the local time zone. Its -1 is taken as
  // failure, so the second just before the epoch cannot be returned.
  time_t t = timegm(&tm);
  if (t == static_cast<time_t>(-1)) return -1;
  ts->tv_sec = t;
  // struct tm has no fraction, so it is added here: 250000 microseconds become 250000000 ns.
  ts->tv_nsec = static_cast<long>(time_->microseconds) * 1000;
  return 0;
}

}  // extern "C"
