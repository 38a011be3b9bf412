// The controllers' links behind the shared publication steps.
#include "pc_controller_publish.h"

#include <cstring>

#include "pc_client_links.h"

extern "C" int32_t xrv_ulvex_pc_ctrl_time_text(char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]) {
  out[0] = '\0';
  const pc_client_links& l = *xrv_ulvex_pc_client_links();
  cntmgr_date_time now;
  std::memset(&now, 0, sizeof now);
  if (l.cntmgr_get_ntp_time(&now) != 0) return -1;
  const xrv_ulvex_date_time& c = now.calendar;
  xrv_ulvex_pc_client_dqn_format_time(c.year, c.month, c.day, c.hour, c.minute, c.second, out);
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_ctrl_publish(const char* topic, const xrv_pb_desc* desc, const void* record) {
  return xrv_ulvex_pc_client_dqn_publish_with(topic, desc, record, xrv_ulvex_pc_client_links()->mqtts_publish_req);
}
