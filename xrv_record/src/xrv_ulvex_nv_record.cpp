#include "xrv_ulvex_nv_record.h"

#include <cstring>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"

namespace {
// The size query's result for an item whose file is there but empty.
constexpr int kEmptyItem = 715;
}  // namespace

extern "C" int xrv_ulvex_nv_read_record(const char* tag, uint32_t logic_id, void* buf, uint32_t size) {
  if (!tag) tag = "NVM";
  uint32_t stored = 0;
  const int rc = xrv_pal_nvm_get_nv_size(logic_id, &stored);
  if (rc == kEmptyItem) stored = 0;
  if ((rc == 0 || rc == kEmptyItem) && stored != size) {
    XRV_LOGE(tag, "nv %u holds %u bytes, its record has %u: not used", static_cast<unsigned>(logic_id),
             static_cast<unsigned>(stored), static_cast<unsigned>(size));
    return XRV_ULVEX_NV_RECORD_NOT_WHOLE;
  }
  // Any other answer of the size query (a missing item, an id outside the table)
  // is the read's to report.
  return xrv_pal_nvm_read(logic_id, static_cast<uint8_t*>(buf), size);
}

extern "C" int xrv_ulvex_nv_record_version_is(const char* field, size_t size, const char* version) {
  if (!field || !version) return 0;
  const size_t len = strnlen(field, size);
  return len < size && std::strcmp(field, version) == 0 ? 1 : 0;
}
