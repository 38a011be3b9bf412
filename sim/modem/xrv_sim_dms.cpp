// DMS of the simulated modem: identity and operating mode.
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

// The present values serve as defaults, so a missing identity key leaves its field as it was;
// model_length and operating_mode fall back to 0 instead.
void load(ModemState& st, const Scenario& sc) {
  Identity& id = st.identity;
  id.imei = sc.get("identity", "imei", id.imei);
  id.imei_valid = sc.get_bool("identity", "imei_valid", id.imei_valid);
  id.model = sc.get("identity", "model", id.model);
  id.model_length = static_cast<uint32_t>(sc.get_int("identity", "model_length", 0));
  id.firmware = sc.get("identity", "firmware", id.firmware);
  st.operating_mode = static_cast<uint32_t>(sc.get_int("radio", "operating_mode", 0));
}

void get_serial_numbers(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<dms_get_device_serial_numbers_resp_msg_v01>();
  r.imei_valid = m.st.identity.imei_valid ? 1 : 0;
  // The text is filled in only together with the flag, so a client has to look at imei_valid
  // first.
  if (r.imei_valid) copy_text(r.imei, m.st.identity.imei);
}

void get_model(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<dms_vendor_get_model_resp_msg_v01>();
  const std::string& model = m.st.identity.model;
  size_t n = model.size() < sizeof r.text ? model.size() : sizeof r.text;
  std::memcpy(r.text, model.data(), n);  // the field carries no terminator
  // A nonzero model_length from the scenario replaces the real count, so the reported length can
  // differ from the bytes copied: with 200 configured the reply says 200 for a name of ten
  // characters.
  r.length = m.st.identity.model_length ? m.st.identity.model_length : static_cast<uint32_t>(n);
}

void get_firmware(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<dms_vendor_get_firmware_resp_msg_v01>();
  copy_text(r.text, m.st.identity.firmware);
}

void get_operating_mode(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<dms_get_operating_mode_resp_msg_v01>();
  r.operating_mode = m.st.operating_mode;
}

void set_operating_mode(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<dms_set_operating_mode_req_msg_v01>(req, len);
  auto& r = out.record<dms_set_operating_mode_resp_msg_v01>();
  // An unsupported mode is refused before any modem state changes.
  if (q.operating_mode != DMS_OP_MODE_ONLINE_V01 && q.operating_mode != DMS_OP_MODE_LOW_POWER_V01 &&
      q.operating_mode != DMS_OP_MODE_OFFLINE_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  m.dms_set_operating_mode(q.operating_mode);
}

// The service table takes its row count from this array, so a further request needs just one more
// row.
const HandlerRow kRows[] = {
    {QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01, "get device serial numbers", get_serial_numbers},
    {QMI_DMS_GET_OPERATING_MODE_REQ_V01, "get operating mode", get_operating_mode},
    {QMI_DMS_SET_OPERATING_MODE_REQ_V01, "set operating mode", set_operating_mode},
    {QMI_DMS_VENDOR_GET_MODEL_REQ_V01, "vendor get model", get_model},
    {QMI_DMS_VENDOR_GET_FIRMWARE_REQ_V01, "vendor get firmware", get_firmware},
};

}  // namespace

// Low power takes the modem off the network; online brings the registration of
// the scenario (or of the last event) back.
void ModemCore::dms_set_operating_mode(uint32_t mode) {
  // The mutex has to be recursive: card_network_changed, called below, locks it again.
  std::lock_guard<std::recursive_mutex> g(mu);
  // Setting the present mode again reports nothing and does not restart the registration.
  if (mode == st.operating_mode) return;
  // The delayed step of card_network_changed reads this value and registers the card only if the
  // mode is online by then, so leaving online in the meantime keeps the card unregistered.
  st.operating_mode = mode;
  Network& n = st.network;
  if (mode == DMS_OP_MODE_ONLINE_V01) {
    // The online_ copies are not touched by the other branch, which is why the earlier
    // registration can be restored from them.
    n.registration = n.online_registration;
    n.ps_attach = n.online_ps_attach;
  } else {
    n.registration = NAS_NOT_REGISTERED_V01;
    n.ps_attach = NAS_PS_DETACHED_V01;
  }
  // With per-card registration, going online leads to further reports after this one: not
  // registered at once, then the card's own state when the delay is over.
  nas_serving_system_changed();
  // With per-card registration the card registers again after its delay.
  if (mode == DMS_OP_MODE_ONLINE_V01) card_network_changed();
}

const ServiceTable& dms_service() {
  static const ServiceTable t = {XRV_QMI_SVC_DMS, "DMS", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

}  // namespace xrv_sim
