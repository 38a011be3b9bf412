// The location controller. The trigger and the report run on the client thread
// (the trigger and the settings also on the MQTT socket thread), the timer expiry
// on a timer thread and the locate callback on the location service's thread;
// those two only ask and post.
#include "pc_location_controller.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_client_links.h"
#include "pc_controller_publish.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

// Starts a GNSS run ahead of the next report, hands the positioning settings to the location
// service and publishes location reports. The trigger arms a timer whose expiry starts a run
// without a cid; the locate callback logs and drops such a result. A run with a cid has its result
// copied to the heap and posted to the client queue, and the report function turns a result of
// that type into a message for the device's report topic. Fields of the shared client context that
// can change, such as addresses and power status, are copied under InfoGuard.
const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

constexpr int64_t kLeadS = 2;

// One real value among the four is enough to have the group reported, so a group can go out with
// single fields still at LOCATION_NO_VALUE.
bool none(double a, double b, double c, double d) {
  return a == LOCATION_NO_VALUE && b == LOCATION_NO_VALUE && c == LOCATION_NO_VALUE && d == LOCATION_NO_VALUE;
}

// The decimal value of an MCC or MNC text of at most 4 bytes.
int32_t number_of(const char* text, size_t size) {
  // The zeroed buffer takes at most 7 bytes, so strtol finds a terminator even when the text fills
  // its field. Base 10 keeps leading zeros harmless: "01" gives 1, and empty text gives 0.
  char buf[8] = {0};
  std::memcpy(buf, text, size < sizeof buf - 1 ? size : sizeof buf - 1);
  return static_cast<int32_t>(std::strtol(buf, nullptr, 10));
}

// The address type is read once, so the copy and the format agree; with IPv4 only the first 4
// bytes of the array are set and used. Formatting happens after the lock is released.
void ip_text(char* out, size_t size) {
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  const bool v6 = links().cntmgr_get_pdp_type() == 1;
  uint8_t a[16];
  {
    pc_client::InfoGuard hold;
    if (v6) {
      std::memcpy(a, ctx->ipv6_addr, 16);
    } else {
      std::memcpy(a, ctx->ipv4_addr, 4);
    }
  }
  if (v6) {
    std::snprintf(out, size, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", a[0], a[1],
                  a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
  } else {
    std::snprintf(out, size, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
  }
}

}  // namespace

// With Gnss 60 and a period of 300 s the timer is set to 238 s; with a period of 60 s there is no
// room for the lead, and it is set to 2 s.
extern "C" void xrv_ulvex_pc_client_locate_trigger(int32_t period_s) {
  pc_client::CfgRead why;
  pc_client::CfgCopy cfg = pc_client::cfg_read(&why);
  if (!cfg) {
    if (why == pc_client::CfgRead::kNoMemory) {
      XRV_LOGE(PC_CLIENT_TAG, "locate trigger: no memory");
    } else {
      XRV_LOGE(PC_CLIENT_TAG, "locate trigger: read dqn nv fail");
    }
    return;
  }
  const bool on = cfg->Locate[0] == '1';
  const int64_t gnss = cfg->Gnss;
  // The two values needed are already taken out, so the configuration copy is released before the
  // timer work.
  cfg.reset();
  if (!on) {
    XRV_LOGI(PC_CLIENT_TAG, "gnss disable,no need to report gnss info.");
    return;
  }
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  // In 64 bits: no period or Gnss value can wrap the lead time.
  const int64_t delay = gnss + kLeadS < period_s ? period_s - gnss - kLeadS : kLeadS;
  // A newer trigger replaces the wait of an earlier one.
  xrv_pal_timer_stop(ctx->start_gnss_timer.timer);
  if (xrv_ulvex_pc_client_timer_start_s(&ctx->start_gnss_timer, delay) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "start gnss timer failed");
  }
}

int32_t pc_location::locate_once(int32_t mode, const char* cid) {
  locate_request req;
  std::memset(&req, 0, sizeof req);
  req.locate_mode = mode;
  req.callback = xrv_ulvex_pc_client_dqn_a_locate_callback;
  // The request is zeroed and at most size - 1 bytes are copied, so the cid stays terminated; a
  // null cid leaves it empty, which the callback tests for.
  if (cid) std::memcpy(req.cid, cid, strnlen(cid, sizeof req.cid - 1));
  return links().location_a_locate_req(&req);
}

extern "C" void xrv_ulvex_pc_client_gnss_timer_callback(void*) {
  if (pc_location::locate_once(LOCATION_MODE_GNSS, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "excute gnss a location failed.");
  }
}

extern "C" void xrv_ulvex_pc_client_dqn_a_locate_callback(loc_info info) {
  XRV_LOGI(PC_CLIENT_TAG, "locate done, mode: %d", info.locate_mode);
  if (info.cid[0] == '\0') {
    XRV_LOGI(PC_CLIENT_TAG, "gnss location, no need to process, return");
    return;
  }
  // The parameter ends with this call, while the report is made later on another thread, so the
  // result needs its own heap copy.
  auto* copy = static_cast<loc_info*>(xrv_pal_malloc(sizeof(loc_info)));
  if (!copy) {
    XRV_LOGE(PC_CLIENT_TAG, "locate callback: no memory");
    return;
  }
  std::memcpy(copy, &info, sizeof info);
  copy->cid[sizeof copy->cid - 1] = '\0';
  if (xrv_ulvex_pc_client_send_queue_message(XRV_ULVEX_CLIENT_LOCATION_INFO_RPT, copy, nullptr, nullptr) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    // A refused message leaves the copy owned here.
    xrv_pal_free(copy);
  }
}

extern "C" void xrv_ulvex_pc_client_locate_srv_cfg_set(const mpcclient_nv* cfg) {
  if (!cfg) {
    XRV_LOGE(PC_CLIENT_TAG, "locate cfg: invalid param");
    return;
  }
  locate_cfg c;
  std::memset(&c, 0, sizeof c);
  c.retry_base_interval = 0;
  // The same Gnss value sets the trigger's lead, so a run started ahead of the report can use its
  // full duration.
  c.acquisition_duration = static_cast<uint32_t>(cfg->Gnss);
  c.geofence_shape = cfg->Gtype;
  // The order is fixed by position: centre and radius at 0 to 2, the two corner pairs at 3 to 6.
  // All seven are passed on whatever Gtype says.
  const double fence[7] = {cfg->Lat, cfg->Lng, cfg->Radius, cfg->lLat, cfg->lLng, cfg->rLat, cfg->rLng};
  std::memcpy(c.geofence, fence, sizeof fence);
  // The precision stops the read at the end of the field, even if Locate has no terminator.
  std::snprintf(c.locate, sizeof c.locate, "%.*s", static_cast<int>(sizeof cfg->Locate), cfg->Locate);
  std::snprintf(c.url, sizeof c.url, "%.100s", cfg->Url);
  std::snprintf(c.token, sizeof c.token, "%.100s", cfg->Token);
  links().location_set_cfg(&c);
  // A plain memset of a local about to go out of scope could be optimized away, leaving the token
  // on the stack.
  explicit_bzero(c.token, sizeof c.token);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_report_loacation_info_process(const loc_info* info) {
  if (!info) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  pc_client_info* ctx = xrv_ulvex_pc_client_get_info();
  char id[XRV_ULVEX_DQN_TXID_TEXT_LEN];
  xrv_ulvex_pc_client_dqn_next_msg_id(id);
  char topic[101];
  std::snprintf(topic, sizeof topic, "device/%s/report", ctx->imei);

  // The radio values keep their presets when a query does not answer.
  uint64_t cell = 0;
  uint32_t lac = 0;
  int32_t rssi = 0;
  uint16_t data_class = 1;
  links().get_cellid(&cell);
  links().get_lac(&lac);
  links().get_rssi(&rssi);
  links().get_current_dataclass(&data_class);
  char ip[48];
  ip_text(ip, sizeof ip);

  mqtt_Report_item item = mqtt_Report_item_init_zero;
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  // Without a time text the field stays unset and the report still goes out.
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&item.time, time_text);
  xrv_pb_set_text(&item.txid, id);
  if (!none(info->lat, info->lng, info->radius, info->altitude)) {
    item.has_locate_mode = item.has_lat = item.has_lng = item.has_radius = item.has_altitude = true;
    item.locate_mode = info->locate_mode;
    item.lat = info->lat;
    item.lng = info->lng;
    item.radius = info->radius;
    item.altitude = info->altitude;
  } else {
    XRV_LOGI(PC_CLIENT_TAG, "no valid locate info, not report locate info");
  }
  if (!none(info->glat, info->glng, info->grad, info->galt)) {
    item.has_glat = item.has_glng = item.has_grad = item.has_galt = item.has_age = true;
    item.glat = info->glat;
    item.glng = info->glng;
    item.grad = info->grad;
    item.galt = info->galt;
    // Only the low 32 bits of gdt are kept and then read as signed: 0x100000005 gives 5,
    // 0xFFFFFFFF gives -1.
    item.age = static_cast<int32_t>(static_cast<uint32_t>(info->gdt & 0xFFFFFFFFu));
  } else {
    XRV_LOGI(PC_CLIENT_TAG, "no valid last locate info, not report locate info");
  }
  xrv_pb_set_text(&item.ip, ip);
  item.has_data_class = item.has_cell_id = item.has_lac = item.has_mcc = item.has_mnc = item.has_rssi = true;
  item.data_class = data_class;
  item.cell_id = cell;
  item.lac = lac;
  reg_info reg;
  std::memset(&reg, 0, sizeof reg);
  // With no registration info the zeroed copy stays, and both codes are reported as 0.
  if (const reg_info* cur = links().devmgr_get_reg_info()) std::memcpy(&reg, cur, sizeof reg);
  item.mcc = number_of(reg.mcc, sizeof reg.mcc);
  item.mnc = number_of(reg.mnc, sizeof reg.mnc);
  item.rssi = rssi;
  {
    // One hold covers both fields, so charging state and battery level come from the same status
    // update.
    pc_client::InfoGuard hold;
    item.has_power = item.has_battery = true;
    item.power = ctx->ec_power_status.charging_sta;
    item.battery = ctx->ec_power_status.battery_sta;
  }
  char cid[sizeof info->cid];
  std::snprintf(cid, sizeof cid, "%.*s", static_cast<int>(sizeof info->cid - 1), info->cid);
  xrv_pb_set_text(&item.cid, cid);
  return xrv_ulvex_pc_client_dqn_publish(topic, &mqtt_Report_item_msg, &item);
}
