// The eSIM service's NV records: the typed read and write of the context's
// images, the start-up load with its version rule, the URL record, and the
// defaults.
#ifndef ESIMSRV_NVRAM_H
#define ESIMSRV_NVRAM_H

#include <stdint.h>

#include "esimsrv_context.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_record_door.h"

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

// The fields of the service's records, each with its rule:
//   - NV 176: the token modes (0 static, 1 dynamic), the static token the
//     bootstrap hands out and the dynamic one the status service or the host
//     gives (each at most 60 characters of printable ASCII without a blank: it
//     goes into the status request's header as it is; the dynamic one empty
//     until one is given), and the query period. The period arms the status
//     query, which goes over the cellular link: at least a minute, and at most
//     what the timer takes (32-bit ms).
//   - NV 180: the period check, 0 off or 1 on.
//   - NV 177: the identity of the next query (an MCC of three digits, an EID of
//     its 32 digits, an ICCID; each empty while the module could not read it)
//     and the time of the last query.
//   - NV 178: the ICCIDs of the provisioning and test profiles (empty: none).
//   - NV 179: the status URL and the OEM type whose CA file vouches for it.
// The host's and the service's answers set the identity of a query, a token and
// the arguments of an operation through the same rows; a door of the host
// takes no empty value where the record may hold one.
namespace esimsrv_fields {
constexpr int64_t kPeriodMinMs = 60000;
inline constexpr xrv_field::Rule kToken = xrv_field::token("dynamic token", ESIMSRV_TOKEN_SIZE - 1);
inline constexpr xrv_field::Field kQuery[] = {
    {kToken, XRV_FIELD_AT(ulvex_esimsrv_query_nvram, dynamic_token)},
    {xrv_field::number("query period", kPeriodMinMs, UINT32_MAX, " ms"),
     XRV_FIELD_AT(ulvex_esimsrv_query_nvram, timeout)},
};
#define ESIMSRV_QUERY_ROW(member) XRV_FIELD_ROW(esimsrv_fields::kQuery, ulvex_esimsrv_query_nvram, member)
inline constexpr int64_t kCheckStates[] = {0, 1};
inline constexpr xrv_field::Field kCheck = {xrv_field::one_of("status", kCheckStates),
                                            XRV_FIELD_AT(ulvex_esimsrv_profile_check_ctrl_nv, status)};
inline constexpr xrv_field::Field kLastQuery[] = {
    {xrv_field::mcc("mcc"), XRV_FIELD_AT(ulvex_esimsrv_last_query_msg_nvram, mcc)},
    {xrv_field::digits("eid", ESIMSRV_EID_SIZE - 1, ESIMSRV_EID_SIZE - 1),
     XRV_FIELD_AT(ulvex_esimsrv_last_query_msg_nvram, eid)},
    {xrv_field::iccid("iccid"), XRV_FIELD_AT(ulvex_esimsrv_last_query_msg_nvram, iccid)},
};
#define ESIMSRV_LAST_QUERY_ROW(member) \
  XRV_FIELD_ROW(esimsrv_fields::kLastQuery, ulvex_esimsrv_last_query_msg_nvram, member)
// The arguments of a profile operation, from the host or the status service.
inline constexpr xrv_field::Rule kActivationCode = xrv_field::text("activation code", ESIMSRV_ACTIVATION_CODE_SIZE - 1);
inline constexpr xrv_field::Rule kOperIccid = xrv_field::iccid("iccid");
static_assert(xrv_field::all_fit(kQuery) && xrv_field::fits(kCheck) && xrv_field::all_fit(kLastQuery),
              "the rules fit their fields");
}  // namespace esimsrv_fields

// Whether the argument of a profile operation holds its rule (the activation
// code of a download, the token of a refresh, the ICCID of the others); a
// refusal is logged in voice.
bool esimsrv_operation_argument_holds(uint32_t oper, const char* arg, const xrv_field::Voice& voice);

// The descriptors of the service's five records (NV 176 to 180).
const xrv_record::Descriptor* const* esimsrv_records(size_t* count);
const xrv_record::Descriptor& esimsrv_query_record();
const xrv_record::Descriptor& esimsrv_url_record();
const xrv_record::Descriptor& esimsrv_tables_record();

// The host's operations on NV 176: the oper of AT+QXRVLESIM, the field's row of
// esimsrv_fields::kQuery, and the change's name in the log. The operations run
// from this table.
struct esimsrv_query_op {
  uint32_t oper;
  size_t row;
  const char* what;
};
const esimsrv_query_op* esimsrv_query_ops(size_t* count);

// NV 176's one door for the host's writes: under the settings lock, only once the
// service's start has loaded the record (the context holds zeros before), into a
// record of its version; the context's image takes what was stored.
const xrv_record::Door<ulvex_esimsrv_query_nvram>& esimsrv_query_door();

#endif  // ESIMSRV_NVRAM_H
