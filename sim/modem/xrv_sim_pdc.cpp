// PDC of the simulated modem: MBN refresh events (start, then complete) to the
// clients that registered for them.
#include "xrv_qmi_pdc.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

void load(ModemState& st, const Scenario& sc) {
  st.pdc_start_delay_ms = static_cast<uint32_t>(sc.get_int("pdc", "start_delay_ms", st.pdc_start_delay_ms));
  st.pdc_refresh_delay_ms = static_cast<uint32_t>(sc.get_int("pdc", "refresh_delay_ms", st.pdc_refresh_delay_ms));
}

void indication_register(ModemCore&, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<pdc_indication_register_req_msg_v01>(req, len);
  out.record<pdc_indication_register_resp_msg_v01>();
  if (q.reg_refresh_valid) c.pdc_refresh_events = q.reg_refresh != 0;
}

const HandlerRow kRows[] = {
    {QMI_PDC_INDICATION_REGISTER_REQ_V01, "indication register", indication_register},
};

void send_refresh(ModemCore& m, uint32_t event, uint32_t delay_ms) {
  pdc_refresh_ind_msg_v01 ind{};
  ind.refresh_event = event;
  ind.slot_id_valid = 1;
  ind.slot_id = 0;
  m.indicate(
      XRV_QMI_SVC_PDC, QMI_PDC_REFRESH_IND_V01, ind, [](const ClientConn& c) { return c.pdc_refresh_events; },
      delay_ms);
}

}  // namespace

// After a slot switch, a SIM power cycle or a new card the modem reloads its
// configuration: a refresh start, then its completion.
void ModemCore::pdc_refresh_events(bool complete) {
  std::lock_guard<std::recursive_mutex> g(mu);
  send_refresh(*this, PDC_EVENT_REFRESH_START_V01, st.pdc_start_delay_ms);
  if (complete) send_refresh(*this, PDC_EVENT_REFRESH_COMPLETE_V01, st.pdc_start_delay_ms + st.pdc_refresh_delay_ms);
}

const ServiceTable& pdc_service() {
  static const ServiceTable t = {XRV_QMI_SVC_PDC, "PDC", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

}  // namespace xrv_sim
