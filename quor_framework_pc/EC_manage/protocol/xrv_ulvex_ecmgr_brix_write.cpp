// The brix write commands: the EC writes settings and commands. Each handler
// checks its payload byte by byte, never past the payload's end, hands what it
// parsed to the client through an EC event and returns the response's status.
#include <cstring>

#include "xrv_pal_hexdump.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_brix_internal.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// Looks a write code up in a table and turns its payload into an EC event for the client.
// run_write returns the status of the handler it finds. A handler checks lengths and values first
// and reports only when all of them hold, passing a pointer to a local value or record; the four
// config codes 48 to 51 are only logged and refused. Variable-length texts go through take_text,
// which moves a shared offset, so they must be taken in wire order. Records and heap copies end
// with the handler, so their pointers are valid only during the report.
typedef uint32_t (*write_handler)(const uint8_t* data, uint16_t data_len);
// As with the read rows, only the low byte of the code is compared, and a null handler makes
// run_write return false although is_write_code returns true.
struct WriteRow {
  uint32_t code;
  write_handler handler;
};

// Codes are decimal here and hexadecimal in the read table. Where a setting has both, the read
// code is the write code with the top bit set: server config is 16 (0x10) here and 0x90 there.
const WriteRow brix_write_code_table[] = {
    {4, xrv_ulvex_ecmgr_write_acquire_location},
    {9, xrv_ulvex_ecmgr_write_manufacturing_mode},
    {10, xrv_ulvex_ecmgr_write_activate_network_profile},
    {11, xrv_ulvex_ecmgr_write_provision_module},
    {12, xrv_ulvex_ecmgr_write_comm_interface_control},
    {13, xrv_ulvex_ecmgr_write_disable_modem},
    {14, xrv_ulvex_ecmgr_write_de_init_modem},
    {15, xrv_ulvex_ecmgr_write_power_reset},
    {16, xrv_ulvex_ecmgr_write_server_config},
    {17, xrv_ulvex_ecmgr_write_transport_config},
    {26, xrv_ulvex_ecmgr_write_device_certificate},
    {48, xrv_ulvex_ecmgr_write_rf_config},
    {49, xrv_ulvex_ecmgr_write_gnss_config},
    {50, xrv_ulvex_ecmgr_write_tuner_config},
    {51, xrv_ulvex_ecmgr_write_dpr_setting},
    {96, xrv_ulvex_ecmgr_write_server_connection},
    {97, xrv_ulvex_ecmgr_write_manager_oob_data},
    {106, xrv_ulvex_ecmgr_write_dev_cer_auth_sign},
};

// The keyword commands (codes 9 to 15): their keywords and control values.
struct Keyword {
  // Null marks an unused slot, which keyword_command skips.
  const char* text;
  uint32_t value;
};
// The two texts at the end are used for logging only; the EC sees just the status.
struct KeywordRow {
  uint8_t code;
  Keyword words[2];
  const char* unknown;
  const char* report_failed;
};
const KeywordRow kKeywordCommands[] = {
    {9,
     {{"MFG_ENTER", ECMGR_MODEM_CTRL_MFG_ENTER}, {"MFG_EXIT", ECMGR_MODEM_CTRL_MFG_EXIT}},
     "receive unknown manu mode cmd",
     "send write mfg mode to pc-client fail."},
    {10,
     {{"ACTNETPROF", ECMGR_MODEM_CTRL_ACTNETPROF}, {nullptr, 0}},
     "receive unknown activate_network_profile cmd",
     "send write activate network profile to pc-client fail."},
    {11,
     {{"PROV_START", ECMGR_MODEM_CTRL_PROV_START}, {"PROV_CMPLT", ECMGR_MODEM_CTRL_PROV_CMPLT}},
     "receive unknown provision_module cmd",
     "send write provision module to pc-client fail."},
    {12,
     {{"HCOMM=ON", ECMGR_MODEM_CTRL_HCOMM_ON}, {"HCOMM=OFF", ECMGR_MODEM_CTRL_HCOMM_OFF}},
     "receive unknown manufacturing_mode cmd",
     "send write comm interface control to pc-client fail."},
    {13,
     {{"DISABLE", ECMGR_MODEM_CTRL_DISABLE}, {nullptr, 0}},
     "receive unknown disable cmd",
     "send write disable modem to pc-client fail."},
    {14,
     {{"DEINIT", ECMGR_MODEM_CTRL_DEINIT}, {nullptr, 0}},
     "receive unknown deinit cmd",
     "send write deinit modem to pc-client fail."},
    {15,
     {{"PRST", ECMGR_MODEM_CTRL_PRST}, {nullptr, 0}},
     "receive unknown reset cmd",
     "send write power reset to pc-client fail."},
};

// The reporting step shared by every handler that reports an event.
uint32_t report(uint32_t event, void* evt_data, const char* failed_text) {
  // The result starts at 1, so a client that leaves it unset counts as having refused the command.
  ecmgr_result result = {1, nullptr};
  if (xrv_ulvex_ecmgr_event_report(event, evt_data, &result) != 0) {
    ECMGR_LOGE("%s", failed_text);
    return BRIX_STATUS_WRITE_FAILED;
  }
  ECMGR_LOGI("pc-client result: %d", static_cast<int>(result.result));
  // A failed report and a client result other than 0 both end as BRIX_STATUS_WRITE_FAILED; only
  // the log tells them apart.
  return result.result == 0 ? BRIX_STATUS_DONE : BRIX_STATUS_WRITE_FAILED;
}

// The code must have a row in kKeywordCommands, because the row pointer is used below without a
// null check. The callers pass fixed codes from 9 to 15, and each of these has a row.
uint32_t keyword_command(uint8_t code, const uint8_t* data, uint16_t len) {
  const KeywordRow* row = nullptr;
  for (const KeywordRow& r : kKeywordCommands) {
    if (r.code == code) row = &r;
  }
  if (!data || len == 0) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_WRITE_FAILED;
  }
  uint32_t value = 255;
  bool matched = false;
  for (const Keyword& k : row->words) {
    if (!k.text) continue;
    const size_t n = std::strlen(k.text);
    // Compares only the keyword's own length, so bytes after it are ignored and no terminator is
    // needed. For the 8 bytes of "MFG_EXIT", the 9-byte "MFG_ENTER" is skipped by the length test
    // and "MFG_EXIT" matches. The first match wins, so a keyword that begins with another one
    // would have to stand before it.
    if (len >= n && std::memcmp(data, k.text, n) == 0) {
      value = k.value;
      matched = true;
      break;
    }
  }
  if (!matched) {
    ECMGR_LOGE("%s", row->unknown);
    return BRIX_STATUS_WRITE_FAILED;
  }
  if (value == ECMGR_MODEM_CTRL_PRST) ECMGR_LOGI("receive reset cmd whill reboot...");
  return report(ECMGR_EVENT_MODEM_CTRL_SET, &value, row->report_failed);
}

// A text field of at most max bytes at offset start, within the payload's len
// bytes; false when it would cross the payload's end. text_len as the record
// keeps it.
bool take_text(const uint8_t* data, uint16_t len, uint16_t* at, uint16_t max, char* out, uint16_t* text_len) {
  // The count covers the bytes used on the wire, including the zero byte. With max 16, offset 5
  // and "abc" plus its zero, it is 4: three bytes are copied and the offset moves to 9. On failure
  // the offset, the output and the length are left as they were.
  int16_t occupied = xrv_ulvex_ecmgr_find_zero_byte_bounded(data, len, *at, static_cast<int16_t>(max));
  if (occupied < 1) return false;
  // A count equal to max means that no zero byte turned up in the first max - 1 bytes, so all max
  // bytes are copied. No terminator is added here; callers zero the record beforehand and should
  // go by the stored length.
  const uint16_t n = occupied == static_cast<int16_t>(max) ? max : static_cast<uint16_t>(occupied - 1);
  std::memcpy(out, data + *at, n);
  *text_len = n;
  *at = static_cast<uint16_t>(*at + occupied);
  return true;
}

// The payload check must come first because the log line reads data[0].
uint32_t not_supported(const uint8_t* data, uint16_t len, const char* what) {
  if (!data || len == 0) {
    ECMGR_LOGE("write %s data NULL", what);
    return BRIX_STATUS_LENGTH;
  }
  ECMGR_LOGI("write %s is: %d", what, data[0]);
  return BRIX_STATUS_NOT_SUPPORTED;
}

// Accepts null. The trace call comes before the free, while the block still belongs to this code.
void free_copy(uint8_t* p) {
  if (!p) return;
  XRV_MEM_TRACE_FREE(p);
  xrv_pal_free(p);
}

}  // namespace

namespace brix {

bool is_write_code(uint8_t code) {
  for (const WriteRow& r : brix_write_code_table) {
    if ((r.code & 0xFF) == code) return true;
  }
  return false;
}

// The handler is given either a pointer with a length above 0 or null with length 0: a null
// pointer forces the length to 0, and a zero length forces the pointer to null. False means that
// no handler ran and the status was not set.
bool run_write(uint8_t code, const uint8_t* data, uint16_t data_len, uint32_t* status) {
  for (const WriteRow& r : brix_write_code_table) {
    if ((r.code & 0xFF) != code) continue;
    if (!r.handler) return false;
    *status = r.handler(data_len ? data : nullptr, data ? data_len : 0);
    return true;
  }
  return false;
}

}  // namespace brix

// Returns how many bytes the field takes, counting its zero byte: "ab" plus a zero gives 3, and no
// zero in the first max - 1 bytes gives max. It knows no payload end, so the caller must make sure
// that those max - 1 bytes from start can be read.
extern "C" int16_t xrv_ulvex_ecmgr_find_zero_byte(const uint8_t* buf, uint16_t start, int16_t max) {
  if (!buf) {
    ECMGR_LOGE("data error");
    return -1;
  }
  // A maximum of 1 or less is returned as it is, without looking at the buffer.
  if (max <= 1) return max;
  for (int16_t i = 0; i < max - 1; ++i) {
    if (buf[start + i] == 0) return static_cast<int16_t>(i + 1);
  }
  return max;
}

// Counts like xrv_ulvex_ecmgr_find_zero_byte but reads nothing at or beyond end. With end 10,
// start 5 and max 16, a zero at index 8 gives 4; without a zero the scan stops at index 10 and the
// result is -1, because 5 + 16 is more than 10.
extern "C" int16_t xrv_ulvex_ecmgr_find_zero_byte_bounded(const uint8_t* buf, uint16_t end, uint16_t start,
                                                          int16_t max) {
  if (!buf) {
    ECMGR_LOGE("data error");
    return -1;
  }
  // A field starting at the payload's end is refused, so even an empty text must bring its zero
  // byte.
  if (max < 1 || start >= end) return -1;
  for (int32_t i = 0; i < max - 1 && start + i < end; ++i) {
    if (buf[start + i] == 0) return static_cast<int16_t>(i + 1);
  }
  // No zero: the field is max bytes, which must lie within the payload.
  if (static_cast<int32_t>(start) + max > end) return -1;
  return max;
}

// Only the first byte counts; it must be 0, 1 or 9, and bytes after it are ignored.
extern "C" uint32_t xrv_ulvex_ecmgr_write_acquire_location(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_WRITE_FAILED;
  }
  uint32_t value = 255;
  if (data[0] != 0 && data[0] != 1 && data[0] != 9) {
    ECMGR_LOGE("acquire_location param error");
    return BRIX_STATUS_WRITE_FAILED;
  }
  // Widened to 32 bits because the event is handed a pointer to a uint32_t, not to the payload
  // byte.
  value = data[0];
  uint32_t status = report(ECMGR_EVENT_LOCATION_ACQUIRE, &value, "send write acq loc to pc-client fail.");
  if (status == BRIX_STATUS_DONE) ECMGR_LOGI("write_acquire_location success.");
  return status;
}

extern "C" uint32_t xrv_ulvex_ecmgr_write_manufacturing_mode(const uint8_t* data, uint16_t len) {
  return keyword_command(9, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_activate_network_profile(const uint8_t* data, uint16_t len) {
  return keyword_command(10, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_provision_module(const uint8_t* data, uint16_t len) {
  return keyword_command(11, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_comm_interface_control(const uint8_t* data, uint16_t len) {
  return keyword_command(12, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_disable_modem(const uint8_t* data, uint16_t len) {
  return keyword_command(13, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_de_init_modem(const uint8_t* data, uint16_t len) {
  return keyword_command(14, data, len);
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_power_reset(const uint8_t* data, uint16_t len) {
  return keyword_command(15, data, len);
}

// Stricter than the other commands: the payload must be exactly one byte, with the value 0 or 1. A
// wrong value is answered with BRIX_STATUS_LENGTH just like a wrong length.
extern "C" uint32_t xrv_ulvex_ecmgr_write_server_connection(const uint8_t* data, uint16_t len) {
  if (!data || len != 1) {
    ECMGR_LOGE("write server connection state payload error");
    return BRIX_STATUS_LENGTH;
  }
  if (data[0] >= 2) {
    ECMGR_LOGE("write server connection state fail");
    return BRIX_STATUS_LENGTH;
  }
  ECMGR_LOGI("write server connection state success");
  uint32_t state = data[0];
  return report(ECMGR_EVENT_SERVER_CONN_SET, &state, "send write server connection to pc-client fail.");
}

// The payload is protocol, hash algorithm, URL and fingerprint, the layout that
// xrv_ulvex_ecmgr_read_server_config produces. An empty payload gets BRIX_STATUS_EMPTY, a
// malformed one BRIX_STATUS_LENGTH.
extern "C" uint32_t xrv_ulvex_ecmgr_write_server_config(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_EMPTY;
  }
  if (len < 2 || (data[0] != 1 && data[0] != 2)) {
    ECMGR_LOGE("data format fial, xrv_ulvex_ecmgr_event_server_config_load_fail");
    return BRIX_STATUS_LENGTH;
  }
  ecmgr_server_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.trans_proto = data[0];
  cfg.hash_algorithm = data[1];
  uint16_t at = 2;
  if (!take_text(data, len, &at, ECMGR_MQTT_URL_MAX, cfg.mqtt_url, &cfg.mqtt_url_len)) {
    ECMGR_LOGE("mqtt url crosses the payload's end, xrv_ulvex_ecmgr_event_server_config_load_fail");
    return BRIX_STATUS_LENGTH;
  }
  // What is left after the URL must be exactly the fingerprint. With 55 bytes and a 20-byte URL
  // plus its zero, the offset is 2 + 21 = 23 and 32 bytes remain, which fits hash algorithm 1
  // only.
  const uint16_t rest = static_cast<uint16_t>(len - at);
  const uint16_t fp_len = static_cast<uint16_t>(cfg.hash_algorithm == 1   ? 32
                                                : cfg.hash_algorithm == 2 ? 48
                                                : cfg.hash_algorithm == 3 ? 64
                                                                          : 0);
  // The test for 0 is needed on its own: with an unknown algorithm and nothing left after the URL,
  // both lengths would be 0 and compare equal. Passing it also means that data[at] in the log
  // below lies inside the payload.
  if (fp_len == 0 || rest != fp_len) {
    ECMGR_LOGE("hash_algorithm type error: %d, xrv_ulvex_ecmgr_event_server_config_load_fail",
               static_cast<int>(cfg.hash_algorithm));
    return BRIX_STATUS_LENGTH;
  }
  std::memcpy(cfg.fingerprint, data + at, fp_len);
  ECMGR_LOGI(
      "w_mdm ser cfg, trans_proto:%d,hash_algorithm:%d, index: %d, data[index]: 0x%02x, mqtt_url_len: %d, "
      "fingerprint_len: %d",
      static_cast<int>(cfg.trans_proto), static_cast<int>(cfg.hash_algorithm), static_cast<int>(at), data[at],
      static_cast<int>(cfg.mqtt_url_len), static_cast<int>(fp_len));
  xrv_pal_hex_print("[EC]Server Certificate fingerprint", cfg.fingerprint, fp_len);
  return report(ECMGR_EVENT_SERVER_CONFIG_SET, &cfg, "send write server config to pc-client fail.");
}

extern "C" uint32_t xrv_ulvex_ecmgr_write_transport_config(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_EMPTY;
  }
  // Five fixed bytes precede the texts, and they are read below without further length checks.
  if (len < 5) {
    ECMGR_LOGE("transport config payload is too short, %d", static_cast<int>(len));
    return BRIX_STATUS_LENGTH;
  }
  if (data[0] >= 2) {
    ECMGR_LOGE("protocol format fial, %d", data[0]);
    return BRIX_STATUS_LENGTH;
  }
  if (data[1] >= 3) {
    ECMGR_LOGE("Publish QoS (reserved for default setting), %d", data[1]);
    return BRIX_STATUS_LENGTH;
  }
  ecmgr_transport_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.proto = data[0];
  cfg.pub_qos = data[1];
  // Low byte first: 2C 01 gives 44 + 256 = 300.
  cfg.keep_alive = static_cast<uint16_t>(data[2] + 256 * data[3]);
  const uint8_t w = data[4];
  // Undoes the bit moves of xrv_ulvex_ecmgr_read_transport_config: 0xB0 gives 0x01 | 0x02 | 0x08 =
  // 0x0B. The log further down reads the record's form, with retain in bit 0, QoS in bits 1 and 2,
  // the will flag in bit 3 and clean session in bit 4.
  cfg.lwt_flags = static_cast<uint8_t>(((w >> 7) & 0x01) | ((w >> 4) & 0x06) | ((w >> 1) & 0x08) | ((w << 1) & 0x10));
  struct Field {
    uint16_t max;
    char* text;
    uint16_t* len;
    const char* label;
  };
  // Rows stand in wire order, and their maxima must equal kTransportTextMax on the read side. The
  // pointers lead into cfg, so filling a row fills the record that is reported.
  const Field fields[7] = {
      {32, cfg.lwt_msg, &cfg.lwt_msg_len, "[EC]LWT msg"},
      {16, cfg.lwt_sub_topic, &cfg.lwt_sub_topic_len, "[EC]LWT sub-topic"},
      {64, cfg.sub_toplevel_topic, &cfg.sub_toplevel_topic_len, "[EC]sub top level"},
      {64, cfg.pub_toplevel_topic, &cfg.pub_toplevel_topic_len, "[EC]pub top level"},
      {128, cfg.ep_uid, &cfg.ep_uid_len, "[EC]ep uid"},
      {16, cfg.client_id, &cfg.client_id_len, "[EC]client id"},
      {100, cfg.user_name, &cfg.user_name_len, "[EC]username"},
  };
  uint16_t at = 5;
  // Each text starts where the one before it ended, so one bad field ends the parsing and nothing
  // is reported. Seven empty texts make the shortest valid payload, 5 + 7 = 12 bytes; bytes after
  // the last text are ignored.
  for (const Field& f : fields) {
    const uint16_t start = at;
    if (!take_text(data, len, &at, f.max, f.text, f.len)) {
      ECMGR_LOGE("transport config field at %d crosses the payload's end", static_cast<int>(start));
      return BRIX_STATUS_LENGTH;
    }
    // Reading data[start] is within bounds here, because take_text fails when the start is not
    // before the payload's end.
    ECMGR_LOGD("index: %d, field len:%d, start: 0x%02x", static_cast<int>(start), static_cast<int>(*f.len),
               data[start]);
  }
  ECMGR_LOGI("W_mdm_data trans config, proto:%d,pub qos:%d, keep alive:%d,", static_cast<int>(cfg.proto),
             static_cast<int>(cfg.pub_qos), static_cast<int>(cfg.keep_alive));
  ECMGR_LOGI("W_mdm_data LWT, will retain:%d,will qos:%d, will flag:%d, clean session:%d", cfg.lwt_flags & 1,
             (cfg.lwt_flags >> 1) & 3, (cfg.lwt_flags >> 3) & 1, (cfg.lwt_flags >> 4) & 1);
  for (const Field& f : fields) xrv_pal_hex_print(f.label, reinterpret_cast<const uint8_t*>(f.text), *f.len);
  // Follows the same rules as report() but is written out, so a change to report() does not reach
  // this command.
  ecmgr_result result = {1, nullptr};
  if (xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_TRANSPORT_CONFIG_SET, &cfg, &result) != 0) {
    ECMGR_LOGE("write_transport_config fail.");
    return BRIX_STATUS_WRITE_FAILED;
  }
  ECMGR_LOGI("pc-client result: %d", static_cast<int>(result.result));
  if (result.result != 0) return BRIX_STATUS_WRITE_FAILED;
  ECMGR_LOGI("write_transport_config succ.");
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_write_device_certificate(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_EMPTY;
  }
  // The head is 4 bytes: a 2-byte size, the format and the type. They are read only after this
  // check.
  if (len < 4) {
    ECMGR_LOGE("certificate_size_fail, %d", static_cast<int>(len));
    return BRIX_STATUS_LENGTH;
  }
  // Low byte first: 58 02 gives 88 + 512 = 600, so the payload must then have at least 604 bytes.
  // Bytes beyond the stated size are ignored.
  const uint16_t size = static_cast<uint16_t>(data[0] + 256 * data[1]);
  ECMGR_LOGI("certificate_size : %d", static_cast<int>(size));
  // The certificate must lie within the payload.
  if (size < 1 || size > ECMGR_CERTIFICATE_MAX || 4u + size > len) {
    ECMGR_LOGE("certificate_size_fail, %d", static_cast<int>(size));
    return BRIX_STATUS_LENGTH;
  }
  ecmgr_device_certificate cert;
  std::memset(&cert, 0, sizeof cert);
  cert.certificate_size = size;
  cert.format = data[2];
  cert.type = data[3];
  std::memcpy(cert.certificate, data + 4, size);
  ECMGR_LOGI("write_modem_data device certificate_size:%d,format:%d,type: %d.", static_cast<int>(size),
             static_cast<int>(cert.format), static_cast<int>(cert.type));
  xrv_pal_hex_print("[EC]certificate", cert.certificate, size);
  uint32_t status = report(ECMGR_EVENT_DEVICE_CERT_SET, &cert, "send write device certificate to pc-client fail.");
  if (status == BRIX_STATUS_DONE) ECMGR_LOGI("write_device_certificate succ.");
  return status;
}

// The payload is one QoS byte, the subtopic and then the data, which has no length field of its
// own and runs to the payload's end.
extern "C" uint32_t xrv_ulvex_ecmgr_write_manager_oob_data(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("write manager oob data payload error");
    return BRIX_STATUS_LENGTH;
  }
  ecmgr_oob_data oob;
  std::memset(&oob, 0, sizeof oob);
  oob.qos = data[0];
  uint16_t at = 1;
  if (!take_text(data, len, &at, ECMGR_OOB_SUBTOPIC_MAX, oob.mqtt_subtopic, &oob.mqtt_subtoplen)) {
    ECMGR_LOGE("write manager oob data payload error");
    return BRIX_STATUS_LENGTH;
  }
  // May be 0 when nothing follows the subtopic. For 12 bytes with the subtopic "abc" and its zero,
  // the offset is 1 + 4 = 5 and 7 data bytes remain.
  oob.oobdatalen = static_cast<uint16_t>(len - at);
  // One byte more than the data makes room for a closing zero, which oobdatalen does not count,
  // and keeps the request above 0 when there is no data. If no memory is available the command
  // ends with BRIX_STATUS_LENGTH.
  oob.data_payload = static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(oob.oobdatalen) + 1));
  XRV_MEM_TRACE_MALLOC(oob.data_payload, oob.oobdatalen + 1);
  if (!oob.data_payload) {
    ECMGR_LOGE("malloc error");
    return BRIX_STATUS_LENGTH;
  }
  std::memcpy(oob.data_payload, data + at, oob.oobdatalen);
  oob.data_payload[oob.oobdatalen] = 0;
  ECMGR_LOGI("write ood data: qos=%d, mqtt_subtoplen=%d, oobdatalen=%d", oob.qos, static_cast<int>(oob.mqtt_subtoplen),
             static_cast<int>(oob.oobdatalen));
  xrv_pal_hex_print("[EC]mqtt_subtopic", reinterpret_cast<const uint8_t*>(oob.mqtt_subtopic), oob.mqtt_subtoplen);
  xrv_pal_hex_print("[EC]data_payload", oob.data_payload, oob.oobdatalen);
  uint32_t status = report(ECMGR_EVENT_TRANS_DATA, &oob, "send write oob data to pc-client fail.");
  // Runs whatever the report returned, so the copy is released on success and on failure. A client
  // that needs the data later must have copied it during the report.
  free_copy(oob.data_payload);
  return status;
}

// Hands the whole payload on as one block without parsing it. The client gets a heap copy that
// lives only until the report returns.
extern "C" uint32_t xrv_ulvex_ecmgr_write_dev_cer_auth_sign(const uint8_t* data, uint16_t len) {
  if (!data || len == 0) {
    ECMGR_LOGE("device authenticate signature payload error");
    return BRIX_STATUS_LENGTH;
  }
  // The longest payload accepted is 1274 bytes. The check comes before the allocation, so an
  // oversized payload costs no memory.
  if (len >= 1275) {
    ECMGR_LOGE("device authenticate signature payload is too large, %d", static_cast<int>(len));
    return BRIX_STATUS_LENGTH;
  }
  ecmgr_auth_sign_data sign;
  sign.len = len;
  sign.data = static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(len) + 1));
  XRV_MEM_TRACE_MALLOC(sign.data, len + 1);
  if (!sign.data) {
    ECMGR_LOGE("malloc error");
    return BRIX_STATUS_LENGTH;
  }
  std::memcpy(sign.data, data, len);
  // The closing zero goes into the extra byte allocated above and is not counted in sign.len.
  sign.data[len] = 0;
  ECMGR_LOGI("device authenticate signature payload is %d", static_cast<int>(len));
  xrv_pal_hex_print("[EC]digest_signature", sign.data, len);
  uint32_t status = report(ECMGR_EVENT_DEV_CERT_AUTH_SIGN, &sign, "send write auth sign to pc-client fail.");
  free_copy(sign.data);
  return status;
}

// This command and the three below never reach the client: a payload of at least one byte gets
// BRIX_STATUS_NOT_SUPPORTED, an empty one BRIX_STATUS_LENGTH.
extern "C" uint32_t xrv_ulvex_ecmgr_write_rf_config(const uint8_t* data, uint16_t len) {
  return not_supported(data, len, "rf config");
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_gnss_config(const uint8_t* data, uint16_t len) {
  return not_supported(data, len, "gnss config");
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_tuner_config(const uint8_t* data, uint16_t len) {
  return not_supported(data, len, "tuner config");
}
extern "C" uint32_t xrv_ulvex_ecmgr_write_dpr_setting(const uint8_t* data, uint16_t len) {
  return not_supported(data, len, "dpr setting");
}
