// Configuration replies of the GNSS receiver: parsed into at most ten pairs
// owned by the list, looked up and freed.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "xrv_diag.h"
#include "xrv_pal_agps_control.h"

// Parses one input as reply text, holds the return code against the list's contents, looks up one
// type and compares the answer with the items, then frees the list. The list starts empty and is
// freed last, since the lookup reads its items.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log_round;
  std::vector<char> reply = xrv_fuzz::text(data, size);
  xrv_pal_gnss_cfg_list list = {nullptr, 0};
  int32_t rc = xrv_pal_parse_gnss_cfg_at_response(reply.data(), &list);
  xrv_fuzz::require(rc == 0 || rc == XRV_PAL_AGPS_ERR_NO_HEADER);
  xrv_fuzz::require(list.count <= XRV_PAL_AGPS_CFG_MAX_ITEMS);
  xrv_fuzz::require((list.count == 0) == (list.items == nullptr));
  xrv_fuzz::require(rc == 0 || list.count == 0);
  int32_t value = 0;
  // The first byte picks a type from 0 to 7: '1' is 49, and 49 % 8 = 1.
  int32_t type = size > 0 ? static_cast<int32_t>(data[0] % 8) : 3;
  int32_t found = xrv_pal_gnss_cfg_get_value_by_type(&list, type, &value);
  if (list.count == 0) xrv_fuzz::require(found == XRV_PAL_AGPS_ERR_PARAM);
  if (found == 0) {
    bool seen = false;
    // Stops at the first match, so among duplicate types the first one's value must be returned.
    for (uint32_t i = 0; i < list.count && !seen; ++i) {
      seen = list.items[i].type == type;
      if (seen) xrv_fuzz::require(list.items[i].value == value);
    }
    xrv_fuzz::require(seen);
  }
  xrv_pal_gnss_cfg_list_free(&list);
  xrv_fuzz::require(list.items == nullptr && list.count == 0);
  return 0;
}
