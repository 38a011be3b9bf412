// AT+QXAUTHCMD="<code>": opens the access lock of the mode commands when the host
// sends the code of this module's IMEI. Carried out here; the daemon is not told
// and the diagnosis gate does not apply. Neither code is ever logged.
#include "xrv_pal_at_auth.h"
#include "xrv_pal_at_auth_code.h"

#include <cstdio>
#include <cstring>

#include "xrv_pal_at_frame.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"

extern "C" {
char RSA_Encrypt_Code[XRV_AT_AUTH_CODE_SIZE] = {0};
}

namespace {

constexpr int64_t kI32Max = 0x7FFFFFFF;
constexpr int32_t kModulusMax = 9999;  // a part has at most four digits
constexpr int32_t kDigitMax = 9;
constexpr size_t kImeiDigits = 15;

constexpr bool constants_ok(int32_t scale, int32_t exponent, int32_t modulus) {
  return scale >= 1 && exponent >= 1 && modulus >= 1 && modulus <= kModulusMax &&
         static_cast<int64_t>(modulus) * modulus <= kI32Max &&
         static_cast<int64_t>(modulus) * kDigitMax * scale <= kI32Max;
}
static_assert(constants_ok(XRV_AT_AUTH_SCALE_DEFAULT, XRV_AT_AUTH_EXPONENT_DEFAULT, XRV_AT_AUTH_MODULUS_DEFAULT),
              "the built-in constants keep every part within four digits and 32 bits");
static_assert(kImeiDigits * 4 + 1 <= XRV_AT_AUTH_CODE_SIZE, "the longest code fits its buffer");
static_assert(XRV_AT_AUTH_CODE_MAX == kImeiDigits * 4, "the host's longest code is the longest expected code");

struct Constants {
  int32_t scale = XRV_AT_AUTH_SCALE_DEFAULT;
  int32_t exponent = XRV_AT_AUTH_EXPONENT_DEFAULT;
  int32_t modulus = XRV_AT_AUTH_MODULUS_DEFAULT;
};
Constants g_constants;

// Reduction only above the modulus: a value equal to it stays.
int32_t reduce(int32_t r, int32_t modulus) { return r > modulus ? r % modulus : r; }

// Equal texts of the same length, in a time that does not depend on where they
// differ: every byte of both buffers is looked at.
bool same_code(const char* given, const char* expected) {
  uint8_t diff = 0;
  for (size_t i = 0; i < XRV_AT_AUTH_CODE_SIZE; ++i) diff |= static_cast<uint8_t>(given[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace

extern "C" {

int32_t xrv_pal_at_auth_constants_valid(int32_t scale, int32_t exponent, int32_t modulus) {
  return constants_ok(scale, exponent, modulus) ? 1 : 0;
}

int32_t xrv_pal_at_auth_set_constants(int32_t scale, int32_t exponent, int32_t modulus) {
  if (!constants_ok(scale, exponent, modulus)) {
    XRV_LOGE(XRV_AT_TAG, "access code constants refused");
    return -1;
  }
  g_constants.scale = scale;
  g_constants.exponent = exponent;
  g_constants.modulus = modulus;
  return 0;
}

void auth_encryption_key_output(char digit, int32_t exponent, int32_t modulus) {
  const int32_t d = digit - '0';
  if (d < 0 || d > kDigitMax || exponent < 1 || !constants_ok(g_constants.scale, exponent, modulus)) {
    // Not a digit: the code gets no part, so it can never match.
    XRV_LOGE(XRV_AT_TAG, "access code part refused");
    return;
  }
  int32_t r = 1;
  for (int bit = 30; bit >= 0; --bit) {
    r = reduce(r * r, modulus);
    if ((exponent >> bit) & 1) r = reduce(r * d * g_constants.scale, modulus);
  }
  const size_t used = strnlen(RSA_Encrypt_Code, sizeof RSA_Encrypt_Code);
  std::snprintf(RSA_Encrypt_Code + used, sizeof RSA_Encrypt_Code - used, "%d", static_cast<int>(r));
}

void xrv_start_auth_imei(const char* imei) {
  if (!imei) {
    XRV_LOGE(XRV_AT_TAG, "no IMEI for the access code");
    return;
  }
  for (size_t i = 0; i < kImeiDigits && imei[i] != '\0'; ++i) {
    auth_encryption_key_output(imei[i], g_constants.exponent, g_constants.modulus);
  }
}

uint32_t quorvel_HandleCmd_QXAUTHCMD_set(at_info*, const char* params) {
  const char* const cmd = "AT+QXAUTHCMD";
  xrv_at::wipe(RSA_Encrypt_Code, sizeof RSA_Encrypt_Code);
  char given[XRV_AT_AUTH_CODE_SIZE];
  std::memset(given, 0, sizeof given);
  bool match = false;
  {
    xrv_at::ParamList list;
    // The code is one quoted text of at most 60 characters; a comma in it makes
    // two parameters.
    if (!params || !list.parse(params) || list.count() != 1 || !list.text(0, XRV_AT_AUTH_CODE_MAX + 1, given)) {
      XRV_LOGE(XRV_AT_TAG, "%s: code parameter invalid", cmd);
    } else {
      char imei[XRV_PAL_IMEI_SIZE];
      std::memset(imei, 0, sizeof imei);
      if (xrv_pal_get_imei(imei) != 0) {
        XRV_LOGE(XRV_AT_TAG, "%s: IMEI cannot be read", cmd);
      } else {
        xrv_start_auth_imei(imei);
        match = given[0] != '\0' && same_code(given, RSA_Encrypt_Code);
        if (!match) XRV_LOGE(XRV_AT_TAG, "%s: code does not match", cmd);
      }
    }
  }
  // Neither code outlives the compare, not even until the answer.
  xrv_at::wipe(given, sizeof given);
  xrv_at::wipe(RSA_Encrypt_Code, sizeof RSA_Encrypt_Code);
  if (!match) return XRV_AT_NOT_ANSWERED;
  ulvex_auth_flag = 1;
  XRV_LOGI(XRV_AT_TAG, "%s: access lock opened", cmd);
  xrv_at::answer_ok();
  return XRV_AT_ANSWERED;
}

}  // extern "C"
