// The brix command handlers (OEM type 2): the read, write and handle operations,
// the EC's read and write commands, and the builders of the module's event frames.
// The records below are what the handlers hand the client with the EC events.
#ifndef XRV_ULVEX_ECMGR_DATA_HANDLE_BRIX_H
#define XRV_ULVEX_ECMGR_DATA_HANDLE_BRIX_H

#include <stddef.h>
#include <stdint.h>

#include "xrv_ulvex_brixEcProto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BRIX_RX_BUF_SIZE 1280
#define BRIX_READ_PAYLOAD_BUF 1275
#define BRIX_READ_PAYLOAD_SIZE 1274
#define BRIX_APP_DATA_READ 1000
#define BRIX_APP_DATA_WRITTEN 2000

// Status codes of a response the module sends (its code byte).
#define BRIX_STATUS_DONE 0
#define BRIX_STATUS_NOT_SUPPORTED 2
#define BRIX_STATUS_CRC 3
#define BRIX_STATUS_LENGTH 5
#define BRIX_STATUS_READ_FAILED 14
#define BRIX_STATUS_WRITE_FAILED 15
#define BRIX_STATUS_EMPTY 16

// Control values of EC event 0x01 (write codes 9 to 15).
typedef enum {
  ECMGR_MODEM_CTRL_MFG_ENTER = 0,
  ECMGR_MODEM_CTRL_MFG_EXIT = 1,
  ECMGR_MODEM_CTRL_ACTNETPROF = 2,
  ECMGR_MODEM_CTRL_PROV_START = 3,
  ECMGR_MODEM_CTRL_PROV_CMPLT = 4,
  ECMGR_MODEM_CTRL_HCOMM_ON = 5,
  ECMGR_MODEM_CTRL_HCOMM_OFF = 6,
  ECMGR_MODEM_CTRL_DISABLE = 7,
  ECMGR_MODEM_CTRL_DEINIT = 8,
  ECMGR_MODEM_CTRL_PRST = 9,
} ecmgr_modem_ctrl;

typedef struct {
  uint32_t md_provisin_state;
  uint32_t active_md_ready;
} ecmgr_module_state;

#define ECMGR_MQTT_URL_MAX 64
#define ECMGR_FINGERPRINT_MAX 64
typedef struct {
  uint32_t trans_proto;     // 1 or 2
  uint32_t hash_algorithm;  // 1, 2 or 3: a fingerprint of 32, 48 or 64 bytes
  char mqtt_url[ECMGR_MQTT_URL_MAX];
  uint16_t mqtt_url_len;
  uint8_t fingerprint[ECMGR_FINGERPRINT_MAX];
} ecmgr_server_config;

typedef struct {
  uint32_t proto;
  uint32_t pub_qos;
  uint16_t keep_alive;
  uint8_t lwt_flags;  // bit 0 will retain, bits 1-2 will QoS, bit 3 will flag, bit 4 clean session
  char lwt_msg[33];
  uint16_t lwt_msg_len;
  char lwt_sub_topic[16];
  uint16_t lwt_sub_topic_len;
  char sub_toplevel_topic[64];
  uint16_t sub_toplevel_topic_len;
  char pub_toplevel_topic[64];
  uint16_t pub_toplevel_topic_len;
  char ep_uid[128];
  uint16_t ep_uid_len;
  char client_id[16];
  uint16_t client_id_len;
  char user_name[100];
  uint16_t user_name_len;
} ecmgr_transport_config;

#define ECMGR_CERTIFICATE_MAX 1024
typedef struct {
  uint16_t certificate_size;
  uint32_t format;
  uint32_t type;
  uint8_t certificate[ECMGR_CERTIFICATE_MAX];
} ecmgr_device_certificate;

typedef struct {
  uint8_t* data;
  uint16_t len;
} ecmgr_auth_sign_data;

typedef struct {
  uint32_t tls_hs_state;
  uint32_t hs_fail_reason;
} ecmgr_tls_hs_sta;

typedef struct {
  uint8_t data[64];
  uint16_t len;
} ecmgr_tls_hs_auth_data;

// The static data of read code 0x82, as sent.
typedef struct {
  uint8_t pidvid_high[2];
  uint8_t pidvid_low[2];
  char eid[32];
  char imei[16];
  char iccid[22];
} mdm_sta_info;

// The protocol operations.
uint16_t xrv_ulvex_ecmgr_data_read_method2(uint8_t** frame);
int32_t xrv_ulvex_ecmgr_data_write_method2(uint8_t data_type, const uint8_t* frame, uint16_t len);
int32_t xrv_ulvex_ecmgr_data_handle_method2(const uint8_t* frame, uint16_t len, uint8_t* out_type, void** out_data,
                                            uint16_t* out_len);

brix_data_info* xrv_ulvex_ecmgr_rsp_info_get(void);
// The key of a pending brix frame: its packet type.
uint32_t xrv_ulvex_ecmgr_packet_type_get(const uint8_t* frame);
brix_data_info* xrv_ulvex_ecmgr_respones_ec_err(uint8_t crc_state, uint8_t status);
brix_data_info* xrv_ulvex_ecmgr_ec_cmd_write_handle(const brix_data_info* cmd);
brix_data_info* xrv_ulvex_ecmgr_ec_cmd_read_handle(const brix_data_info* cmd, const uint8_t* code);
void xrv_ulvex_ecmgr_packet_response_handle(const uint8_t* packet_type, const uint8_t* code);

// Read commands: the status; the payload from buf[0] and its length on status 0.
uint32_t xrv_ulvex_ecmgr_read_status_register(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_modem_fw_verison(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_static_data(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_module_state(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_location(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_server_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_transport_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_device_certificate(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_rf_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_gnss_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_tuner_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_dpr_config(uint8_t* buf, uint16_t size, uint16_t* reply_len);
uint32_t xrv_ulvex_ecmgr_read_server_connection(uint8_t* buf, uint16_t size, uint16_t* reply_len);
// Splits a firmware version text: major between its fourth and fifth dot, minor
// after the fifth; each into a 3-byte text. 0, or -1 (both emptied).
int32_t xrv_ulvex_ecmgr_find_mdver_substrings(const char* version, char* major, char* minor);

// Write commands: the status.
uint32_t xrv_ulvex_ecmgr_write_acquire_location(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_manufacturing_mode(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_activate_network_profile(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_provision_module(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_comm_interface_control(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_disable_modem(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_de_init_modem(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_power_reset(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_server_config(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_transport_config(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_device_certificate(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_rf_config(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_gnss_config(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_tuner_config(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_dpr_setting(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_server_connection(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_manager_oob_data(const uint8_t* data, uint16_t data_len);
uint32_t xrv_ulvex_ecmgr_write_dev_cer_auth_sign(const uint8_t* data, uint16_t data_len);
// The bytes the text field at buf[start] occupies (at most max), or -1 for a
// null buf. The bounded form also refuses, with -1, a field that would run past
// end (the number of bytes at buf).
int16_t xrv_ulvex_ecmgr_find_zero_byte(const uint8_t* buf, uint16_t start, int16_t max);
int16_t xrv_ulvex_ecmgr_find_zero_byte_bounded(const uint8_t* buf, uint16_t end, uint16_t start, int16_t max);

// Builders of the module's event frames (messages 1 and 32 to 43).
uint16_t xrv_ulvex_ecmgr_event_oob_data_recv(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_device_reset(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_firmware_load_fail(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_server_config_load_fail(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_oob_server_connect_status(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_tls_hs_notify(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_tls_hs_auth(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_enter_power_saving_mode(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_enter_ota_fw_update_mode(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_enter_ota_fw_update_cmplt(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_net_profile_sta_change(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_loc_acq_failed(const void* msg_data, uint8_t** out_frame);
uint16_t xrv_ulvex_ecmgr_event_loc_ready(const void* msg_data, uint8_t** out_frame);

#ifdef __cplusplus
}

static_assert(sizeof(mdm_sta_info) == 74, "mdm_sta_info is 74 bytes");
static_assert(offsetof(mdm_sta_info, eid) == 4 && offsetof(mdm_sta_info, imei) == 36 &&
                  offsetof(mdm_sta_info, iccid) == 52,
              "mdm_sta_info layout");
static_assert(sizeof(ecmgr_module_state) == 8, "ecmgr_module_state is 8 bytes");
static_assert(sizeof(ecmgr_server_config) == 140, "ecmgr_server_config is 140 bytes");
static_assert(sizeof(ecmgr_transport_config) == 448, "ecmgr_transport_config is 448 bytes");
static_assert(sizeof(ecmgr_device_certificate) == 1036, "ecmgr_device_certificate is 1036 bytes");
static_assert(sizeof(ecmgr_tls_hs_sta) == 8, "ecmgr_tls_hs_sta is 8 bytes");
static_assert(sizeof(ecmgr_tls_hs_auth_data) == 66, "ecmgr_tls_hs_auth_data is 66 bytes");
#endif

#endif
