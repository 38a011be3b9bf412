// Platform messaging: the device's reports (configuration version, basic
// information, real-time report, single report on request) and the report-period
// query of the location service.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "pc_location_controller.h"
#include "pc_mqtts_controller.h"
#include "pc_mqtts_controller_internal.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_sim.h"
#include "xrv_ulvex_text.h"

using namespace pc_mqtts;

namespace {

constexpr int32_t kFixedNumber = 1978695;
// Sent when the platform library has no manufacture date, or an empty one.
constexpr const char* kDefaultManufactureDate = "20210901";
// The literal text sent as the profile when the eSIM service fails or returns an empty ICCID.
constexpr const char* kNoProfile = "null";

// Device-manager values the single report tests.
constexpr int32_t kDevmgrIotWorkingMode = 1;
constexpr int32_t kIotApmMode = 2;
constexpr int32_t kMbbApmMode = 4;

// Blocks the calling thread for the configured report delay, so call it with no lock held.
void wait_after_publish() { sleep_ms(xrv_ulvex_pc_client_dqn_get_delays().report_wait_ms); }

// A report reached the publish request (whatever it answered).
bool published(int32_t ret) { return ret != -1 && ret != 3; }

// The registration's MCC and MNC, at most 3 digits each; empty when the device
// manager has none.
void mcc_mnc(char (&mcc)[4], char (&mnc)[4]) {
  // Both arrays must come in zeroed: memcpy writes no terminator, and the limit of one less than
  // the smaller array keeps the last zero byte. Without a record they stay empty, which
  // leading_int later turns into 0.
  const reg_info* info = links().devmgr_get_reg_info();
  if (!info) return;
  std::memcpy(mcc, info->mcc, strnlen(info->mcc, std::min(sizeof info->mcc - 1, sizeof mcc - 1)));
  std::memcpy(mnc, info->mnc, strnlen(info->mnc, std::min(sizeof info->mnc - 1, sizeof mnc - 1)));
}

}  // namespace

// Sends the given configuration version with the format constant as p_ver. A null version is
// refused before anything is built. Otherwise the publish result is returned as it is, after the
// pause if the report reached the publish request.
extern "C" int32_t xrv_ulvex_pc_client_dqn_report_ver_process(const char* version) {
  if (!version) return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "config/get/result");
  char txid[XRV_ULVEX_DQN_TXID_TEXT_LEN];
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  mqtt_Config_item msg;
  memset(&msg, 0, sizeof msg);
  // A missing clock does not stop the report: the time field is left unset and the message still
  // goes out.
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_ulvex_pc_client_dqn_next_msg_id(txid);
  xrv_pb_set_text(&msg.txid, txid);
  xrv_pb_set_text(&msg.version, version);
  xrv_pb_set_text(&msg.p_ver, XRV_ULVEX_DQN_CONFIG_FORMAT);
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Config_item_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf version result: %d", ret);
  if (published(ret)) wait_after_publish();
  return ret;
}

// Collects the device's identity from the platform library, the eSIM service and the stored
// configuration, and publishes it on the "info" topic. An unreadable configuration ends it early
// with the read's error; a missing eSIM profile or manufacture date is replaced by a default text.
extern "C" int32_t xrv_ulvex_pc_client_dqn_rep_basic_info_process(const char* cid) {
  int32_t err = 0;
  CfgCopy cfg = cfg_read_logged(&err);
  if (!cfg) return err;
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "info");
  char txid[XRV_ULVEX_DQN_TXID_TEXT_LEN];
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  mqtt_Info_item msg;
  memset(&msg, 0, sizeof msg);
  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_ulvex_pc_client_dqn_next_msg_id(txid);

  // The platform library's buffers are at least its own sizes; the fields keep
  // what the message allows.
  char model[XRV_PAL_MODEL_SIZE + 1] = {0};
  char firmware[XRV_PAL_FIRMWARE_VERSION_SIZE + 1] = {0};
  char vendor[32] = {0};
  char iccid[32] = {0};
  char eid[64] = {0};
  char profile[32] = {0};
  char date[32] = {0};
  xrv_pal_get_model(model);
  // Cuts the model to 31 characters. The fixed index needs a buffer of at least 32 bytes, so check
  // it if the size constant changes; the cuts below work the same way.
  model[31] = '\0';
  xrv_pal_get_firmware_version(firmware);
  firmware[50] = '\0';
  xrv_ulvex_copy_text(vendor, sizeof vendor, cfg->Pc_vendor, std::min<size_t>(sizeof cfg->Pc_vendor, 30));
  xrv_pal_get_iccid(iccid);
  iccid[21] = '\0';
  xrv_pal_get_eid(eid);
  eid[50] = '\0';
  // An error and an empty answer are treated alike, so the field always carries a text. The 4 is
  // the length of kNoProfile and must follow it.
  if (links().esim_get_provisioning_profile(profile) != 0 || profile[0] == '\0') {
    xrv_ulvex_copy_text(profile, sizeof profile, kNoProfile, 4);
  }
  profile[20] = '\0';
  if (xrv_pal_get_manufacture_date(date) != 0 || date[0] == '\0')
    xrv_ulvex_copy_text(date, sizeof date, kDefaultManufactureDate, 8);
  date[30] = '\0';
  char imei[XRV_ULVEX_PC_CLIENT_IMEI_LEN];
  xrv_ulvex_copy_text(imei, xrv_ulvex_pc_client_get_info()->imei);

  xrv_pb_set_text(&msg.txid, txid);
  xrv_pb_set_text(&msg.model, model);
  xrv_pb_set_text(&msg.pc_vendor, vendor);
  xrv_pb_set_text(&msg.imei, imei);
  xrv_pb_set_text(&msg.iccid, iccid);
  xrv_pb_set_text(&msg.manufacture_date, date);
  xrv_pb_set_text(&msg.firmware_version, firmware);
  xrv_pb_set_text(&msg.eid, eid);
  msg.has_fixed_number = true;
  msg.fixed_number = kFixedNumber;
  // The command id is set only when a request brought one.
  if (cid) xrv_pb_set_text(&msg.cid, cid);
  xrv_pb_set_text(&msg.provisioning_profile, profile);
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Info_item_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf info result: %d", ret);
  // Releases the heap copy of the configuration before the pause instead of holding it through the
  // sleep.
  cfg.reset();
  if (published(ret)) wait_after_publish();
  return ret;
}

// Publishes radio values, IP address, power status and last known positions on the "report" topic.
// It starts no positioning and does not refresh the power status, so both are as old as their last
// update. Unlike the other two reports it does not pause after publishing.
extern "C" int32_t xrv_ulvex_pc_client_dqn_rep_real_info_process(const char* cid) {
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  char t[XRV_ULVEX_DQN_TOPIC_LEN];
  topic(t, "report");
  char txid[XRV_ULVEX_DQN_TXID_TEXT_LEN];
  char time_text[XRV_ULVEX_DQN_TIME_TEXT_LEN];
  mqtt_Report_item msg;
  memset(&msg, 0, sizeof msg);

  // Radio values; a failed query leaves its default.
  uint16_t data_class = 1;
  uint32_t lac = 0;
  int32_t rssi = 99;
  uint64_t cell_id = 0;
  xrv_pal_get_cellid(&cell_id);
  xrv_pal_get_lac(&lac);
  xrv_pal_get_current_dataclass(&data_class);
  links().get_rssi(&rssi);
  char mcc[4] = {0}, mnc[4] = {0};
  mcc_mnc(mcc, mnc);

  // 64 bytes hold either form: the IPv6 text takes 39 characters and a NUL, an IPv4 text at most
  // 15 and a NUL.
  char ip[64];
  bool ipv6_only = links().cntmgr_get_pdp_type() == 1;
  ecmgr_power_status power;
  {
    // The lock covers only the copying of the address and the power status, so each is taken whole
    // and not halfway through an update. The location query and the publish run after it is
    // released.
    pc_client::InfoGuard hold;
    const uint8_t* a = info->ipv4_addr;
    const uint8_t* b = info->ipv6_addr;
    if (ipv6_only) {
      // Every group is written with four digits and no zero run is shortened: bytes 20 01 0d b8
      // start the text as "2001:0db8:".
      snprintf(ip, sizeof ip, "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", b[0], b[1],
               b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    } else {
      snprintf(ip, sizeof ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    }
    power = info->ec_power_status;
  }
  const loc_info pos = links().location_get_info();

  if (xrv_ulvex_pc_client_dqn_time_text(time_text) == 0) xrv_pb_set_text(&msg.time, time_text);
  xrv_ulvex_pc_client_dqn_next_msg_id(txid);
  xrv_pb_set_text(&msg.txid, txid);
  // The position is left out only when all four values carry the marker. If just one is real, all
  // are sent, and the others go out as the marker itself.
  if (!(pos.lat == LOCATION_NO_VALUE && pos.lng == LOCATION_NO_VALUE && pos.altitude == LOCATION_NO_VALUE &&
        pos.radius == LOCATION_NO_VALUE)) {
    msg.has_locate_mode = msg.has_lat = msg.has_lng = msg.has_radius = msg.has_altitude = true;
    msg.locate_mode = pos.locate_mode;
    msg.lat = pos.lat;
    msg.lng = pos.lng;
    msg.radius = pos.radius;
    msg.altitude = pos.altitude;
  }
  xrv_pb_set_text(&msg.ip, ip);
  // These fields are flagged as present even when their query failed, so the platform then
  // receives the defaults, for example an rssi of 99.
  msg.has_data_class = msg.has_cell_id = msg.has_lac = msg.has_mcc = msg.has_mnc = msg.has_rssi = true;
  msg.data_class = data_class;
  msg.cell_id = cell_id;
  msg.lac = lac;
  msg.mcc = leading_int(mcc);
  // The code travels as a number, so leading zeros are lost: "01" and "1" both give 1.
  msg.mnc = leading_int(mnc);
  msg.rssi = rssi;
  msg.has_power = msg.has_battery = true;
  msg.power = power.charging_sta;
  msg.battery = power.battery_sta;
  if (cid) xrv_pb_set_text(&msg.cid, cid);
  // The second set of coordinates follows the same rule on its own, so a report can carry either
  // set, both or none. The age is sent only with this one.
  if (!(pos.glat == LOCATION_NO_VALUE && pos.glng == LOCATION_NO_VALUE && pos.galt == LOCATION_NO_VALUE &&
        pos.grad == LOCATION_NO_VALUE)) {
    msg.has_glat = msg.has_glng = msg.has_grad = msg.has_galt = msg.has_age = true;
    msg.glat = pos.glat;
    msg.glng = pos.glng;
    msg.grad = pos.grad;
    msg.galt = pos.galt;
    msg.age = static_cast<int32_t>(static_cast<uint32_t>(pos.gdt));
  }
  int32_t ret = xrv_ulvex_pc_client_dqn_publish(t, &mqtt_Report_item_msg, &msg);
  XRV_LOGI(XRV_ULVEX_DQN_TAG, "report protobuf report result: %d", ret);
  return ret;
}

// Kind 0 asks for the basic information, kind 1 for the real-time report; a null or other kind
// returns 0 with nothing sent. Any non-zero result of a report becomes -1 here, so the caller
// cannot tell the causes apart.
extern "C" int32_t xrv_ulvex_pc_client_dqn_single_report_process(const char* cid, const uint8_t* kind) {
  if (!kind) return 0;
  auto k = static_cast<int8_t>(*kind);
  if (k == 0) return xrv_ulvex_pc_client_dqn_rep_basic_info_process(cid) == 0 ? 0 : -1;
  if (k != 1) return 0;
  const int32_t working_mode = static_cast<int32_t>(links().devmgr_get_working_mode());
  const int32_t device_mode = static_cast<int32_t>(links().devmgr_get_device_mode());
  int32_t work_mode;
  {
    pc_client::InfoGuard hold;
    work_mode = xrv_ulvex_pc_client_get_info()->work_mode;
  }
  // In these modes the report goes out at once with the last known position; otherwise a new
  // positioning is tried first.
  bool now = (working_mode == kDevmgrIotWorkingMode && (device_mode == kIotApmMode || device_mode == kMbbApmMode)) ||
             work_mode == XRV_ULVEX_DQN_MODE_SLEEP;
  if (!now) {
    char c[XRV_ULVEX_DQN_CID_LEN];
    xrv_ulvex_copy_text(c, sizeof c, cid);
    // Once the positioning is taken, this call publishes nothing itself. If it is refused, control
    // falls through and the report is sent with the position already known.
    if (locate_once(1, c) == 0) return 0;
  }
  return xrv_ulvex_pc_client_dqn_rep_real_info_process(cid) == 0 ? 0 : -1;
}

// Returns AcRpt while the stored status shows charging, otherwise DcRpt. The refresh comes first
// because it must run outside the context lock; the status and both periods are then read under
// one hold.
extern "C" int32_t xrv_ulvex_pc_client_dqn_get_report_period(void) {
  refresh_power_status();
  pc_client::InfoGuard hold;
  pc_client_info* info = xrv_ulvex_pc_client_get_info();
  return info->ec_power_status.charging_sta != 0 ? info->rpt_cfg.AcRpt : info->rpt_cfg.DcRpt;
}
