// NV records of the eSIM service.
#include "esimsrv_nvram.h"

#include "esimsrv_internal.h"

#include <cstdio>
#include <cstring>

#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

// Build settings: the status service's API key (the static token's default) and
// the host of the default status URL.
#ifndef XRV_ESIM_API_KEY
#define XRV_ESIM_API_KEY "a3d68c115be97b41c7f0a5dcd12695e8"
#endif
#ifndef XRV_ESIM_STATUS_HOST
// A bare host: esimsrv_default_url adds the scheme, the path and, for a port other than 443, the
// port around it.
#define XRV_ESIM_STATUS_HOST "127.0.0.1"
#endif

namespace {

// The records' tables (esimsrv_nvram.h): the host's rows, with the empty value
// each field holds until it is known.
using esimsrv_fields::kLastQuery;
using esimsrv_fields::kQuery;
constexpr int64_t kTokenModes[] = {0, 1};
// The dynamic token's shared rule refuses an empty text, so or_empty wraps it here: the default
// record holds no dynamic token. The period's row is taken unchanged, so its minimum of 60000 ms
// applies to the stored record too.
constexpr xrv_field::Field kQueryFields[] = {
    {xrv_field::one_of("firstquery_check_flag", kTokenModes),
     XRV_FIELD_AT(ulvex_esimsrv_query_nvram, firstquery_check_flag)},
    {xrv_field::token("static token", ESIMSRV_TOKEN_SIZE - 1), XRV_FIELD_AT(ulvex_esimsrv_query_nvram, static_token)},
    {xrv_field::or_empty(kQuery[ESIMSRV_QUERY_ROW(dynamic_token)].rule),
     XRV_FIELD_AT(ulvex_esimsrv_query_nvram, dynamic_token)},
    kQuery[ESIMSRV_QUERY_ROW(timeout)],
};
// Each identity row takes rule, offset and size from the same index of kLastQuery, so reordering
// that table does no harm. A row added there has to be added here as well.
constexpr xrv_field::Field kLastQueryFields[] = {
    {xrv_field::number("last_query_time", INT64_MIN, INT64_MAX),
     XRV_FIELD_AT(ulvex_esimsrv_last_query_msg_nvram, last_query_time)},
    {xrv_field::or_empty(kLastQuery[0].rule), kLastQuery[0].offset, kLastQuery[0].size},
    {xrv_field::or_empty(kLastQuery[1].rule), kLastQuery[1].offset, kLastQuery[1].size},
    {xrv_field::or_empty(kLastQuery[2].rule), kLastQuery[2].offset, kLastQuery[2].size},
};
// Describes one slot, not the whole record: offset 0 counts from the start of a slot, and
// kTableGroups repeats the row over all slots.
constexpr xrv_field::Field kTableFields[] = {
    {xrv_field::or_empty(esimsrv_fields::kOperIccid), 0, ESIMSRV_ICCID_SIZE},
};
constexpr xrv_field::Field kCheckFields[] = {esimsrv_fields::kCheck};
constexpr xrv_field::Field kUrlFields[] = {
    {xrv_field::number("oem_type", 0, UINT32_MAX), XRV_FIELD_AT(NVM_esimsrv_url, oem_type)},
    {xrv_field::url("query_url", ESIMSRV_URL_SIZE - 1, 1, false), XRV_FIELD_AT(NVM_esimsrv_url, query_url)},
};
// kCheckFields is left out because its one row, kCheck, is already asserted in the header.
static_assert(xrv_field::all_fit(kQueryFields) && xrv_field::all_fit(kLastQueryFields) &&
                  xrv_field::all_fit(kTableFields) && xrv_field::all_fit(kUrlFields),
              "the rules fit their fields");
// kTableGroups walks both tables as one run of slots that starts at provisioning_iccid. A member
// placed between them would make the run read and mend the wrong bytes as test ICCIDs.
static_assert(offsetof(ulvex_esimsrv_save_switch_iccid, test_iccid) ==
                  offsetof(ulvex_esimsrv_save_switch_iccid, provisioning_iccid) +
                      ESIMSRV_PROVISIONING_SLOTS * ESIMSRV_ICCID_SIZE,
              "the two tables follow each other");

const xrv_record::Group kQueryGroups[] = {xrv_record::table(kQueryFields)};
const xrv_record::Group kLastQueryGroups[] = {xrv_record::table(kLastQueryFields)};
// One group covers ESIMSRV_PROVISIONING_SLOTS + ESIMSRV_TEST_SLOTS slots, each ESIMSRV_ICCID_SIZE
// bytes after the one before, so slot i starts at provisioning_iccid + i * ESIMSRV_ICCID_SIZE.
const xrv_record::Group kTableGroups[] = {
    {kTableFields, 1, static_cast<uint32_t>(offsetof(ulvex_esimsrv_save_switch_iccid, provisioning_iccid)),
     ESIMSRV_PROVISIONING_SLOTS + ESIMSRV_TEST_SLOTS, ESIMSRV_ICCID_SIZE, "profile", xrv_record::kNoKey, 1, 0, nullptr,
     0, 0},
};
const xrv_record::Group kCheckGroups[] = {xrv_record::table(kCheckFields)};
const xrv_record::Group kUrlGroups[] = {xrv_record::table(kUrlFields)};

// A descriptor holds its defaults function as void (*)(void*). These adapters restore the record's
// type, so that the descriptor and default_of build the same image.
void default_query(void* out) { esimsrv_default_query(static_cast<ulvex_esimsrv_query_nvram*>(out)); }
void default_last_query(void* out) {
  esimsrv_default_last_query(static_cast<ulvex_esimsrv_last_query_msg_nvram*>(out));
}
void default_tables(void* out) { esimsrv_default_tables(static_cast<ulvex_esimsrv_save_switch_iccid*>(out)); }
void default_check(void* out) { esimsrv_default_check(static_cast<ulvex_esimsrv_profile_check_ctrl_nv*>(out)); }
void default_url(void* out) { esimsrv_default_url(static_cast<NVM_esimsrv_url*>(out)); }

// Sets the descriptor members that are the same for the service's five records. The initialiser is
// positional, so its order has to follow xrv_record::Descriptor.
constexpr xrv_record::Descriptor esim_record(const char* name, uint32_t nv_id, uint32_t size, const char* version,
                                             uint32_t version_size, const xrv_record::Group* groups,
                                             void (*defaults)(void*)) {
  return {ESIMSRV_TAG, name,   nv_id, size,    false, version, version_size,
          nullptr,     groups, 1,     nullptr, 0,     nullptr, defaults};
}
const xrv_record::Descriptor kQueryRecord = esim_record("esim query", XRV_PAL_NVM_ID_ESIMSRV_QUERY,
                                                        sizeof(ulvex_esimsrv_query_nvram), ESIMSRV_QUERY_VERSION, 8,
                                                        kQueryGroups, default_query);
const xrv_record::Descriptor kLastQueryRecord =
    esim_record("esim last query", XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG, sizeof(ulvex_esimsrv_last_query_msg_nvram),
                ESIMSRV_LAST_QUERY_VERSION, 8, kLastQueryGroups, default_last_query);
// The version size is 6 here and 8 for the other four records.
const xrv_record::Descriptor kTablesRecord =
    esim_record("esim profile tables", XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID,
                sizeof(ulvex_esimsrv_save_switch_iccid), ESIMSRV_TABLES_VERSION, 6, kTableGroups, default_tables);
const xrv_record::Descriptor kCheckRecord = esim_record("esim profile check", XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL,
                                                        sizeof(ulvex_esimsrv_profile_check_ctrl_nv),
                                                        ESIMSRV_CHECK_VERSION, 8, kCheckGroups, default_check);
// Not a row of kRecords: the URL record has no typed read or write, and xrv_ulvex_esimsrv_url_init
// loads it by itself.
const xrv_record::Descriptor kUrlRecord = esim_record("esim url", XRV_PAL_NVM_ID_ESIMSRV_URL, sizeof(NVM_esimsrv_url),
                                                      ESIMSRV_URL_VERSION, 8, kUrlGroups, default_url);

// The largest of the typed records, for a buffer beside a context image.
constexpr size_t kLargestRecord = sizeof(ulvex_esimsrv_save_switch_iccid) > sizeof(ulvex_esimsrv_query_nvram)
                                      ? sizeof(ulvex_esimsrv_save_switch_iccid)
                                      : sizeof(ulvex_esimsrv_query_nvram);
// The URL record needs no check here, as it is loaded into a variable of its own type and not into
// this buffer.
static_assert(sizeof(ulvex_esimsrv_last_query_msg_nvram) <= kLargestRecord &&
                  sizeof(ulvex_esimsrv_profile_check_ctrl_nv) <= kLargestRecord,
              "every typed record fits the buffer");

// Ties a record type to its descriptor and log lines. The typed read and write look a row up by
// type, while the start-up load walks them all.
struct RecordRow {
  uint32_t type;
  const xrv_record::Descriptor* record;
  const char* read_fail;
  const char* write_fail;
};

// The typed records, in the order of the start-up load.
const RecordRow kRecords[] = {
    {ESIMSRV_NV_QUERY, &kQueryRecord, "read esimsrv nvram fail", "write esimsrv nvram fail"},
    {ESIMSRV_NV_LAST_QUERY, &kLastQueryRecord, "read esimsrv nvram fail", "write esimsrv nvram fail"},
    {ESIMSRV_NV_TABLES, &kTablesRecord, "read esimsrv nvram fail", "write esimsrv nvram fail"},
    {ESIMSRV_NV_CHECK, &kCheckRecord, "read Profile Check Ctrl nvram fail", "write Profile Check Ctrl nvram fail"},
};

// Null for a type without a row. The type numbers have a gap, so 2 and 5 are found but 3 and 4 are
// not; the typed read and write rely on this to refuse them before they use image_of or lock_of.
const RecordRow* row_of(uint32_t type) {
  for (const auto& r : kRecords) {
    if (r.type == type) return &r;
  }
  return nullptr;
}

// The context image of a type.
void* image_of(uint32_t type) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  switch (type) {
    case ESIMSRV_NV_QUERY:
      return &c->query;
    case ESIMSRV_NV_LAST_QUERY:
      return &c->last_query;
    case ESIMSRV_NV_TABLES:
      return &c->tables;
    case ESIMSRV_NV_CHECK:
      return &c->check;
    // Callers copy to or from the result without a null test, so the type has to come from a row
    // of kRecords.
    default:
      return nullptr;
  }
}

// The lock that guards a type's image while it is read into.
esimsrv_lock* lock_of(uint32_t type) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  switch (type) {
    // The query and check records share the settings lock, which xrv_ulvex_esimsrv_url_init also
    // holds while it fills the URL.
    case ESIMSRV_NV_QUERY:
    case ESIMSRV_NV_CHECK:
      return &c->settings_lock;
    case ESIMSRV_NV_LAST_QUERY:
      return &c->values_lock;
    default:
      return &c->table_lock;
  }
}

// Clears the whole field first, because the copy leaves out the terminator and old bytes behind a
// shorter text would make esimsrv_version_is fail. The version text must be shorter than size, as
// the copy is not bounded by it.
void set_version(char* field, size_t size, const char* version) {
  std::memset(field, 0, size);
  std::memcpy(field, version, std::strlen(version));
}

// The default image of a type into out (the type's record size).
void default_of(uint32_t type, void* out) {
  switch (type) {
    case ESIMSRV_NV_QUERY:
      esimsrv_default_query(static_cast<ulvex_esimsrv_query_nvram*>(out));
      break;
    case ESIMSRV_NV_LAST_QUERY:
      esimsrv_default_last_query(static_cast<ulvex_esimsrv_last_query_msg_nvram*>(out));
      break;
    case ESIMSRV_NV_TABLES:
      esimsrv_default_tables(static_cast<ulvex_esimsrv_save_switch_iccid*>(out));
      break;
    // Stands for the check record, so a type must be known before it gets here; the start-up load
    // passes types from kRecords.
    default:
      esimsrv_default_check(static_cast<ulvex_esimsrv_profile_check_ctrl_nv*>(out));
      break;
  }
}

// Every text of a record read from NV ends within its field, whatever the file
// holds: its readers take them as terminated texts (logs, comparisons, the
// status request's JSON).
template <size_t N>
void end_text(char (&field)[N]) {
  // Costs nothing for a text of up to N - 1 characters, whose terminator or padding is already
  // there; a field filled to its last byte loses that byte.
  field[N - 1] = '\0';
}

void end_texts(uint32_t type, void* image) {
  switch (type) {
    case ESIMSRV_NV_QUERY: {
      auto* r = static_cast<ulvex_esimsrv_query_nvram*>(image);
      end_text(r->static_token);
      end_text(r->dynamic_token);
      break;
    }
    case ESIMSRV_NV_LAST_QUERY: {
      auto* r = static_cast<ulvex_esimsrv_last_query_msg_nvram*>(image);
      end_text(r->mcc);
      end_text(r->eid);
      end_text(r->iccid);
      break;
    }
    case ESIMSRV_NV_TABLES: {
      auto* r = static_cast<ulvex_esimsrv_save_switch_iccid*>(image);
      for (auto& slot : r->provisioning_iccid) end_text(slot);
      for (auto& slot : r->test_iccid) end_text(slot);
      break;
    }
    // The check record has no text to end here.
    default:
      break;
  }
}

}  // namespace

bool esimsrv_version_is(const char* field, size_t size, const char* version) {
  // The length test comes first, so that field[n] is inside the field. With version "1.1" n is 3:
  // a field holding "1.10" matches its first three bytes but has '0' at index 3, so the answer is
  // false.
  const size_t n = std::strlen(version);
  // The whole text: "1.1x" is another version.
  return n < size && std::memcmp(field, version, n) == 0 && field[n] == '\0';
}

// The zeros left by the memset are values too: firstquery_check_flag 0 selects the static token,
// and the dynamic token is empty until one is given.
void esimsrv_default_query(ulvex_esimsrv_query_nvram* out) {
  std::memset(out, 0, sizeof *out);
  set_version(out->version, sizeof out->version, ESIMSRV_QUERY_VERSION);
  xrv_ulvex_copy_text(out->static_token, sizeof out->static_token, XRV_ESIM_API_KEY);
  const int64_t period = ESIMSRV_DEFAULT_PERIOD_MS;
  // Copied by offset as raw bytes, which works whatever the member's alignment. It writes eight
  // bytes, so timeout has to stay a 64-bit field.
  std::memcpy(reinterpret_cast<char*>(out) + offsetof(ulvex_esimsrv_query_nvram, timeout), &period, sizeof period);
}

// An all-zero body means an unknown identity (empty MCC, EID and ICCID) and a last query time of
// 0, which the record's rules accept.
void esimsrv_default_last_query(ulvex_esimsrv_last_query_msg_nvram* out) {
  std::memset(out, 0, sizeof *out);
  set_version(out->version, sizeof out->version, ESIMSRV_LAST_QUERY_VERSION);
}

// Every slot starts as an empty text, which stands for no profile.
void esimsrv_default_tables(ulvex_esimsrv_save_switch_iccid* out) {
  std::memset(out, 0, sizeof *out);
  set_version(out->version, sizeof out->version, ESIMSRV_TABLES_VERSION);
}

void esimsrv_default_url(NVM_esimsrv_url* out) {
  std::memset(out, 0, sizeof *out);
  set_version(out->version, sizeof out->version, ESIMSRV_URL_VERSION);
  const uint32_t oem = 1;
  std::memcpy(reinterpret_cast<char*>(out) + offsetof(NVM_esimsrv_url, oem_type), &oem, sizeof oem);
  const uint16_t port = xrv_seam_port("HTTPS", 443);
  if (port == 443) {
    std::snprintf(out->query_url, sizeof out->query_url, "https://%s/v1/esim/status", XRV_ESIM_STATUS_HOST);
  } else {
    std::snprintf(out->query_url, sizeof out->query_url, "https://%s:%u/v1/esim/status", XRV_ESIM_STATUS_HOST,
                  static_cast<unsigned>(port));
  }
}

void esimsrv_default_check(ulvex_esimsrv_profile_check_ctrl_nv* out) {
  std::memset(out, 0, sizeof *out);
  set_version(out->version, sizeof out->version, ESIMSRV_CHECK_VERSION);
}

extern "C" int32_t xrv_ulvex_esimsrv_nvram_read(uint32_t type) {
  const RecordRow* r = row_of(type);
  if (!r) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "Invalid structure type");
    return -1;
  }
  // Read beside the image, so that a failed read (a record of another size
  // too) leaves it as it was.
  uint8_t buf[kLargestRecord];
  // Held from the copy of the image to the copy back, so that a change made under the same lock in
  // between is not overwritten with older bytes.
  EsimLockGuard g(*lock_of(type));
  std::memcpy(buf, image_of(type), r->record->size);
  if (xrv_record::read(*r->record, buf, r->record->size) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "%s", r->read_fail);
    return -1;
  }
  // Texts are ended in the buffer, before the copy below, so the context image does not hold an
  // unterminated one even for a moment.
  end_texts(type, buf);
  std::memcpy(image_of(type), buf, r->record->size);
  return 0;
}

// Writes NV and leaves the context image alone. It takes no lock, so a caller that passes the
// image itself must hold that image's lock, as write_tables does. The record must be at least as
// long as the type's descriptor says.
extern "C" int32_t xrv_ulvex_esimsrv_nvram_write(const void* record, uint32_t type) {
  if (!record) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  const RecordRow* r = row_of(type);
  if (!r) {
    ESIM_LOGE(-1, "Invalid structure type");
    return -1;
  }
  if (xrv_record::store(*r->record, record, r->record->size) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "%s", r->write_fail);
    return -1;
  }
  return 0;
}

// Each record is either taken from NV into its image, or replaced: the default is written to NV
// and read back through xrv_ulvex_esimsrv_nvram_read, which is what fills the image. One record's
// failure does not stop the others from loading.
extern "C" int32_t xrv_ulvex_esimsrv_nvram_init(void) {
  int32_t result = 0;
  for (const auto& r : kRecords) {
    {
      // A record of its version is taken (a field its table refuses, a table
      // slot's ICCID of five digits say, takes its default and the record is
      // written back); any other is replaced by the default below.
      uint8_t buf[kLargestRecord];
      // The inner block ends this guard before the default is written and read back; the read
      // takes the same lock for itself.
      EsimLockGuard g(*lock_of(r.type));
      std::memcpy(buf, image_of(r.type), r.record->size);
      const xrv_record::Loaded l = xrv_record::load(*r.record, buf, r.record->size);
      if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) {
        end_texts(r.type, buf);
        std::memcpy(image_of(r.type), buf, r.record->size);
        continue;
      }
      // A missing record or one of another version is an ordinary first start and goes on to the
      // default without an error line.
      if (l == xrv_record::Loaded::kUnreadable) ESIM_LOGE(ESIMSRV_ERR_NV, "%s", r.read_fail);
    }
    uint8_t def[sizeof(ulvex_esimsrv_save_switch_iccid)];
    default_of(r.type, def);
    // A failed write is logged and no more; the read-back decides. If that fails too, the image
    // keeps what it held before.
    if (xrv_ulvex_esimsrv_nvram_write(def, r.type) != 0) ESIM_LOGE(ESIMSRV_ERR_NV, "nv init fail!");
    const int32_t rc = xrv_ulvex_esimsrv_nvram_read(r.type);
    if (rc != 0) {
      ESIM_LOGE(ESIMSRV_ERR_NV, "nv init fail!");
      // Only the period-check record stops the start-up.
      if (r.type == ESIMSRV_NV_CHECK) result = rc;
    }
  }
  return result;
}

extern "C" int32_t xrv_ulvex_esimsrv_url_init(void) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  // Covers the load, the default and the store, so others under the settings lock see either the
  // old URL or the complete new one.
  EsimLockGuard g(c->settings_lock);
  NVM_esimsrv_url rec;
  const xrv_record::Loaded l = xrv_record::load(kUrlRecord, &rec);
  if (l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended) {
    end_text(rec.query_url);
    c->url = rec;
    return 0;
  }
  XRV_LOG_CODE(XRV_PAL_LOG_DEBUG, -1, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "read file failed,need to init");
  // The default goes into the context before it is stored. If the store fails the function returns
  // -1, but the service still has a usable URL for this run.
  esimsrv_default_url(&c->url);
  if (xrv_record::store(kUrlRecord, c->url) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "write esimsrv url failed");
    return -1;
  }
  ESIM_LOGD("write file success");
  return 0;
}

// Stores the record and does not touch the context's URL, which takes the new value when
// xrv_ulvex_esimsrv_url_init next loads it. The caller must supply sizeof(NVM_esimsrv_url) bytes.
// Null gives -1 here, not the 2307 of the typed write.
extern "C" int32_t xrv_ulvex_esimsrv_set_query_url(const void* record) {
  if (!record) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid param");
    return -1;
  }
  if (xrv_record::store(kUrlRecord, record, sizeof(NVM_esimsrv_url)) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "write esimsrv url failed");
    return -1;
  }
  return 0;
}

namespace {

// Until the start has begun, the context holds zeros, and an update built on them would overwrite
// the stored tokens and period.
int32_t query_loaded() { return xrv_ulvex_esimsrv_ctx_get()->state.load() != ESIMSRV_STATE_NOT_STARTED ? 1 : 0; }
// The door takes plain function pointers, so the lock's member calls are wrapped. read_query and
// take_query do no locking themselves and rely on being called between these two.
void settings_lock() { xrv_ulvex_esimsrv_ctx_get()->settings_lock.lock(); }
void settings_unlock() { xrv_ulvex_esimsrv_ctx_get()->settings_lock.unlock(); }

// The context's image is the record as it stands: the service writes it back
// whole after each change of its own.
int32_t read_query(ulvex_esimsrv_query_nvram* out) {
  *out = xrv_ulvex_esimsrv_ctx_get()->query;
  return 0;
}
// Copies the whole record, so the service's next use of the token or period sees the stored values
// without another NV read.
void take_query(const ulvex_esimsrv_query_nvram& record) { xrv_ulvex_esimsrv_ctx_get()->query = record; }

}  // namespace

const xrv_record::Door<ulvex_esimsrv_query_nvram>& esimsrv_query_door() {
  // Positional like the descriptors: record, name, loaded test, read, take, lock, unlock. The
  // object is static, so the reference stays valid for callers such as
  // xrv_ulvex_esimsrv_refresh_token_req.
  static const xrv_record::Door<ulvex_esimsrv_query_nvram> kDoor = {
      &kQueryRecord, "esim service", query_loaded, read_query, take_query, settings_lock, settings_unlock};
  return kDoor;
}

// The descriptors have internal linkage, so other sources reach them through these functions.
const xrv_record::Descriptor& esimsrv_query_record() { return kQueryRecord; }
const xrv_record::Descriptor& esimsrv_url_record() { return kUrlRecord; }
const xrv_record::Descriptor& esimsrv_tables_record() { return kTablesRecord; }

const xrv_record::Descriptor* const* esimsrv_records(size_t* count) {
  // Unlike kRecords this list includes the URL record, and its order is not that of the start-up
  // load. The array is static, so the pointer returned stays valid; count must not be null.
  static const xrv_record::Descriptor* const kAll[] = {&kQueryRecord, &kLastQueryRecord, &kTablesRecord, &kUrlRecord,
                                                       &kCheckRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

bool esimsrv_operation_argument_holds(uint32_t oper, const char* arg, const xrv_field::Voice& voice) {
  // Every operation other than download and token refresh falls to the ICCID rule, including an
  // unknown number, so this does not test whether oper exists.
  const xrv_field::Rule& rule = oper == ESIMSRV_OPER_DOWNLOAD        ? esimsrv_fields::kActivationCode
                                : oper == ESIMSRV_OPER_TOKEN_REFRESH ? esimsrv_fields::kToken
                                                                     : esimsrv_fields::kOperIccid;
  // A null argument gives false before any rule runs, so nothing is logged for it. The rule gets
  // the length from strlen, so arg must be terminated.
  return arg && xrv_field::accept_text(voice, rule, arg, std::strlen(arg));
}
