// Registration, signal and cell data. Every line carries the module tag "NET".
#include "xrv_pal_nas.h"
#include "xrv_pal_nas_ind.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sim.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"

namespace {

const char* const kTag = "NET";
constexpr unsigned kNasTimeoutMs = 10000;
constexpr unsigned kDmsTimeoutMs = 5000;

RegIndInfo reg_ind_info;

void nas_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* buf, unsigned int len, void* cb_data);

// Names the same indication handler as the registration below, so the client is tied to
// nas_qmi_ind_cb whichever path asks for it first. Callers must test the result for null before
// sending.
qmi_client_type nas_client() { return xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_NAS, nas_qmi_ind_cb); }

// Takes the handle as a parameter because the restart path has to ask on the handle it was given,
// while the getters go through nas_client().
int get_serving_system(qmi_client_type h, nas_get_serving_system_resp_msg_v01& resp) {
  nas_get_serving_system_req_msg_v01 req{};
  return xrv_pal_qmi_send_checked(h, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, "QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01",
                                  req, resp, kNasTimeoutMs);
}

// The serving system through the NAS client, with the failure lines of the getters.
int read_serving_system(nas_get_serving_system_resp_msg_v01& resp) {
  // A missing client and a failed request both come back as -1; only the log lines tell them
  // apart. The response is meaningful only after a 0, and even then its optional fields need their
  // own valid flags checked.
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  if (get_serving_system(h, resp) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail");
    return -1;
  }
  return 0;
}

int get_sys_info(qmi_client_type h, nas_get_sys_info_resp_msg_v01& resp) {
  nas_get_sys_info_req_msg_v01 req{};
  return xrv_pal_qmi_send_checked(h, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, "QMI_NAS_GET_SYS_INFO_REQ_MSG_V01", req, resp,
                                  kNasTimeoutMs);
}

// The registration table, read top to bottom; the first row that matches wins.
enum Roaming { kAnyRoaming, kRoaming, kNotRoaming };
// Wildcard for the ps_attach column only. The registration column is compared literally, so kAny
// there would not match every state.
constexpr uint32_t kAny = 0xFFFFFFFFu;
struct RegRow {
  uint32_t registration;
  uint32_t ps_attach;
  Roaming roaming;
  uint32_t state;
};
// Order matters for the NAS_REGISTERED rows. Attached and roaming gives ROAMING, attached and not
// roaming gives HOME, and the wider row after them catches what is left, registered but not
// attached, as NONE. Moved above the other two, that row would hide both. A registration value
// without a row, such as unknown, ends as NONE in the lookup.
const RegRow kRegTable[] = {
    {NAS_NOT_REGISTERED_V01, kAny, kAnyRoaming, XRV_PAL_REG_STATE_SEARCHING},
    {NAS_REGISTERED_V01, NAS_PS_ATTACHED_V01, kRoaming, XRV_PAL_REG_STATE_ROAMING},
    {NAS_REGISTERED_V01, NAS_PS_ATTACHED_V01, kNotRoaming, XRV_PAL_REG_STATE_HOME},
    {NAS_REGISTERED_V01, kAny, kAnyRoaming, XRV_PAL_REG_STATE_NONE},
    {NAS_NOT_REGISTERED_SEARCHING_V01, kAny, kAnyRoaming, XRV_PAL_REG_STATE_SEARCHING},
    {NAS_REGISTRATION_DENIED_V01, kAny, kAnyRoaming, XRV_PAL_REG_STATE_DENIED},
};

// Handles a serving-system report in the order decode, map, call back. The decoded message lives
// on the heap, so each return after the allocation has to free it. The callback runs inside this
// function and delays the release until it returns.
void nas_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* buf, unsigned int len, void*) {
  auto* ind = static_cast<nas_serving_system_ind_msg_v01*>(xrv_pal_calloc(1, sizeof(nas_serving_system_ind_msg_v01)));
  XRV_LOGI(kTag, "NAS indcation coming, ind msg id :0x%x", msg_id);
  if (ind == nullptr) return;
  // The buffer is sized for the serving-system message alone, so other ids are turned away before
  // the decoder could write a different structure into it.
  if (msg_id != QMI_NAS_SERVING_SYSTEM_IND_MSG_V01) {
    XRV_LOGE(kTag, "unknown indication msg_id: %d.", static_cast<int>(msg_id));
    xrv_pal_free(ind);
    return;
  }
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, buf, len, ind, sizeof *ind);
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(kTag, "QMI NAS status change ind decode failed err :%d", rc);
    xrv_pal_free(ind);
    return;
  }
  XRV_LOGI(kTag, "nas_reg_state: %d", static_cast<int>(ind->serving_system.registration_state));
  XRV_LOGI(kTag, "ps_attach_state: %d", static_cast<int>(ind->serving_system.ps_attach_state));
  // The roaming indicator is optional in the report, so its valid flag goes along with it; without
  // the flag the mapping treats the device as not roaming.
  uint32_t state = xrv_pal_nas_map_reg_state(ind->serving_system.registration_state,
                                             ind->serving_system.ps_attach_state, ind->roaming_indicator_valid,
                                             ind->roaming_indicator);
  XRV_LOGI(kTag, "reg state: %d", static_cast<int>(state));
  // Loaded once into a local, so the pointer that is tested is the one that is called even if a
  // registration replaces it meanwhile. The acquire pairs with the release store in the
  // registration function.
  xrv_pal_reg_state_ind_cb_t cb = reg_ind_info.cb.load(std::memory_order_acquire);
  if (cb != nullptr) {
    cb(state, 0);
  } else {
    XRV_LOGE(kTag, "reg_ind_info.cb is NULL");
  }
  xrv_pal_free(ind);
}

// Switches the serving-system reports on, on the given client.
int serving_system_reports_on(qmi_client_type h) {
  // The request starts zeroed, so the valid flags of the other reports stay 0 and this call asks
  // for a change to the serving-system events alone. The value counts only together with its valid
  // flag.
  nas_indication_register_req_msg_v01 req{};
  nas_indication_register_resp_msg_v01 resp{};
  req.reg_serving_system_events_valid = 1;
  req.reg_serving_system_events = 1;
  if (xrv_pal_qmi_send_checked(h, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, "QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01",
                               req, resp, kNasTimeoutMs) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01 fail");
    return -1;
  }
  return 0;
}

// Writes value as exactly digits decimal digits (leading zeros kept) and a terminator.
void put_digits(char* out, unsigned value, int digits) {
  // Fills from the right, lowest digit first: value 7 with 3 digits writes '7' to out[2], then '0'
  // to out[1] and out[0], giving "007". The buffer needs digits + 1 bytes, and a value with more
  // digits would lose its leading ones, so callers check the range first.
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out[digits] = '\0';
}

// Three digits for the MCC; two or three for the MNC, as the network says.
bool format_plmn(uint16_t mcc, uint16_t mnc, bool three_digits, xrv_pal_serving_plmn_t* out) {
  // Rejects numbers that three digits cannot hold before anything is written, so out is untouched
  // on false.
  if (mcc > 999 || mnc > 999) return false;
  // A value above 99 needs three digits whatever the flag says. MCC 1 with MNC 1 and no flag gives
  // "001" and "01"; MNC 410 without the flag still gives "410" and sets mnc_three_digits to 1.
  if (mnc > 99) three_digits = true;
  out->mcc = mcc;
  out->mnc = mnc;
  out->mnc_three_digits = three_digits ? 1 : 0;
  put_digits(out->mcc_text, mcc, 3);
  put_digits(out->mnc_text, mnc, three_digits ? 3 : 2);
  return true;
}

}  // namespace

RegIndInfo& xrv_pal_nas_reg_ind_info() { return reg_ind_info; }

extern "C" {

qmi_client_type xrv_pal_qmi_get_nas_client(void) { return nas_client(); }

// Shared by the indication, the restart path and the getter, so the same modem values give the
// same state on each of them. Registered, attached, with a valid indicator equal to
// NAS_ROAMING_IND_ON_V01 skips the first row and returns ROAMING from the second; with
// roaming_valid 0 it falls to the third and returns HOME.
uint32_t xrv_pal_nas_map_reg_state(uint32_t registration, uint32_t ps_attach, uint8_t roaming_valid,
                                   uint8_t roaming_indicator) {
  const bool roaming = roaming_valid && roaming_indicator == NAS_ROAMING_IND_ON_V01;
  for (const RegRow& row : kRegTable) {
    if (row.registration != registration) continue;
    if (row.ps_attach != kAny && row.ps_attach != ps_attach) continue;
    if (row.roaming == kRoaming && !roaming) continue;
    if (row.roaming == kNotRoaming && roaming) continue;
    return row.state;
  }
  return XRV_PAL_REG_STATE_NONE;
}

int xrv_pal_register_state_indication_register(xrv_pal_reg_state_ind_cb_t cb, void* user) {
  if (cb == nullptr) {
    XRV_LOGE(kTag, "Wrong cb param");
    return -1;
  }
  // Kept by the QMI client layer: made again whenever the service serves the
  // client anew after its end.
  int rc = xrv_pal_qmi_register(XRV_PAL_QMI_CLIENT_NAS, nas_qmi_ind_cb, serving_system_reports_on);
  // This result is told apart only for the log; the caller gets -1 for it as for other failures.
  // Both returns come before the stores, so a failed call leaves an earlier callback in place.
  if (rc == XRV_PAL_QMI_NO_CLIENT) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  if (rc != 0) return -1;
  // The user pointer is stored before the callback: a thread that loads the new callback with
  // acquire then also sees this user value or a later one. A report that arrives before the second
  // store of a first registration finds no callback and is only logged.
  reg_ind_info.user.store(user, std::memory_order_release);
  reg_ind_info.cb.store(cb, std::memory_order_release);
  return 0;
}

int xrv_pal_nas_service_restarted(qmi_client_type handle) {
  // What the serving-system reports would have said while the service was away:
  // the registration now, reported as a report would.
  xrv_pal_reg_state_ind_cb_t cb = reg_ind_info.cb.load(std::memory_order_acquire);
  // Without a registered callback there is nobody to tell, so the modem is not asked and the call
  // counts as a success.
  if (cb == nullptr) return 0;
  nas_get_serving_system_resp_msg_v01 resp{};
  // Uses the handle passed in rather than nas_client(), so the question goes to the connection
  // that the caller reports as restarted.
  if (get_serving_system(handle, resp) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail");
    return -1;
  }
  uint32_t state = xrv_pal_nas_map_reg_state(resp.serving_system.registration_state,
                                             resp.serving_system.ps_attach_state, resp.roaming_indicator_valid,
                                             resp.roaming_indicator);
  XRV_LOGI(kTag, "reg state after the NAS service's restart: %d", static_cast<int>(state));
  cb(state, 0);
  return 0;
}

int xrv_pal_get_register_state(uint32_t* reg_state) {
  if (reg_state == nullptr) {
    XRV_LOGE(kTag, "reg_state pointer is NULL");
    return 7;
  }
  nas_get_serving_system_resp_msg_v01 resp{};
  if (read_serving_system(resp) != 0) return -1;
  const uint32_t r = resp.serving_system.registration_state;
  const uint32_t p = resp.serving_system.ps_attach_state;
  // These branches only choose a log line; the state itself comes from the table below. An odd
  // attach value on a registered device is logged and then mapped to NONE, as it does not equal
  // NAS_PS_ATTACHED_V01.
  if (r == NAS_NOT_REGISTERED_SEARCHING_V01) {
    XRV_LOGD(kTag, "registration state: NAS_NOT_REGISTERED_SEARCHING");
  } else if (r == NAS_REGISTERED_V01 && p != NAS_PS_ATTACHED_V01 && p != NAS_PS_DETACHED_V01) {
    XRV_LOGI(kTag, "unknow ps statue:%d", static_cast<int>(p));
  } else if (r >= NAS_REGISTRATION_UNKNOWN_V01) {
    XRV_LOGI(kTag, "registration state: NAS_REGISTRATION_UNKNOWN");
  }
  *reg_state = xrv_pal_nas_map_reg_state(r, p, resp.roaming_indicator_valid, resp.roaming_indicator);
  XRV_LOGD(kTag, "reg state:%d", static_cast<int>(*reg_state));
  return 0;
}

int xrv_pal_ps_attach(void) {
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  nas_initiate_attach_req_msg_v01 req{};
  nas_initiate_attach_resp_msg_v01 resp{};
  // The action is an optional field, so it takes effect only with its valid flag set.
  req.ps_attach_action_valid = 1;
  req.ps_attach_action = 1;
  if (xrv_pal_qmi_send_checked(h, QMI_NAS_INITIATE_ATTACH_REQ_MSG_V01, "QMI_NAS_INITIATE_ATTACH_REQ_MSG_V01", req, resp,
                               kNasTimeoutMs) != 0) {
    XRV_LOGE(kTag, "send attach QMI fail");
    return -1;
  }
  return 0;
}

int xrv_pal_get_radio_state(uint32_t* radio_state) {
  if (radio_state == nullptr) {
    XRV_LOGE(kTag, "radio_state pointer is NULL");
    return -1;
  }
  qmi_client_type h = xrv_pal_qmi_get_dms_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get dms client");
    return -1;
  }
  dms_get_operating_mode_resp_msg_v01 resp{};
  // The request has no body, hence the null pointer and length 0, and the call goes to QMI
  // directly instead of through the helper that takes a request structure. Transport code and
  // response result are then checked together.
  int rc =
      qmi_client_send_msg_sync(h, QMI_DMS_GET_OPERATING_MODE_REQ_V01, nullptr, 0, &resp, sizeof resp, kDmsTimeoutMs);
  if (xrv_pal_qmi_check_response("QMI_DMS_GET_OPERATING_MODE_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                 static_cast<int>(resp.resp.error)) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_DMS_GET_OPERATING_MODE_REQ_V01 fail");
    return -1;
  }
  *radio_state = resp.operating_mode == DMS_OP_MODE_ONLINE_V01 ? XRV_PAL_RADIO_STATE_ON : XRV_PAL_RADIO_STATE_OFF;
  return 0;
}

int xrv_pal_set_radio_state(uint32_t radio_state) {
  qmi_client_type h = xrv_pal_qmi_get_dms_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get dms client");
    return -1;
  }
  dms_set_operating_mode_req_msg_v01 req{};
  dms_set_operating_mode_resp_msg_v01 resp{};
  // Only XRV_PAL_RADIO_STATE_ON brings the modem online; any other value, not just OFF, selects
  // low power.
  req.operating_mode = radio_state == XRV_PAL_RADIO_STATE_ON ? DMS_OP_MODE_ONLINE_V01 : DMS_OP_MODE_LOW_POWER_V01;
  if (xrv_pal_qmi_send_checked(h, QMI_DMS_SET_OPERATING_MODE_REQ_V01, "QMI_DMS_SET_OPERATING_MODE_REQ_V01", req, resp,
                               kDmsTimeoutMs) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_DMS_SET_OPERATING_MODE_REQ_V01 fail");
    return -1;
  }
  return 0;
}

int xrv_pal_get_cellid(uint64_t* cell_id) {
  if (cell_id == nullptr) {
    XRV_LOGE(kTag, "get_cellid pointer is NULL");
    return 7;
  }
  nas_get_serving_system_resp_msg_v01 resp{};
  if (read_serving_system(resp) != 0) return -1;
  // The cell id is optional in an otherwise good response. Without the flag the zeroed field would
  // pass for cell 0, so the call fails and leaves *cell_id as it was.
  if (!resp.cell_id_valid) {
    XRV_LOGE(kTag, "cell_id  invalid");
    return -1;
  }
  *cell_id = static_cast<uint64_t>(resp.cell_id);
  XRV_LOGI(kTag, "current cell id %u", resp.cell_id);
  return 0;
}

int xrv_pal_get_rssi(int32_t* rssi) {
  if (rssi == nullptr) {
    XRV_LOGE(kTag, "rssi_state pointer is NULL");
    return 7;
  }
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  nas_get_sig_info_req_msg_v01 req{};
  nas_get_sig_info_resp_msg_v01 resp{};
  if (xrv_pal_qmi_send_checked(h, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, "QMI_NAS_GET_SIG_INFO_REQ_MSG_V01", req, resp,
                               kNasTimeoutMs) != 0) {
    return -1;
  }
  // Later radios of this order overwrite earlier ones.
  if (resp.cdma_sig_info_valid) *rssi = resp.cdma_sig_info.rssi;
  // With several radios valid at once the last assignment stands: GSM at -70 and LTE at -95 give
  // -95. The GSM field is the number itself, while the others are structures with an rssi member.
  if (resp.gsm_sig_info_valid) *rssi = resp.gsm_sig_info;
  if (resp.wcdma_sig_info_valid) *rssi = resp.wcdma_sig_info.rssi;
  if (resp.lte_sig_info_valid) *rssi = resp.lte_sig_info.rssi;
  // This value is a float, and converting NaN, infinity or a number outside the int32_t range is
  // undefined in C++. The check admits finite values below one million in size; otherwise the
  // result of an earlier radio stays. A reading of -85.7 becomes -85.
  if (resp.tdscdma_sig_info_valid && std::isfinite(resp.tdscdma_sig_info.rssi) &&
      std::fabs(resp.tdscdma_sig_info.rssi) < 1e6f) {
    *rssi = static_cast<int32_t>(resp.tdscdma_sig_info.rssi);  // toward zero
  }
  XRV_LOGD(kTag, "Get rssi:%d", static_cast<int>(*rssi));
  return 0;
}

int xrv_pal_get_current_dataclass(uint16_t* data_class) {
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  if (data_class == nullptr) return 7;
  nas_get_sys_info_req_msg_v01 req{};
  nas_get_sys_info_resp_msg_v01 resp{};
  const int rc = qmi_client_send_msg_sync(h, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, &req, sizeof req, &resp, sizeof resp,
                                          kNasTimeoutMs);
  // The return value is left unused on purpose: the call reports an error, while the class below
  // depends on rc and the valid flags alone.
  xrv_pal_qmi_check_response("QMI_NAS_GET_SYS_INFO_REQ_MSG_V01", rc, static_cast<int>(resp.resp.result),
                             static_cast<int>(resp.resp.error));
  // A request that never reached the modem says so with the class of its own;
  // an answer with an error result carries no system information (below).
  if (rc != QMI_NO_ERR) {
    *data_class = XRV_PAL_DATACLASS_NONE;
    XRV_LOGI(kTag, "nw_bearer: ");
    return 0;
  }
  XRV_LOGI(kTag, "gsm_sys_info_valid %d!", resp.gsm_sys_info_valid);
  XRV_LOGI(kTag, "wcdma_sys_info_valid %d!", resp.wcdma_sys_info_valid);
  XRV_LOGI(kTag, "lte_sys_info_valid %d!", resp.lte_sys_info_valid);
  XRV_LOGI(kTag, "nr5g_sys_info_valid %d!", resp.nr5g_sys_info_valid);
  // The first radio of this order that the modem reports decides; none of them
  // (5G NR alone, or no system information) reads as 4G.
  struct Row {
    uint8_t valid;
    uint16_t cls;
    const char* line;
  };
  // The order is the reverse in effect of the RSSI getter's, as here the first valid row ends the
  // search: GSM and LTE both valid give 2G. With no valid row the defaults below stay, 4G with the
  // "unknown" log line.
  const Row rows[] = {
      {resp.gsm_sys_info_valid, XRV_PAL_DATACLASS_2G, "nw_bearer:2G"},
      {resp.wcdma_sys_info_valid, XRV_PAL_DATACLASS_3G, "nw_bearer:3G"},
      {resp.lte_sys_info_valid, XRV_PAL_DATACLASS_4G, "nw_bearer:4G"},
  };
  uint16_t cls = XRV_PAL_DATACLASS_4G;
  const char* line = "nw_bearer:unknown";
  for (const Row& row : rows) {
    if (row.valid) {
      cls = row.cls;
      line = row.line;
      break;
    }
  }
  XRV_LOGI(kTag, "%s", line);
  *data_class = cls;
  XRV_LOGI(kTag, "nw_bearer: %d", cls);
  return 0;
}

int xrv_pal_get_lac(uint32_t* lac) {
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  if (lac == nullptr) return 7;
  // Works on a copy that starts with the caller's number, so *lac is written once, at the end.
  // That number comes back unchanged if the serving-system request fails and the system
  // information names none of the three radios.
  uint32_t value = *lac;
  bool any = false;
  nas_get_serving_system_resp_msg_v01 ss{};
  if (get_serving_system(h, ss) == 0) {
    any = true;
    if (ss.lac_valid) {
      value = ss.lac;
      XRV_LOGI(kTag, "network lac is %d", static_cast<int>(ss.lac));
    } else {
      // A good answer without an area code replaces the caller's number with the unknown mark,
      // which the system information may still overwrite.
      value = XRV_PAL_LAC_UNKNOWN;
    }
  }
  nas_get_sys_info_resp_msg_v01 si{};
  if (get_sys_info(h, si) == 0) {
    any = true;
    // Later radios overwrite earlier ones: LTE over WCDMA over GSM.
    if (si.gsm_sys_info_valid) value = si.gsm_sys_info.lac_valid ? si.gsm_sys_info.lac : XRV_PAL_LAC_UNKNOWN;
    if (si.wcdma_sys_info_valid) value = si.wcdma_sys_info.lac_valid ? si.wcdma_sys_info.lac : XRV_PAL_LAC_UNKNOWN;
    // LTE has a tracking area code in place of a LAC, returned through the same number. A valid
    // LTE entry without a TAC sets the unknown mark even if GSM or WCDMA had given a code: GSM 100
    // followed by such an entry ends as XRV_PAL_LAC_UNKNOWN.
    if (si.lte_sys_info_valid) value = si.lte_sys_info.tac_valid ? si.lte_sys_info.tac : XRV_PAL_LAC_UNKNOWN;
  }
  // One successful request is enough. Only when both fail is -1 returned, with *lac untouched.
  if (!any) return -1;
  *lac = value;
  XRV_LOGI(kTag, "cueernt lac: %d", static_cast<int>(value));
  return 0;
}

// Tells the causes of failure apart by result code and leaves the logging to the caller. The out
// pointer must not be null, and it is written only for XRV_PAL_PLMN_OK.
xrv_pal_plmn_result xrv_pal_nas_get_serving_plmn(xrv_pal_serving_plmn_t* out) {
  qmi_client_type h = nas_client();
  if (!h) return XRV_PAL_PLMN_NO_CLIENT;
  nas_get_serving_system_resp_msg_v01 resp{};
  if (get_serving_system(h, resp) != 0) return XRV_PAL_PLMN_REQUEST_FAILED;
  if (!resp.current_plmn_valid) return XRV_PAL_PLMN_NONE;
  // The PCS-digit member tells a three-digit MNC; without it the value decides.
  bool three = resp.mnc_includes_pcs_digit_valid && resp.mnc_includes_pcs_digit.mnc_includes_pcs_digit != 0;
  // Formatted into a local first, so the caller's structure receives either a complete record or
  // nothing. A code above 999 counts as no network.
  xrv_pal_serving_plmn_t plmn{};
  if (!format_plmn(resp.current_plmn.mobile_country_code, resp.current_plmn.mobile_network_code, three, &plmn)) {
    return XRV_PAL_PLMN_NONE;
  }
  *out = plmn;
  return XRV_PAL_PLMN_OK;
}

int xrv_pal_get_mcc_info(char* mcc) {
  if (mcc == nullptr) {
    XRV_LOGE(kTag, "get imsi failed for param");
    return 7;
  }
  // The subscriber's home country: the first three digits of the SIM's IMSI.
  char imsi[XRV_PAL_IMSI_BUF_SIZE] = {0};
  if (xrv_qmi_uim_get_imsi(imsi) != 0) {
    XRV_LOGE(kTag, "get mcc failed");
    return -1;
  }
  // Copies the digits without a terminator, so a caller that wants a C string has to provide the
  // zero byte after them itself.
  std::memcpy(mcc, imsi, XRV_PAL_MCC_DIGITS);
  XRV_LOGI(kTag, "operate success, imsi:%s, mcc:%.3s", imsi, imsi);
  return 0;
}

int xrv_pal_get_mnc_info(char* mnc) {
  qmi_client_type h = nas_client();
  if (!h) {
    XRV_LOGE(kTag, "Fail to get nas client");
    return -1;
  }
  if (mnc == nullptr) {
    XRV_LOGE(kTag, "get mnc failed for param");
    return 7;
  }
  nas_get_serving_system_req_msg_v01 req{};
  nas_get_serving_system_resp_msg_v01 resp{};
  const int rc = qmi_client_send_msg_sync(h, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, &req, sizeof req, &resp,
                                          sizeof resp, kNasTimeoutMs);
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(kTag, "qmi send message fail error:%d", static_cast<int>(resp.resp.error));
    return -1;
  }
  // The MNC is taken from the optional PCS-digit field, because only there does the flag for its
  // length come with it. A response without that field is a failure here, whereas
  // xrv_pal_nas_get_serving_plmn falls back on the value.
  if (resp.resp.result != QMI_RESULT_SUCCESS_V01 || !resp.mnc_includes_pcs_digit_valid) {
    XRV_LOGE(kTag, "mnc info is invaild");
    return -1;
  }
  const nas_mnc_pcs_digit_type_v01& m = resp.mnc_includes_pcs_digit;
  // The flag picks the width: MNC 5 is written as "005" with it and as "05" without. The caller's
  // buffer must hold XRV_PAL_MNC_INFO_SIZE bytes.
  std::snprintf(mnc, XRV_PAL_MNC_INFO_SIZE, m.mnc_includes_pcs_digit ? "%03d" : "%02d", static_cast<int>(m.mnc));
  XRV_LOGI(kTag, "resp.mnc_includes_pcs_digit.mnc: %d, get mnc : %s", static_cast<int>(m.mnc), mnc);
  return 0;
}

int xrv_pal_get_register_info(xrv_pal_register_info_t* info) {
  if (info == nullptr) {
    XRV_LOGE(kTag, "register info pointer is NULL");
    return 7;
  }
  xrv_pal_serving_plmn_t plmn{};
  xrv_pal_plmn_result r = xrv_pal_nas_get_serving_plmn(&plmn);
  if (r == XRV_PAL_PLMN_NO_CLIENT) XRV_LOGE(kTag, "Fail to get nas client");
  // A missing client also reaches this branch and so logs two lines. The info structure is filled
  // only after this point and keeps its contents on failure.
  if (r != XRV_PAL_PLMN_OK) {
    XRV_LOGE(kTag, "current_plmn  invalid");
    return -1;
  }
  // Hands out the codes as numbers, which drops leading zeros: "01" and "001" both become 1. The
  // digit texts go to the log only.
  info->mcc = plmn.mcc;
  info->mnc = plmn.mnc;
  XRV_LOGI(kTag, "current mcc,mnc:%s,%s", plmn.mcc_text, plmn.mnc_text);
  return 0;
}

}  // extern "C"
