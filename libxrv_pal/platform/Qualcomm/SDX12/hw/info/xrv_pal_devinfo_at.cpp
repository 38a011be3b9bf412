// Device identity from the modem's AT command service: the manufacture date
// (from the serial number of AT+CFSN) and the USB product and vendor ids.
#include <cstdio>
#include <cstring>
#include <string>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"

namespace {

constexpr const char* kTag = "MODEM";
constexpr size_t kReplySize = 128;
constexpr size_t kSerialLen = 10;

// The serial's year and month letters: A to Z without I and O, in order, the
// years 2010 to 2033 one letter each, the months 1 to 12 two letters each.
struct LetterRow {
  char letter;
  int value;
};

constexpr LetterRow kYears[] = {
    {'A', 2010}, {'B', 2011}, {'C', 2012}, {'D', 2013}, {'E', 2014}, {'F', 2015}, {'G', 2016}, {'H', 2017},
    {'J', 2018}, {'K', 2019}, {'L', 2020}, {'M', 2021}, {'N', 2022}, {'P', 2023}, {'Q', 2024}, {'R', 2025},
    {'S', 2026}, {'T', 2027}, {'U', 2028}, {'V', 2029}, {'W', 2030}, {'X', 2031}, {'Y', 2032}, {'Z', 2033},
};

constexpr LetterRow kMonths[] = {
    {'A', 1}, {'B', 1}, {'C', 2},  {'D', 2},  {'E', 3},  {'F', 3},  {'G', 4},  {'H', 4},
    {'J', 5}, {'K', 5}, {'L', 6},  {'M', 6},  {'N', 7},  {'P', 7},  {'Q', 8},  {'R', 8},
    {'S', 9}, {'T', 9}, {'U', 10}, {'V', 10}, {'W', 11}, {'X', 11}, {'Y', 12}, {'Z', 12},
};

static_assert(sizeof kYears / sizeof kYears[0] == 24, "one year per letter");
static_assert(sizeof kMonths / sizeof kMonths[0] == 24, "one month per two letters");

// The year and month of a letter not in its table, and of a missing serial.
constexpr int kNoSerialYear = 2010;
constexpr int kNoSerialMonth = 1;

int look_up(const LetterRow* rows, size_t count, char letter, int fallback) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].letter == letter) return rows[i].value;
  }
  return fallback;
}

// The 10 characters between the reply's first two double quotes; false when
// there are no two quotes or not exactly 10 characters between them.
bool quoted_serial(const char* reply, char (&serial)[kSerialLen + 1]) {
  const char* open = std::strchr(reply, '"');
  if (!open) return false;
  const char* close = std::strchr(open + 1, '"');
  if (!close || static_cast<size_t>(close - open - 1) != kSerialLen) return false;
  std::memcpy(serial, open + 1, kSerialLen);
  serial[kSerialLen] = '\0';
  return true;
}

// Writes YYYYMM01 for the serial's 5th (year) and 6th (month) characters.
void xrv_pal_get_date_string(const char* serial, char* date) {
  XRV_LOGI(kTag, "SN: %s", serial);
  int year = look_up(kYears, sizeof kYears / sizeof kYears[0], serial[4], kNoSerialYear);
  int month = look_up(kMonths, sizeof kMonths / sizeof kMonths[0], serial[5], kNoSerialMonth);
  std::snprintf(date, XRV_PAL_MANUFACTURE_DATE_SIZE, "%d%02d01", year, month);
}

}  // namespace

extern "C" int xrv_pal_get_manufacture_date(char* date) {
  if (!date) {
    XRV_LOGE(kTag, "get manufacture date failed for param");
    return 7;
  }
  static const char kCmd[] = "AT+CFSN\r\n";
  char reply[kReplySize] = {0};
  uint32_t reply_len = 0;
  if (xrv_pal_at_send(kCmd, sizeof kCmd - 1, reply, sizeof reply, &reply_len) != 0) {
    XRV_LOGE(kTag, "get manufacture date for at excute failed");
    return -1;
  }
  // Without a quoted serial of 10 characters (an ERROR answer among them) the
  // date is that of year 2010, month 1; only a failed AT channel fails.
  char text[XRV_PAL_MANUFACTURE_DATE_SIZE];
  char serial[kSerialLen + 1];
  if (quoted_serial(reply, serial)) {
    xrv_pal_get_date_string(serial, text);
  } else {
    std::snprintf(text, sizeof text, "%d%02d01", kNoSerialYear, kNoSerialMonth);
  }
  std::memcpy(date, text, sizeof text);
  XRV_LOGI(kTag, "manufacture date: %s", date);
  return 0;
}

extern "C" int xrv_pal_get_pidvid(char* pidvid) {
  if (!pidvid) {
    XRV_LOGE(kTag, "get pidvid failed for param");
    return 7;
  }
  static const char kCmd[] = "AT+QXOEMUSBID?\r\n";
  char reply[kReplySize] = {0};
  uint32_t reply_len = 0;
  if (xrv_pal_at_send(kCmd, sizeof kCmd - 1, reply, sizeof reply, &reply_len) != 0) {
    XRV_LOGI(kTag, "AT cmd send failed");
    return -1;
  }
  if (!std::strstr(reply, "OK") && !std::strstr(reply, "ok")) {
    XRV_LOGE(kTag, "AT cmd response ERROR");
    return -1;
  }
  const char* colon = std::strchr(reply, ':');
  if (!colon || colon[1] == '\0') {
    XRV_LOGE(kTag, "PID VID parse ERROR");
    return -1;
  }
  char text[XRV_PAL_PIDVID_SIZE] = {0};
  size_t taken = 0;
  for (const char* p = colon + 1; *p && taken < XRV_PAL_PIDVID_SIZE - 1; ++p) {
    if (*p != ',') text[taken++] = *p;
  }
  text[taken] = '\0';
  XRV_LOGI(kTag, "get pidvid: %s", text);
  std::memcpy(pidvid, text, taken + 1);
  return 0;
}
