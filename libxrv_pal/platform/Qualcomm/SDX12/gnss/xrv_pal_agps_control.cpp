/*
 * Controls the modem's assisted-GPS settings through AT commands taken from one constant table. A
 * configuration request is reduced to a single mode number. Applying it reads the GPS power,
 * switches it off if it was on, runs the mode's EPO and SUPL steps and then restores the power.
 * Each step first queries the modem and sends a set command only when the state differs. Queries
 * and set commands all go through one exchange helper, with replies held in heap blocks that free
 * themselves on return.
 */
#include "xrv_pal_agps_control.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

#define GNSS_TAG "GNSS"

// Both lengths of a row count the terminating NUL: "AT+QXGPSEPO?" has 12 characters, CR and LF
// make 14, the NUL makes 15. Copying set_len bytes therefore gives a terminated string. Row order
// matters, because xrv_pal_gnss_enable_agps uses its mode, 1 or 2, directly as the index.
extern "C" const xrv_pal_agps_cmd xrv_pal_agps_cmd_table[XRV_PAL_AGPS_CMD_ROWS] = {
    {XRV_PAL_AGPS_CMD_EPO, "AT+QXGPSEPO?\r\n", 15, "AT+QXGPSEPO=0\r\n", 16},
    {XRV_PAL_AGPS_CMD_EPO_MODE1, "AT+QXGPSEPO=1\r\n", 16, "AT+QXGPSEPO=1\r\n", 16},
    {XRV_PAL_AGPS_CMD_EPO_MODE2, "AT+QXGPSEPO=2\r\n", 16, "AT+QXGPSEPO=2\r\n", 16},
    {XRV_PAL_AGPS_CMD_CFG, "AT+QXGPSCFG?\r\n", 15, "AT+QXGPSCFG=x,x\r\n", 18},
    {XRV_PAL_AGPS_CMD_CERT, "AT+QXGPSCERT?\r\n", 16, "AT+QXGPSCERT=\r\n", 16},
    {XRV_PAL_AGPS_CMD_SERVER, "AT+QXAGPSSERV?\r\n", 17, "AT+QXAGPSSERV=\r\n", 17},
    {XRV_PAL_AGPS_CMD_POWER, "AT+QXGPSPOWER?\r\n", 17, "AT+QXGPSPOWER=0\r\n", 18},
};

namespace {

// Where the templates take their digits.
const size_t kPowerDigit = 14;
// "AT+QXGPSCFG=" fills indexes 0 to 11, so the first x is at 12, the comma at 13 and the second x
// at 14. A change to the template text has to be carried over to these offsets.
const size_t kCfgTypeDigit = 12;
const size_t kCfgValueDigit = 14;

// A heap block of the library that frees itself.
struct HeapText {
  // A failed allocation leaves p null, so users test p before touching the block.
  explicit HeapText(size_t size) : p(static_cast<char*>(xrv_pal_malloc(size))) {
    if (p) std::memset(p, 0, size);
  }
  ~HeapText() { xrv_pal_free(p); }
  // Two copies would free the same block twice.
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  char* p;
};

// One command and its reply into buf (cleared first): the AT channel's result.
int32_t exchange(const char* cmd, uint32_t len, char* buf) {
  // xrv_pal_gnss_enable_supl uses one buffer for two exchanges; without clearing, text of the
  // first reply could be taken for part of the second.
  std::memset(buf, 0, XRV_PAL_AGPS_REPLY_SIZE);
  uint32_t reply_len = 0;
  return xrv_pal_at_send(cmd, len, buf, XRV_PAL_AGPS_REPLY_SIZE, &reply_len);
}

// A set command counts as done only when the modem confirmed it.
bool carried_out(const char* reply) { return xrv_pal_at_final_result(reply) == 1; }

// The first pattern found decides, in table order; -1 when none is there.
struct StatePattern {
  const char* text;
  uint32_t value;
};

// The wide signed return type keeps -1 apart from every uint32_t state. Table order outranks
// position in the reply: with {": 1", ": 0"} a reply containing both gives 1, even if ": 0" comes
// first.
int64_t find_state(const char* reply, const StatePattern* rows, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (std::strstr(reply, rows[i].text)) return rows[i].value;
  }
  return -1;
}

// A decimal integer as "%d" reads it: leading blanks, a sign, digits; false
// when there is none or it does not fit.
// One query of a state: its reply's first pattern decides. 0 with *out set;
// 2 without memory; 15 for a failed exchange or a reply without a state.
struct StateQuery {
  // Index into xrv_pal_agps_cmd_table; the row's query text is the one sent.
  int row;
  const char* sending;  // logged before the query, or null
  const char* failed;
  const char* unknown;
  const char* done;
  const StatePattern* patterns;
  size_t count;
};

// *out is written only on success, so after an error the caller's variable keeps its old value.
int32_t query_state(const StateQuery& q, uint32_t* out) {
  if (!out) {
    XRV_LOGE(GNSS_TAG, "Invalid parameter ");
    return XRV_PAL_AGPS_ERR_PARAM;
  }
  HeapText reply(XRV_PAL_AGPS_REPLY_SIZE);
  if (!reply.p) {
    XRV_LOGE(GNSS_TAG, "Failed to malloc at_resp. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  if (q.sending) XRV_LOGI(GNSS_TAG, "%s", q.sending);
  const xrv_pal_agps_cmd& row = xrv_pal_agps_cmd_table[q.row];
  if (exchange(row.query, row.query_len, reply.p) != 0) {
    XRV_LOGE(GNSS_TAG, "%s", q.failed);
    return XRV_PAL_AGPS_ERR_AT;
  }
  int64_t state = find_state(reply.p, q.patterns, q.count);
  if (state < 0) {
    XRV_LOGI(GNSS_TAG, "%s", q.unknown);
    return XRV_PAL_AGPS_ERR_AT;
  }
  *out = static_cast<uint32_t>(state);
  XRV_LOGI(GNSS_TAG, "%s", q.done);
  return 0;
}

// One set command of the table: 0 when the modem confirmed it; 2 without
// memory; 15 for a failed exchange or an answer other than OK.
int32_t send_set(const char* cmd, uint32_t len, const char* failed) {
  HeapText reply(XRV_PAL_AGPS_REPLY_SIZE);
  if (!reply.p) {
    XRV_LOGE(GNSS_TAG, "Failed to malloc at_resp. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  // The reply is judged only after the exchange itself succeeded; both kinds of failure give the
  // same code and log text.
  if (exchange(cmd, len, reply.p) != 0 || !carried_out(reply.p)) {
    XRV_LOGE(GNSS_TAG, "%s", failed);
    return XRV_PAL_AGPS_ERR_AT;
  }
  return 0;
}

// Moves *p behind the number only on success; on failure *p and *out stay as they were. From "3,1"
// it yields 3 and leaves *p at the comma, which is where read_pair looks next.
bool read_int(const char** p, int32_t* out) {
  const char* s = *p;
  while (*s == ' ' || *s == '\t' || *s == '\v' || *s == '\f') ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // The cast matters: isdigit is undefined for negative values, which a plain char above 127 can
  // have.
  if (!std::isdigit(static_cast<unsigned char>(*s))) return false;
  int64_t v = 0;
  while (std::isdigit(static_cast<unsigned char>(*s))) {
    v = v * 10 + (*s++ - '0');
    // Allows 2147483648 for now, since with a minus sign it is INT32_MIN. Testing after each digit
    // also keeps v far from overflowing, however long the digit run is.
    if (v > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (negative) v = -v;
  // Turns away 2147483648 without a minus sign, which the looser limit in the loop let through.
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  *p = s;
  return true;
}

// Reads "3,1" as type 3, value 1. Blanks are accepted before either number but not before the
// comma, and text behind the second number is ignored. On failure out->type may already be
// written, so the caller must drop the item.
bool read_pair(const char* line, xrv_pal_gnss_cfg_item* out) {
  const char* p = line;
  if (!read_int(&p, &out->type) || *p != ',') return false;
  ++p;
  return read_int(&p, &out->value);
}

// EPO on in epo_mode, then SUPL on when asked for and EPO is on.
int32_t apply_epo_step(uint32_t epo_mode, bool with_supl) {
  int32_t rc = xrv_pal_gnss_enable_agps(epo_mode);
  if (!with_supl) return rc;
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "enable agps error! ");
    return rc;
  }
  return xrv_pal_gnss_enable_supl();
}

// The mode's EPO and SUPL steps; the result of the last step run.
int32_t mode_step(uint32_t mode) {
  // Modes 1 and 5 take the same path. For example, mode 3 sets EPO mode 2 alone, while mode 6 sets
  // EPO mode 2 and then SUPL.
  switch (mode) {
    case 0:
      return xrv_pal_gnss_disable_agps();
    case 1:
    case 5:
      return apply_epo_step(1, true);
    case 2:
      return apply_epo_step(1, false);
    case 3:
      return apply_epo_step(2, false);
    case 4:
      XRV_LOGE(GNSS_TAG, "Not support This mode! ");
      return -1;
    case 6:
      return apply_epo_step(2, true);
    default:
      XRV_LOGE(GNSS_TAG, "Unknown AGPS config ");
      return -1;
  }
}

}  // namespace

extern "C" {

int32_t xrv_pal_gnss_set_gps_power(uint32_t power) {
  // The limit also keeps '0' + power a single valid digit, '0' or '1'.
  if (power > 1) {
    XRV_LOGE(GNSS_TAG, "power is invaild:%u ", power);
    return -1;
  }
  const xrv_pal_agps_cmd& row = xrv_pal_agps_cmd_table[XRV_PAL_AGPS_CMD_POWER];
  HeapText cmd(row.set_len);
  if (!cmd.p) {
    XRV_LOGE(GNSS_TAG, "Failed to malloc at_req. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  // The table is constant, so the digit is patched in a copy; the copied NUL lets the log print it
  // as a string.
  std::memcpy(cmd.p, row.set, row.set_len);
  cmd.p[kPowerDigit] = static_cast<char>('0' + power);
  XRV_LOGI(GNSS_TAG, "at_req:%s ", cmd.p);
  int32_t rc = send_set(cmd.p, row.set_len, "Failed to set GPS power. ");
  if (rc != 0) return rc;
  XRV_LOGI(GNSS_TAG, "GPS power Set successfully. ");
  return 0;
}

int32_t xrv_pal_gnss_get_gps_power(uint32_t* power) {
  static const StatePattern kRows[] = {{": 0", 0}, {":0", 0}, {": 1", 1}, {":1", 1}};
  static const StateQuery kQuery = {
      XRV_PAL_AGPS_CMD_POWER,         nullptr, "Failed to get GPS power. ",   "Get GPS Power Error. ",
      "GPS power get successfully. ", kRows,   sizeof kRows / sizeof kRows[0]};
  return query_state(kQuery, power);
}

int32_t xrv_pal_gnss_get_agps_status(uint32_t* status) {
  // Covers replies with and without a blank after the colon; a reply with ": 2" and no 1 pattern
  // gives state 2.
  static const StatePattern kRows[] = {{": 1", 1}, {":1", 1}, {": 2", 2}, {":2", 2}, {": 0", 0}, {":0", 0}};
  static const StateQuery kQuery = {XRV_PAL_AGPS_CMD_EPO,          "Sending AT command to get AGPS epo... ",
                                    "Failed to get AGPS epo. ",    "Get GPS EPO Error. ",
                                    "AGPS epo get successfully. ", kRows,
                                    sizeof kRows / sizeof kRows[0]};
  return query_state(kQuery, status);
}

int32_t xrv_pal_gnss_disable_agps(void) {
  uint32_t state = 0;
  if (xrv_pal_gnss_get_agps_status(&state) != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to get agps status from at. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  // Nothing is sent when EPO is already off, so repeated calls cost one query each.
  if (state == 0) {
    XRV_LOGI(GNSS_TAG, "AGPS already disabled, so return. ");
    return 0;
  }
  XRV_LOGI(GNSS_TAG, "Sending AT command to disable AGPS... ");
  const xrv_pal_agps_cmd& row = xrv_pal_agps_cmd_table[XRV_PAL_AGPS_CMD_EPO];
  int32_t rc = send_set(row.set, row.set_len, "Failed to disable AGPS. ");
  if (rc != 0) return rc;
  XRV_LOGI(GNSS_TAG, "AGPS disabled successfully. ");
  return 0;
}

int32_t xrv_pal_gnss_enable_agps(uint32_t mode) {
  // Besides checking the argument, this keeps the table index below within the two EPO mode rows.
  if (mode != 1 && mode != 2) {
    XRV_LOGE(GNSS_TAG, "Failed to check input para. ");
    return -1;
  }
  uint32_t state = 0;
  if (xrv_pal_gnss_get_agps_status(&state) != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to get agps status from at. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  if (state == mode) {
    XRV_LOGI(GNSS_TAG, "AGPS epo is already on this mode:%u, so return. ", mode);
    return 0;
  }
  XRV_LOGI(GNSS_TAG, "Sending AT command to ensable AGPS... ");
  // The row whose type is the mode; a change between the two modes goes
  // straight to the new one.
  const xrv_pal_agps_cmd& row = xrv_pal_agps_cmd_table[mode];
  int32_t rc = send_set(row.set, row.set_len, "Failed to enable AGPS. ");
  if (rc != 0) return rc;
  XRV_LOGI(GNSS_TAG, "AGPS Setting successfully. ");
  return 0;
}

int32_t xrv_pal_gnss_enable_epo(void) { return xrv_pal_gnss_enable_agps(1); }

int32_t xrv_pal_gnss_enable_qepo(void) { return xrv_pal_gnss_enable_agps(2); }

int32_t xrv_pal_parse_gnss_cfg_at_response(const char* reply, xrv_pal_gnss_cfg_list* list) {
  if (!reply || !list) {
    XRV_LOGE(GNSS_TAG, "Invalid parameter ");
    return XRV_PAL_AGPS_ERR_PARAM;
  }
  // Emptied before any later step can fail, so the list can be passed to
  // xrv_pal_gnss_cfg_list_free after those errors too. Items from an earlier call are overwritten,
  // not freed; the caller has to free them first.
  list->items = nullptr;
  list->count = 0;
  size_t len = std::strlen(reply);
  HeapText copy(len + 1);
  if (!copy.p) {
    XRV_LOGE(GNSS_TAG, "malloc failed ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  // Copies no NUL; the zeroed extra byte of the block terminates the text.
  std::memcpy(copy.p, reply, len);
  for (size_t i = 0; i < len; ++i) {
    // Makes LF the one line separator. CR LF becomes two of them, and the empty line between is
    // skipped in the loop.
    if (copy.p[i] == '\r') copy.p[i] = '\n';
  }
  char* header = std::strstr(copy.p, "+QXGPSCFG:");
  if (!header) {
    XRV_LOGE(GNSS_TAG, "No +QXGPSCFG: header ");
    return XRV_PAL_AGPS_ERR_NO_HEADER;
  }
  // Pairs are read from the line after the header; anything else on the header line is passed
  // over.
  char* p = std::strchr(header, '\n');
  if (!p) {
    XRV_LOGE(GNSS_TAG, "Header line not terminated ");
    return XRV_PAL_AGPS_ERR_NO_HEADER;
  }
  xrv_pal_gnss_cfg_item pairs[XRV_PAL_AGPS_CFG_MAX_ITEMS];
  uint32_t count = 0;
  ++p;
  // "+QXGPSCFG:\r\n1,0\r\n3,1\r\nOK\r\n" gives the items {1,0} and {3,1} and stops at OK. Lines
  // beyond XRV_PAL_AGPS_CFG_MAX_ITEMS pairs are not read, and an unreadable line is logged and
  // skipped.
  while (*p && count < XRV_PAL_AGPS_CFG_MAX_ITEMS) {
    char* end = std::strchr(p, '\n');
    if (end) *end = '\0';
    if (*p) {
      if (std::strncmp(p, "OK", 2) == 0) break;
      xrv_pal_gnss_cfg_item item;
      if (read_pair(p, &item)) {
        pairs[count++] = item;
        XRV_LOGI(GNSS_TAG, "Parsed: type=%d, value=%d ", static_cast<int>(item.type), static_cast<int>(item.value));
      } else {
        XRV_LOGE(GNSS_TAG, "Failed to parse line: %s ", p);
      }
    }
    if (!end) break;
    p = end + 1;
  }
  // Without any pair the result is still 0, with null items and count 0.
  if (count > 0) {
    auto* items = static_cast<xrv_pal_gnss_cfg_item*>(xrv_pal_malloc(count * sizeof(xrv_pal_gnss_cfg_item)));
    if (!items) {
      XRV_LOGE(GNSS_TAG, "malloc failed ");
      return XRV_PAL_AGPS_ERR_NO_MEMORY;
    }
    std::memcpy(items, pairs, count * sizeof(xrv_pal_gnss_cfg_item));
    list->items = items;
    list->count = count;
  }
  return 0;
}

void xrv_pal_gnss_cfg_list_free(xrv_pal_gnss_cfg_list* list) {
  if (!list || !list->items) {
    XRV_LOGI(GNSS_TAG, "No GNSS config list to free. ");
    return;
  }
  XRV_LOGI(GNSS_TAG, "Free GNSS config list with %u items ", list->count);
  xrv_pal_free(list->items);
  // Resetting the list makes a second call do nothing.
  list->items = nullptr;
  list->count = 0;
}

// With duplicate types the first item wins. An empty list has null items and so returns
// XRV_PAL_AGPS_ERR_PARAM rather than the -1 of a missing type. *value changes only on success.
int32_t xrv_pal_gnss_cfg_get_value_by_type(const xrv_pal_gnss_cfg_list* list, int32_t type, int32_t* value) {
  if (!list || !list->items || !value) {
    XRV_LOGE(GNSS_TAG, "Invalid input parameters. ");
    return XRV_PAL_AGPS_ERR_PARAM;
  }
  for (uint32_t i = 0; i < list->count; ++i) {
    if (list->items[i].type == type) {
      *value = list->items[i].value;
      XRV_LOGI(GNSS_TAG, "Found type %d, value = %d ", static_cast<int>(type), static_cast<int>(*value));
      return 0;
    }
  }
  XRV_LOGE(GNSS_TAG, "Type %d not found in GNSS config items. ", static_cast<int>(type));
  return -1;
}

int32_t xrv_pal_gnss_enable_supl(void) {
  HeapText reply(XRV_PAL_AGPS_REPLY_SIZE);
  if (!reply.p) {
    XRV_LOGE(GNSS_TAG, "Failed to malloc at_resp. ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  const xrv_pal_agps_cmd& row = xrv_pal_agps_cmd_table[XRV_PAL_AGPS_CMD_CFG];
  int32_t rc = exchange(row.query, row.query_len, reply.p);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Failed get AGPS cfg. ");
    return rc;
  }
  xrv_pal_gnss_cfg_list list = {nullptr, 0};
  // Frees the parsed items on every return from here on.
  struct ListGuard {
    xrv_pal_gnss_cfg_list* l;
    ~ListGuard() { xrv_pal_gnss_cfg_list_free(l); }
  } list_guard{&list};
  rc = xrv_pal_parse_gnss_cfg_at_response(reply.p, &list);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Failed parse AGPS cfg. ");
    return rc;
  }
  for (uint32_t i = 0; i < list.count; ++i) {
    XRV_LOGI(GNSS_TAG, "[AGPS CFG]Type: %d, Value: %d\n ", static_cast<int>(list.items[i].type),
             static_cast<int>(list.items[i].value));
  }
  int32_t supl = 0;
  rc = xrv_pal_gnss_cfg_get_value_by_type(&list, XRV_PAL_AGPS_CFG_TYPE_SUPL, &supl);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Failed parse AGPS cfg. ");
    return rc;
  }
  // Any value other than 0 counts as enabled, and no set command is sent.
  if (supl != 0) return 0;
  XRV_LOGI(GNSS_TAG, "get cfg ok, supl is disabled, so will enable it! ");
  HeapText cmd(row.set_len);
  if (!cmd.p) return -1;
  std::memcpy(cmd.p, row.set, row.set_len);
  // Turns the template "x,x" into "AT+QXGPSCFG=3,1". The type is a literal here, while the lookup
  // above uses XRV_PAL_AGPS_CFG_TYPE_SUPL, so the two have to be changed together.
  cmd.p[kCfgTypeDigit] = '3';
  cmd.p[kCfgValueDigit] = '1';
  XRV_LOGI(GNSS_TAG, "at_req:%s ", cmd.p);
  rc = exchange(cmd.p, row.set_len, reply.p);
  if (rc != 0) {
    XRV_LOGE(GNSS_TAG, "Failed set AGPS supl. ");
    return rc;
  }
  // "ERROR" anywhere in the reply means failure, whatever the final result says.
  if (std::strstr(reply.p, "ERROR") || !carried_out(reply.p)) {
    XRV_LOGE(GNSS_TAG, "Failed set AGPS supl. bucause at resp Error! ");
    return -1;
  }
  return 0;
}

int32_t xrv_pal_gnss_set_mode(uint32_t mode) {
  uint32_t power = 0;
  if (xrv_pal_gnss_get_gps_power(&power) != 0) {
    XRV_LOGE(GNSS_TAG, "Failed to get gpspower status ");
    return XRV_PAL_AGPS_ERR_NO_MEMORY;
  }
  XRV_LOGI(GNSS_TAG, "gpspower status is:%u ", power);
  // Remembered so that a receiver found off is left off at the end.
  const bool was_on = power == 1;
  if (was_on) {
    int32_t rc = xrv_pal_gnss_set_gps_power(0);
    // When switching off fails, the mode step is not run.
    if (rc != 0) {
      XRV_LOGE(GNSS_TAG, "To set GPS power off fail! ");
      return rc;
    }
  }
  // The result is held back, not returned at once, so that power comes back on even after a failed
  // step.
  int32_t result = mode_step(mode);
  if (was_on) {
    int32_t rc = xrv_pal_gnss_set_gps_power(1);
    // A failure to restore power replaces the mode step's result.
    if (rc != 0) {
      XRV_LOGE(GNSS_TAG, "To set GPS power on fail! ");
      return rc;
    }
  }
  XRV_LOGI(GNSS_TAG, "AGPS config applied:%s mode=%u ", result == 0 ? "succeed!" : "Error!", mode);
  return result;
}

int32_t xrv_pal_agps_config_setting(uint32_t agps, uint32_t agpscfg) {
  if (agps > 1) {
    XRV_LOGE(GNSS_TAG, "Invalid agps value: %u ", agps);
    return XRV_PAL_AGPS_ERR_PARAM;
  }
  // Checked even when agps is 0: agps=0 with agpscfg=7 is refused.
  if (agpscfg > 6) {
    XRV_LOGE(GNSS_TAG, "Invalid agpscfg value: %u ", agpscfg);
    return XRV_PAL_AGPS_ERR_PARAM;
  }
  // agps=0 with agpscfg=5 gives mode 0, which disables EPO; agps=1 with agpscfg=5 gives mode 5.
  uint32_t mode = agps == 1 ? agpscfg : 0;
  XRV_LOGI(GNSS_TAG, "AGPS setting... ");
  int32_t rc = xrv_pal_gnss_set_mode(mode);
  if (rc == 0) {
    XRV_LOGI(GNSS_TAG, "AGPS config applied: agps=%u, agpscfg=%u ", agps, mode);
  } else {
    XRV_LOGE(GNSS_TAG, "AGPS config applied error: agps=%u, agpscfg=%u ", agps, mode);
  }
  return rc;
}

}  // extern "C"
