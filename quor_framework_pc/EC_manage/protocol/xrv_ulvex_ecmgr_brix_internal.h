// What the brix handler files share among themselves.
#ifndef XRV_ULVEX_ECMGR_BRIX_INTERNAL_H
#define XRV_ULVEX_ECMGR_BRIX_INTERNAL_H

#include <stdint.h>

#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"

namespace brix {

// Whether a code is one of the read codes or the write codes.
bool is_read_code(uint8_t code);
bool is_write_code(uint8_t code);
// Runs the handler of a read or write code; false when the code has none.
bool run_read(uint8_t code, uint8_t* buf, uint16_t size, uint16_t* reply_len, uint32_t* status);
bool run_write(uint8_t code, const uint8_t* data, uint16_t data_len, uint32_t* status);

// The 24-byte location of read code 0x84 and of event frame 43.
const uint16_t kLocationLen = 24;
void put_location(uint8_t* out, const ecmgr_loc_resp& loc);

}  // namespace brix

#endif
