// Inside the library: the building of the expected code of AT+QXAUTHCMD.
#ifndef XRV_PAL_AT_AUTH_CODE_H
#define XRV_PAL_AT_AUTH_CODE_H

#include "xrv_pal_at_auth.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds the expected code of imei (its first 15 characters) into
// RSA_Encrypt_Code; a null IMEI is logged and builds nothing.
void xrv_start_auth_imei(const char* imei);
// Appends the part of one IMEI digit to RSA_Encrypt_Code.
void auth_encryption_key_output(char digit, int32_t exponent, int32_t modulus);

#ifdef __cplusplus
}
#endif

#endif
