// The one writer of every stored record, and the door of every change of one.
//
// Each stored record is described once, by its owner, in a Descriptor: its NV
// item, its size and version, its table of fields (xrv_ulvex_field_rule.h), the
// pairs of its fields that keep an order, and whatever rule its owner holds it to
// beyond its fields. Whoever writes the record, and whatever the value came from
// (a host AT command, the platform's configuration and actions, a service's
// answer, the device's own updates, the defaults at start), writes it through
// xrv_record::write with that descriptor: the writer holds the record as it
// would be stored to every row of its table and every pair, and stores nothing
// when one does not hold, handing back the field and why, so that the door
// answers and logs its own refusal. Nothing but the writer and the NV layer
// writes a record (the build checks it).
//
// A change of a record goes through xrv_record::update: it reads the record as
// it stands (a field of it its table refuses taking its default), changes it
// and writes it whole through the writer, under the
// record's lock from the read to the write, so that no other writer's change
// falls between. And it writes only into a record its owner has loaded and that
// is of the owner's version: before the owner's start (the feature switched off,
// a start that stopped early) the owner's working copy is not the record, and
// the owner's start replaces a stored record of another version by its default,
// so a change written then would be gone after its OK. Each record's owner
// describes how it keeps the record once, in a Door.
//
// And a stored record enters its owner's working copy only through the writer's
// load step (xrv_record::load at the owner's start, xrv_record::read for every
// later read): a record written by an older release, by hand or by an update
// cut short may hold a field its table refuses. The load step holds it to the
// table as the writer would: a field that does not hold takes its default, one
// log line names the record, the field and why (never the field's text), and
// the record is written back once; a good record is taken as stored and never
// rewritten. So no stored field blocks a later write of the others, and no
// stored text the table refuses reaches a message, a header or a URL. No
// object of the daemon reads a record from the NV layer past the writer (the
// build checks it).
#ifndef XRV_ULVEX_RECORD_DOOR_H
#define XRV_ULVEX_RECORD_DOOR_H

#ifdef __cplusplus

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>
#include <type_traits>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_field_rule.h"
#include "xrv_ulvex_nv_record.h"

#pragma GCC visibility push(hidden)

namespace xrv_record {

enum class XRV_RECORD_TYPE Outcome : uint8_t {
  kStored,
  kNotLoaded,     // the owner has not loaded the record (not started)
  kOtherVersion,  // the stored record is of another version than the owner's
  kReadFailed,
  kRefused,  // the change or the record refused (a value; logged)
  kWriteFailed,
  kNoMemory,
};

inline bool stored(Outcome o) { return o == Outcome::kStored; }

// The result of store() for a record its table refuses (beside the NV layer's
// own numbers).
constexpr int32_t kRefusedCode = 716;

// A row of the table that names no field (an element that is always in use).
constexpr size_t kNoKey = SIZE_MAX;

// A table of fields laid over a record: once, or over each of a run of equal
// elements (the slots of a list), and that run again inside each of a run of
// larger ones (the APN entries of every cache slot).
struct XRV_RECORD_TYPE Group {
  const xrv_field::Field* fields;  // places within one element
  size_t count;
  uint32_t offset;      // where the first element begins
  uint32_t repeat;      // elements (1: a plain table)
  uint32_t stride;      // bytes from one element to the next
  const char* element;  // what an element is called in a refusal ("slot"); null for a plain table
  // An element whose key field holds the empty text (or 0) is free: its other
  // fields are not held to the table. kNoKey: every element is in use.
  size_t key;
  uint32_t outer_repeat;  // 0 or 1: the run once
  uint32_t outer_stride;
  const char* outer_element;
  // The outer element's own key (an offset within it, a text field), which
  // frees all the run inside it; 0 size: none. The key is the outer element's
  // first field: an outer element freed at load is outer_stride bytes from it.
  uint32_t outer_key_offset;
  uint32_t outer_key_size;
  // The fields of an element are one fact (a cached answer, a fix): a field
  // that does not hold at load gives the whole element its default, and inside
  // a keyed outer element frees that outer element whole. false: the field
  // alone takes its default.
  bool whole_element = false;
};

// A plain table over the whole record.
template <size_t N>
constexpr Group table(const xrv_field::Field (&fields)[N]) {
  return {fields, N, 0, 1, 0, nullptr, kNoKey, 1, 0, nullptr, 0, 0};
}

// A stored record as its owner describes it. The default image is what the
// load step gives a field, an element or the whole record that does not hold;
// without one the default is all zeros after the version.
struct XRV_RECORD_TYPE Descriptor {
  const char* tag;     // the owner's log tag
  const char* record;  // "dqn config", ...: the record in the log
  uint32_t nv_id;
  uint32_t size;  // the bytes stored; of a variable record, the most
  bool variable;  // a record of any length up to size (a stored log)
  // The version text at offset 0 (version_size bytes, NUL-ended); null: no
  // version. version_now, when set, gives it instead (it depends on the variant
  // of the device).
  const char* version;
  uint32_t version_size;
  const char* (*version_now)(void);
  const Group* groups;
  size_t group_count;
  const xrv_field::Order* orders;  // rows of the first group's table
  size_t order_count;
  // A rule over several fields beyond their order (null: none): why the record
  // does not hold, or null.
  const char* (*whole)(const void* record);
  // The owner's default image, into a zeroed buffer of size bytes.
  void (*defaults)(void* record);
  // A stored record shorter than size counts as read, the bytes beyond its end
  // reading as zero (the records whose owners read them so); otherwise a stored
  // record of another size is not whole and is not taken.
  bool short_reads = false;
};

// The version a record of the descriptor is stored with now (null: none).
const char* version_of(const Descriptor& d);

// The same descriptor with the owner's default image, for a record that both
// deliverables describe once and whose defaults only its owner knows.
constexpr Descriptor with_defaults(Descriptor d, void (*defaults)(void*)) {
  d.defaults = defaults;
  return d;
}
// The same descriptor for an owner that takes a short stored record as read.
constexpr Descriptor taking_short(Descriptor d) {
  d.short_reads = true;
  return d;
}

// Why a record was refused: its field and what is wrong with it, in the member
// style ("Token holds a control character (0x0D)", "slot 2: port 0 outside
// 1-65535"). Never the text of a field.
struct XRV_RECORD_TYPE Refusal {
  char reason[224];
  // The name of the field refused, for an answer that names it apart ("Token",
  // "port", "version"); null when the refusal is of the record as a whole.
  const char* field;
};

// Whether the record (size bytes) holds: its size, its version, every field
// against its row, every pair, the owner's rule over the whole. When it does
// not, why says what.
bool check(const Descriptor& d, const void* record, uint32_t size, Refusal* why);

// The one writer: checks the record and stores it whole. A record that does not
// hold is not stored; with why, the refusal is handed back for the caller to
// answer and log, without it the writer logs it ("<record> record refused:
// <reason>"). A failed store is logged by the NV layer.
Outcome write(const Descriptor& d, const void* record, uint32_t size, Refusal* why = nullptr);
// The same for callers that report the NV layer's own result: 0, the NV
// layer's number, or kRefusedCode.
int32_t store(const Descriptor& d, const void* record, uint32_t size, Refusal* why = nullptr);

template <class Record>
Outcome write(const Descriptor& d, const Record& record, Refusal* why = nullptr) {
  static_assert(std::is_trivially_copyable<Record>::value, "a stored record is plain bytes");
  return write(d, &record, static_cast<uint32_t>(sizeof record), why);
}
template <class Record>
int32_t store(const Descriptor& d, const Record& record, Refusal* why = nullptr) {
  static_assert(std::is_trivially_copyable<Record>::value, "a stored record is plain bytes");
  return store(d, &record, static_cast<uint32_t>(sizeof record), why);
}

// How a stored record came into its owner's working copy.
enum class XRV_RECORD_TYPE Loaded : uint8_t {
  kAsStored,      // whole, of the owner's version, every field held: taken as stored, nothing written
  kMended,        // whole, of the owner's version; what did not hold took its default and was logged, and
                  // the record was written back once (write_rc says how that went)
  kUnreadable,    // missing, unreadable or not whole: the owner's defaults take over
  kOtherVersion,  // of another version (the bytes as read are handed back): the owner's defaults take over
};

struct XRV_RECORD_TYPE LoadReport {
  Loaded state = Loaded::kUnreadable;
  int32_t read_rc = 0;   // the NV read's result
  int32_t write_rc = 0;  // the write-back's result (0: stored, or none needed)
  uint32_t length = 0;   // the bytes taken (a variable record's own length)
  uint32_t mended = 0;   // fields, elements, pairs and whole-record rules mended
};

// The owner's start takes a stored record into its working copy (size bytes;
// of a variable record, the most it takes). Under the item's update lock from
// the read to the write-back. Each field, each element of a list, each ordered
// pair and the owner's rule over the whole that does not hold takes its default
// from the default image, each logged once ("<record> record: <field and why>,
// the default taken"); then the record is written back once through the
// writer. In a group whose elements are one fact each (whole_element) the
// element takes its default as a whole, or frees its keyed outer element. A
// pair out of order takes both defaults; a record the owner's whole-record rule
// refuses takes its default image. kUnreadable and kOtherVersion leave the
// owner's own default path to run.
Loaded load(const Descriptor& d, void* record, uint32_t size, LoadReport* report = nullptr);

// Every later read of a stored record, the start having loaded it: 0 or the NV
// layer's result; a record of another size is not whole (unless the owner takes
// a short one), and a variable record is read up to size bytes (length: the
// bytes read). The record as stored: the start mended it and wrote it back.
int32_t read(const Descriptor& d, void* record, uint32_t size, uint32_t* length = nullptr);

// The mend itself, on a record image in memory (size bytes; of a variable
// record its own length): how many things took their default; with log, each
// is logged. The load step calls it, and a change through update() on the
// record it read (one whose write-back at the start failed, say), so that a
// stored field never blocks a change of the others.
uint32_t mend(const Descriptor& d, void* record, uint32_t size, bool log);

template <class Record>
Loaded load(const Descriptor& d, Record* record, LoadReport* report = nullptr) {
  static_assert(std::is_class<Record>::value, "a record type, not a buffer of bytes (give its size)");
  static_assert(std::is_trivially_copyable<Record>::value, "a stored record is plain bytes");
  return load(d, static_cast<void*>(record), static_cast<uint32_t>(sizeof *record), report);
}
template <class Record>
int32_t read(const Descriptor& d, Record* record) {
  static_assert(std::is_class<Record>::value, "a record type, not a buffer of bytes (give its size)");
  static_assert(std::is_trivially_copyable<Record>::value, "a stored record is plain bytes");
  return read(d, static_cast<void*>(record), static_cast<uint32_t>(sizeof *record));
}

// How an owner keeps a record that doors change.
template <class Record>
struct XRV_RECORD_TYPE Door {
  const Descriptor* record;
  const char* owner;                     // "client", "bootstrap", ...: who loads the record at its start
  int32_t (*loaded)(void);               // 1 once the owner's start has loaded the record; null: always
  int32_t (*read)(Record* out);          // the record as it stands (0 or an error)
  void (*stored)(const Record& record);  // the owner's working copy takes what was stored; may be null
  void (*lock)(void);                    // the owner's lock over its working copy; may be null
  void (*unlock)(void);
};

namespace detail {

template <class Record>
class XRV_RECORD_TYPE OwnerLock {
 public:
  explicit OwnerLock(const Door<Record>& d) : door_(d) {
    if (door_.lock) door_.lock();
  }
  ~OwnerLock() {
    if (door_.unlock) door_.unlock();
  }
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

 private:
  const Door<Record>& door_;
};

// A heap copy (the cache list is 20 kB; the IPC thread's stack is small), zeroed
// when made and wiped when done: records hold passwords and tokens.
template <class Record>
struct XRV_RECORD_TYPE Wiped {
  void operator()(Record* r) const {
    explicit_bzero(r, sizeof *r);
    delete r;
  }
};

}  // namespace detail

// The checks before a change (what names it for the log): the owner has loaded
// the record (loaded null: always) and the one stored is of its version. The
// stored record is read into scratch (size bytes). kStored when the change may
// go on; else why not, logged.
Outcome may_change(const Descriptor& d, const char* owner, int32_t (*loaded)(void), const char* what, void* scratch,
                   uint32_t size);

// Reads the record, lets change alter the copy and writes it through the
// writer, then hands it to the owner's working copy. Only a stored record
// reaches the working copy: a change that was refused or whose store failed
// leaves it as it was, so that what the device runs on is what it would start
// with again, and a door that answered a failure has changed nothing. change(Record&) returns
// false when it refuses (it logs why; nothing is stored). what names the change
// for the log ("retry interval change"). A record the writer refuses is
// kRefused, with why filled when given (the caller logs it then).
template <class Record, class Change>
Outcome update(const Door<Record>& door, const char* what, Change&& change, Refusal* why = nullptr) {
  const Descriptor& d = *door.record;
  detail::OwnerLock<Record> owner(door);
  XrvNvmUpdateGuard item(d.nv_id);
  std::unique_ptr<Record, detail::Wiped<Record>> rec(new (std::nothrow) Record());
  if (!rec) {
    XRV_LOGE(d.tag, "no memory for the %s record, %s refused", d.record, what);
    return Outcome::kNoMemory;
  }
  const Outcome ready = may_change(d, door.owner, door.loaded, what, rec.get(), sizeof(Record));
  if (ready != Outcome::kStored) return ready;
  const int32_t rc = door.read(rec.get());
  if (rc != 0) {
    XRV_LOGE(d.tag, "%s record unreadable (%d), %s refused", d.record, static_cast<int>(rc), what);
    return Outcome::kReadFailed;
  }
  // A field of the record as stored that its table refuses takes its default
  // (logged), so that it never blocks this change of another.
  if (!version_of(d) ||
      xrv_ulvex_nv_record_version_is(reinterpret_cast<const char*>(rec.get()), d.version_size, version_of(d)) == 1) {
    mend(d, rec.get(), sizeof(Record), true);
  }
  if (!change(*rec)) return Outcome::kRefused;
  const Outcome o = write(d, rec.get(), sizeof(Record), why);
  if (o == Outcome::kRefused) return o;
  if (o != Outcome::kStored) {
    XRV_LOGE(d.tag, "store of the %s record failed, %s not stored", d.record, what);
    return Outcome::kWriteFailed;
  }
  if (door.stored) door.stored(*rec);
  return Outcome::kStored;
}

}  // namespace xrv_record

#pragma GCC visibility pop

#endif  // __cplusplus

#endif  // XRV_ULVEX_RECORD_DOOR_H
