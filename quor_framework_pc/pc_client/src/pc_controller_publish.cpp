// The encode-and-publish step of the controllers' platform messages.
#include "pc_controller_publish.h"

#include <cstdio>
#include <cstring>

#include "pb_encode.h"
#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_controller_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

constexpr uint32_t kMsgIdWrap = 10000000;  // the id text holds seven digits
constexpr size_t kPayloadMax = 9216;

}  // namespace

extern "C" void xrv_ulvex_pc_ctrl_next_msg_id(char out[8]) {
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  xrv_ulvex_pc_client_info_lock();
  uint32_t id = ctx->msg_counter % kMsgIdWrap;
  ctx->msg_counter = (id + 1) % kMsgIdWrap;
  xrv_ulvex_pc_client_info_unlock();
  std::snprintf(out, 8, "%u", id);
}

extern "C" int32_t xrv_ulvex_pc_ctrl_time_text(char out[32]) {
  out[0] = '\0';
  const pc_ctrl_links& l = *xrv_ulvex_pc_ctrl_links();
  cntmgr_date_time now;
  if (!l.cntmgr_get_ntp_time || l.cntmgr_get_ntp_time(&now) != 0) return -1;
  std::snprintf(out, 32, "%d%02d%02d%02d%02d%02d", now.year, now.month, now.day, now.hour, now.minute, now.second);
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_ctrl_publish(const char* topic, const xrv_pb_desc* desc, const void* record) {
  size_t size = xrv_pb_get_encode_size(desc, record);
  if (size == SIZE_MAX || size > kPayloadMax) {
    XRV_LOGE(PC_CLIENT_TAG, "get encode size fail: %zu", size);
    return -1;
  }
  auto* buf = static_cast<uint8_t*>(xrv_pal_malloc(static_cast<uint32_t>(size + 1)));
  if (!buf) {
    XRV_LOGE(PC_CLIENT_TAG, "malloc buffer fail");
    return 3;
  }
  std::memset(buf, 0, size + 1);
  xrv_pb_ostream stream = xrv_pb_ostream_from_buffer(buf, size + 1);
  if (xrv_pb_encode(&stream, desc, record) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "pb encode fail");
    xrv_pal_free(buf);
    return -1;
  }
  pubparam pub;
  std::memset(&pub, 0, sizeof pub);
  std::snprintf(pub.topic, sizeof pub.topic, "%s", topic);
  pub.payload = buf;
  pub.payload_len = static_cast<uint32_t>(stream.bytes_written);
  pub.qos = 0;
  pub.retain = 0;
  const pc_ctrl_links& l = *xrv_ulvex_pc_ctrl_links();
  int32_t rc = l.mqtts_publish_req ? l.mqtts_publish_req(&pub) : -1;
  xrv_pal_free(buf);
  return rc;
}
