/*
 * Judges whether a server record's encryption type and payload key can be used together, returning
 * null or a phrase naming the first problem found.
 */
#include "xrv_ulvex_server_info_fields.h"

#include <cstring>

namespace server_info {

const char* security_problem(const xrv_in_use_server_info& info) {
  const xrv_field::Field& type = field(SERVER_INFO_ROW(encryptType));
  if (!xrv_field::check_number(type.rule, info.encryptType).holds()) return "an encryptType the device does not know";
  // For any other known type the key is not looked at, so a malformed one goes unreported.
  if (info.encryptType != kEncryptPayload) return nullptr;
  const xrv_field::Field& key = field(SERVER_INFO_ROW(encryptKey));
  const size_t length = ::strnlen(info.encryptKey, sizeof info.encryptKey);
  if (length == 0) return "encryptType 1 without a payload key";
  if (!xrv_field::check_text(key.rule, info.encryptKey, length).holds()) {
    return "encryptType 1 with a payload key that is not 32 hexadecimal digits";
  }
  return nullptr;
}

}  // namespace server_info
