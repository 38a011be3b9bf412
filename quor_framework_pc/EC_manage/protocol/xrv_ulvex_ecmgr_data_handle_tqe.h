// The tqe command handlers: the read, write and handle operations of the tqe
// protocol, the EC's commands on the module's registers, the answers of the EC
// to the module's requests, and the packers of the module's requests.
#ifndef XRV_ULVEX_ECMGR_DATA_HANDLE_TQE_H
#define XRV_ULVEX_ECMGR_DATA_HANDLE_TQE_H

#include <stdint.h>

#include "xrv_ulvex_ecProto.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TQE_RX_BUF_SIZE 4096
#define TQE_VALUE_BUF_SIZE 128
#define TQE_TRANS_DATA_REG 0x7000
#define TQE_EC_STATUS_REG 0x0003
#define TQE_EC_REBOOT_NOTICE_REG 0x1080
#define TQE_EC_UPGRADE_NOTICE_REG 0x1081
#define TQE_PROFILE_CHECK_REG 0x8000

// Error bytes of the universal error response.
#define TQE_ERROR_BYTE_START 0xA0
#define TQE_ERROR_BYTE_ADDRESS 0xA1
#define TQE_ERROR_BYTE_LENGTH 0xA2
#define TQE_ERROR_BYTE_CHECKSUM 0xA3
#define TQE_ERROR_BYTE_END 0xA4

// The protocol operations.
uint16_t xrv_ulvex_ecmgr_data_read_method(uint8_t** frame);
int32_t xrv_ulvex_ecmgr_data_write_method(uint8_t data_type, const uint8_t* frame, uint16_t len);
int32_t xrv_ulvex_ecmgr_data_handle_method(const uint8_t* frame, uint16_t len, uint8_t* out_type, void** out_data,
                                           uint16_t* out_len);

uint8_t xrv_ulvex_ecmgr_rsp_type_to_req(uint8_t response);
uint8_t xrv_ulvex_ecmgr_req_type_to_rsp(uint8_t request);
tqe_data_info* xrv_ulvex_ecmgr_tqe_ctx_get(void);
// The keys of a pending tqe frame: its type (byte 2) and its register (bytes 5-6).
uint32_t xrv_ulvex_ecmgr_frame_type_get(const uint8_t* frame);
uint32_t xrv_ulvex_ecmgr_reg_id_get(const uint8_t* frame);
tqe_data_info* xrv_ulvex_ecmgr_universal_error_rsp(uint8_t ctrl_code, uint16_t reg_id, int32_t error);

// Command handlers: the reply descriptor, or null for no reply.
tqe_data_info* xrv_ulvex_ecmgr_read_modem_handle(const tqe_data_info* cmd);
tqe_data_info* xrv_ulvex_ecmgr_write_modem_handle(const tqe_data_info* cmd);
tqe_data_info* xrv_ulvex_ecmgr_contrl_modem_handle(const tqe_data_info* cmd);
tqe_data_info* xrv_ulvex_ecmgr_trans_data_handle(const tqe_data_info* cmd);

// Read-register handlers: the value length written, 0 for failure.
uint16_t xrv_ulvex_ecmgr_read_modem_imei(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_eid(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_fw_verison_tqe(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_pidVid(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_connection_state(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_module_mode(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_mode(uint8_t* value, uint16_t size);
uint16_t xrv_ulvex_ecmgr_read_modem_diag_sta(uint8_t* value, uint16_t size);

// Write and control register handlers: the status byte.
uint8_t xrv_ulvex_ecmgr_write_modem_mode(const uint8_t* body, uint16_t len);
uint8_t xrv_ulvex_ecmgr_write_modem_diag(const uint8_t* body, uint16_t len);
uint8_t xrv_ulvex_ecmgr_write_modem_profile_check(const uint8_t* body, uint16_t len);
uint8_t xrv_ulvex_ecmgr_control_modem_conn_status(const uint8_t* body, uint16_t len);
uint8_t xrv_ulvex_ecmgr_write_modem_profile_check2(const uint8_t* body, uint16_t len);

// Hexadecimal text to bytes, the first character of a pair in the high nibble;
// the number of bytes, 0 for an odd length or a character that is not hexadecimal.
uint16_t xrv_ulvex_ecmgr_data2bcd(const char* text, uint16_t length, uint8_t* out);

// Packers of the module's requests (messages 1, 3, 44): the frame's length and a
// heap frame for the caller, or 0 and no frame.
uint16_t xrv_ulvex_ecmgr_transData_pack(const void* data, uint8_t** frame);
uint16_t xrv_ulvex_ecmgr_data_ReadEcSta_pack(const void* data, uint8_t** frame);
uint16_t xrv_ulvex_ecmgr_writeEc_pack(const void* data, uint8_t** frame);

// Answer handlers.
tqe_data_info* xrv_ulvex_ecmgr_read_ec_rsp(const tqe_data_info* answer);
tqe_data_info* xrv_ulvex_ecmgr_write_ec_rsp(const tqe_data_info* answer);
tqe_data_info* xrv_ulvex_ecmgr_contrl_ec_rsp(const tqe_data_info* answer);
tqe_data_info* xrv_ulvex_ecmgr_secKeyNego_rsp(const tqe_data_info* answer);
tqe_data_info* xrv_ulvex_ecmgr_TransparentDataTrans_rsp(const tqe_data_info* answer);
void xrv_ulvex_ecmgr_read_ec_status_rsp(uint8_t result, const uint8_t* data, uint16_t len);
void xrv_ulvex_ecmgr_write_ec_modem_reboot_notify_rsp(uint8_t result);
void xrv_ulvex_ecmgr_write_ec_modem_upgrade_notify_rsp(uint8_t result);

#ifdef __cplusplus
}
#endif

#endif
