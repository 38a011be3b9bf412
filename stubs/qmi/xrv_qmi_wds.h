// Wireless data service (WDS): profiles, attach PDN list, data sessions.
#ifndef XRV_QMI_WDS_H
#define XRV_QMI_WDS_H

#include "xrv_qmi_client.h"

#ifdef __cplusplus
extern "C" {
#endif

// The receiver picks the payload record by these ids, so an id must stay paired with its own
// structs below. The number alone is not unique: 0x0022 is both the status indication and the
// status request, and the kind of message tells them apart.
#define QMI_WDS_START_NETWORK_INTERFACE_REQ_V01 0x0020
#define QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01 0x0021
#define QMI_WDS_PKT_SRVC_STATUS_IND_V01 0x0022
#define QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01 0x0022
#define QMI_WDS_CREATE_PROFILE_REQ_V01 0x0027
#define QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01 0x0028
#define QMI_WDS_GET_PROFILE_LIST_REQ_V01 0x002A
#define QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01 0x002B
#define QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01 0x002D
#define QMI_WDS_SET_CLIENT_IP_FAMILY_PREF_REQ_V01 0x004D
#define QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01 0x0093
#define QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01 0x0094
#define QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01 0x00A2

// The text limits leave out the terminator, which the char arrays add as one more element: an APN
// of 150 characters fills all 151 bytes of apn_name. The two list limits and the address length
// are exact array sizes with nothing to spare.
#define QMI_WDS_APN_NAME_MAX_V01 150
#define QMI_WDS_USER_NAME_MAX_V01 127
#define QMI_WDS_PASSWORD_MAX_V01 127
#define QMI_WDS_PROFILE_NAME_MAX_V01 32
#define QMI_WDS_PROFILE_LIST_MAX_V01 24
#define QMI_WDS_ATTACH_PDN_MAX_V01 24
#define QMI_WDS_IPV6_ADDR_LEN_V01 16

#define WDS_PROFILE_TYPE_3GPP_V01 0
// PDP types of a profile.
#define WDS_PDP_TYPE_PDP_IPV4_V01 0
// PDP types are plain numbers, not bits: 3 means IPv4v6, although 1 | 2 would read as PPP with
// IPv6. They are not IP families either, since IPv6 is 2 here and 6 there, so a value must be
// converted between the two.
#define WDS_PDP_TYPE_PDP_PPP_V01 1
#define WDS_PDP_TYPE_PDP_IPV6_V01 2
#define WDS_PDP_TYPE_PDP_IPV4V6_V01 3
// Authentication preference mask.
#define WDS_AUTH_PREF_PAP_V01 0x01
// As a mask, PAP and CHAP together are 0x01 | 0x02 = 0x03, and 0 names neither.
#define WDS_AUTH_PREF_CHAP_V01 0x02
// IP families.
#define WDS_IP_FAMILY_IPV4_V01 4
#define WDS_IP_FAMILY_IPV6_V01 6
// Packet service connection states.
#define WDS_CONNECTION_STATUS_DISCONNECTED_V01 1
#define WDS_CONNECTION_STATUS_CONNECTED_V01 2
#define WDS_CONNECTION_STATUS_SUSPENDED_V01 3
#define WDS_CONNECTION_STATUS_AUTHENTICATING_V01 4
// Runtime settings mask bits.
#define WDS_REQ_PROFILE_NAME_V01 0x0001
// Bits are joined with OR into requested_settings: APN, DNS and address together are 0x0008 |
// 0x0010 | 0x0100 = 0x0118.
#define WDS_REQ_PDP_TYPE_V01 0x0004
#define WDS_REQ_APN_NAME_V01 0x0008
#define WDS_REQ_DNS_ADDR_V01 0x0010
#define WDS_REQ_IP_ADDR_V01 0x0100
#define WDS_REQ_GATEWAY_INFO_V01 0x0200
#define WDS_REQ_IP_FAMILY_V01 0x2000
// Data endpoint types.
#define WDS_DATA_EP_TYPE_HSUSB_V01 2
#define WDS_DATA_EP_TYPE_BAM_DMUX_V01 4

// The index is meaningful only together with the type, so the two travel as a pair. It has 8 bits
// here, while attach_pdn_list holds 16-bit entries; an entry above 255 cannot be narrowed into
// this field without loss.
typedef struct {
  uint32_t profile_type;  // WDS_PROFILE_TYPE_3GPP_V01
  uint8_t profile_index;
} wds_profile_identifier_type_v01;

typedef struct {
  uint32_t profile_type;
} wds_create_profile_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  wds_profile_identifier_type_v01 profile;
} wds_create_profile_resp_msg_v01;

// Each optional value follows its own _valid flag and counts only when that flag is nonzero.
// Zeroing the record first clears every flag, so that only the settings filled in afterwards are
// part of the request. Setting a value without its flag has no effect, and an empty string with
// the flag set is still a value that was given.
typedef struct {
  wds_profile_identifier_type_v01 profile;
  uint8_t profile_name_valid;
  char profile_name[QMI_WDS_PROFILE_NAME_MAX_V01 + 1];
  uint8_t pdp_type_valid;
  uint32_t pdp_type;  // WDS_PDP_TYPE_*
  uint8_t apn_name_valid;
  char apn_name[QMI_WDS_APN_NAME_MAX_V01 + 1];
  uint8_t authentication_preference_valid;
  uint8_t authentication_preference;  // WDS_AUTH_PREF_* mask
  uint8_t username_valid;
  char username[QMI_WDS_USER_NAME_MAX_V01 + 1];
  uint8_t password_valid;
  char password[QMI_WDS_PASSWORD_MAX_V01 + 1];
  uint8_t lte_roaming_pdp_type_valid;
  uint32_t lte_roaming_pdp_type;
} wds_modify_profile_settings_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // The extended code adds detail to resp and does not replace it; read it only when this flag is
  // set.
  uint8_t extended_error_code_valid;
  uint32_t extended_error_code;
} wds_modify_profile_settings_resp_msg_v01;

typedef struct {
  uint8_t profile_type_valid;
  uint32_t profile_type;
} wds_get_profile_list_req_msg_v01;

typedef struct {
  uint32_t profile_type;
  uint8_t profile_index;
  char profile_name[QMI_WDS_PROFILE_NAME_MAX_V01 + 1];
} wds_profile_info_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // Counts the used entries of profile_list and may not exceed 24; entries from this position on
  // carry no data. A loop must run to this length and not to the array size.
  uint32_t profile_list_len;
  wds_profile_info_type_v01 profile_list[QMI_WDS_PROFILE_LIST_MAX_V01];
} wds_get_profile_list_resp_msg_v01;

typedef struct {
  wds_profile_identifier_type_v01 profile;
} wds_get_profile_settings_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t profile_name_valid;
  char profile_name[QMI_WDS_PROFILE_NAME_MAX_V01 + 1];
  uint8_t pdp_type_valid;
  uint32_t pdp_type;
  uint8_t apn_name_valid;
  char apn_name[QMI_WDS_APN_NAME_MAX_V01 + 1];
  uint8_t authentication_preference_valid;
  uint8_t authentication_preference;
  uint8_t username_valid;
  char username[QMI_WDS_USER_NAME_MAX_V01 + 1];
  uint8_t password_valid;
  char password[QMI_WDS_PASSWORD_MAX_V01 + 1];
  uint8_t lte_roaming_pdp_type_valid;
  uint32_t lte_roaming_pdp_type;
} wds_get_profile_settings_resp_msg_v01;

typedef struct {
  uint8_t requested_settings_valid;
  uint32_t requested_settings;  // WDS_REQ_* mask
} wds_get_runtime_settings_req_msg_v01;

typedef struct {
  // Made of bytes only, the address has no byte-order question and the struct no padding: 16 + 1 =
  // 17 bytes. The IPv6 DNS fields below are bare 16-byte arrays, as a server address needs no
  // prefix.
  uint8_t ipv6_addr[QMI_WDS_IPV6_ADDR_LEN_V01];
  uint8_t ipv6_prefix_length;
} wds_runtime_ipv6_addr_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint8_t apn_name_valid;
  char apn_name[QMI_WDS_APN_NAME_MAX_V01 + 1];
  uint8_t pdp_type_valid;
  uint32_t pdp_type;
  uint8_t ipv4_address_preference_valid;
  uint32_t ipv4_address_preference;  // first octet in the most significant byte
  uint8_t primary_DNS_IPv4_address_preference_valid;
  uint32_t primary_DNS_IPv4_address_preference;
  uint8_t secondary_DNS_IPv4_address_preference_valid;
  uint32_t secondary_DNS_IPv4_address_preference;
  uint8_t ipv6_addr_valid;
  wds_runtime_ipv6_addr_type_v01 ipv6_addr;
  uint8_t primary_dns_IPv6_address_valid;
  uint8_t primary_dns_IPv6_address[QMI_WDS_IPV6_ADDR_LEN_V01];
  uint8_t secondary_dns_IPv6_address_valid;
  uint8_t secondary_dns_IPv6_address[QMI_WDS_IPV6_ADDR_LEN_V01];
} wds_get_runtime_settings_resp_msg_v01;

typedef struct {
  // Holds one family, 4 or 6, and has no value for both.
  uint32_t ip_preference;  // WDS_IP_FAMILY_*
} wds_set_client_ip_family_pref_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wds_set_client_ip_family_pref_resp_msg_v01;

typedef struct {
  // Number of entries used in attach_pdn_list, from 0 to 24; the sender must keep to that bound,
  // because the array is fixed.
  uint32_t attach_pdn_list_len;
  uint16_t attach_pdn_list[QMI_WDS_ATTACH_PDN_MAX_V01];
} wds_set_lte_attach_pdn_list_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wds_set_lte_attach_pdn_list_resp_msg_v01;

typedef struct {
  // Standard C allows no struct without members, and an empty one would differ in size between GNU
  // C and C++. This placeholder makes the record one byte in both and carries no meaning.
  char no_members;
} wds_get_lte_attach_pdn_list_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // Tells a list that was reported, even one of length 0, from one that is absent; check it before
  // reading the length.
  uint8_t attach_pdn_list_valid;
  uint32_t attach_pdn_list_len;
  uint16_t attach_pdn_list[QMI_WDS_ATTACH_PDN_MAX_V01];
} wds_get_lte_attach_pdn_list_resp_msg_v01;

typedef struct {
  uint32_t ep_type;  // WDS_DATA_EP_TYPE_*
  uint32_t iface_id;
} wds_data_ep_id_type_v01;

// The endpoint names the data interface and mux_id the channel multiplexed on it. Each has its own
// flag, so an id of 0 can still be told from one that was not given.
typedef struct {
  uint8_t ep_id_valid;
  wds_data_ep_id_type_v01 ep_id;
  uint8_t mux_id_valid;
  uint8_t mux_id;
} wds_bind_mux_data_port_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wds_bind_mux_data_port_resp_msg_v01;

typedef struct {
  uint8_t ip_family_preference_valid;
  uint32_t ip_family_preference;  // WDS_IP_FAMILY_*
  uint8_t technology_preference_valid;
  uint8_t technology_preference;  // 1: 3GPP
  uint8_t profile_index_valid;
  // Unlike the profile identifier, this index comes without a profile type beside it.
  uint8_t profile_index;
  uint8_t enable_autoconnect_valid;
  uint8_t enable_autoconnect;
  uint8_t call_type_valid;
  uint32_t call_type;  // 1: embedded call
} wds_start_network_interface_req_msg_v01;

typedef struct {
  uint32_t call_end_reason_type;
  uint16_t call_end_reason;
} wds_verbose_call_end_reason_type_v01;

typedef struct {
  qmi_response_type_v01 resp;
  // Identifies the started session; keep it, because the stop request needs this same value to end
  // it.
  uint32_t pkt_data_handle;
  uint8_t call_end_reason_valid;
  uint32_t call_end_reason;
  uint8_t verbose_call_end_reason_valid;
  wds_verbose_call_end_reason_type_v01 verbose_call_end_reason;
} wds_start_network_interface_resp_msg_v01;

typedef struct {
  uint32_t pkt_data_handle;
} wds_stop_network_interface_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
} wds_stop_network_interface_resp_msg_v01;

typedef struct {
  // Zero is none of the connection states, which start at 1, so a record that was merely cleared
  // cannot pass for a disconnected one.
  uint32_t connection_status;  // WDS_CONNECTION_STATUS_*
  uint8_t reconfiguration_required;
} wds_pkt_srvc_status_type_v01;

typedef struct {
  wds_pkt_srvc_status_type_v01 status;
  uint8_t call_end_reason_valid;
  uint32_t call_end_reason;
  uint8_t verbose_call_end_reason_valid;
  wds_verbose_call_end_reason_type_v01 verbose_call_end_reason;
  // Without this flag the report does not say which family's session changed, and ip_family must
  // not be used to choose one.
  uint8_t ip_family_valid;
  uint32_t ip_family;  // WDS_IP_FAMILY_*
} wds_pkt_srvc_status_ind_msg_v01;

// The state of the client's own data session.
typedef struct {
  char no_members;
} wds_get_pkt_srvc_status_req_msg_v01;

typedef struct {
  qmi_response_type_v01 resp;
  uint32_t connection_status;  // WDS_CONNECTION_STATUS_*
} wds_get_pkt_srvc_status_resp_msg_v01;

#ifdef __cplusplus
}
#endif

#endif
