// Service-mode and diagnosis-mode changes. They run on the EC receive thread and,
// for the host's POC debug command, on the client thread; the NV 114 update lock
// keeps their read-change-write cycles and the host's from losing each other's
// byte.
#include "pc_ec_controller_mode.h"

#include <cstring>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_nvm.h"
#include "pc_client_links.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"

namespace {

const pc_client_links& links() { return *xrv_ulvex_pc_client_links(); }

constexpr uint32_t kRadioOn = 1;

bool read_ser(ser_mode_nv* ser) {
  std::memset(ser, 0, sizeof *ser);
  return xrv_record::read(xrv_nv_records::kServiceMode, ser) == 0;
}

bool write_ser(const ser_mode_nv* ser) { return xrv_ulvex_pc_client_ser_diag_nvm_write(ser) == 0; }

int32_t radio_on() {
  const pc_client_links& l = links();
  uint32_t radio = 0;
  if (l.get_radio_state(&radio) == 0 && radio == kRadioOn) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: already in radio on");
    return 0;
  }
  XRV_LOGI(PC_CLIENT_TAG, "[pc_client]: receive service mode or factory mode, need set radio on");
  if (l.set_radio_state(kRadioOn) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "[pc_client]: set radio state failed");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

// What a requested service mode does from a stored one.
enum class Follow { kNothing, kActivate, kDeactivate, kReboot };

Follow transition(uint8_t m, uint8_t cur, uint8_t st) {
  switch (m) {
    case XRV_ULVEX_IOT_SERVICE_MODE:
      if (cur == XRV_ULVEX_IOT_SERVICE_MODE && (st == XRV_ULVEX_POC_ACTIVATING || st == XRV_ULVEX_POC_ACTIVATED)) {
        XRV_LOGI(PC_CLIENT_TAG, "already in IOT service mode");
        return Follow::kNothing;
      }
      return Follow::kActivate;
    case XRV_ULVEX_DEFAULT_MODE:
      if (cur == XRV_ULVEX_DEFAULT_MODE) {
        if (st == XRV_ULVEX_POC_DEACTIVATED || st == XRV_ULVEX_POC_DEACTIVATING) {
          XRV_LOGI(PC_CLIENT_TAG, "already in Default service mode");
          return Follow::kNothing;
        }
        return Follow::kDeactivate;
      }
      if (cur == XRV_ULVEX_FACTORY_MODE) {
        XRV_LOGI(PC_CLIENT_TAG, "In factory mode and switch default mode, no need to do deactivate");
        return Follow::kReboot;
      }
      return Follow::kDeactivate;
    default:  // factory
      if (cur == XRV_ULVEX_FACTORY_MODE) {
        XRV_LOGI(PC_CLIENT_TAG, "already in factory service mode");
        return Follow::kNothing;
      }
      if (cur == XRV_ULVEX_DEFAULT_MODE) {
        XRV_LOGI(PC_CLIENT_TAG, "In Default mode and switch facotry mode, no need to do deactivate");
        return Follow::kReboot;
      }
      return Follow::kDeactivate;
  }
}

const char* const kReceiveText[3] = {"receive factory mode", "receive default mode", "receive IOT service mode"};

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_ec_get_service_mode(void) {
  ser_mode_nv ser;
  if (!read_ser(&ser)) {
    XRV_LOGE(PC_CLIENT_TAG, "read service nvm fail");
    return 0;
  }
  return ser.ulvex_service_mode;
}

namespace {

// The record change of a requested service mode, under NV 114's update lock:
// what is to follow it, or an error number.
int32_t store_service_mode(uint8_t m, Follow* follow) {
  *follow = Follow::kNothing;
  XrvNvmUpdateGuard guard(XRV_ULVEX_SER_DIAG_NV_ID);
  ser_mode_nv ser;
  if (!read_ser(&ser)) {
    XRV_LOGE(PC_CLIENT_TAG, "read service nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  if (xrv_ulvex_pc_client_poc_nvm_read(&poc) != 0) {
    XRV_LOGE(PC_CLIENT_TAG, "fatal error,read mode ctrl nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  const uint8_t cur = ser.ulvex_service_mode;
  if (m > XRV_ULVEX_IOT_SERVICE_MODE) {
    XRV_LOGW(PC_CLIENT_TAG, "unrecognized mode.");
    return 0;
  }
  XRV_LOGI(PC_CLIENT_TAG, "%s", kReceiveText[m]);
  if (cur == XRV_ULVEX_DEFAULT_MODE && m != XRV_ULVEX_DEFAULT_MODE) {
    int32_t rc = radio_on();
    if (rc != 0) return rc;
  }
  Follow next = transition(m, cur, poc.activate_status);
  if (next == Follow::kNothing) return 0;
  ser.ulvex_service_mode = m;
  if (!write_ser(&ser)) {
    XRV_LOGE(PC_CLIENT_TAG, "write service nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  *follow = next;
  return 0;
}

}  // namespace

extern "C" int32_t xrv_ulvex_pc_client_ec_service_mode_notify(uint8_t m) {
  XRV_LOGI(PC_CLIENT_TAG, "ec service mode notify, mode: %d", m);
  Follow follow = Follow::kNothing;
  int32_t rc = store_service_mode(m, &follow);
  if (rc != 0 || follow == Follow::kNothing) return rc;
  // Posted with the record's lock released: the client thread takes it for the
  // POC debug message it may be handling, and waiting for room in its queue
  // under that lock would wait for ever.
  uint32_t id = follow == Follow::kActivate     ? XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ
                : follow == Follow::kDeactivate ? XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ
                                                : XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ;
  if (xrv_ulvex_pc_client_send_queue_message(id, nullptr, nullptr, nullptr) != 0) {
    // The mode is stored but its follow-up is lost: the EC is told, so it can ask
    // again.
    XRV_LOGE(PC_CLIENT_TAG, "send pc client queue fail.");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_ec_diagnosis_mode_notify(uint8_t m) {
  XRV_LOGI(PC_CLIENT_TAG, "ec service mode notify, mode: %d", m);
  XrvNvmUpdateGuard guard(XRV_ULVEX_SER_DIAG_NV_ID);
  ser_mode_nv ser;
  if (!read_ser(&ser)) {
    XRV_LOGE(PC_CLIENT_TAG, "read service nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  if (m == ser.ulvex_diagnosis_mode) {
    XRV_LOGI(PC_CLIENT_TAG, "[pc_client]:Diag not change, do nothing");
    return 0;
  }
  if (m == XRV_ULVEX_DIAGNOSIS_ENABLE) {
    XRV_LOGI(PC_CLIENT_TAG, "receive IOT diagnosis enable mode");
    ser.ulvex_diagnosis_mode = XRV_ULVEX_DIAGNOSIS_ENABLE;
  } else if (m == XRV_ULVEX_DIAGNOSIS_DISABLE) {
    XRV_LOGI(PC_CLIENT_TAG, "receive IOT diagnosis disable mode");
    ser.ulvex_diagnosis_mode = XRV_ULVEX_DIAGNOSIS_DISABLE;
  } else {
    // Nothing to change: the record is not rewritten.
    XRV_LOGW(PC_CLIENT_TAG, "unrecognized mode.");
    return 0;
  }
  if (!write_ser(&ser)) {
    XRV_LOGE(PC_CLIENT_TAG, "write service nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}
