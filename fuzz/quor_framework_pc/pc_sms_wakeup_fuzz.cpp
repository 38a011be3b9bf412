// Any text of up to 160 bytes as a wake-up SMS, and any text as the "time" of a
// correctly signed wake-up: the check accepts exactly the signed texts whose
// signing text fits, never reads past the text, and leaks nothing.
#include <cJSON.h>
#include <mbedtls/md5.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrap.h"
#include "../libxrv_pal/fuzz_support.h"
#include "pc_client_links.h"
#include "pc_sms_controller.h"

namespace {

const char kImei[] = "861234567890123";

int32_t fixed_imei(char* imei) {
  std::snprintf(imei, 16, "%s", kImei);
  return 0;
}

pc_client_links g_links;

std::string sign(const std::string& code, const std::string& time) {
  char key[17] = {0};
  xrv_fuzz::require(xrv_ulvex_bootstrap_security_key_calculate(kImei, key) == 0);
  std::string text = "code=" + code + "&time=" + time + "&key=" + key;
  unsigned char d[16];
  xrv_fuzz::require(mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d) == 0);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  // Built here, not at static start-up: the daemon's table is another file's static.
  g_links = *xrv_ulvex_pc_client_links_default();
  g_links.get_imei = fixed_imei;
  xrv_ulvex_pc_client_links_set(&g_links);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  xrv_fuzz::LogRound log;
  const bool signed_form = (data[0] & 1) != 0;
  data++;
  size--;
  if (!signed_form) {
    // The raw SMS text: at most 160 bytes, as the SMS read hands it over.
    if (size > XRV_ULVEX_SMS_TEXT_MAX) size = XRV_ULVEX_SMS_TEXT_MAX;
    std::vector<char> text = xrv_fuzz::text(data, size);
    uint32_t code = 7;
    int32_t rc = xrv_ulvex_sms_parse_sms(text.data(), &code);
    xrv_fuzz::require(rc == -1 || (rc == 0 && code <= 1));
    return 0;
  }
  // A signed text around the input as "time".
  std::string time(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const std::string code = (size & 1) ? "01" : "00";
  cJSON* root = cJSON_CreateObject();
  cJSON_AddStringToObject(root, "code", code.c_str());
  cJSON_AddStringToObject(root, "time", time.c_str());
  cJSON_AddStringToObject(root, "sign", sign(code, time).c_str());
  char* json = cJSON_PrintUnformatted(root);
  cJSON_Delete(root);
  if (!json) return 0;
  uint32_t got = 7;
  int32_t rc = xrv_ulvex_sms_parse_sms(json, &got);
  const bool fits = std::strlen("code=&time=&key=") + code.size() + time.size() + 16 <= 159;
  // cJSON prints texts it cannot represent faithfully only for invalid UTF-8; the
  // parser reads back what it printed, so the round trip holds for every input.
  xrv_fuzz::require(rc == (fits ? 0 : -1));
  if (fits) xrv_fuzz::require(got == (code == "01" ? 1u : 0u));
  cJSON_free(json);
  return 0;
}
