// The client's stored settings: the feature switch file and the NV records 114,
// 115, 128, 129 and 225, with their defaults and start-up validation.
#include "pc_client_nvm.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_fault_flags.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_records.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_location_srv.h"
#include "xrv_ulvex_text.h"

// Keeps the client's persistent settings, reading one switch file and loading, checking,
// defaulting and storing its NV records through a shared record layer. A constant descriptor ties
// each record to its id, size, version, field rules and default filler, and the small records add
// a RecordKind so that one read and one write path serve them. At start the init functions load
// under an update guard and write defaults only if the load step could neither keep nor mend the
// stored record. After that, callers read a whole record, change it and write it back. The plain
// write functions take no guard themselves.
#define NVM_TAG "DQN_VORNAS"

namespace {

// The client's records, each with its table (the cloud configuration's in
// pc_client_cfg_fields.h, the service modes' shared with the host front end in
// xrv_pal_nv_records.h):
//   - NV 115: the activation status, the usage type and the last error, each
//     one byte of any value (the host's POC command stores the low bytes of what
//     it is given, and the status names read any other as "NULL");
//   - NV 225: the download flag (2 none pending, any other value: a check runs).
constexpr xrv_field::Field kPocFields[] = {
    {xrv_field::number("activate_status", 0, UINT8_MAX), XRV_FIELD_AT(poc_mode_nv, activate_status)},
    {xrv_field::number("usage_type", 0, UINT8_MAX), XRV_FIELD_AT(poc_mode_nv, usage_type)},
    {xrv_field::number("error_code", 0, UINT8_MAX), XRV_FIELD_AT(poc_mode_nv, error_code)},
};
// The rule spans the full 32-bit range, so no stored flag value can fall outside it.
constexpr xrv_field::Field kFlagFields[] = {
    {xrv_field::number("dl_flag", 0, UINT32_MAX), XRV_FIELD_AT(ulvex_flag_nv, dl_flag)},
};
// Checked while compiling: a limit wider than its member, such as UINT32_MAX on a one-byte field,
// stops the build.
static_assert(xrv_field::all_fit(kPocFields) && xrv_field::all_fit(kFlagFields), "the rules fit their fields");
// The front end addresses this record by byte position, not through the struct. Moving or adding a
// member would make the two sides read different bytes, so a layout change stops the build
// instead.
static_assert(offsetof(ser_mode_nv, ulvex_service_mode) == XRV_NV114_SERVICE_MODE_BYTE &&
                  offsetof(ser_mode_nv, ulvex_diagnosis_mode) == XRV_NV114_DIAGNOSIS_MODE_BYTE &&
                  sizeof(ser_mode_nv) == XRV_NV114_SIZE,
              "NV 114 as the front end writes it");

// Each of these arrays holds one group, and the descriptors below state that as a literal 1 beside
// the pointer. Adding a group means raising that number too.
const xrv_record::Group kPocGroups[] = {xrv_record::table(kPocFields)};
const xrv_record::Group kFlagGroups[] = {xrv_record::table(kFlagFields)};

// Gives the typed function the void pointer signature that the descriptor expects. A replaced
// record thus gets the first-start values, not the reset ones.
void default_cfg(void* out) { xrv_ulvex_pc_client_dqn_config_init_defaults(static_cast<mpcclient_nv*>(out)); }
// Works for a record whose version is a char array, since its size is taken with sizeof.
// Everything except the version ends up zero.
template <class Rec>
void default_versioned(void* out, const char* version) {
  auto* rec = static_cast<Rec*>(out);
  // Clearing comes first: it also covers the padding, so the stored bytes are defined, and done
  // after the copy it would wipe the version.
  std::memset(rec, 0, sizeof *rec);
  xrv_ulvex_copy_text(rec->version, sizeof rec->version, version);
}
void default_poc(void* out) { default_versioned<poc_mode_nv>(out, XRV_ULVEX_POC_NV_VERSION); }
void default_flag(void* out) {
  auto* rec = static_cast<ulvex_flag_nv*>(out);
  std::memset(rec, 0, sizeof *rec);
  // By the rule noted at the field table a zero flag means that a check runs, so clearing alone
  // would start one. The flag needs this explicit value.
  rec->dl_flag = XRV_ULVEX_DL_FLAG_DONE;
}

// The values are positional and follow the order of the Descriptor's members, so the nulls and
// zeros hold places and cannot be dropped. The orders table is this record's alone among the
// descriptors here, and its count is computed from the array.
const xrv_record::Descriptor kCfgRecord = {NVM_TAG,
                                           "dqn config",
                                           XRV_ULVEX_DQN_CFG_NV_ID,
                                           sizeof(mpcclient_nv),
                                           false,
                                           XRV_ULVEX_DQN_CFG_VERSION,
                                           sizeof(mpcclient_nv::version),
                                           nullptr,
                                           pc_client::kCfgGroups,
                                           1,
                                           pc_client::kCfgOrders,
                                           sizeof pc_client::kCfgOrders / sizeof pc_client::kCfgOrders[0],
                                           nullptr,
                                           default_cfg};
// No orders table: the null pointer goes with the count 0 after it, and the two have to change
// together.
const xrv_record::Descriptor kPocRecord = {NVM_TAG,
                                           "poc",
                                           XRV_ULVEX_POC_NV_ID,
                                           sizeof(poc_mode_nv),
                                           false,
                                           XRV_ULVEX_POC_NV_VERSION,
                                           sizeof(poc_mode_nv::version),
                                           nullptr,
                                           kPocGroups,
                                           1,
                                           nullptr,
                                           0,
                                           nullptr,
                                           default_poc};
// NV 129 (xrv_ulvex_client_nv.h): logging reads it too.
const xrv_record::Descriptor& kModeCtrlRecord = xrv_client_records::kModeControl;
// The flag record has no version text, shown by the null with length 0, so only its read and its
// field rule decide whether it is kept.
const xrv_record::Descriptor kFlagRecord = {NVM_TAG,
                                            "download flag",
                                            XRV_ULVEX_FLAG_NV_ID,
                                            sizeof(ulvex_flag_nv),
                                            false,
                                            nullptr,
                                            0,
                                            nullptr,
                                            kFlagGroups,
                                            1,
                                            nullptr,
                                            0,
                                            nullptr,
                                            default_flag};

// One small record's operations: its descriptor and the texts of its log lines.
struct RecordKind {
  // Not owned; it points to a descriptor that lives as long as the program.
  const xrv_record::Descriptor* record;
  // Logged when the caller passes a null record.
  const char* invalid_text;
  // Also used by the start-up loads, not only by record_read.
  const char* read_fail_text;
  const char* write_fail_text;
};

// This descriptor is shared with the host front end, so both sides apply the same rules to NV 114.
const RecordKind kSerDiag = {&xrv_nv_records::kServiceMode, "invalid ser_diag_nv param", "read ser diag nvm fail",
                             "write ser diag nvm fail"};
const RecordKind kPoc = {&kPocRecord, "invalid poc nvm param", "read poc nvm fail", "write poc nvm fail"};
// kModeCtrlRecord is a reference, so this takes the address of the shared descriptor itself and
// makes no copy.
const RecordKind kModeCtrl = {&kModeCtrlRecord, "invalid mode_ctrl_nv param", "read mode control nvm fail",
                              "write mode control nvm fail"};

// The compiler cannot check the void pointer: the buffer has to hold at least k.record->size
// bytes. The typed functions further down guarantee that. Null and a failed read return the same
// code and differ only in the logged text.
int32_t record_read(const RecordKind& k, void* rec) {
  if (!rec) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", k.invalid_text);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  // The length comes from the descriptor, so callers cannot pass a size that disagrees with the
  // record.
  if (xrv_record::read(*k.record, rec, k.record->size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", k.read_fail_text);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

// Stores the whole record and takes no update guard. A caller that reads, changes and writes has
// to keep other writers out for the whole sequence.
int32_t record_write(const RecordKind& k, const void* rec) {
  if (!rec) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", k.invalid_text);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  if (xrv_record::store(*k.record, rec, k.record->size) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", k.write_fail_text);
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

// Shared by the init functions for the moment when a record is replaced by its defaults.
void log_create() { XRV_LOGI(NVM_TAG, "not found valid nvram, create one"); }

// A record the start took in, as stored or mended by the load step (which
// wrote it back); any other needs the owner's defaults.
bool taken(xrv_record::Loaded l) { return l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended; }

// The host's fault injection: a read of NV 128 records an NV error once, then reads.
void take_read_fault() {
  // Both the plain read and the start-up load of the configuration come through here, so whichever
  // runs first after the injection uses it up.
  if (xrv_ulvex_pc_client_recovery_test_flag_take(2) == 1) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_NV, NVM_TAG,
                 "recovery_errorcode->fail_for_pc_client_read_nv:%d", 1);
    // Only the recorded error code changes. The read that follows still runs and decides by itself
    // what the caller gets.
    xrv_ulvex_pc_client_error_code_set(1, XRV_ULVEX_PC_CLIENT_ERR_NV);
  }
}

// Fills a record with one of the two default tables.
void fill_defaults(mpcclient_nv* c, bool reset) {
  // Zeroing first gives a defined value to what the loop leaves alone: texts without a default
  // become empty and real numbers become 0.0.
  std::memset(c, 0, sizeof *c);
  xrv_ulvex_copy_text(c->version, XRV_ULVEX_DQN_CFG_VERSION);
  size_t count = 0;
  const pc_client::CfgField* fields = pc_client::cfg_fields(&count);
  // The table locates fields by byte offset, so the record is addressed as raw bytes. The row's
  // kind has to match the member's real type, as nothing here can check it.
  char* base = reinterpret_cast<char*>(c);
  for (size_t i = 0; i < count; ++i) {
    const pc_client::CfgField& f = fields[i];
    // Each row carries both sets of defaults. A row with init 30 and reset 60 would give 30 on a
    // first start and 60 after a reset.
    const int32_t value = reset ? f.reset : f.init;
    const char* text = reset ? f.reset_text : f.init_text;
    switch (f.kind) {
      case pc_client::CfgKind::kInt:
        // Copies exactly four bytes, so a kInt row has to describe a 32-bit member; a narrower one
        // would have its neighbour overwritten. memcpy also avoids any alignment demand on the
        // computed address.
        std::memcpy(base + f.offset, &value, sizeof value);
        break;
      case pc_client::CfgKind::kFlag:
        // A flag is one byte wide and takes only the low byte of the value: 1 stays 1, while 256
        // would become 0.
        base[f.offset] = static_cast<char>(value);
        break;
      case pc_client::CfgKind::kReal:
        // Real fields take nothing from the table and keep the zero from the memset.
        break;
      case pc_client::CfgKind::kText:
      case pc_client::CfgKind::kSecret:
        // A null text means no default and leaves the field empty. The field's own size bounds the
        // copy.
        if (text) xrv_ulvex_copy_text(base + f.offset, f.size, text);
        break;
    }
  }
}

}  // namespace

// Answers 1 only if the file's first byte is the character '1', so "1" followed by a newline and
// "10" are both on, while "0" or a leading space is off. A missing, unreadable or empty file also
// counts as off, with its own log line.
extern "C" int32_t xrv_ulvex_feature_main_switch_check(void) {
  const std::string path = xrv_seam::path(XRV_ULVEX_MAIN_SWITCH_FILE);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGE(NVM_TAG, "Failed to open file: %s", std::strerror(errno));
    XRV_LOGE(NVM_TAG, "ulvex feature OFF");
    return 0;
  }
  char first = 0;
  ssize_t n;
  // A signal can interrupt the read before any byte arrives; that is no failure, so the read is
  // repeated.
  do {
    n = read(fd, &first, 1);
  } while (n < 0 && errno == EINTR);
  // Saved before close, which may change errno and so spoil the message below.
  int err = errno;
  close(fd);
  if (n < 0) {
    XRV_LOGE(NVM_TAG, "Failed to read file: %s", std::strerror(err));
    XRV_LOGE(NVM_TAG, "ulvex feature OFF");
    return 0;
  }
  // End of file is not an error for read and sets no errno, so it gets its own text.
  if (n == 0) {
    XRV_LOGE(NVM_TAG, "File is empty");
    XRV_LOGE(NVM_TAG, "ulvex feature OFF");
    return 0;
  }
  if (first == '1') {
    XRV_LOGI(NVM_TAG, "ulvex feature ON");
    return 1;
  }
  XRV_LOGE(NVM_TAG, "ulvex feature OFF");
  return 0;
}

// Asked of the location service at each call, so a change of its limit is followed here without a
// second copy of the number.
int64_t pc_client::cfg_gnss_longest(void) { return xrv_ulvex_location_srv_gnss_max_s(); }

// Returns the table itself, not a copy. The count pointer is written without a test and has to be
// valid.
const pc_client::CfgField* pc_client::cfg_fields(size_t* count) {
  *count = kCfgFieldCount;
  return kCfgFields;
}

// Overwrites the whole record in memory, version included, and stores nothing. Null is ignored
// without a log line.
extern "C" void xrv_ulvex_pc_client_dqn_config_init_defaults(mpcclient_nv* out) {
  if (!out) return;
  fill_defaults(out, false);
}

// The counterpart that takes the reset column of the same table.
extern "C" void xrv_ulvex_pc_client_dqn_config_reset_defaults(mpcclient_nv* out) {
  if (!out) return;
  fill_defaults(out, true);
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_config_nvm_read(mpcclient_nv* cfg) {
  if (!cfg) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "invalid dqn config nvm param");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  // Placed after the null test, so a call with a null pointer does not use up the injected fault.
  take_read_fault();
  if (xrv_record::read(kCfgRecord, cfg) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "read dqn config nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

void pc_client::CfgFree::operator()(mpcclient_nv* p) const {
  if (!p) return;
  // The configuration has secret fields. A plain memset just before freeing may be optimised away,
  // and the values would stay in the heap; explicit_bzero is not removed.
  explicit_bzero(p, sizeof *p);
  xrv_pal_free(p);
}

// The handle owns the memory and returns it through CfgFree, which matches xrv_pal_malloc with
// xrv_pal_free. It is empty when the allocation fails, so test it before use.
pc_client::CfgCopy pc_client::cfg_alloc() {
  auto* p = static_cast<mpcclient_nv*>(xrv_pal_malloc(sizeof(mpcclient_nv)));
  if (p) std::memset(p, 0, sizeof *p);
  return CfgCopy(p);
}

// An empty handle means either no memory or a failed read; the reason is given through why, which
// may be null for callers that do not need it.
pc_client::CfgCopy pc_client::cfg_read(CfgRead* why) {
  CfgCopy cfg = cfg_alloc();
  CfgRead result = CfgRead::kRead;
  if (!cfg) {
    result = CfgRead::kNoMemory;
  } else if (xrv_ulvex_pc_client_dqn_config_nvm_read(cfg.get()) != 0) {
    result = CfgRead::kUnreadable;
    // Frees and wipes the buffer at once, so a caller never holds a record whose read failed.
    cfg.reset();
  }
  if (why) *why = result;
  return cfg;
}

// Turns the reason into the client's error codes. Unlike why above, err is required: it is written
// on every path and is 0 exactly when a record is returned.
pc_client::CfgCopy pc_client::cfg_read_logged(int32_t* err) {
  CfgRead why;
  CfgCopy cfg = cfg_read(&why);
  if (why == CfgRead::kNoMemory) {
    XRV_LOGE(NVM_TAG, "malloc dqn cfg failed");
    *err = XRV_ULVEX_PC_CLIENT_ERR_NO_MEMORY;
    return nullptr;
  }
  if (why == CfgRead::kUnreadable) {
    XRV_LOGE(NVM_TAG, "read dqn NV failed");
    *err = XRV_ULVEX_PC_CLIENT_ERR_NV;
    return nullptr;
  }
  *err = 0;
  return cfg;
}

// Replaces the whole record, so start from a full read when changing one field. The init and reset
// functions hold the update guard around this call.
extern "C" int32_t xrv_ulvex_pc_client_dqn_config_nvm_write(const mpcclient_nv* cfg) {
  if (!cfg) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "invalid dqn config nvm param");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  if (xrv_record::store(kCfgRecord, *cfg) != 0) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "write dqn config nvm fail");
    return XRV_ULVEX_PC_CLIENT_ERR_GENERAL;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_dqn_config_nvm_init(void) {
  // Held until the function returns, so the load and the possible write of defaults form one step
  // towards other holders of this record's guard.
  XrvNvmUpdateGuard guard(XRV_ULVEX_DQN_CFG_NV_ID);
  mpcclient_nv cfg;
  std::memset(&cfg, 0, sizeof cfg);
  take_read_fault();
  // A record that holds is kept as stored; one with fields its table refuses
  // was mended and written back by the load step.
  if (taken(xrv_record::load(kCfgRecord, &cfg))) return 0;
  // Reached for every load result except kept and mended; the configuration does not log an
  // unreadable record apart from an absent one.
  log_create();
  xrv_ulvex_pc_client_dqn_config_init_defaults(&cfg);
  // The start-up result is that of the write, so a record that could not be created is reported to
  // the caller.
  return xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg);
}

// A static inside the function is built on the first call, which is thread-safe in C++ and does
// not depend on the initialisation order between source files. The reference stays valid
// afterwards.
const xrv_record::Door<poc_mode_nv>& pc_client::poc_door() {
  static const xrv_record::Door<poc_mode_nv> kDoor = {&kPocRecord, "client", nullptr, xrv_ulvex_pc_client_poc_nvm_read,
                                                      nullptr,     nullptr,  nullptr};
  return kDoor;
}

const xrv_record::Door<mode_ctrl_nv>& pc_client::mode_control_door() {
  static const xrv_record::Door<mode_ctrl_nv> kDoor = {
      &kModeCtrlRecord, "client", nullptr, xrv_ulvex_pc_client_mode_control_nvm_read, nullptr, nullptr, nullptr};
  return kDoor;
}

// Reads through this door use the client's own read function, so they get the same log lines and
// take the injected fault as direct reads do.
const xrv_record::Door<mpcclient_nv>& pc_client::cfg_door() {
  static const xrv_record::Door<mpcclient_nv> kDoor = {
      &kCfgRecord, "client", nullptr, xrv_ulvex_pc_client_dqn_config_nvm_read, nullptr, nullptr, nullptr};
  return kDoor;
}

// A new record has to be added to this list to be seen by callers; the count then follows by
// itself. It holds addresses, so the shared descriptors appear as themselves.
const xrv_record::Descriptor* const* pc_client::records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kCfgRecord, &xrv_nv_records::kServiceMode, &kPocRecord,
                                                       &kModeCtrlRecord, &kFlagRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" int32_t xrv_ulvex_pc_client_reset_dqn_config_nvm(void) {
  XrvNvmUpdateGuard guard(XRV_ULVEX_DQN_CFG_NV_ID);
  mpcclient_nv cfg;
  // No read comes first, because the old contents are dropped whole. The filler clears the record
  // itself, so the uninitialised local is fine here.
  xrv_ulvex_pc_client_dqn_config_reset_defaults(&cfg);
  return xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg);
}

// These typed functions tie each struct to its RecordKind, so the unchecked void pointer in the
// shared helpers always meets a buffer of the right type.
extern "C" int32_t xrv_ulvex_pc_client_ser_diag_nvm_read(ser_mode_nv* rec) { return record_read(kSerDiag, rec); }
extern "C" int32_t xrv_ulvex_pc_client_ser_diag_nvm_write(const ser_mode_nv* rec) {
  return record_write(kSerDiag, rec);
}
extern "C" int32_t xrv_ulvex_pc_client_poc_nvm_read(poc_mode_nv* rec) { return record_read(kPoc, rec); }
extern "C" int32_t xrv_ulvex_pc_client_poc_nvm_write(const poc_mode_nv* rec) { return record_write(kPoc, rec); }
extern "C" int32_t xrv_ulvex_pc_client_mode_control_nvm_read(mode_ctrl_nv* rec) { return record_read(kModeCtrl, rec); }
extern "C" int32_t xrv_ulvex_pc_client_mode_control_nvm_write(const mode_ctrl_nv* rec) {
  return record_write(kModeCtrl, rec);
}

// Returns its own numbers rather than the client's error codes: 7 for a null pointer and 19 for a
// failed read. The caller's variable is written only on success.
extern "C" int32_t xrv_ulvex_pc_client_download_flag_nvm_read(uint32_t* dl_flag) {
  if (!dl_flag) {
    XRV_LOGE(NVM_TAG, "dl_flag is empty");
    return 7;
  }
  ulvex_flag_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_record::read(kFlagRecord, &rec) != 0) {
    XRV_LOGE(NVM_TAG, "read download flag nvm fail");
    return 19;
  }
  *dl_flag = rec.dl_flag;
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_download_flag_nvm_write(uint32_t dl_flag) {
  // Taken before the read, so another guarded update cannot slip in between the read and the store
  // and be lost.
  XrvNvmUpdateGuard guard(XRV_ULVEX_FLAG_NV_ID);
  ulvex_flag_nv rec;
  std::memset(&rec, 0, sizeof rec);
  // The record is read first so that whatever it holds besides the flag is preserved. If that read
  // fails, nothing is written; the record has to exist, which the init function sees to.
  if (xrv_record::read(kFlagRecord, &rec) != 0) {
    XRV_LOGE(NVM_TAG, "read download flag nvm fail");
    return 19;
  }
  rec.dl_flag = dl_flag;
  if (xrv_record::store(kFlagRecord, rec) != 0) {
    XRV_LOGE(NVM_TAG, "write download flag nvm fail");
    return 20;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_pc_client_ser_diag_nvm_init(void) {
  XrvNvmUpdateGuard guard(XRV_ULVEX_SER_DIAG_NV_ID);
  ser_mode_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (taken(xrv_record::load(xrv_nv_records::kServiceMode, &rec))) return 0;
  // Any result other than kept or mended is logged as a read failure here, whereas init_versioned
  // does so only for an unreadable record.
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", kSerDiag.read_fail_text);
  log_create();
  // The default is all zeros. Clearing again removes whatever the load step may have left in the
  // buffer.
  std::memset(&rec, 0, sizeof rec);
  return xrv_ulvex_pc_client_ser_diag_nvm_write(&rec);
}

namespace {

// The start-up load of a versioned record: kept when it reads and carries its
// version (mended by the load step where a field does not hold), else replaced
// by its default (the version and zeros).
template <typename Rec>
int32_t init_versioned(const RecordKind& k, int32_t (*write)(const Rec*), const char* version) {
  // The id comes from the descriptor, so the guard and the load always concern the same record.
  XrvNvmUpdateGuard guard(k.record->nv_id);
  Rec rec;
  std::memset(&rec, 0, sizeof rec);
  const xrv_record::Loaded l = xrv_record::load(*k.record, &rec);
  if (taken(l)) return 0;
  // A record that could be read but was not accepted goes on to the defaults without this error
  // line.
  if (l == xrv_record::Loaded::kUnreadable) {
    XRV_LOG_CODE(XRV_PAL_LOG_ERROR, XRV_ULVEX_PC_CLIENT_ERR_GENERAL, NVM_TAG, "%s", k.read_fail_text);
  }
  log_create();
  std::memset(&rec, 0, sizeof rec);
  xrv_ulvex_copy_text(rec.version, sizeof rec.version, version);
  // The compiler checks that the write function takes a Rec, but not that k describes one. Callers
  // have to pass the RecordKind of the same record, or the load uses the wrong size.
  return write(&rec);
}

}  // namespace

// The template argument, the RecordKind, the write function and the version all have to name the
// same record.
extern "C" int32_t xrv_ulvex_pc_client_poc_nvm_init(void) {
  return init_versioned<poc_mode_nv>(kPoc, xrv_ulvex_pc_client_poc_nvm_write, XRV_ULVEX_POC_NV_VERSION);
}

extern "C" int32_t xrv_ulvex_pc_client_mode_control_nvm_init(void) {
  return init_versioned<mode_ctrl_nv>(kModeCtrl, xrv_ulvex_pc_client_mode_control_nvm_write,
                                      XRV_ULVEX_MODE_CTRL_NV_VERSION);
}

extern "C" int32_t xrv_ulvex_pc_client_ulvex_flag_nvm_init(void) {
  XrvNvmUpdateGuard guard(XRV_ULVEX_FLAG_NV_ID);
  ulvex_flag_nv rec;
  std::memset(&rec, 0, sizeof rec);
  if (taken(xrv_record::load(kFlagRecord, &rec))) return 0;
  log_create();
  std::memset(&rec, 0, sizeof rec);
  // Sets the flag as well as clearing, so a newly created record asks for no check.
  default_flag(&rec);
  // The result of the record layer goes back as it is, not turned into the 20 that the flag's
  // write function returns.
  return xrv_record::store(kFlagRecord, rec);
}
