/*
 * Manages the modem's 3GPP data profiles through QMI WDS requests, and reads the settings of a
 * running data call and the LTE attach APN. The calls that reach the modem share one pattern: take
 * a WDS client, zero the request and response, send, check the result, and copy only the fields
 * the modem marked valid. Looking up a profile by APN builds on the list, update and create calls
 * and runs under one mutex. Setting the attach APN goes through that lookup first, then names the
 * resulting profile index in the attach list. PDP types and authentication have different
 * numberings on each side, so values pass through small converters. Functions return 0 on success
 * and -1 on failure.
 */
#include "xrv_pal_profile.h"

#include <strings.h>

#include <cstring>
#include <mutex>

#include "xrv_pal_log.h"
#include "xrv_pal_qmi.h"
#include "xrv_qmi_wds.h"

namespace {

constexpr const char* kTag = "PDP";
constexpr const char* kNetTag = "NET";
// Applies to each request separately. Listing sends one request for the list and one more per
// profile, so a slow modem can hold the caller for several times these 10 seconds.
constexpr uint32_t kTimeoutMs = 10000;
constexpr uint32_t kRuntimeMask = 0x231D;

// Copies a text into a fixed-width field: cut to the field, the rest zero. src is
// read no further than src_max bytes.
void copy_field(char* dst, size_t width, const char* src, size_t src_max) {
  std::memset(dst, 0, width);
  size_t n = strnlen(src, src_max);
  // A text that fills the field leaves no room for a terminator: "abcdef" into a width of 4 gives
  // "abcd" and nothing after it. Callers that need a terminated string pass the width less one
  // over a zeroed field; other readers must bound their reads, as field_text does.
  std::memcpy(dst, src, n < width ? n : width);
}

// Takes both sizes from the array types, so the source bound and the field width cannot be mixed
// up. It reserves no byte for a terminator.
template <size_t N, size_t M>
void copy_field(char (&dst)[N], const char (&src)[M]) {
  copy_field(dst, N, src, M);
}

// A terminated copy of a fixed-width field, for logs and comparisons.
template <size_t N>
std::string field_text(const char (&f)[N]) {
  return std::string(f, strnlen(f, N));
}

// Conversions between the record's, the list's and the modem's numbering.
uint32_t modem_pdp_of_record(uint32_t pdp) {
  // A value that is neither IPv4 nor IPv6 becomes IPv4v6 here, whereas the list converters below
  // fall back to IPv4.
  return pdp == XRV_PAL_PDP_IPV4   ? WDS_PDP_TYPE_PDP_IPV4_V01
         : pdp == XRV_PAL_PDP_IPV6 ? WDS_PDP_TYPE_PDP_IPV6_V01
                                   : WDS_PDP_TYPE_PDP_IPV4V6_V01;
}

// Yields a mask with at most one bit set. Values other than PAP and CHAP give 0, which means no
// authentication.
uint8_t auth_mask_of_record(uint32_t auth) {
  return auth == XRV_PAL_AUTH_PAP ? WDS_AUTH_PREF_PAP_V01 : auth == XRV_PAL_AUTH_CHAP ? WDS_AUTH_PREF_CHAP_V01 : 0;
}

// One pairing of the modem's number with the list's number. Both directions search the same table,
// so a new type needs just one row.
struct PdpRow {
  uint32_t modem;
  uint32_t list;
};
constexpr PdpRow kListPdp[] = {{WDS_PDP_TYPE_PDP_IPV4_V01, XRV_PAL_LIST_PDP_IPV4},
                               {WDS_PDP_TYPE_PDP_PPP_V01, XRV_PAL_LIST_PDP_PPP},
                               {WDS_PDP_TYPE_PDP_IPV6_V01, XRV_PAL_LIST_PDP_IPV6},
                               {WDS_PDP_TYPE_PDP_IPV4V6_V01, XRV_PAL_LIST_PDP_IPV4V6}};

uint32_t list_pdp_of_modem(uint32_t modem) {
  for (const PdpRow& r : kListPdp) {
    if (r.modem == modem) return r.list;
  }
  // A type without a row is reported as IPv4, so an unknown modem value does not fail the listing.
  return XRV_PAL_LIST_PDP_IPV4;
}

uint32_t modem_pdp_of_list(uint32_t list) {
  for (const PdpRow& r : kListPdp) {
    if (r.list == list) return r.modem;
  }
  return WDS_PDP_TYPE_PDP_IPV4_V01;
}

// The attach numbering is 1 for IPv4, 2 for IPv6 and 3 for the rest, so PPP is also reported as 3.
uint8_t attach_pdp_of_modem(uint32_t modem) {
  return modem == WDS_PDP_TYPE_PDP_IPV4_V01 ? 1 : modem == WDS_PDP_TYPE_PDP_IPV6_V01 ? 2 : 3;
}

// The attach APN keeps its authentication: PAP alone is PAP; CHAP, alone or
// offered together with PAP, is CHAP.
uint8_t attach_auth_of_mask(uint32_t mask) {
  // PAP is compared with the whole mask but CHAP is tested as a bit. With both bits set the first
  // test fails and the second one holds, which gives CHAP.
  return mask == WDS_AUTH_PREF_PAP_V01     ? XRV_PAL_AUTH_PAP
         : (mask & WDS_AUTH_PREF_CHAP_V01) ? XRV_PAL_AUTH_CHAP
                                           : XRV_PAL_AUTH_NONE;
}

// Fetches one profile's settings. The response is zeroed before sending, so a field the modem
// leaves out has its valid flag at 0, and callers can reuse the same variable across profiles.
int get_settings(qmi_client_type client, uint8_t index, wds_get_profile_settings_resp_msg_v01* resp) {
  wds_get_profile_settings_req_msg_v01 req;
  std::memset(&req, 0, sizeof req);
  std::memset(resp, 0, sizeof *resp);
  req.profile.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  req.profile.profile_index = index;
  return xrv_pal_qmi_send_checked(client, QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01, "QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01",
                                  req, *resp, kTimeoutMs);
}

// Whether a listed profile already carries the record's settings.
bool profile_matches(const xrv_pal_profile_setting& p, const apn_profile& want) {
  // The record's fields may be full with no terminator, so their length is bounded by the field
  // size.
  std::string user(want.username, strnlen(want.username, sizeof want.username));
  std::string pass(want.password, strnlen(want.password, sizeof want.password));
  // PDP types are compared in the modem's numbering. The listed authentication is the modem's raw
  // mask, while the record gives at most one bit: a profile offering PAP and CHAP together does
  // not match a record asking for CHAP and will be updated. A PPP profile never matches either,
  // because no record value converts to PPP. The APN is not compared here, as the caller has
  // already matched it.
  return modem_pdp_of_list(p.pdp_type) == modem_pdp_of_record(want.pdp_type) &&
         p.auth_type == auth_mask_of_record(want.auth_type) && field_text(p.username) == user &&
         field_text(p.password) == pass;
}

// Makes the lookup and the creation one step. Without it two threads asking for the same new APN
// could both miss it in the list and create it twice. It stays held during the modem requests, and
// the functions called under it must not lock it again. Direct calls to the create or update
// function do not take it.
std::mutex g_find_or_create;

}  // namespace

// Fills the caller's list from the modem. Fields the modem does not mark valid are left as they
// were, so the caller should zero the list first. If one profile's settings cannot be read, the
// call fails with the count already set and the earlier entries filled.
extern "C" int32_t xrv_pal_qmi_wds_get_profile_list(xrv_pal_profile_list* list) {
  if (!list) {
    XRV_LOGE(kTag, "profile_list params is invalid");
    return -1;
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(0);
  if (!client) {
    XRV_LOGE(kTag, "Fail to get wds client");
    return -1;
  }
  wds_get_profile_list_req_msg_v01 req;
  wds_get_profile_list_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.profile_type_valid = 1;
  req.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_GET_PROFILE_LIST_REQ_V01, "QMI_WDS_GET_PROFILE_LIST_REQ_V01", req, resp,
                               kTimeoutMs) != 0) {
    XRV_LOGE(kTag, "wds_get_profile_list fail");
    return -1;
  }
  XRV_LOGI(kTag, "profile list number: %d", static_cast<int>(resp.profile_list_len));
  uint32_t count = resp.profile_list_len;
  // The reported length is first held to the response array, then to the caller's array. Profiles
  // beyond XRV_PAL_MAX_PROFILES are left out without an error, though the log line above shows the
  // modem's own number.
  if (count > QMI_WDS_PROFILE_LIST_MAX_V01) count = QMI_WDS_PROFILE_LIST_MAX_V01;
  list->count = count < XRV_PAL_MAX_PROFILES ? count : XRV_PAL_MAX_PROFILES;
  for (uint32_t i = 0; i < list->count; ++i) {
    uint8_t index = resp.profile_list[i].profile_index;
    wds_get_profile_settings_resp_msg_v01 s;
    if (get_settings(client, index, &s) != 0) {
      XRV_LOGE(kTag, "wds_get_profile_setting fail");
      return -1;
    }
    xrv_pal_profile_setting& e = list->profiles[i];
    // This is the modem's profile index, which later requests need, not the position in the list.
    e.profile_id = index;
    if (s.profile_name_valid) copy_field(e.profile_name, s.profile_name);
    if (s.apn_name_valid) copy_field(e.apn_name, s.apn_name);
    if (s.pdp_type_valid) e.pdp_type = list_pdp_of_modem(s.pdp_type);
    // The authentication stays in the modem's mask form, unlike the PDP type just above it;
    // profile_matches relies on that.
    if (s.authentication_preference_valid) e.auth_type = s.authentication_preference;
    if (s.username_valid) copy_field(e.username, s.username);
    if (s.password_valid) copy_field(e.password, s.password);
    XRV_LOGI(kTag, "profile[%u]: index %d, name %s, apn %s, pdp_type %u, username %s", i, e.profile_id,
             field_text(e.profile_name).c_str(), field_text(e.apn_name).c_str(), e.pdp_type,
             field_text(e.username).c_str());
  }
  return 0;
}

// Writes the record's settings over an existing profile. The index must lie between 1 and
// XRV_PAL_MAX_PROFILES, and a password over the limit is refused rather than cut, since a
// shortened one would fail to authenticate. The PDP type, APN and authentication are sent every
// time; username and password only when not empty.
extern "C" int32_t xrv_pal_qmi_wds_update_profile_setting(uint32_t profile_index, const apn_profile* profile) {
  XRV_LOGI(kTag, "entering");
  if (profile_index < 1 || profile_index > XRV_PAL_MAX_PROFILES) {
    XRV_LOGE(kTag, "invaild profile_id = %d!", static_cast<int>(profile_index));
    return -1;
  }
  if (!profile) {
    XRV_LOGE(kTag, "update profile failed for param");
    return -1;
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(0);
  if (!client) {
    XRV_LOGE(kTag, "Fail to get wds client");
    return -1;
  }
  size_t pass_len = strnlen(profile->password, sizeof profile->password);
  if (pass_len > XRV_PAL_MAX_PASSWORD_LEN) {
    XRV_LOGE(kTag, "Password name is too long (%zd) > XRV_PAL_MAX_PASSWORD_LEN (%d)!", static_cast<ssize_t>(pass_len),
             XRV_PAL_MAX_PASSWORD_LEN);
    return -1;
  }
  wds_modify_profile_settings_req_msg_v01 req;
  wds_modify_profile_settings_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.profile.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  req.profile.profile_index = static_cast<uint8_t>(profile_index);
  req.pdp_type_valid = 1;
  req.pdp_type = modem_pdp_of_record(profile->pdp_type);
  req.apn_name_valid = 1;
  copy_field(req.apn_name, QMI_WDS_APN_NAME_MAX_V01, profile->apn_name, sizeof profile->apn_name);
  // Marked valid even when the mask is 0, so a record without authentication states that
  // explicitly.
  req.authentication_preference_valid = 1;
  req.authentication_preference = auth_mask_of_record(profile->auth_type);
  size_t user_len = strnlen(profile->username, sizeof profile->username);
  if (user_len > 0) {
    req.username_valid = 1;
    copy_field(req.username, QMI_WDS_USER_NAME_MAX_V01, profile->username, sizeof profile->username);
  }
  if (pass_len > 0) {
    req.password_valid = 1;
    copy_field(req.password, QMI_WDS_PASSWORD_MAX_V01, profile->password, sizeof profile->password);
  }
  XRV_LOGI(kTag, "Profile PDPType:%d", static_cast<int>(req.pdp_type));
  XRV_LOGI(kTag, "Profile Auth:%d", static_cast<int>(req.authentication_preference));
  XRV_LOGI(kTag, "Profile username:%s", std::string(profile->username, user_len).c_str());
  int rc = qmi_client_send_msg_sync(client, QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, &req, sizeof req, &resp,
                                    sizeof resp, kTimeoutMs);
  // The password copy in the request is cleared before the result is checked, so the failure path
  // is covered too. The caller's record keeps its own copy.
  std::memset(req.password, 0, sizeof req.password);
  if (xrv_pal_qmi_check_response("QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                 static_cast<int>(resp.resp.error)) != 0) {
    XRV_LOGE(kTag, "Unable to update profile setting");
    return -1;
  }
  return 0;
}

// Works in two steps: the modem first creates a profile with no settings given, then the update
// call fills it. If the update fails, the new profile still exists on the modem.
extern "C" int32_t xrv_pal_qmi_wds_create_profile(const apn_profile* profile, uint32_t* profile_index) {
  if (!profile || !profile_index) {
    XRV_LOGE(kTag, "create profile failed for param");
    return -1;
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(0);
  if (!client) {
    XRV_LOGE(kTag, "Fail to get wds client");
    return -1;
  }
  wds_create_profile_req_msg_v01 req;
  wds_create_profile_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.profile_type = WDS_PROFILE_TYPE_3GPP_V01;
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_CREATE_PROFILE_REQ_V01, "QMI_WDS_CREATE_PROFILE_REQ_V01", req, resp,
                               kTimeoutMs) != 0) {
    XRV_LOGI(kTag, "create profile fail");
    return -1;
  }
  XRV_LOGI(kTag, "create profile successfully in index:%d,start update profile setting",
           static_cast<int>(resp.profile.profile_index));
  *profile_index = resp.profile.profile_index;
  // The index is already stored for the caller at this point, so it is set even when this step
  // makes the function return -1. The update also applies its range check to the index the modem
  // chose.
  if (xrv_pal_qmi_wds_update_profile_setting(resp.profile.profile_index, profile) != 0) {
    XRV_LOGE(kTag, "Fail to update profile");
    return -1;
  }
  return 0;
}

// Reads what the network assigned to the data call of the chosen client. Family 1 selects WDS
// client 1 and other values select client 0. The profile index is only range-checked; it is not
// part of the request. Values the modem does not mark valid keep what the caller had in info.
extern "C" int32_t xrv_pal_qmi_wds_get_runtime_setting(uint32_t profile_index, uint32_t family,
                                                       xrv_pal_data_conn_info* info) {
  if (profile_index < 1 || profile_index > XRV_PAL_MAX_PROFILES) {
    XRV_LOGE(kTag, "invaild profile_id = %d!", static_cast<int>(profile_index));
    return -1;
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(family == 1 ? 1 : 0);
  if (!client || !info) {
    XRV_LOGE(kTag, "Fail to get wds client");
    return -1;
  }
  wds_get_runtime_settings_req_msg_v01 req;
  wds_get_runtime_settings_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.requested_settings_valid = 1;
  req.requested_settings = kRuntimeMask;
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01, "QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01",
                               req, resp, kTimeoutMs) != 0) {
    XRV_LOGE(kTag, "Unable to get wds runtime setting");
    return -1;
  }
  if (resp.ipv4_address_preference_valid) info->ipv4_addr = resp.ipv4_address_preference;
  if (resp.primary_DNS_IPv4_address_preference_valid) info->ipv4_dns_primary = resp.primary_DNS_IPv4_address_preference;
  if (resp.secondary_DNS_IPv4_address_preference_valid) {
    info->ipv4_dns_secondary = resp.secondary_DNS_IPv4_address_preference;
  }
  if (resp.ipv6_addr_valid) std::memcpy(info->ipv6_addr, resp.ipv6_addr.ipv6_addr, sizeof info->ipv6_addr);
  if (resp.primary_dns_IPv6_address_valid) {
    std::memcpy(info->ipv6_dns_primary, resp.primary_dns_IPv6_address, sizeof info->ipv6_dns_primary);
  }
  if (resp.secondary_dns_IPv6_address_valid) {
    std::memcpy(info->ipv6_dns_secondary, resp.secondary_dns_IPv6_address, sizeof info->ipv6_dns_secondary);
  }
  if (resp.apn_name_valid) {
    std::memset(info->apn_name, 0, sizeof info->apn_name);
    // The width is one less than the field, and the memset has zeroed the last byte, so the APN is
    // terminated even if it had to be cut.
    copy_field(info->apn_name, sizeof info->apn_name - 1, resp.apn_name, sizeof resp.apn_name);
  }
  // Only a pure IPv6 call is reported as 2. IPv4v6 gives 1 here, whereas the attach numbering
  // gives it 3.
  if (resp.pdp_type_valid) info->pdp_type = resp.pdp_type == WDS_PDP_TYPE_PDP_IPV6_V01 ? 2 : 1;
  return 0;
}

// Returns the index of the first profile whose APN matches, brought up to date if needed, or of a
// newly created one. The caller's index is written only on success.
extern "C" int32_t xrv_pal_profile_find_or_create(const apn_profile* profile, uint32_t* profile_index) {
  if (!profile || !profile_index) return -1;
  std::lock_guard<std::mutex> g(g_find_or_create);
  xrv_pal_profile_list list;
  // Needed because the listing skips fields that are not valid: without zeroing, stack leftovers
  // would be compared as names and passwords.
  std::memset(&list, 0, sizeof list);
  if (xrv_pal_qmi_wds_get_profile_list(&list) != 0) {
    XRV_LOGE(kTag, "Fail to get profile list");
    return -1;
  }
  std::string want(profile->apn_name, strnlen(profile->apn_name, sizeof profile->apn_name));
  XRV_LOGI(kTag, "apn:%s, username:%s", want.c_str(),
           std::string(profile->username, strnlen(profile->username, sizeof profile->username)).c_str());
  for (uint32_t i = 0; i < list.count; ++i) {
    const xrv_pal_profile_setting& p = list.profiles[i];
    // The comparison ignores case, so "Internet" finds "internet". An empty APN in the record
    // matches a profile whose APN is empty or was not reported.
    if (strcasecmp(field_text(p.apn_name).c_str(), want.c_str()) != 0) continue;
    XRV_LOGI(kTag, "found exit apn name");
    // A profile found by its APN must carry the caller's settings, or a changed
    // password or PDP type would never take effect.
    if (!profile_matches(p, *profile) && xrv_pal_qmi_wds_update_profile_setting(p.profile_id, profile) != 0) {
      return -1;
    }
    *profile_index = p.profile_id;
    return 0;
  }
  uint32_t index = 0;
  if (xrv_pal_qmi_wds_create_profile(profile, &index) != 0 || index == 0) return -1;
  *profile_index = index;
  return 0;
}

// Reads the attach list, then the settings of the profile it names. Fields the modem does not mark
// valid stay as the caller left them, so info should be initialised beforehand.
extern "C" int32_t xrv_pal_get_attach_apn(xrv_pal_attach_apn_info* info) {
  if (!info) {
    XRV_LOGE(kNetTag, "invaild attach_apn_info ptr!");
    return -1;
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(0);
  if (!client) {
    XRV_LOGE(kNetTag, "Fail to get wds client");
    return -1;
  }
  wds_get_lte_attach_pdn_list_req_msg_v01 req;
  wds_get_lte_attach_pdn_list_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01,
                               "QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01", req, resp, kTimeoutMs) != 0) {
    XRV_LOGE(kNetTag, "get attach pdn list fail");
    return -1;
  }
  // An absent or empty list is a failure, because the next step reads its first entry.
  if (!resp.attach_pdn_list_valid || resp.attach_pdn_list_len == 0) {
    XRV_LOGE(kNetTag, "attach_pdn_list invalid");
    return -1;
  }
  // Only the first entry is reported, even when the modem lists several attach profiles.
  uint16_t index = resp.attach_pdn_list[0];
  wds_get_profile_settings_resp_msg_v01 s;
  if (get_settings(client, static_cast<uint8_t>(index), &s) != 0) {
    XRV_LOGE(kNetTag, "wds_get_profile_setting fail");
    return -1;
  }
  if (s.apn_name_valid) copy_field(info->apn_name, s.apn_name);
  if (s.pdp_type_valid) info->pdp_type = attach_pdp_of_modem(s.pdp_type);
  if (s.lte_roaming_pdp_type_valid) info->roaming_pdp_type = attach_pdp_of_modem(s.lte_roaming_pdp_type);
  if (s.authentication_preference_valid) info->auth_type = attach_auth_of_mask(s.authentication_preference);
  if (s.username_valid) copy_field(info->user_name, s.username);
  if (s.password_valid) copy_field(info->password, s.password);
  XRV_LOGI(kNetTag, "attach profile %d: apn %s, pdp_type %d, roaming_pdp_type %d, auth_type %d, username %s", index,
           field_text(info->apn_name).c_str(), info->pdp_type, info->roaming_pdp_type, info->auth_type,
           field_text(info->user_name).c_str());
  return 0;
}

// The attach list refers to profiles by index, so the APN must exist as a profile before the list
// can name it. If a later request fails, the profile stays created or updated while the call
// returns -1.
extern "C" int32_t xrv_pal_set_attach_apn(xrv_pal_attach_apn_info info) {
  qmi_client_type client = xrv_pal_qmi_get_wds_client(0);
  // Checked before the profile work, so that without a client no profile is changed.
  if (!client) {
    XRV_LOGE(kNetTag, "Fail to get wds client");
    return -1;
  }
  apn_profile profile;
  std::memset(&profile, 0, sizeof profile);
  // The record was zeroed and each copy stops one byte short of its field, which keeps the three
  // texts terminated.
  copy_field(profile.apn_name, sizeof profile.apn_name - 1, info.apn_name, sizeof info.apn_name);
  copy_field(profile.username, sizeof profile.username - 1, info.user_name, sizeof info.user_name);
  copy_field(profile.password, sizeof profile.password - 1, info.password, sizeof info.password);
  profile.pdp_type = info.pdp_type;
  profile.roam_pdp_type = info.roaming_pdp_type;
  profile.auth_type = info.auth_type;
  profile.apn_type = 0;
  uint32_t index = 0;
  int found = xrv_pal_profile_find_or_create(&profile, &index);
  // Clears the local password copy before the result is tested, so it happens on failure as well.
  std::memset(profile.password, 0, sizeof profile.password);
  if (found != 0) return -1;
  wds_get_lte_attach_pdn_list_req_msg_v01 get_req;
  wds_get_lte_attach_pdn_list_resp_msg_v01 get_resp;
  std::memset(&get_req, 0, sizeof get_req);
  std::memset(&get_resp, 0, sizeof get_resp);
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01,
                               "QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01", get_req, get_resp, kTimeoutMs) != 0) {
    XRV_LOGE(kNetTag, "set attach params fail");
    return -1;
  }
  wds_set_lte_attach_pdn_list_req_msg_v01 req;
  wds_set_lte_attach_pdn_list_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  // The list sent holds this one profile, so other attach profiles are not carried over into it.
  req.attach_pdn_list_len = 1;
  req.attach_pdn_list[0] = static_cast<uint16_t>(index);
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01,
                               "QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01", req, resp, kTimeoutMs) != 0) {
    XRV_LOGE(kNetTag, "set attach params fail");
    return -1;
  }
  return 0;
}
