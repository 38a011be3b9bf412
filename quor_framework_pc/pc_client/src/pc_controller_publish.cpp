// The steps every publication of the client shares (see pc_controller_publish.h).
#include "pc_controller_publish.h"

#include <stdio.h>
#include <string.h>

#include <cstddef>

#include "connection_manage.h"
#include "mqtts_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_text.h"

// Gives a publisher what it needs to turn a filled record into an MQTT message: topic text,
// message id, time stamp and the final encode-and-send step. A caller takes an id and a time, puts
// them in its record, then hands topic and record to the publish step, which measures, allocates,
// encodes and passes the bytes to the client's table of outside calls. The message counter lives
// in the client context and is advanced under its lock.
void pc_publish::topic(char* out, const char* suffix) {
  char imei[XRV_ULVEX_PC_CLIENT_IMEI_LEN];
  xrv_ulvex_copy_text(imei, xrv_ulvex_pc_client_get_info()->imei);
  snprintf(out, XRV_ULVEX_DQN_TOPIC_LEN, "device/%s/%s", imei, suffix);
}

extern "C" void xrv_ulvex_pc_client_dqn_next_msg_id(char out[XRV_ULVEX_DQN_TXID_TEXT_LEN]) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  uint32_t id;
  {
    pc_client::InfoGuard hold;
    // Reducing before use bounds the id at 9999999, seven digits plus terminator in the 8-byte
    // text, even if the stored counter were larger. Read and advance share one lock hold, so two
    // threads cannot take the same id.
    id = info->msg_counter % XRV_ULVEX_DQN_MSG_COUNTER_WRAP;
    info->msg_counter = (id + 1) % XRV_ULVEX_DQN_MSG_COUNTER_WRAP;
  }
  snprintf(out, XRV_ULVEX_DQN_TXID_TEXT_LEN, "%u", id);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_time_text(char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]) {
  out[0] = '\0';
  cntmgr_date_time t;
  memset(&t, 0, sizeof t);
  if (xrv_ulvex_pc_client_links()->cntmgr_get_ntp_time(&t) != 0) return -1;
  const xrv_ulvex_date_time& c = t.calendar;
  xrv_ulvex_pc_client_dqn_format_time(c.year, c.month, c.day, c.hour, c.minute, c.second, out);
  return 0;
}

extern "C" void xrv_ulvex_pc_client_dqn_format_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour,
                                                    uint8_t minute, uint8_t second,
                                                    char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]) {
  // 7 March 2024, 09:05:02 gives "20240307090502".
  snprintf(out, XRV_ULVEX_DQN_TIME_TEXT_LEN, "%d%02d%02d%02d%02d%02d", year, month, day, hour, minute, second);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_publish(const char* topic_text, const xrv_pb_desc* desc,
                                                   const void* record) {
  size_t size = xrv_pb_get_encode_size(desc, record);
  // A failed size calculation yields SIZE_MAX, so this one test also catches it.
  if (size > XRV_PB_MAX_PAYLOAD) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "get encode size fail: %d", size == SIZE_MAX ? -1 : static_cast<int>(size));
    return -1;
  }
  auto* buffer = static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(size + 1)));
  if (!buffer) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "malloc buffer fail");
    return 3;
  }
  memset(buffer, 0, size + 1);
  // The stream may use the spare byte, but payload_len comes from bytes_written, so the spare is
  // not sent.
  xrv_pb_ostream stream = xrv_pb_ostream_from_buffer(buffer, size + 1);
  if (xrv_pb_encode(&stream, desc, record) != 0) {
    XRV_LOGE(XRV_ULVEX_DQN_TAG, "pb encode fail");
    xrv_pal_free(buffer);
    return -1;
  }
  pubparam pub;
  memset(&pub, 0, sizeof pub);
  xrv_ulvex_copy_text(pub.topic, sizeof pub.topic, topic_text, XRV_ULVEX_DQN_TOPIC_LEN - 1);
  pub.mid = 0;
  pub.payload_len = static_cast<uint32_t>(stream.bytes_written);
  pub.payload = buffer;
  pub.qos = 0;
  pub.retain = 0;
  int32_t ret = xrv_ulvex_pc_client_links()->mqtts_publish_req(&pub);
  xrv_pal_free(buffer);
  return ret;
}
