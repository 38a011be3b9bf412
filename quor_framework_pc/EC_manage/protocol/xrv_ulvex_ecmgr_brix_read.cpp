// The brix read commands: the EC reads module data; two codes are served from
// the platform library, six by the client through an EC event, five are not
// supported. Each handler fills the dispatcher's payload buffer and returns the
// status of the response.
#include <cstring>

#include "xrv_pal_codeTrans.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_hexdump.h"
#include "xrv_pal_sim.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_brix_internal.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// Looks a read code up in a table and builds the response payload in the caller's buffer. run_read
// passes buffer, size and reply length to the handler found and gives the handler's return value
// back as the status. A working handler checks the buffer, gathers data into locals through
// xrv_pal calls or ask_client, checks what it got, and only then writes the payload and the reply
// length. When the status is not BRIX_STATUS_DONE the reply length has not been set, so callers
// must look at the status first. No state is kept between calls.
typedef uint32_t (*read_handler)(uint8_t* buf, uint16_t size, uint16_t* reply_len);
// Lookups compare only the low byte of the 32-bit code. A row with a null handler would still
// count as a read code in is_read_code, but run_read would return false for it.
struct ReadRow {
  uint32_t code;
  read_handler handler;
};

// is_read_code and run_read both walk this table, so a new code needs a row here and no change to
// the lookups. run_read stops at the first match, so a second row for the same low byte would not
// be reached.
const ReadRow brix_read_code_table[] = {
    {0x80, xrv_ulvex_ecmgr_read_status_register},   {0x81, xrv_ulvex_ecmgr_read_modem_fw_verison},
    {0x82, xrv_ulvex_ecmgr_read_static_data},       {0x83, xrv_ulvex_ecmgr_read_module_state},
    {0x84, xrv_ulvex_ecmgr_read_location},          {0x90, xrv_ulvex_ecmgr_read_server_config},
    {0x91, xrv_ulvex_ecmgr_read_transport_config},  {0x9A, xrv_ulvex_ecmgr_read_device_certificate},
    {0xB0, xrv_ulvex_ecmgr_read_rf_config},         {0xB1, xrv_ulvex_ecmgr_read_gnss_config},
    {0xB2, xrv_ulvex_ecmgr_read_tuner_config},      {0xB3, xrv_ulvex_ecmgr_read_dpr_config},
    {0xE0, xrv_ulvex_ecmgr_read_server_connection},
};

// The wire maximum of each transport-config text, in the record's order.
const uint16_t kTransportTextMax[7] = {32, 16, 64, 64, 128, 16, 100};

// True means the buffer cannot be used, so callers leave on true. With needed at 2, a size of 1 is
// refused and a size of 2 passes.
bool no_buffer(const uint8_t* buf, uint16_t size, uint16_t needed) {
  if (!buf || size == 0 || size < needed) {
    ECMGR_LOGE("data or data size error");
    return true;
  }
  return false;
}

// Reports a read event with its zero-filled record; true when the client answered.
bool ask_client(uint32_t event, void* record, const char* fail_text, const char* result_text) {
  // The result starts at 1 so that a client that returns without setting it counts as a failure,
  // since only 0 is taken as an answer. The record is a local of the calling handler, so its
  // pointer is no longer valid once that handler returns.
  ecmgr_result result = {1, record};
  if (xrv_ulvex_ecmgr_event_report(event, nullptr, &result) != 0) {
    ECMGR_LOGE("%s", fail_text);
    return false;
  }
  ECMGR_LOGI("%s %d", result_text, static_cast<int>(result.result));
  return result.result == 0;
}

// Low byte first: 0x0258 is written as 58 02.
void put_u16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Low byte first over four bytes. The cast to unsigned keeps the shifts free of sign effects: -2
// becomes 0xFFFFFFFE and is written as FE FF FF FF.
void put_i32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// The text of a transport-config field and its length, as the record holds them.
void transport_text(const ecmgr_transport_config& c, int i, const char** text, uint16_t* len) {
  // The case order is the order on the wire and must match kTransportTextMax index by index; the
  // default branch serves index 6, the last one. The text is not copied: the pointer leads into c,
  // so c must outlive its use.
  switch (i) {
    case 0:
      *text = c.lwt_msg;
      *len = c.lwt_msg_len;
      break;
    case 1:
      *text = c.lwt_sub_topic;
      *len = c.lwt_sub_topic_len;
      break;
    case 2:
      *text = c.sub_toplevel_topic;
      *len = c.sub_toplevel_topic_len;
      break;
    case 3:
      *text = c.pub_toplevel_topic;
      *len = c.pub_toplevel_topic_len;
      break;
    case 4:
      *text = c.ep_uid;
      *len = c.ep_uid_len;
      break;
    case 5:
      *text = c.client_id;
      *len = c.client_id_len;
      break;
    default:
      *text = c.user_name;
      *len = c.user_name_len;
      break;
  }
}

// The buffer is checked before the refusal, so a missing buffer gets the status picked by the
// caller and a usable one gets BRIX_STATUS_NOT_SUPPORTED. Neither path writes to the buffer.
uint32_t not_supported(uint8_t* buf, uint16_t size, uint32_t no_buffer_status) {
  if (!buf || size == 0) {
    ECMGR_LOGE("data or data size error");
    return no_buffer_status;
  }
  return BRIX_STATUS_NOT_SUPPORTED;
}

}  // namespace

namespace brix {

bool is_read_code(uint8_t code) {
  for (const ReadRow& r : brix_read_code_table) {
    if ((r.code & 0xFF) == code) return true;
  }
  return false;
}

// Does no checking of its own: out must have room for 1 type byte, 2 year bytes, 5 bytes from
// month to second and four 4-byte values, 1 + 2 + 5 + 16 = 24. A change of layout must go together
// with kLocationLen and also changes the event frame.
void put_location(uint8_t* out, const ecmgr_loc_resp& loc) {
  out[0] = static_cast<uint8_t>(loc.data_type & 0xFF);
  put_u16(out + 1, loc.time.year);
  out[3] = loc.time.month;
  out[4] = loc.time.day;
  out[5] = loc.time.hour;
  out[6] = loc.time.minute;
  out[7] = loc.time.second;
  put_i32(out + 8, loc.latitude);
  put_i32(out + 12, loc.longitude);
  put_i32(out + 16, loc.altitude);
  put_i32(out + 20, loc.radius);
}

// False means that no handler ran and the status was left unset. True says only that a handler
// ran; whether it succeeded is in the status.
bool run_read(uint8_t code, uint8_t* buf, uint16_t size, uint16_t* reply_len, uint32_t* status) {
  for (const ReadRow& r : brix_read_code_table) {
    if ((r.code & 0xFF) != code) continue;
    if (!r.handler) return false;
    *status = r.handler(buf, size, reply_len);
    return true;
  }
  return false;
}

}  // namespace brix

// Takes the text between the fourth and fifth dot as major and all that follows the fifth as
// minor: "1.2.3.4.15.7" gives "15" and "7". Both outputs are emptied first, so they hold empty
// texts after a failure. Each must have room for 3 bytes.
extern "C" int32_t xrv_ulvex_ecmgr_find_mdver_substrings(const char* version, char* major, char* minor) {
  if (major) major[0] = '\0';
  if (minor) minor[0] = '\0';
  if (!version || !major || !minor) return -1;
  const char* dots[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int found = 0;
  // The scan ends at the fifth dot, so a further dot stays in the minor part: "1.2.3.4.5.6.7"
  // leaves "6.7", which is 3 bytes long and therefore refused below.
  for (const char* p = version; *p && found < 5; ++p) {
    if (*p == '.') dots[found++] = p;
  }
  if (found < 5) {
    ECMGR_LOGI("modem firmware version parsing failure");
    return -1;
  }
  const size_t major_len = static_cast<size_t>(dots[4] - dots[3] - 1);
  const size_t minor_len = std::strlen(dots[4] + 1);
  // Each part has a 3-byte text: a longer part is refused, never cut or overrun.
  if (major_len > 2 || minor_len > 2) {
    ECMGR_LOGI("modem firmware version parsing failure");
    return -1;
  }
  std::memcpy(major, dots[3] + 1, major_len);
  major[major_len] = '\0';
  std::memcpy(minor, dots[4] + 1, minor_len);
  minor[minor_len] = '\0';
  return 0;
}

// A missing buffer yields BRIX_STATUS_READ_FAILED here, while the four config reads below yield
// BRIX_STATUS_LENGTH.
extern "C" uint32_t xrv_ulvex_ecmgr_read_status_register(uint8_t* buf, uint16_t size, uint16_t*) {
  return not_supported(buf, size, BRIX_STATUS_READ_FAILED);
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_rf_config(uint8_t* buf, uint16_t size, uint16_t*) {
  return not_supported(buf, size, BRIX_STATUS_LENGTH);
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_gnss_config(uint8_t* buf, uint16_t size, uint16_t*) {
  return not_supported(buf, size, BRIX_STATUS_LENGTH);
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_tuner_config(uint8_t* buf, uint16_t size, uint16_t*) {
  return not_supported(buf, size, BRIX_STATUS_LENGTH);
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_dpr_config(uint8_t* buf, uint16_t size, uint16_t*) {
  return not_supported(buf, size, BRIX_STATUS_LENGTH);
}

// The platform writes the whole version text, up to its 532-byte size.
extern "C" uint32_t xrv_ulvex_ecmgr_read_modem_fw_verison(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (no_buffer(buf, size, 2) || !reply_len) return BRIX_STATUS_READ_FAILED;
  char version[XRV_PAL_FIRMWARE_VERSION_SIZE];
  std::memset(version, 0, sizeof version);
  if (xrv_pal_get_firmware_version(version) != 0) {
    ECMGR_LOGE("get firmware version failed.");
    return BRIX_STATUS_READ_FAILED;
  }
  // Ends the text even if the whole array was filled, because the log and the parser both run
  // until a zero byte.
  version[sizeof version - 1] = '\0';
  ECMGR_LOGI("firmware version: %s", version);
  char major[3];
  char minor[3];
  if (xrv_ulvex_ecmgr_find_mdver_substrings(version, major, minor) != 0) {
    ECMGR_LOGE("modem ver Parsing failure.");
    return BRIX_STATUS_READ_FAILED;
  }
  ECMGR_LOGI("firmware md_major_ver: %s, md_minor_ver: %s", major, minor);
  // The minor number goes out first and the major second, the reverse of their order in the
  // version text.
  buf[0] = static_cast<uint8_t>(xrv_pal_atoi(minor) & 0xFF);
  buf[1] = static_cast<uint8_t>(xrv_pal_atoi(major) & 0xFF);
  *reply_len = 2;
  return BRIX_STATUS_DONE;
}

// Four independent steps; a field whose data cannot be had stays zero.
extern "C" uint32_t xrv_ulvex_ecmgr_read_static_data(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  // The reply is the whole mdm_sta_info structure, so the buffer must hold all of it even when
  // fields stay zero.
  if (no_buffer(buf, size, sizeof(mdm_sta_info)) || !reply_len) return BRIX_STATUS_READ_FAILED;
  mdm_sta_info info;
  std::memset(&info, 0, sizeof info);

  char pidvid[XRV_PAL_PIDVID_SIZE];
  std::memset(pidvid, 0, sizeof pidvid);
  if (xrv_pal_get_pidvid(pidvid) != 0) {
    ECMGR_LOGE("get pidvid failed.");
  } else {
    pidvid[sizeof pidvid - 1] = '\0';
    const uint16_t text_len = static_cast<uint16_t>(std::strlen(pidvid));
    ECMGR_LOGI("pidvid: %s, len: %d", pidvid, static_cast<int>(text_len));
    uint8_t bytes[XRV_PAL_PIDVID_SIZE] = {0};
    const uint16_t n = xrv_ulvex_ecmgr_data2bcd(pidvid, text_len, bytes);
    ECMGR_LOGI("pidvid_hex_len: %d", static_cast<int>(n));
    // The array below holds 4 bytes, so a longer result is refused, as is an empty one.
    if (n == 0 || n > 4) {
      ECMGR_LOGE("data size is too small.");
    } else {
      uint8_t reversed[4] = {0, 0, 0, 0};
      // Turns the byte order around: 12 34 56 78 becomes 78 56 34 12, so pidvid_low gets 78 56 and
      // pidvid_high gets 34 12. With only two bytes, 12 34, pidvid_low gets 34 12 and pidvid_high
      // stays zero.
      for (uint16_t i = 0; i < n; ++i) reversed[i] = bytes[n - 1 - i];
      info.pidvid_low[0] = reversed[0];
      info.pidvid_low[1] = reversed[1];
      info.pidvid_high[0] = reversed[2];
      info.pidvid_high[1] = reversed[3];
    }
  }

  char eid[101];
  std::memset(eid, 0, sizeof eid);
  // Only a text of exactly the field's size is taken, and it is copied without a terminator
  // because the field has no room left for one. strnlen keeps the count inside the array even when
  // no zero byte is found.
  if (xrv_pal_get_eid(eid) == 0 && strnlen(eid, sizeof eid) == sizeof info.eid) {
    std::memcpy(info.eid, eid, sizeof info.eid);
  } else {
    ECMGR_LOGE("get eid failed.");
  }

  char imei[XRV_PAL_IMEI_SIZE];
  std::memset(imei, 0, sizeof imei);
  // A text of any other length than 15 is treated like a failed call: the field stays zero and the
  // command goes on.
  if (xrv_pal_get_imei(imei) == 0 && strnlen(imei, sizeof imei) == 15) {
    std::memcpy(info.imei, imei, 15);
  } else {
    ECMGR_LOGE("get imei failed.");
  }

  char iccid[XRV_PAL_ICCID_BUF_SIZE];
  std::memset(iccid, 0, sizeof iccid);
  if (xrv_pal_get_iccid(iccid) == 0 && strnlen(iccid, sizeof iccid) == 20) {
    std::memcpy(info.iccid, iccid, 20);
  } else {
    ECMGR_LOGE("get iccid failed.");
  }

  // The structure is copied byte for byte, so its member order and sizes are the reply format;
  // changing mdm_sta_info changes what the EC receives. The status is BRIX_STATUS_DONE even if
  // every step above failed.
  std::memcpy(buf, &info, sizeof info);
  *reply_len = sizeof info;
  xrv_pal_hex_print("[EC]mdm_sta_info:", buf, sizeof info);
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_module_state(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (no_buffer(buf, size, 2) || !reply_len) return BRIX_STATUS_READ_FAILED;
  ecmgr_module_state state;
  std::memset(&state, 0, sizeof state);
  if (!ask_client(ECMGR_EVENT_MODULE_STATE_GET, &state, "send read modem mode to pc-client fail",
                  "send modem mode to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  ECMGR_LOGI("read module_state, md_provisin_state: %d, active_md_ready:%d.", static_cast<int>(state.md_provisin_state),
             static_cast<int>(state.active_md_ready));
  // Only the listed state values and a ready value from 0 to 2 are passed on. They all fit in one
  // byte, so the casts below lose nothing.
  const uint32_t p = state.md_provisin_state;
  if (!(p == 0 || p == 1 || p == 3 || p == 9 || p == 15) || state.active_md_ready > 2) {
    ECMGR_LOGE("moudle state error");
    return BRIX_STATUS_READ_FAILED;
  }
  buf[0] = static_cast<uint8_t>(p);
  buf[1] = static_cast<uint8_t>(state.active_md_ready);
  *reply_len = 2;
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_location(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (no_buffer(buf, size, brix::kLocationLen) || !reply_len) return BRIX_STATUS_READ_FAILED;
  ecmgr_loc_resp loc;
  std::memset(&loc, 0, sizeof loc);
  if (!ask_client(ECMGR_EVENT_LOCATION_GET, &loc, "send read modem location to pc-client fail",
                  "send read location to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  // Must come before put_location, which keeps only the low byte of the type; the three accepted
  // values fit in it.
  if (!(loc.data_type == 0 || loc.data_type == 1 || loc.data_type == 255)) {
    ECMGR_LOGE("location data type error, :%d.", static_cast<int>(loc.data_type));
    return BRIX_STATUS_READ_FAILED;
  }
  brix::put_location(buf, loc);
  *reply_len = brix::kLocationLen;
  ECMGR_LOGI("read location success.");
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_server_config(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  // The reply length depends on the client's answer, so only a missing or empty buffer can be
  // refused at this point. The real size check follows once the lengths are known.
  if (!buf || size == 0 || !reply_len) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_NOT_SUPPORTED;
  }
  ecmgr_server_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  if (!ask_client(ECMGR_EVENT_SERVER_CONFIG_GET, &cfg, "send server config to pc-client fail",
                  "send server config to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  // The algorithm has to be checked before fp_len is chosen, because that choice takes anything
  // other than 1 and 2 as 64 bytes.
  if ((cfg.trans_proto != 1 && cfg.trans_proto != 2) || cfg.hash_algorithm < 1 || cfg.hash_algorithm > 3) {
    ECMGR_LOGE("ser cfg data error, trans pro:%d, hash alg:%d.", static_cast<int>(cfg.trans_proto),
               static_cast<int>(cfg.hash_algorithm));
    return BRIX_STATUS_READ_FAILED;
  }
  // A URL length beyond the record's array would copy bytes that are not the URL.
  if (cfg.mqtt_url_len > ECMGR_MQTT_URL_MAX) {
    ECMGR_LOGE("ser cfg data error, mqtt_url_len:%d.", static_cast<int>(cfg.mqtt_url_len));
    return BRIX_STATUS_READ_FAILED;
  }
  const uint16_t fp_len = static_cast<uint16_t>(cfg.hash_algorithm == 1 ? 32 : cfg.hash_algorithm == 2 ? 48 : 64);
  // Two leading bytes, the URL, a zero byte unless the URL has its full length, then the
  // fingerprint. A 20-byte URL with hash algorithm 1 needs 2 + 20 + 1 + 32 = 55 bytes. The sum is
  // compared with size before the first byte is written.
  const uint32_t total = 2u + cfg.mqtt_url_len + (cfg.mqtt_url_len != ECMGR_MQTT_URL_MAX ? 1u : 0u) + fp_len;
  if (total > size) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_READ_FAILED;
  }
  uint16_t at = 0;
  buf[at++] = static_cast<uint8_t>(cfg.trans_proto);
  buf[at++] = static_cast<uint8_t>(cfg.hash_algorithm);
  std::memcpy(buf + at, cfg.mqtt_url, cfg.mqtt_url_len);
  at = static_cast<uint16_t>(at + cfg.mqtt_url_len);
  // A URL of full length goes out without a zero byte; its end then follows from the maximum
  // alone.
  if (cfg.mqtt_url_len != ECMGR_MQTT_URL_MAX) buf[at++] = 0;
  std::memcpy(buf + at, cfg.fingerprint, fp_len);
  at = static_cast<uint16_t>(at + fp_len);
  *reply_len = at;
  ECMGR_LOGI("read server config data success.");
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_transport_config(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (!buf || size == 0 || !reply_len) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_NOT_SUPPORTED;
  }
  ecmgr_transport_config cfg;
  std::memset(&cfg, 0, sizeof cfg);
  if (!ask_client(ECMGR_EVENT_TRANSPORT_CONFIG_GET, &cfg, "send transport config to pc-client fail",
                  "send transport config to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  if (cfg.proto > 1 || cfg.pub_qos > 2) {
    ECMGR_LOGE("trans cfg data error, trans pro:%d, pub_qos:%d.", static_cast<int>(cfg.proto),
               static_cast<int>(cfg.pub_qos));
    return BRIX_STATUS_READ_FAILED;
  }
  // The first pass only checks and adds up, so nothing is written unless the whole reply fits.
  // Five fixed bytes plus seven empty texts give 5 + 7 = 12; seven full texts, which carry no zero
  // byte, give 5 + 420 = 425.
  uint32_t total = 5;
  for (int i = 0; i < 7; ++i) {
    const char* text;
    uint16_t len;
    transport_text(cfg, i, &text, &len);
    // A length beyond what its field can hold is refused; nothing is copied.
    if (len > kTransportTextMax[i]) {
      ECMGR_LOGE("trans cfg data error, text %d len:%d.", i, static_cast<int>(len));
      return BRIX_STATUS_READ_FAILED;
    }
    total += len + (len < kTransportTextMax[i] ? 1u : 0u);
  }
  if (total > size) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_READ_FAILED;
  }
  buf[0] = static_cast<uint8_t>(cfg.proto);
  buf[1] = static_cast<uint8_t>(cfg.pub_qos);
  put_u16(buf + 2, cfg.keep_alive);
  const uint8_t f = cfg.lwt_flags;
  // Moves the flags to their places on the wire: bit 0 to bit 7, bits 1 and 2 to bits 5 and 6, bit
  // 3 to bit 4, bit 4 to bit 3. A record value of 0x0B becomes 0x80 | 0x20 | 0x10 = 0xB0.
  // xrv_ulvex_ecmgr_write_transport_config does the reverse, so the two must change together.
  buf[4] = static_cast<uint8_t>(((f & 0x01) << 7) | ((f & 0x06) << 4) | ((f & 0x08) << 1) | ((f & 0x10) >> 1));
  uint16_t at = 5;
  // This pass must add the zero byte under the same condition as the first one, or the bytes
  // written would no longer match the total that was checked against size.
  for (int i = 0; i < 7; ++i) {
    const char* text;
    uint16_t len;
    transport_text(cfg, i, &text, &len);
    std::memcpy(buf + at, text, len);
    at = static_cast<uint16_t>(at + len);
    if (len < kTransportTextMax[i]) buf[at++] = 0;
  }
  *reply_len = at;
  ECMGR_LOGI("read transport config data success.");
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_device_certificate(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (!buf || size == 0 || !reply_len) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_NOT_SUPPORTED;
  }
  ecmgr_device_certificate cert;
  std::memset(&cert, 0, sizeof cert);
  if (!ask_client(ECMGR_EVENT_DEVICE_CERT_GET, &cert, "send read dev cer to pc-client fail",
                  "send read dev cer to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  // Format and type must both be 1, which is why constants can be written for them below.
  if (cert.certificate_size >= ECMGR_CERTIFICATE_MAX || cert.format != 1 || cert.type != 1) {
    ECMGR_LOGE("dev cer data error, certificate_size:%d, certificate_format:%d, certificate_type: %d.",
               static_cast<int>(cert.certificate_size), static_cast<int>(cert.format), static_cast<int>(cert.type));
    return BRIX_STATUS_READ_FAILED;
  }
  // A 4-byte head precedes the certificate: 600 bytes need a buffer of 604, and the head is 58 02
  // 01 01.
  if (4u + cert.certificate_size > size) {
    ECMGR_LOGE("data or data size error");
    return BRIX_STATUS_READ_FAILED;
  }
  put_u16(buf, cert.certificate_size);
  buf[2] = 1;
  buf[3] = 1;
  std::memcpy(buf + 4, cert.certificate, cert.certificate_size);
  *reply_len = static_cast<uint16_t>(cert.certificate_size + 4);
  ECMGR_LOGI("read device crtificate data success.");
  return BRIX_STATUS_DONE;
}

extern "C" uint32_t xrv_ulvex_ecmgr_read_server_connection(uint8_t* buf, uint16_t size, uint16_t* reply_len) {
  if (no_buffer(buf, size, 1) || !reply_len) return BRIX_STATUS_READ_FAILED;
  // Starts outside the accepted values 0 and 1, so a client that reports success without filling
  // in the state is caught by the check below.
  uint32_t state = 255;
  if (!ask_client(ECMGR_EVENT_SERVER_CONN_GET, &state, "send read ser conn state to pc-client fail",
                  "send read ser conn state to pc-client result:")) {
    return BRIX_STATUS_READ_FAILED;
  }
  ECMGR_LOGI("server_connection state:%d.", static_cast<int>(state));
  if (state > 1) {
    ECMGR_LOGE("server_connection state error");
    return BRIX_STATUS_READ_FAILED;
  }
  buf[0] = static_cast<uint8_t>(state);
  *reply_len = 1;
  ECMGR_LOGI("read ser conn state success.");
  return BRIX_STATUS_DONE;
}
