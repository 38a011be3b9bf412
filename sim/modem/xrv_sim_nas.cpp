// NAS of the simulated modem: registration, system and signal information, and
// the serving-system indication to clients that registered for it.
#include <cstdlib>
#include <sstream>

#include "xrv_qmi_nas.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

// Answers NAS requests from the Network record in the shared ModemState. The load function fills
// that record from the scenario, the rows of kRows tie message ids to handlers, and nas_service
// hands both to the core. A change of attach or registration ends in nas_serving_system_changed,
// which builds its indication with the same fill_serving_system as the polled answer, so the two
// agree. The live registration is kept apart from the online_ values, which hold what applies
// while the operating mode is 0. Handlers rely on the core's mutex being held already.
void load_card_network(ModemState& st, const Scenario& sc);  // xrv_sim_card_network.cpp

namespace {

// Each current field value is passed as the default, so a key that the scenario leaves out keeps
// the value from the struct's initializer.
void load(ModemState& st, const Scenario& sc) {
  load_card_network(st, sc);
  Network& n = st.network;
  n.registration = static_cast<uint32_t>(sc.get_int("network", "registration", n.registration));
  n.ps_attach = static_cast<uint32_t>(sc.get_int("network", "ps_attach", n.ps_attach));
  n.roaming = sc.get_bool("network", "roaming", n.roaming);
  n.mcc = static_cast<uint16_t>(sc.get_int("network", "mcc", n.mcc));
  n.mnc = static_cast<uint16_t>(sc.get_int("network", "mnc", n.mnc));
  n.pcs = sc.get_bool("network", "pcs", n.pcs);
  n.cell_id = static_cast<uint32_t>(sc.get_int("network", "cell_id", n.cell_id));
  n.lac = static_cast<uint16_t>(sc.get_int("network", "lac", n.lac));
  n.tac = static_cast<uint16_t>(sc.get_int("network", "tac", n.tac));
  n.no_roaming_indicator = sc.get_bool("network", "no_roaming_indicator", n.no_roaming_indicator);
  n.no_cell_id = sc.get_bool("network", "no_cell_id", n.no_cell_id);
  n.no_lac = sc.get_bool("network", "no_lac", n.no_lac);
  n.no_tac = sc.get_bool("network", "no_tac", n.no_tac);
  // A given list replaces the default instead of adding to it: "gsm,wcdma" turns LTE off. Unknown
  // names are ignored, and an empty list leaves every radio off.
  if (sc.has("network", "rats")) {
    n.gsm = n.wcdma = n.lte = n.nr5g = false;
    std::stringstream ss(sc.get("network", "rats"));
    std::string rat;
    while (std::getline(ss, rat, ',')) {
      // Spaces around a name are dropped, so "gsm, lte" works. For a blank item the first search
      // gives npos, which erases the whole string, and the second gives npos + 1 = 0, which is
      // harmless on an empty one.
      rat.erase(0, rat.find_first_not_of(' '));
      rat.erase(rat.find_last_not_of(' ') + 1);
      if (rat == "gsm") n.gsm = true;
      if (rat == "wcdma") n.wcdma = true;
      if (rat == "lte") n.lte = true;
      if (rat == "nr5g") n.nr5g = true;
    }
  }
  auto rssi = [&](const char* key, bool* has, int8_t* value) {
    if (sc.has("network", key)) {
      *has = true;
      *value = static_cast<int8_t>(sc.get_int("network", key, 0));
    }
  };
  // This must come before the rssi calls below, which set the flag again when rssi_lte itself is
  // given. With only rssi_gsm = -60, GSM reports -60 and the default LTE value of -70 is no longer
  // reported.
  if (sc.has("network", "rssi_lte") || sc.has("network", "rssi_gsm") || sc.has("network", "rssi_wcdma") ||
      sc.has("network", "rssi_cdma") || sc.has("network", "rssi_tdscdma")) {
    n.has_rssi_lte = false;  // given explicitly: only the radios named
  }
  rssi("rssi_cdma", &n.has_rssi_cdma, &n.rssi_cdma);
  rssi("rssi_gsm", &n.has_rssi_gsm, &n.rssi_gsm);
  rssi("rssi_wcdma", &n.has_rssi_wcdma, &n.rssi_wcdma);
  rssi("rssi_lte", &n.has_rssi_lte, &n.rssi_lte);
  if (sc.has("network", "rssi_tdscdma")) {
    n.has_rssi_tdscdma = true;
    n.rssi_tdscdma = std::strtof(sc.get("network", "rssi_tdscdma").c_str(), nullptr);
  }
  // Saved before the radio-off override below, or the scenario's registration would be lost. The
  // override reads st.operating_mode, which must therefore hold its starting value by the time
  // this runs.
  n.online_registration = n.registration;
  n.online_ps_attach = n.ps_attach;
  if (st.operating_mode != 0) {
    n.registration = NAS_NOT_REGISTERED_V01;
    n.ps_attach = NAS_PS_DETACHED_V01;
  }
}

// Shared by the response and the indication, whose records have the same member names. Without
// registration the PLMN, cell and area members are not written at all, so the caller must pass a
// zeroed record for their valid flags to read 0.
template <class T>
void fill_serving_system(const Network& n, T& r) {
  r.serving_system.registration_state = n.registration;
  // The CS state follows the registration alone; a PS detach does not change it.
  r.serving_system.cs_attach_state = n.registration == NAS_REGISTERED_V01 ? 1 : 2;
  r.serving_system.ps_attach_state = n.ps_attach;
  r.serving_system.selected_network = 1;  // 3GPP
  bool registered = n.registration == NAS_REGISTERED_V01;
  r.roaming_indicator_valid = registered && !n.no_roaming_indicator ? 1 : 0;
  r.roaming_indicator = n.roaming ? NAS_ROAMING_IND_ON_V01 : NAS_ROAMING_IND_OFF_V01;
  if (registered) {
    r.serving_system.radio_if_len = 1;
    // One radio is reported even when several are on, LTE before WCDMA: with "gsm,wcdma" the value
    // is 5, with "gsm,lte" it is 8.
    r.serving_system.radio_if[0] = n.lte ? 8 : n.wcdma ? 5 : 4;
    r.current_plmn_valid = 1;
    r.current_plmn = {n.mcc, n.mnc};
    r.cell_id_valid = n.no_cell_id ? 0 : 1;
    r.cell_id = n.cell_id;
    // The LAC counts as valid only with GSM or WCDMA on, so the default LTE-only network fills in
    // r.lac but leaves its flag at 0.
    r.lac_valid = (n.gsm || n.wcdma) && !n.no_lac ? 1 : 0;
    r.lac = n.lac;
    r.mnc_includes_pcs_digit_valid = 1;
    r.mnc_includes_pcs_digit = {n.mnc, static_cast<uint8_t>(n.pcs ? 1 : 0)};
  }
}

void indication_register(ModemCore&, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<nas_indication_register_req_msg_v01>(req, len);
  out.record<nas_indication_register_resp_msg_v01>();
  // A request without this member, or one too short to hold it, keeps the client's earlier choice,
  // because request_as pads with zeros.
  if (q.reg_serving_system_events_valid) c.nas_serving_events = q.reg_serving_system_events != 0;
}

// The checks run from the request to the state: a missing action is malformed, an unregistered
// modem is not ready, and asking for the present state has no effect. None of these refusals
// changes anything or raises an indication. An action other than 1 means detach.
void initiate_attach(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<nas_initiate_attach_req_msg_v01>(req, len);
  auto& r = out.record<nas_initiate_attach_resp_msg_v01>();
  Network& n = m.st.network;
  if (!q.ps_attach_action_valid) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_MALFORMED_MSG_V01};
    return;
  }
  if (n.registration != NAS_REGISTERED_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_DEVICE_NOT_READY_V01};
    return;
  }
  uint32_t want = q.ps_attach_action == 1 ? NAS_PS_ATTACHED_V01 : NAS_PS_DETACHED_V01;
  if (n.ps_attach == want) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_NO_EFFECT_V01};
    return;
  }
  n.ps_attach = want;
  // Kept in the online value as well, so that the client's choice is what the radio comes back to.
  n.online_ps_attach = want;
  m.nas_serving_system_changed();
}

// Unlike the two queries below, this one also answers in full with the radio off, and then shows
// the live registration state.
void get_serving_system(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  fill_serving_system(m.st.network, out.record<nas_get_serving_system_resp_msg_v01>());
}

void get_sys_info(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<nas_get_sys_info_resp_msg_v01>();
  const Network& n = m.st.network;
  // The record is already zeroed, so returning here sends an answer with every valid flag at 0.
  if (m.st.operating_mode != 0) return;  // no radio: no system information
  if (n.gsm) {
    r.gsm_sys_info_valid = 1;
    // With no_lac only the leading flag becomes 0; the code itself is still filled in. LTE below
    // does the same with the TAC.
    r.gsm_sys_info = {static_cast<uint8_t>(n.no_lac ? 0 : 1), n.lac, 1, n.cell_id};
  }
  if (n.wcdma) {
    r.wcdma_sys_info_valid = 1;
    r.wcdma_sys_info = {static_cast<uint8_t>(n.no_lac ? 0 : 1), n.lac, 1, n.cell_id};
  }
  if (n.lte) {
    r.lte_sys_info_valid = 1;
    r.lte_sys_info = {static_cast<uint8_t>(n.no_tac ? 0 : 1), n.tac, 1, n.cell_id};
  }
  if (n.nr5g) {
    r.nr5g_sys_info_valid = 1;
    r.nr5g_sys_info = {1, n.tac, 1, n.cell_id};
  }
}

// What is reported depends on the has_rssi_ flags and not on the rats list, so a signal can be
// given for a radio that is not listed.
void get_sig_info(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<nas_get_sig_info_resp_msg_v01>();
  const Network& n = m.st.network;
  if (m.st.operating_mode != 0) return;
  if (n.has_rssi_cdma) {
    r.cdma_sig_info_valid = 1;
    r.cdma_sig_info.rssi = n.rssi_cdma;
  }
  if (n.has_rssi_gsm) {
    r.gsm_sig_info_valid = 1;
    r.gsm_sig_info = n.rssi_gsm;
  }
  if (n.has_rssi_wcdma) {
    r.wcdma_sig_info_valid = 1;
    r.wcdma_sig_info.rssi = n.rssi_wcdma;
  }
  if (n.has_rssi_lte) {
    r.lte_sig_info_valid = 1;
    r.lte_sig_info.rssi = n.rssi_lte;
  }
  if (n.has_rssi_tdscdma) {
    r.tdscdma_sig_info_valid = 1;
    r.tdscdma_sig_info.rssi = n.rssi_tdscdma;
  }
}

const HandlerRow kRows[] = {
    {QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, "indication register", indication_register},
    {QMI_NAS_INITIATE_ATTACH_REQ_MSG_V01, "initiate attach", initiate_attach},
    {QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, "get serving system", get_serving_system},
    {QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, "get sys info", get_sys_info},
    {QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, "get sig info", get_sig_info},
};

}  // namespace

// Every change of registration, PS attach or roaming is told to the clients
// that registered for serving-system events; a repeat without change is allowed.
void ModemCore::nas_serving_system_changed() {
  // Zeroed because fill_serving_system skips members when unregistered. This method takes no lock
  // itself, so the caller must hold mu.
  nas_serving_system_ind_msg_v01 ind{};
  fill_serving_system(st.network, ind);
  indicate(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, ind,
           [](const ClientConn& c) { return c.nas_serving_events; });
}

// With the radio off, the new registration and attach state go only into the online values, while
// the live ones stay as they are; roaming changes at once. The indication goes out in either case.
// The mutex is recursive, so a caller that already holds it may call this.
void ModemCore::nas_set_registration(uint32_t reg_state, uint32_t ps_attach, bool roaming) {
  std::lock_guard<std::recursive_mutex> g(mu);
  Network& n = st.network;
  n.online_registration = reg_state;
  n.online_ps_attach = ps_attach;
  n.roaming = roaming;
  if (st.operating_mode == 0) {
    n.registration = reg_state;
    n.ps_attach = ps_attach;
  }
  nas_serving_system_changed();
}

const ServiceTable& nas_service() {
  // The count comes from the array, so a new handler needs only its row in kRows.
  static const ServiceTable t = {XRV_QMI_SVC_NAS, "NAS", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

}  // namespace xrv_sim
