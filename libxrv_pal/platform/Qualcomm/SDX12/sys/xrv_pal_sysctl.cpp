#include "xrv_pal_sysctl.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "xrv_pal_at_client.h"
#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_uim.h"
#include "xrv_pal_seam.h"

#define SYS_TAG "SYS"

namespace {

const char* const kEnumeratedStates[] = {"CONFIGURED", "CONNECTED", "ADDRESSED"};

// A control node takes the single character "1". The node must exist: the
// driver behind it is what acts on the write.
int32_t write_one_to_node(const char* node) {
  if (access(xrv_seam::path(node).c_str(), W_OK) != 0) return -2;
  return xrv_seam_write_control(node, "1") == 1 ? 0 : -1;
}

const unsigned kSimPowerTimeoutMs = 3000;

// The controls' own UIM client has nothing to do with indications.
void xrv_pal_sys_uim_qmi_ind_cb(qmi_client_type, unsigned int, void*, unsigned int, void*) {}

// One vendor SIM power request for physical slot sim_id + 1; 0 or -1.
int32_t sim_power_request(unsigned msg_id, uint32_t sim_id, const char* failure_text) {
  qmi_client_type client = xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_UIM_SYS, xrv_pal_sys_uim_qmi_ind_cb);
  if (!client) {
    XRV_LOGE(SYS_TAG, "Fail to get uim client");
    return -1;
  }
  uim_vendor_power_req_msg_v01 req;
  uim_vendor_power_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.slot = sim_id + 1;
  int rc = qmi_client_send_msg_sync(client, msg_id, &req, sizeof req, &resp, sizeof resp, kSimPowerTimeoutMs);
  if (rc != 0 || resp.result != 0) {
    XRV_LOGD(SYS_TAG, "%s rc=%d, result=%d", failure_text, rc, static_cast<int>(resp.result));
    return -1;
  }
  return 0;
}

}  // namespace

// A failed step is reported: the callers treat a non-zero result as a failed
// reset. The power-up is tried even after a failed power-down, so that a SIM is
// not left switched off.
extern "C" int32_t xrv_pal_resetSIM(uint32_t sim_id) {
  if (sim_id == XRV_PAL_SIM_ID_NONE) {
    XRV_LOGE(SYS_TAG, "get simId failed for param");
    return 804;
  }
  int32_t down = sim_power_request(QMI_UIM_VENDOR_POWER_DOWN_REQ_V01, sim_id, "power down slot0 failed!");
  if (down != 0) XRV_LOGE(SYS_TAG, "power down sim%d failed", static_cast<int>(sim_id));
  int32_t up = sim_power_request(QMI_UIM_VENDOR_POWER_UP_REQ_V01, sim_id, "power up slot0 failed!");
  if (up != 0) XRV_LOGE(SYS_TAG, "power up sim%d failed", static_cast<int>(sim_id));
  if (down != 0 || up != 0) return -1;
  XRV_LOGI(SYS_TAG, "reset sim %d success", static_cast<int>(sim_id));
  return 0;
}

extern "C" int32_t xrv_pal_rebootModule(void) {
  const char* cmd = "reboot -f";
  XRV_LOGI(SYS_TAG, "[quor system cmd] xrv pal system_cmd=%s", cmd);
  int status = xrv_seam_system(cmd);
  XRV_LOGI(SYS_TAG, "reboot module ret is: %d", status);
  return status == 0 ? 0 : 805;
}

extern "C" int32_t xrv_pal_below_os_status_check(void) {
  int fd = open(xrv_seam::path(XRV_PAL_UDC_STATE_FILE).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGE(SYS_TAG, "usb state file open failed, file not exist");
    return 1;
  }
  char state[129];
  std::memset(state, 0, sizeof state);
  ssize_t n = read(fd, state, sizeof state - 1);
  close(fd);
  if (n < 0) state[0] = '\0';
  XRV_LOGI(SYS_TAG, "usb state file read is:%s", state);
  for (const char* s : kEnumeratedStates) {
    if (strncasecmp(state, s, std::strlen(s)) == 0) {
      XRV_LOGI(SYS_TAG, "usb is enumerated, is usb connection mode.");
      return 0;
    }
  }
  XRV_LOGI(SYS_TAG, "usb is not enumerated, is not usb connection mode.");
  return 1;
}

extern "C" int32_t xrv_pal_get_dual_ipc_mode(void) { return 4; }

extern "C" int32_t xrv_pal_disable_w_disable(void) {
  int32_t rc = write_one_to_node(XRV_PAL_WDIS_CTL);
  if (rc == -2) {
    XRV_LOGE(SYS_TAG, "fail to open quor_ulvex_wdis_ctl, fd is %d", -1);
    return -1;
  }
  if (rc != 0) {
    XRV_LOGE(SYS_TAG, "fail to write quor_ulvex_wdis_ctl, fd is %d", rc);
    return -1;
  }
  XRV_LOGI(SYS_TAG, "disable w_disable eint success");
  return 0;
}

extern "C" int32_t xrv_pal_disable_gpio_group(void) {
  int32_t rc = write_one_to_node(XRV_PAL_ULVEX_CTL);
  if (rc == -2) {
    XRV_LOGE(SYS_TAG, "Failed to open device node");
    return -1;
  }
  if (rc != 0) {
    XRV_LOGE(SYS_TAG, "Failed to write data");
    return -1;
  }
  XRV_LOGD(SYS_TAG, "success to write data");
  return 0;
}

// A USB that stays on after a failed write is reported: the caller must not
// believe the module went below OS with USB off.
extern "C" int32_t xrv_pal_disable_usb(void) {
  XRV_LOGI(SYS_TAG, "whill disable usb");
  if (access(xrv_seam::path(XRV_PAL_USB_MODE_FILE).c_str(), W_OK) != 0) {
    XRV_LOGE(SYS_TAG, "failed to open %s", XRV_PAL_USB_MODE_FILE);
    return -1;
  }
  if (xrv_seam_write_control(XRV_PAL_USB_MODE_FILE, "none") != 4) {
    XRV_LOGE(SYS_TAG, "failed to write %s to %s", "none", XRV_PAL_USB_MODE_FILE);
    return -1;
  }
  XRV_LOGI(SYS_TAG, "disable usb success");
  return 0;
}

// Judged on the reply's final result line: an "OK" inside the text, or a reply
// without any final result, is not the modem taking the index.
extern "C" int32_t xrv_pal_sar_index_switch(int32_t index) {
  int32_t status = xrv_pal_below_os_status_check();
  if (status == 0) {
    XRV_LOGE(SYS_TAG, "xrv_pal_below_os_status_check fail.status: %d", status);
    return -1;
  }
  char cmd[512];
  std::snprintf(cmd, sizeof cmd, "AT+BODYSARON=1,%d\r\n", static_cast<int>(index));
  XRV_LOGI(SYS_TAG, "AT send req = %s.", cmd);
  char resp[512];
  std::memset(resp, 0, sizeof resp);
  uint32_t resp_len = 0;
  if (xrv_pal_at_send(cmd, static_cast<uint32_t>(std::strlen(cmd)), resp, sizeof resp, &resp_len) != 0) {
    XRV_LOGE(SYS_TAG, "AT send failed, at_resp = %s, at_resp_len = %d.", resp, static_cast<int>(resp_len));
    return 1114;
  }
  XRV_LOGI(SYS_TAG, "AT send success, at_resp = %s, at_resp_len = %d.", resp, static_cast<int>(resp_len));
  if (xrv_pal_at_final_result(resp) == 1) return 0;
  XRV_LOGE(SYS_TAG, "AT Response failed");
  return -1;
}

extern "C" int32_t xrv_pal_rng_generate(uint8_t* buf, uint32_t count) {
  if (!buf) {
    XRV_LOGE(SYS_TAG, "Parameter is NULL");
    return 7;
  }
  if (count == 0) {
    XRV_LOGE(SYS_TAG, "Invalid size");
    return 7;
  }
  int fd = open(xrv_seam::path("/dev/random").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fd = open(xrv_seam::path("/dev/urandom").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGE(SYS_TAG, "Failed to open file");
    return 25;
  }
  ssize_t n = read(fd, buf, count);
  close(fd);
  if (n != static_cast<ssize_t>(count)) {
    XRV_LOGE(SYS_TAG, "Failed to read file");
    return 25;
  }
  return 0;
}
