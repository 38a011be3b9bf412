// Device identity from the modem's device management service (DMS): the IMEI
// from the published serial-numbers message, model and firmware version from the
// module's two vendor messages.
#include "xrv_pal_devinfo.h"
#include "xrv_pal_seam.h"

#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_dms.h"

namespace {

constexpr const char* kTag = "MODEM";
constexpr unsigned kDmsTimeoutMs = 3000;

}  // namespace

extern "C" int xrv_pal_qmi_device_client_init(void) {
  return xrv_pal_qmi_client_create(XRV_PAL_QMI_CLIENT_DMS, nullptr);
}

extern "C" qmi_client_type xrv_pal_qmi_get_dms_client(void) {
  return xrv_pal_qmi_client_get(XRV_PAL_QMI_CLIENT_DMS, nullptr);
}

extern "C" int xrv_pal_get_imei(char* imei) {
  if (!imei) {
    XRV_LOGE(kTag, "get imei failed for param");
    return 7;
  }
  dms_get_device_serial_numbers_req_msg_v01 req{};
  dms_get_device_serial_numbers_resp_msg_v01 resp{};
  qmi_client_type dms = xrv_pal_qmi_get_dms_client();
  if (!dms) {
    XRV_LOGE(kTag, "Fail to get dms client");
    return -1;
  }
  if (xrv_pal_qmi_send_checked(dms, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01,
                               "QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01", req, resp, kDmsTimeoutMs) != 0) {
    XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01 fail");
    return -1;
  }
  if (!resp.imei_valid) {
    XRV_LOGE(kTag, "imei info not valid");
    return -1;
  }
  // At most the 15 digits the buffer is sized for, whatever the record holds.
  size_t n = strnlen(resp.imei, XRV_PAL_IMEI_SIZE - 1);
  std::memcpy(imei, resp.imei, n);
  imei[n] = '\0';
  XRV_LOGI(kTag, "operater success, get imei: %s", imei);
  return 0;
}

namespace {

// Sends one of the module's vendor DMS requests (no request fields); its reply
// begins with {result, error}. 0, or -1 after logging why.
int vendor_request(unsigned msg_id, void* resp, unsigned resp_size, const char* invalid_text) {
  qmi_client_type dms = xrv_pal_qmi_get_dms_client();
  if (!dms) {
    XRV_LOGE(kTag, "Fail to get dms client");
    return -1;
  }
  char req = 0;
  std::memset(resp, 0, resp_size);
  int rc = qmi_client_send_msg_sync(dms, msg_id, &req, sizeof req, resp, resp_size, kDmsTimeoutMs);
  uint32_t head[2];
  std::memcpy(head, resp, sizeof head);
  if (rc != QMI_NO_ERR) {
    XRV_LOGE(kTag, "qmi send message fail error:%d", static_cast<int>(head[1]));
    return -1;
  }
  if (head[0] != QMI_RESULT_SUCCESS_V01) {
    XRV_LOGE(kTag, "%s", invalid_text);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int xrv_pal_get_model(char* model) {
  dms_vendor_get_model_resp_msg_v01 resp;
  if (vendor_request(QMI_DMS_VENDOR_GET_MODEL_REQ_V01, &resp, sizeof resp, "modelid info is invaild") != 0) return -1;
  if (!model) return -1;
  // The reply's length may claim more than its field holds: never past the field.
  size_t n = resp.length < sizeof resp.text ? resp.length : sizeof resp.text;
  std::memcpy(model, resp.text, n);
  XRV_LOGI(kTag, "get model : %.*s", static_cast<int>(n), model);
  return 0;
}

extern "C" int xrv_pal_get_chip_type(char* chip) {
  if (!chip) return -1;
  std::memcpy(chip, XRV_PAL_CHIP_TYPE, sizeof XRV_PAL_CHIP_TYPE);
  XRV_LOGI(kTag, "get chip type: %s", chip);
  return 0;
}

extern "C" int xrv_pal_get_firmware_version(char* version) {
  dms_vendor_get_firmware_resp_msg_v01 resp;
  if (vendor_request(QMI_DMS_VENDOR_GET_FIRMWARE_REQ_V01, &resp, sizeof resp, "version info is invaild") != 0) {
    return -1;
  }
  if (!version) return -1;
  // The text with its terminator, even when the modem left it unterminated.
  size_t n = strnlen(resp.text, XRV_PAL_FIRMWARE_VERSION_SIZE - 1);
  std::memcpy(version, resp.text, n);
  version[n] = '\0';
  char* cut = std::strchr(version, '_');
  if (cut) *cut = '\0';
  XRV_LOGI(kTag, "get get_firmver : %s", version);
  return 0;
}

extern "C" int xrv_pal_get_sim_cd_state(void) { return XRV_PAL_SIM_CD_STATE; }

// The build's variant on the module; a PC run chooses it through the host seam.
extern "C" int xrv_pal_get_current_oem(void) { return xrv_seam_oem(XRV_PAL_CURRENT_OEM); }
