/*
 * Carries out the EC family of AT requests: it reports and changes the link settings, passes raw
 * data to the EC and returns the EC's last answer. xrv_ulvex_ecmgr_at_request checks the request,
 * copies it and picks a handler by operation number. Settings are read from and written to the
 * shared configuration, whereas raw data goes through the at_trans function of the current maker.
 * An answer to that data arrives later in a callback, which stores it under a lock until a read
 * operation asks for it. Sending and reading an answer are therefore two separate requests.
 */
#include "xrv_ulvex_ecmgr_at.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// The EC's last answer to transparent data of operation 4: written on the thread
// that delivers the answer, read on the IPC thread; one lock, so that a read
// never mixes two answers.
struct StoredAnswer {
  std::mutex lock;
  uint8_t* data = nullptr;  // 257 bytes once the first answer came
  // 0 means that no answer is held, whether or not the buffer exists.
  uint16_t len = 0;
};

// The object is created on first use and not destroyed at process exit, so a late callback on
// another thread still finds a valid lock.
StoredAnswer& stored() {
  static StoredAnswer* s = new StoredAnswer();
  return *s;
}

const char kTestSubtopic[] = "testSubtopic";

// Appends to out at its current end; false when it did not fit whole.
bool append(char* out, uint32_t size, const char* text) {
  const size_t used = strnlen(out, size);
  const size_t n = std::strlen(text);
  if (used + n >= size) return false;
  std::memcpy(out + used, text, n + 1);
  return true;
}

}  // namespace

extern "C" int32_t xrv_ulvex_ecmgr_at_query_all_cfg(char* out, uint32_t size) {
  if (!out || size == 0) {
    ECMGR_LOGE("param is error.");
    return XRV_ULVEX_ECMGR_ERR_INVALID;
  }
  // Before the EC link's start the cache holds no record: its zeros would be
  // answered as the settings.
  if (!xrv_ulvex_ecmgr_config_loaded()) {
    ECMGR_LOGE("ec link not started, cfg query refused");
    return -1;
  }
  ecmgr_i2c_cfg i2c;
  ecmgr_retry_cfg retry;
  ecmgr_hb_cfg hb;
  ecmgr_urc_cfg urc;
  // Zeroed first, so that whatever a copy does not fill is printed as 0 and not as leftover stack
  // bytes.
  std::memset(&i2c, 0, sizeof i2c);
  std::memset(&retry, 0, sizeof retry);
  std::memset(&hb, 0, sizeof hb);
  std::memset(&urc, 0, sizeof urc);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_I2C, &i2c, sizeof i2c);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_RETRY, &retry, sizeof retry);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_HEARTBEAT, &hb, sizeof hb);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_URC, &urc, sizeof urc);
  const char* mode = i2c.mode == 2 ? "i2c mode: master, " : i2c.mode == 1 ? "i2c mode: slave, " : "i2c mode: invalid, ";
  const char* speed = i2c.speed == 1   ? "i2c speed: 100kb, "
                      : i2c.speed == 2 ? "i2c speed: 400kb, "
                      : i2c.speed == 3 ? "i2c speed: 3400kb, "
                      : i2c.speed == 0 ? "i2c speed: 0kb, "
                                       : "i2c speed: invalid, ";
  // A text longer than size is cut but still ends in a NUL. Only the low byte of the retry count
  // is shown.
  std::snprintf(out, size,
                "%s%s"
                "i2c device addr: 0x%x, "
                "retry cnt: %d, "
                "retry period: %ds, "
                "heartbeat period: %ds,"
                "urc report switch: %s",
                mode, speed, static_cast<unsigned>(i2c.address), static_cast<int>(retry.count & 0xFF),
                static_cast<int>(retry.period_s), static_cast<int>(hb.period_s), urc.urc_report ? "on" : "off");
  return 0;
}

namespace {

// How the host's settings log a refused value: "<field> <value> refused: <why>".
constexpr xrv_field::Voice kVoice = {"EC", "", xrv_field::Style::kSetting};

}  // namespace

// Both values are checked before the configuration is read or written, so a refused request
// changes nothing. The host gives the speed in the units the query prints, while the record keeps
// a code.
extern "C" int32_t xrv_ulvex_ecmgr_at_set_i2c_cfg(uint32_t address, uint32_t speed) {
  // The record keeps the address in 16 bits: a larger one would be stored cut,
  // another device's address.
  if (!xrv_field::accept_number(kVoice, ecmgr_fields::kI2cAddress.rule, address)) return -1;
  // The codes match those the query decodes: 400 is stored as 2 and shown as "400kb". Any other
  // speed becomes 0, which is then put to the speed field's own rule.
  const uint32_t code = speed == 100 ? 1 : speed == 400 ? 2 : speed == 3400 ? 3 : 0;
  if (!xrv_field::check_number(ecmgr_fields::kI2cSpeed.rule, code).holds()) {
    ECMGR_LOGE("speed: %d is error", static_cast<int>(speed));
    return -1;
  }
  ecmgr_i2c_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  // Starts from the stored record, so fields not set below keep their values when the whole record
  // is written back.
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_I2C, &cfg, sizeof cfg);
  // The query shows 2 as master; the host has no say in the mode here.
  cfg.mode = 2;
  xrv_field::put_number(&cfg, ecmgr_fields::kI2cSpeed, code);
  xrv_field::put_number(&cfg, ecmgr_fields::kI2cAddress, address);
  cfg.addr_type = 0;
  return xrv_ulvex_ecmgr_config_set(ECMGR_CFG_I2C, &cfg);
}

// A count above 255 is refused rather than cut to its low byte.
extern "C" int32_t xrv_ulvex_ecmgr_at_set_retry_cfg(uint32_t count, uint32_t period) {
  // Count and period are both checked before the record is touched, so a bad period does not leave
  // a new count stored alone.
  if (!xrv_field::check_number(ecmgr_fields::kRetryCount.rule, count).holds()) {
    ECMGR_LOGE("retry count: %u is error", static_cast<unsigned>(count));
    return -1;
  }
  if (!xrv_field::accept_number(kVoice, ecmgr_fields::kRetryPeriod.rule, period)) return -1;
  ecmgr_retry_cfg cfg = {0, 0};
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_RETRY, &cfg, sizeof cfg);
  xrv_field::put_number(&cfg, ecmgr_fields::kRetryCount, count);
  xrv_field::put_number(&cfg, ecmgr_fields::kRetryPeriod, period);
  return xrv_ulvex_ecmgr_config_set(ECMGR_CFG_RETRY, &cfg);
}

// The heartbeat's own setter: a new period is stored and takes effect at once.
extern "C" int32_t xrv_ulvex_ecmgr_at_set_hb_cfg(uint32_t period) {
  if (!xrv_field::accept_number(kVoice, ecmgr_fields::kHeartbeatPeriod.rule, period)) return -1;
  return xrv_ulvex_ecmgr_heartbeat_set(&period);
}

// The host's switch is on for any value but 0; the record keeps 1 or 0.
extern "C" int32_t xrv_ulvex_ecmgr_at_set_urc_cfg(uint32_t on) {
  // Starts from zeros and not from the stored record, unlike the I2C and retry setters. A field
  // added to this record would be reset to 0 here unless the stored one is copied in first.
  ecmgr_urc_cfg cfg = {0};
  xrv_field::put_number(&cfg, ecmgr_fields::kUrcReport, on != 0 ? 1 : 0);
  return xrv_ulvex_ecmgr_config_set(ECMGR_CFG_URC, &cfg);
}

// Returns the send result and also writes it as text: 5 bytes sent with result 0 give "send data
// len: 5 result: 0". The text tells of the sending only, not of the EC's answer.
extern "C" int32_t xrv_ulvex_ecmgr_at_transdata(const uint8_t* data, uint32_t len, char* out, uint32_t size) {
  if (!data || !out) {
    ECMGR_LOGE("data is NULL");
    return -1;
  }
  if (len > ECMGR_AT_DATA_MAX) {
    ECMGR_LOGE("data_len is too long");
    return -1;
  }
  int32_t rc = 0;
  // False means that the maker's function gave up before sending; out is then left as it was and
  // rc is not passed on.
  if (!xrv_ulvex_ecmgr_maker_now()->at_trans(data, len, &rc)) return -1;
  std::snprintf(out, size, "send data len: %d result: %d", static_cast<int>(len), static_cast<int>(rc));
  return rc;
}

// rc tells only how the asynchronous send was accepted. The EC's answer comes through
// xrv_ulvex_ecmgr_at_trans_result_cb. The length is cut to 16 bits, so callers must keep to the
// limit that xrv_ulvex_ecmgr_at_transdata checks.
extern "C" bool xrv_ulvex_ecmgr_at_trans_tqe(const uint8_t* data, uint32_t len, int32_t* rc) {
  ecmgr_trans_buf msg = {const_cast<uint8_t*>(data), static_cast<uint16_t>(len)};
  *rc = xrv_ulvex_ecmgr_msg_send_async(ECMGR_MSG_TRANS_DATA, &msg, xrv_ulvex_ecmgr_at_trans_result_cb, nullptr);
  return true;
}

// The brix EC takes the data as out-of-band data under a test sub-topic, as an
// event: it gives no answer to read back.
extern "C" bool xrv_ulvex_ecmgr_at_trans_brix(const uint8_t* data, uint32_t len, int32_t* rc) {
  ECMGR_LOGI("brix test support!");
  // An empty message takes the same path as a failed allocation: rc is -1 and nothing is sent.
  auto* copy = len ? static_cast<uint8_t*>(xrv_pal_malloc(len)) : nullptr;
  if (!copy) {
    ECMGR_LOGE("malloc failed.");
    *rc = -1;
    return false;
  }
  std::memcpy(copy, data, len);
  ecmgr_oob_data oob;
  std::memset(&oob, 0, sizeof oob);
  oob.qos = 1;
  // The sub-topic is copied without its NUL and its length, 12, is given separately.
  std::memcpy(oob.mqtt_subtopic, kTestSubtopic, sizeof kTestSubtopic - 1);
  oob.mqtt_subtoplen = sizeof kTestSubtopic - 1;
  oob.data_payload = copy;
  oob.oobdatalen = static_cast<uint16_t>(len);
  *rc = xrv_ulvex_ecmgr_msg_send(ECMGR_MSG_TRANS_DATA, &oob);
  // Freed whether or not the send worked; its result has already gone to rc.
  xrv_pal_free(copy);
  return true;
}

// Refuses all data, which makes xrv_ulvex_ecmgr_at_transdata return -1 without writing any text.
extern "C" bool xrv_ulvex_ecmgr_at_trans_none(const uint8_t*, uint32_t, int32_t* rc) {
  *rc = -1;
  return false;
}

// Keeps the newest good answer. A failed result, a missing buffer or a length out of range returns
// early, so the answer stored before stays readable.
extern "C" void xrv_ulvex_ecmgr_at_trans_result_cb(ecmgr_result* result, void*) {
  if (!result) return;
  if (result->result != 0) {
    ECMGR_LOGE("result: %d", static_cast<int>(result->result));
    return;
  }
  const auto* answer = static_cast<const ecmgr_trans_buf*>(result->p_data);
  if (!answer || !answer->data) {
    ECMGR_LOGE("p_data is null.");
    return;
  }
  // The upper limit keeps the copy and its closing NUL within the ECMGR_AT_DATA_MAX + 1 bytes
  // allocated below.
  if (answer->len == 0 || answer->len > ECMGR_AT_DATA_MAX) {
    ECMGR_LOGE("data_len: %d is error", static_cast<int>(answer->len));
    return;
  }
  StoredAnswer& s = stored();
  std::lock_guard<std::mutex> g(s.lock);
  // Allocated on the first good answer and reused for later ones. If the allocation fails, len is
  // still 0 and the next answer tries again.
  if (!s.data) {
    s.data = static_cast<uint8_t*>(xrv_pal_malloc(ECMGR_AT_DATA_MAX + 1));
    if (!s.data) {
      ECMGR_LOGE("malloc failed.");
      return;
    }
  }
  std::memcpy(s.data, answer->data, answer->len);
  s.data[answer->len] = 0;
  s.len = answer->len;
}

// Reading does not use the answer up: the same one is returned until a newer one replaces it or
// xrv_ulvex_ecmgr_at_clear drops it. A maker whose answers cannot be read gives 10, apart from the
// -1 of other failures.
extern "C" int32_t xrv_ulvex_ecmgr_at_read_ec_transdata(char* out, uint32_t size) {
  if (!xrv_ulvex_ecmgr_maker_now()->at_trans_readable) {
    ECMGR_LOGE("not support!");
    return 10;
  }
  if (!out || size == 0) {
    ECMGR_LOGE("data is NULL");
    return -1;
  }
  StoredAnswer& s = stored();
  std::lock_guard<std::mutex> g(s.lock);
  // Written even when nothing is stored, so the host then gets "length: 0" as a successful reply.
  std::snprintf(out, size, "length: %d\r\n", static_cast<int>(s.len));
  if (s.len == 0 || !s.data) {
    ECMGR_LOGI("there is no trans data.");
    return 0;
  }
  const size_t used = strnlen(out, size);
  // The NUL needs a byte as well. With 5 bytes stored, the length line takes 11 characters, so a
  // size of 16 is refused and 17 is enough. The check uses the full stored length even if a NUL
  // byte would end the text sooner.
  if (size - used <= s.len) {
    ECMGR_LOGE("out_data buff is too small.");
    return -1;
  }
  // As text: a NUL byte in the answer ends it.
  const size_t n = strnlen(reinterpret_cast<const char*>(s.data), s.len);
  std::memcpy(out + used, s.data, n);
  out[used + n] = '\0';
  return 0;
}

// Answers a single code, "0003", with the EC's time, charging state and battery level. Any other
// code gives -1 and leaves out unchanged.
extern "C" int32_t xrv_ulvex_ecmgr_at_read_ec_command(const char* code, char* out, uint32_t size) {
  if (!code || !out) {
    ECMGR_LOGE("param is NULL");
    return -1;
  }
  if (std::strcmp(code, "0003") == 0) {
    ecmgr_power_status st;
    xrv_ulvex_ecmgr_power_status_get(&st);
    char text[160];
    std::snprintf(text, sizeof text,
                  "Time: %02d-%02d-%02d %02d:%02d:%02d, "
                  "Charging state: %d, "
                  "battary: %d%%\r\n",
                  st.year, st.month, st.day, st.hour, st.minute, st.second, st.charging_sta, st.battery_sta);
    // There must be room for the empty string that append starts from. A text that does not fit is
    // then left out whole, not cut.
    if (size == 0) return -1;
    out[0] = '\0';
    return append(out, size, text) ? 0 : -1;
  }
  return -1;
}

// Forgets the answer but keeps the buffer, so the next answer needs no allocation.
extern "C" void xrv_ulvex_ecmgr_at_clear(void) {
  StoredAnswer& s = stored();
  std::lock_guard<std::mutex> g(s.lock);
  s.len = 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_at_request(const at_req_cmd* request, uint32_t length, char* answer, uint32_t size) {
  if (!request || !answer || size < ECMGR_AT_ANSWER_SIZE) {
    ECMGR_LOGE("param is error.");
    return -1;
  }
  // The setting operations write no text of their own, so clearing the answer here gives them an
  // empty string.
  std::memset(answer, 0, size);
  // The length is tested first, so that the command id is read only from a request long enough to
  // hold it.
  if (length < XRV_AT_REQ_SIZE_EC || request->head.at_cmd_id != XRV_AT_CMD_ID_EC) {
    ECMGR_LOGE("msg len invalid");
    return -1;
  }
  // A copy of the family's bytes only: the record is valid for the call alone.
  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  std::memcpy(&req, request, XRV_AT_REQ_SIZE_EC);
  const at_req_cmd_ec& ec = req.ec;
  switch (ec.head.oper) {
    case 0:
      return xrv_ulvex_ecmgr_at_query_all_cfg(answer, ECMGR_AT_ANSWER_SIZE);
    case 1:
      return xrv_ulvex_ecmgr_at_set_i2c_cfg(ec.value1, ec.value2);
    case 2:
      return xrv_ulvex_ecmgr_at_set_retry_cfg(ec.value1, ec.value2);
    case 3:
      return xrv_ulvex_ecmgr_at_set_hb_cfg(ec.value1);
    case 4:
      // Here value1 is the number of data bytes and value2_text holds them, whereas the setting
      // operations read plain numbers.
      return xrv_ulvex_ecmgr_at_transdata(reinterpret_cast<const uint8_t*>(ec.value2_text), ec.value1, answer,
                                          ECMGR_AT_ANSWER_SIZE);
    case 5:
      return xrv_ulvex_ecmgr_at_read_ec_transdata(answer, ECMGR_AT_ANSWER_SIZE);
    case 6: {
      // The request's text field may be filled to its last byte without a NUL, so the copy has one
      // byte more to end the string that strcmp reads.
      char code[sizeof ec.value1_text + 1] = {0};
      std::memcpy(code, ec.value1_text, sizeof ec.value1_text);
      return xrv_ulvex_ecmgr_at_read_ec_command(code, answer, ECMGR_AT_ANSWER_SIZE);
    }
    case 7:
      return xrv_ulvex_ecmgr_at_set_urc_cfg(ec.value1);
    default:
      ECMGR_LOGE("oper code invalid");
      return -1;
  }
}
