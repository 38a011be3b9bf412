// WDS of the simulated modem: the profile table, the LTE attach PDN list, and data
// sessions per client and IP family, with the packet-service status indication
// (0x22) on the client that owns the session.
#include <arpa/inet.h>

#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "xrv_pal_seam.h"

#include "xrv_qmi_wds.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

constexpr uint8_t kMaxProfiles = QMI_WDS_PROFILE_LIST_MAX_V01;

// Returns the address in host byte order, or the fallback when the text is not a dotted IPv4
// address. iface_update turns it back to network order.
uint32_t ipv4_of(const std::string& text, uint32_t fallback) {
  in_addr a;
  return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : fallback;
}

// Text that does not parse leaves out as it was, which is how the defaults of the data settings
// survive.
void ipv6_of(const std::string& text, uint8_t (&out)[16]) {
  in6_addr a;
  if (inet_pton(AF_INET6, text.c_str(), &a) == 1) std::memcpy(out, &a, 16);
}

void load(ModemState& st, const Scenario& sc) {
  int count = static_cast<int>(sc.get_int("profiles", "count", 1));
  // Profile numbers start at 1, and a count above the table's limit is cut to it.
  for (int i = 1; i <= count && i <= kMaxProfiles; ++i) {
    std::string k = std::to_string(i) + ".";
    Profile p;
    // Keys carry the profile number: "2.apn" is the second profile's APN and falls back to "apn2",
    // while the first falls back to "internet".
    p.apn = sc.get("profiles", k + "apn", i == 1 ? "internet" : "apn" + std::to_string(i));
    p.name = sc.get("profiles", k + "name", "profile" + std::to_string(i));
    p.pdp_type = static_cast<uint32_t>(sc.get_int("profiles", k + "pdp_type", 0));
    p.auth = static_cast<uint8_t>(sc.get_int("profiles", k + "auth", 0));
    p.user = sc.get("profiles", k + "user");
    p.password = sc.get("profiles", k + "password");
    p.roaming_pdp_type = static_cast<uint32_t>(sc.get_int("profiles", k + "roaming_pdp_type", 0));
    st.profiles[static_cast<uint8_t>(i)] = p;
  }
  std::string attach = sc.get("profiles", "attach", count > 0 ? "1" : "none");
  // "none" marks the list as not available, which get_attach_list reports differently from a list
  // that is valid but empty.
  st.attach_list_valid = attach != "none";
  if (st.attach_list_valid) {
    std::stringstream ss(attach);
    std::string idx;
    while (std::getline(ss, idx, ',')) {
      char* end = nullptr;
      long v = std::strtol(idx.c_str(), &end, 10);
      // Entries without a leading number, and numbers outside 1 to 65535, are skipped: "1,x,3"
      // gives 1 and 3. The range check comes before the cast, which would otherwise wrap a large
      // number into a wrong index.
      if (end != idx.c_str() && v > 0 && v <= 0xFFFF) st.attach_list.push_back(static_cast<uint16_t>(v));
    }
  }
  // From here the present settings serve as fallbacks, so a scenario needs to name only what it
  // changes.
  DataConfig& d = st.data;
  d.conn_id = static_cast<int32_t>(sc.get_int("data", "conn_id", d.conn_id));
  d.ep_type = static_cast<int32_t>(sc.get_int("data", "ep_type", d.ep_type));
  d.ep_id = static_cast<int32_t>(sc.get_int("data", "ep_id", d.ep_id));
  d.mux_id = static_cast<int32_t>(sc.get_int("data", "mux_id", d.mux_id));
  d.connect_delay_ms = static_cast<uint32_t>(sc.get_int("data", "connect_delay_ms", d.connect_delay_ms));
  d.authenticating = sc.get_bool("data", "authenticating", d.authenticating);
  d.ipv4 = ipv4_of(sc.get("data", "ipv4"), d.ipv4);
  d.ipv4_dns1 = ipv4_of(sc.get("data", "ipv4_dns1"), d.ipv4_dns1);
  d.ipv4_dns2 = ipv4_of(sc.get("data", "ipv4_dns2"), d.ipv4_dns2);
  ipv6_of(sc.get("data", "ipv6"), d.ipv6);
  d.ipv6_prefix = static_cast<uint8_t>(sc.get_int("data", "ipv6_prefix", d.ipv6_prefix));
  ipv6_of(sc.get("data", "ipv6_dns1"), d.ipv6_dns1);
  ipv6_of(sc.get("data", "ipv6_dns2"), d.ipv6_dns2);
  d.start_error = static_cast<uint32_t>(sc.get_int("data", "start_error", 0));
  d.call_end_reason = static_cast<uint32_t>(sc.get_int("data", "call_end_reason", 0));
  d.end_after_ms = static_cast<int32_t>(sc.get_int("data", "end_after_ms", d.end_after_ms));
  d.iface = sc.get("data", "iface", d.iface);
}

// The data interface as the host seam's interface probe reads it.
void iface_update(ModemCore& m) {
  // Works out the whole interface state afresh from the sessions, so callers change the session
  // list first and then call this.
  std::string file = xrv_seam::path(XRV_SEAM_HOST_IFACE_DIR "rmnet_data0");
  if (file.empty()) return;
  const Session* v4 = nullptr;
  const Session* v6 = nullptr;
  for (const Session& s : m.st.sessions) {
    // A session that is still connecting does not bring the interface up.
    if (!s.up) continue;
    if (s.family == WDS_IP_FAMILY_IPV6_V01) {
      if (!v6) v6 = &s;
    } else if (!v4) {
      v4 = &s;
    }
  }
  std::string text = "down";
  const DataConfig& d = m.st.data;
  // A configured iface of "down" keeps the interface down even while a call is connected.
  if ((v4 || v6) && d.iface != "down") {
    char addr[INET6_ADDRSTRLEN] = {0};
    // With both families up the file shows the IPv4 address. The address comes from the data
    // settings, not from the session.
    if (v4) {
      in_addr a;
      a.s_addr = htonl(d.ipv4);
      inet_ntop(AF_INET, &a, addr, sizeof addr);
    } else {
      inet_ntop(AF_INET6, d.ipv6, addr, sizeof addr);
    }
    // "noaddr" gives a bare "up", for an interface that is up but has no address yet.
    text = d.iface == "noaddr" ? std::string("up") : std::string("up ") + addr;
  }
  // Creates each parent directory in turn; the result is ignored because most may exist already.
  for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(file.substr(0, pos).c_str(), 0755);
  }
  // Written whole under another name and renamed: a reader (the daemon's
  // interface probe, a test) never sees an emptied file, which would read as an
  // interface without an address while the call is up.
  const std::string temp = file + ".new";
  if (FILE* f = std::fopen(temp.c_str(), "w")) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fclose(f);
    std::rename(temp.c_str(), file.c_str());
  }
  // The byte counters follow the text, so "up" without an address counts as up. Calls that do not
  // change the state leave the counts alone.
  m.traffic_follow_interface(text != "down");
}

// Checks that the request names an existing 3GPP profile and otherwise writes the error into resp,
// so a caller just returns on false. T is the type of that response's resp field.
template <class T>
bool valid_profile(ModemCore& m, const wds_profile_identifier_type_v01& id, T& resp) {
  if (id.profile_type != WDS_PROFILE_TYPE_3GPP_V01 || !m.st.profiles.count(id.profile_index)) {
    resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_PROFILE_V01};
    return false;
  }
  return true;
}

void create_profile(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_create_profile_req_msg_v01>(req, len);
  auto& r = out.record<wds_create_profile_resp_msg_v01>();
  if (q.profile_type != WDS_PROFILE_TYPE_3GPP_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  // Takes the lowest free number: with 1 and 3 in use the new profile is 2. It starts with default
  // settings, which modify_profile then fills in.
  for (uint8_t i = 1; i <= kMaxProfiles; ++i) {
    if (!m.st.profiles.count(i)) {
      m.st.profiles[i] = Profile();
      r.profile = {WDS_PROFILE_TYPE_3GPP_V01, i};
      return;
    }
  }
  // Reached when every number is taken.
  r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_EXTENDED_INTERNAL_V01};
}

void modify_profile(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_modify_profile_settings_req_msg_v01>(req, len);
  auto& r = out.record<wds_modify_profile_settings_resp_msg_v01>();
  // Must come before the lookup below, since indexing with an unknown number would create a
  // profile.
  if (!valid_profile(m, q.profile, r.resp)) return;
  Profile& p = m.st.profiles[q.profile.profile_index];
  // Ends each text inside its own array before it is read as a string. A text that fills the array
  // loses its last character.
  q.profile_name[sizeof q.profile_name - 1] = q.apn_name[sizeof q.apn_name - 1] = '\0';
  q.username[sizeof q.username - 1] = q.password[sizeof q.password - 1] = '\0';
  // Only the fields marked valid are stored; the rest of the profile keeps its values.
  if (q.profile_name_valid) p.name = q.profile_name;
  if (q.pdp_type_valid) p.pdp_type = q.pdp_type;
  if (q.apn_name_valid) p.apn = q.apn_name;
  if (q.authentication_preference_valid) p.auth = q.authentication_preference;
  if (q.username_valid) p.user = q.username;
  if (q.password_valid) p.password = q.password;
  if (q.lte_roaming_pdp_type_valid) p.roaming_pdp_type = q.lte_roaming_pdp_type;
}

void get_profile_list(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<wds_get_profile_list_resp_msg_v01>();
  for (auto& p : m.st.profiles) {
    // The list stops at the size of the response's array.
    if (r.profile_list_len >= QMI_WDS_PROFILE_LIST_MAX_V01) break;
    wds_profile_info_type_v01& e = r.profile_list[r.profile_list_len++];
    e.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
    e.profile_index = p.first;
    copy_text(e.profile_name, p.second.name);
  }
}

void get_profile_settings(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_get_profile_settings_req_msg_v01>(req, len);
  auto& r = out.record<wds_get_profile_settings_resp_msg_v01>();
  if (!valid_profile(m, q.profile, r.resp)) return;
  const Profile& p = m.st.profiles[q.profile.profile_index];
  r.profile_name_valid = 1;
  copy_text(r.profile_name, p.name);
  r.pdp_type_valid = 1;
  r.pdp_type = p.pdp_type;
  r.apn_name_valid = 1;
  copy_text(r.apn_name, p.apn);
  r.authentication_preference_valid = 1;
  r.authentication_preference = p.auth;
  r.username_valid = 1;
  copy_text(r.username, p.user);
  r.password_valid = 1;
  copy_text(r.password, p.password);
  r.lte_roaming_pdp_type_valid = 1;
  r.lte_roaming_pdp_type = p.roaming_pdp_type;
}

// Finds the client's session, connected or not; start_interface allows one per client, so the
// first match is the only one. The pointer leads into the session list and should not be kept
// across a change to it.
Session* session_of(ModemCore& m, const ClientConn& c) {
  for (Session& s : m.st.sessions) {
    if (s.conn == c.id) return &s;
  }
  return nullptr;
}

void get_runtime_settings(ModemCore& m, ClientConn& c, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<wds_get_runtime_settings_resp_msg_v01>();
  Session* s = session_of(m, c);
  // A session that is still connecting has no settings to report yet.
  if (!s || !s->up) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INFO_UNAVAILABLE_V01};
    return;
  }
  // The APN and type come from the session's profile, but the addresses come from the shared data
  // settings, so all sessions of a family report the same ones.
  const Profile& p = m.st.profiles[s->profile];
  const DataConfig& d = m.st.data;
  r.apn_name_valid = 1;
  copy_text(r.apn_name, p.apn);
  r.pdp_type_valid = 1;
  r.pdp_type = p.pdp_type;
  if (s->family == WDS_IP_FAMILY_IPV4_V01) {
    r.ipv4_address_preference_valid = 1;
    r.ipv4_address_preference = d.ipv4;
    // A DNS address of 0 means none is configured and is marked not valid.
    r.primary_DNS_IPv4_address_preference_valid = d.ipv4_dns1 != 0;
    r.primary_DNS_IPv4_address_preference = d.ipv4_dns1;
    r.secondary_DNS_IPv4_address_preference_valid = d.ipv4_dns2 != 0;
    r.secondary_DNS_IPv4_address_preference = d.ipv4_dns2;
  } else {
    static const uint8_t zero[16] = {};
    r.ipv6_addr_valid = 1;
    std::memcpy(r.ipv6_addr.ipv6_addr, d.ipv6, 16);
    r.ipv6_addr.ipv6_prefix_length = d.ipv6_prefix;
    // The same rule for IPv6, where an address of sixteen zero bytes counts as not configured.
    r.primary_dns_IPv6_address_valid = std::memcmp(d.ipv6_dns1, zero, 16) != 0;
    std::memcpy(r.primary_dns_IPv6_address, d.ipv6_dns1, 16);
    r.secondary_dns_IPv6_address_valid = std::memcmp(d.ipv6_dns2, zero, 16) != 0;
    std::memcpy(r.secondary_dns_IPv6_address, d.ipv6_dns2, 16);
  }
}

void set_ip_family(ModemCore&, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_set_client_ip_family_pref_req_msg_v01>(req, len);
  auto& r = out.record<wds_set_client_ip_family_pref_resp_msg_v01>();
  if (q.ip_preference != WDS_IP_FAMILY_IPV4_V01 && q.ip_preference != WDS_IP_FAMILY_IPV6_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  // Used by a later start that names no family; a session already started keeps its own.
  c.wds_family = q.ip_preference;
}

void set_attach_list(ModemCore& m, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_set_lte_attach_pdn_list_req_msg_v01>(req, len);
  auto& r = out.record<wds_set_lte_attach_pdn_list_resp_msg_v01>();
  // An empty list is refused, so a client cannot clear the attach list this way. The upper bound
  // keeps the loop and the copy below inside the request's array.
  if (q.attach_pdn_list_len == 0 || q.attach_pdn_list_len > QMI_WDS_ATTACH_PDN_MAX_V01) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
    return;
  }
  for (uint32_t i = 0; i < q.attach_pdn_list_len; ++i) {
    // Profile numbers are 8-bit, so larger values must be refused before the cast, or 257 would
    // pass as profile 1.
    if (q.attach_pdn_list[i] > 0xFF || !m.st.profiles.count(static_cast<uint8_t>(q.attach_pdn_list[i]))) {
      r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_PROFILE_V01};
      return;
    }
  }
  m.st.attach_list_valid = true;
  // Stored only after every entry has passed, so a refused request leaves the old list in place.
  m.st.attach_list.assign(q.attach_pdn_list, q.attach_pdn_list + q.attach_pdn_list_len);
}

void get_attach_list(ModemCore& m, ClientConn&, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<wds_get_lte_attach_pdn_list_resp_msg_v01>();
  // Without a valid list the reply carries no error and no list.
  if (!m.st.attach_list_valid) return;
  r.attach_pdn_list_valid = 1;
  for (uint16_t idx : m.st.attach_list) {
    if (r.attach_pdn_list_len >= QMI_WDS_ATTACH_PDN_MAX_V01) break;
    r.attach_pdn_list[r.attach_pdn_list_len++] = idx;
  }
}

// Checks that a mux id was given, but stores nothing; sessions do not depend on the binding.
void bind_mux(ModemCore&, ClientConn&, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_bind_mux_data_port_req_msg_v01>(req, len);
  auto& r = out.record<wds_bind_mux_data_port_resp_msg_v01>();
  if (!q.mux_id_valid) r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_MALFORMED_MSG_V01};
}

void start_interface(ModemCore& m, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_start_network_interface_req_msg_v01>(req, len);
  auto& r = out.record<wds_start_network_interface_resp_msg_v01>();
  // One session per client, including one that is still connecting. A client that wants both IP
  // families at once needs a second connection.
  if (session_of(m, c)) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_NO_EFFECT_V01};
    return;
  }
  // Without a profile number the first profile is used.
  uint8_t profile = q.profile_index_valid ? q.profile_index : 1;
  if (!m.st.profiles.count(profile)) {
    r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_PROFILE_V01};
    return;
  }
  // The family in the request wins over the one set earlier with set_ip_family.
  uint32_t family = q.ip_family_preference_valid ? q.ip_family_preference : c.wds_family;
  // Counted before the checks below, so starts that fail for a configured error or lack of service
  // are included. Those refused above are not.
  ++m.st.session_starts[family];
  bool no_service = m.st.operating_mode != 0 || m.st.network.ps_attach != 1;
  if (m.st.data.start_error || no_service) {
    // A configured error wins over the general call failure used when there is no service.
    r.resp = {QMI_RESULT_FAILURE_V01, m.st.data.start_error ? m.st.data.start_error : QMI_ERR_CALL_FAILED_V01};
    r.call_end_reason_valid = 1;
    r.call_end_reason = m.st.data.call_end_reason ? m.st.data.call_end_reason : 1;
    r.verbose_call_end_reason_valid = 1;
    // Lack of service gives 2001 here even when the scenario sets a call end reason; otherwise the
    // plain reason is repeated. A start_error alone gives {3, 1}.
    r.verbose_call_end_reason = {3, static_cast<uint16_t>(no_service ? 2001 : r.call_end_reason)};
    return;
  }
  Session s;
  s.handle = m.st.next_handle++;
  s.conn = c.id;
  s.family = family;
  s.profile = profile;
  // The session is listed before it is up, so that a stop or a second start during the connect
  // delay can find it.
  m.st.sessions.push_back(s);
  r.pkt_data_handle = s.handle;
  // The delayed step keeps the handle rather than a pointer, because the session may be gone or
  // the list changed by the time it runs.
  uint32_t handle = s.handle;
  if (m.st.data.authenticating) m.wds_session_status(s, WDS_CONNECTION_STATUS_AUTHENTICATING_V01, 0);
  m.later(m.st.data.connect_delay_ms, [&m, handle] {
    for (Session& live : m.st.sessions) {
      // A session stopped during the delay is not found, and then nothing is sent or brought up.
      if (live.handle == handle && !live.up) {
        live.up = true;
        m.wds_session_status(live, WDS_CONNECTION_STATUS_CONNECTED_V01, 0);
        iface_update(m);
        // A negative end_after_ms lets the call stay up; 0 or more has the network end it that
        // long after connecting. The handle is used again, so a call the client has already
        // stopped is simply not found.
        if (m.st.data.end_after_ms >= 0) {
          m.later(static_cast<uint32_t>(m.st.data.end_after_ms), [&m, handle] { m.wds_end(handle); });
        }
        break;
      }
    }
  });
}

void stop_interface(ModemCore& m, ClientConn& c, const uint8_t* req, size_t len, Reply& out) {
  auto q = request_as<wds_stop_network_interface_req_msg_v01>(req, len);
  auto& r = out.record<wds_stop_network_interface_resp_msg_v01>();
  for (auto it = m.st.sessions.begin(); it != m.st.sessions.end(); ++it) {
    // The client must own the session: a handle belonging to another connection is refused like an
    // unknown one. A session still connecting can be stopped too.
    if (it->handle == q.pkt_data_handle && it->conn == c.id) {
      // Copied before the erase, because the indication still needs the family and the connection.
      Session gone = *it;
      m.st.sessions.erase(it);
      m.wds_session_status(gone, WDS_CONNECTION_STATUS_DISCONNECTED_V01, 50, 2);
      // Runs after the erase so that only the remaining sessions count. With the other family
      // still connected the interface stays up and may change its address.
      iface_update(m);
      return;
    }
  }
  r.resp = {QMI_RESULT_FAILURE_V01, QMI_ERR_INVALID_ARG_V01};
}

// The client's own session: connected while it is up, else disconnected.
void get_pkt_srvc_status(ModemCore& m, ClientConn& c, const uint8_t*, size_t, Reply& out) {
  auto& r = out.record<wds_get_pkt_srvc_status_resp_msg_v01>();
  const Session* s = session_of(m, c);
  r.connection_status = s && s->up ? WDS_CONNECTION_STATUS_CONNECTED_V01 : WDS_CONNECTION_STATUS_DISCONNECTED_V01;
}

const HandlerRow kRows[] = {
    {QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, "start network interface", start_interface},
    {QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01, "stop network interface", stop_interface},
    {QMI_WDS_CREATE_PROFILE_REQ_V01, "create profile", create_profile},
    {QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, "modify profile settings", modify_profile},
    {QMI_WDS_GET_PROFILE_LIST_REQ_V01, "get profile list", get_profile_list},
    {QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01, "get profile settings", get_profile_settings},
    {QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01, "get runtime settings", get_runtime_settings},
    {QMI_WDS_SET_CLIENT_IP_FAMILY_PREF_REQ_V01, "set client ip family pref", set_ip_family},
    {QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, "set lte attach pdn list", set_attach_list},
    {QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01, "get lte attach pdn list", get_attach_list},
    {QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01, "bind mux data port", bind_mux},
    {QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, "get pkt srvc status", get_pkt_srvc_status},
};

}  // namespace

void ModemCore::wds_session_status(const Session& s, uint32_t status, uint32_t delay_ms, uint32_t end_reason) {
  wds_pkt_srvc_status_ind_msg_v01 ind{};
  ind.status.connection_status = status;
  ind.ip_family_valid = 1;
  ind.ip_family = s.family;
  // A reason of 0 means none, and the field is then left out.
  if (end_reason) {
    ind.call_end_reason_valid = 1;
    ind.call_end_reason = end_reason;
  }
  // Copied so that the filter does not refer to the session, which callers may erase right after
  // this call.
  int conn = s.conn;
  indicate(
      XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, ind, [conn](const ClientConn& c) { return c.id == conn; },
      delay_ms);
}

// The network ends every live session of the family, or the one session of a
// handle: unsolicited disconnects.
void ModemCore::wds_drop(uint32_t family) {
  wds_end_where([family](const Session& s) { return s.family == family; });
}

void ModemCore::wds_end(uint32_t handle) {
  wds_end_where([handle](const Session& s) { return s.handle == handle; });
}

// Shared by wds_drop and wds_end. It differs from stop_interface in that the client did not ask:
// the disconnect goes out without delay and with another end reason.
void ModemCore::wds_end_where(const std::function<bool(const Session&)>& which) {
  std::lock_guard<std::recursive_mutex> g(mu);
  for (auto it = st.sessions.begin(); it != st.sessions.end();) {
    // Sessions that are still connecting are passed over, so one caught in its connect delay
    // during a drop still comes up afterwards.
    if (it->up && which(*it)) {
      // Sent while the session still exists; the erase then gives the next position, which keeps
      // the loop valid.
      wds_session_status(*it, WDS_CONNECTION_STATUS_DISCONNECTED_V01, 0, 3);
      it = st.sessions.erase(it);
    } else {
      ++it;
    }
  }
  // Once for all the sessions ended, and also when none matched, in which case the same state is
  // written again.
  iface_update(*this);
}

// Drops every session, connecting ones included, without sending any status indication. Connect
// steps still pending then find no session with their handle and do nothing.
void ModemCore::wds_service_ended() {
  std::lock_guard<std::recursive_mutex> g(mu);
  st.sessions.clear();
  iface_update(*this);
}

const ServiceTable& wds_service() {
  static const ServiceTable t = {XRV_QMI_SVC_WDS, "WDS", kRows, sizeof kRows / sizeof kRows[0], load};
  return t;
}

}  // namespace xrv_sim
