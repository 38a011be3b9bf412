// The access lock of the mode commands (AT+QXAUTHCMD). The host unlocks the
// module with a code derived from the module's IMEI: one part per IMEI digit,
// (digit x scale)^exponent reduced by a modulus, written in decimal and joined.
// The host's tool uses the same three constants. The lock stays open until the
// module restarts (ulvex_auth_flag, xrv_pal_at_req_cmd.h).
#ifndef XRV_PAL_AT_AUTH_H
#define XRV_PAL_AT_AUTH_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The built-in constants, the defaults of the setting below.
#define XRV_AT_AUTH_SCALE_DEFAULT 37
#define XRV_AT_AUTH_EXPONENT_DEFAULT 17
#define XRV_AT_AUTH_MODULUS_DEFAULT 9973

#define XRV_AT_AUTH_CODE_SIZE 65  // 15 parts of at most 4 digits, and the NUL
#define XRV_AT_AUTH_CODE_MAX 60   // the longest code the host may send

// The expected code while one AT+QXAUTHCMD is being checked; empty before and
// after (it is wiped once compared). Touched by "ipc thread" only.
XRV_PAL_API extern char RSA_Encrypt_Code[XRV_AT_AUTH_CODE_SIZE];

// Sets the three constants (a product's own values). The modulus must lie in
// 1..9999 (a part has at most four digits) and keep every intermediate value in
// 32 bits: modulus^2 and modulus x 9 x scale; scale and exponent at least 1.
// 0 set; -1 refused, the constants unchanged. Call before "ipc thread" runs.
XRV_PAL_API int32_t xrv_pal_at_auth_set_constants(int32_t scale, int32_t exponent, int32_t modulus);
// 1 when the three constants are acceptable (the rule above), else 0.
XRV_PAL_API int32_t xrv_pal_at_auth_constants_valid(int32_t scale, int32_t exponent, int32_t modulus);

#ifdef __cplusplus
}
#endif

#endif
