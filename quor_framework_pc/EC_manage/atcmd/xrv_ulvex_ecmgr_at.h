// The EC link's operations of the host command AT+QXRVLEC: read and change the
// link's settings, send transparent data to the EC and read its answer, and show
// the EC's power status. Each returns 0 for success; a text operation writes its
// answer into out (at most size bytes).
#ifndef XRV_ULVEX_ECMGR_AT_H
#define XRV_ULVEX_ECMGR_AT_H

#include <stdint.h>

#include "xrv_ulvex_ecmgr_internal.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ECMGR_AT_DATA_MAX 256

int32_t xrv_ulvex_ecmgr_at_query_all_cfg(char* out, uint32_t size);
int32_t xrv_ulvex_ecmgr_at_set_i2c_cfg(uint32_t address, uint32_t speed);
int32_t xrv_ulvex_ecmgr_at_set_retry_cfg(uint32_t count, uint32_t period);
int32_t xrv_ulvex_ecmgr_at_set_hb_cfg(uint32_t period);
int32_t xrv_ulvex_ecmgr_at_set_urc_cfg(uint32_t on);
// Sends the first len bytes of the data text as they are (not hex-decoded).
int32_t xrv_ulvex_ecmgr_at_transdata(const uint8_t* data, uint32_t len, char* out, uint32_t size);
int32_t xrv_ulvex_ecmgr_at_read_ec_transdata(char* out, uint32_t size);
int32_t xrv_ulvex_ecmgr_at_read_ec_command(const char* code, char* out, uint32_t size);
void xrv_ulvex_ecmgr_at_trans_result_cb(ecmgr_result* result, void* arg);
// The host's transparent data per protocol (the at_trans of the maker rows),
// and the refusal of a maker that takes none: true with the send's value in rc
// once a send was made, false (rc -1) when none was.
bool xrv_ulvex_ecmgr_at_trans_tqe(const uint8_t* data, uint32_t len, int32_t* rc);
bool xrv_ulvex_ecmgr_at_trans_brix(const uint8_t* data, uint32_t len, int32_t* rc);
bool xrv_ulvex_ecmgr_at_trans_none(const uint8_t* data, uint32_t len, int32_t* rc);
// Forgets the stored EC answer (a fresh start of the link).
void xrv_ulvex_ecmgr_at_clear(void);

#ifdef __cplusplus
}
#endif

#endif
