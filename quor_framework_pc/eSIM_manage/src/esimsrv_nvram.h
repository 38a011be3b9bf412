// The eSIM service's NV records: the typed read and write of the context's
// images, the start-up load with its version rule, the URL record, and the
// defaults.
#ifndef ESIMSRV_NVRAM_H
#define ESIMSRV_NVRAM_H

#include <stdint.h>

#include "esimsrv_context.h"

// Record types of the typed read and write.
enum {
  ESIMSRV_NV_QUERY = 0,       // NV 176
  ESIMSRV_NV_LAST_QUERY = 1,  // NV 177
  ESIMSRV_NV_TABLES = 2,      // NV 178
  ESIMSRV_NV_CHECK = 5,       // NV 180
};

extern "C" {
// Loads NV 176, 177, 178 and 180, replacing a missing record or one of another
// version by its default: 0, or -1 when the period-check record cannot be read
// back.
int32_t xrv_ulvex_esimsrv_nvram_init(void);
// Reads the type's record into its context image: 0 or -1.
int32_t xrv_ulvex_esimsrv_nvram_read(uint32_t type);
// Writes a record as the type's item: 0, -1, or 2307 for a null record.
int32_t xrv_ulvex_esimsrv_nvram_write(const void* record, uint32_t type);
// Loads NV 179 into the context, writing the default when it is missing or of
// another version: 0 or -1.
int32_t xrv_ulvex_esimsrv_url_init(void);
// Writes a 272-byte URL record as NV 179: 0 or -1.
int32_t xrv_ulvex_esimsrv_set_query_url(const void* record);
}

// The default images.
void esimsrv_default_query(ulvex_esimsrv_query_nvram* out);
void esimsrv_default_last_query(ulvex_esimsrv_last_query_msg_nvram* out);
void esimsrv_default_tables(ulvex_esimsrv_save_switch_iccid* out);
void esimsrv_default_url(NVM_esimsrv_url* out);
void esimsrv_default_check(ulvex_esimsrv_profile_check_ctrl_nv* out);

// Whether a version field holds exactly the version text.
bool esimsrv_version_is(const char* field, size_t size, const char* version);

#endif  // ESIMSRV_NVRAM_H
