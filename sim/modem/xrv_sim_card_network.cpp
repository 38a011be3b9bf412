// The registration per card in use, and the eUICC's enabled profile changing
// under the modem: the card goes through not ready to ready (or to no profile),
// the configuration refresh follows, and the registration is lost and regained.
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

// The card of the active slot is powered, present, has an application and
// asks for no PIN.
bool card_ready(const ModemState& st, int active, std::string* iccid) {
  if (active < 0) return false;
  const Slot& s = st.slots[active];
  if (!s.powered || s.card_state != 1 || s.apps == 0) return false;
  if (!s.pin.empty() && !s.pin_verified) return false;
  *iccid = s.iccid;
  return true;
}

}  // namespace

void load_card_network(ModemState& st, const Scenario& sc) {
  CardNetwork& n = st.card_network;
  n.per_card = sc.get_bool("registration", "per_card", n.per_card);
  n.delay_ms = static_cast<uint32_t>(sc.get_int("registration", "delay_ms", n.delay_ms));
  n.default_state = static_cast<uint32_t>(sc.get_int("registration", "default", n.default_state));
  int64_t percent = sc.get_int("uim", "card_delay_percent", st.card_delay_percent);
  st.card_delay_percent = static_cast<uint32_t>(percent < 0 ? 0 : percent > 1000 ? 1000 : percent);
  for (const std::string& key : sc.keys("registration")) {
    if (key == "per_card" || key == "delay_ms" || key == "default") continue;
    n.states[key] = static_cast<uint32_t>(sc.get_int("registration", key, n.default_state));
  }
}

void ModemCore::card_network_changed() {
  std::lock_guard<std::recursive_mutex> g(mu);
  CardNetwork& cn = st.card_network;
  if (!cn.per_card) return;
  const uint64_t generation = ++cn.generation;
  Network& n = st.network;
  n.registration = NAS_NOT_REGISTERED_V01;
  n.ps_attach = NAS_PS_DETACHED_V01;
  nas_serving_system_changed();
  later(cn.delay_ms, [this, generation] {
    CardNetwork& now = st.card_network;
    if (generation != now.generation || st.operating_mode != DMS_OP_MODE_ONLINE_V01) return;
    std::string iccid;
    if (!card_ready(st, active_slot(), &iccid)) return;
    auto it = now.states.find(iccid);
    uint32_t state = it == now.states.end() ? now.default_state : it->second;
    Network& n = st.network;
    n.registration = state;
    n.online_registration = state;
    bool attached = state == NAS_REGISTERED_V01 || state == 4;
    n.ps_attach = attached ? NAS_PS_ATTACHED_V01 : NAS_PS_DETACHED_V01;
    n.online_ps_attach = n.ps_attach;
    nas_serving_system_changed();
  });
}

void ModemCore::uim_profile_indications() {
  std::lock_guard<std::recursive_mutex> g(mu);
  uim_slot_status_changed(0);
  if (!st.slots[1].active) return;
  uim_card_status_changed_detected(50);
  uim_card_status_changed(300);
  pdc_refresh_events();
  card_network_changed();
}

void ModemCore::uim_profile_changed(const std::string& iccid) {
  std::lock_guard<std::recursive_mutex> g(mu);
  uim_set_profile(iccid);
  uim_profile_indications();
}

}  // namespace xrv_sim
