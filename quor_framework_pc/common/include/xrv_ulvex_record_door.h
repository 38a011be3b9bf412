// One door for every host write of a stored record.
//
// A host command that changes a stored record reads it as it stands, changes it
// and stores it whole, under the record's lock from the read to the write, so
// that no other writer's change falls between. And it writes only into a record
// its owner has loaded and that is of the owner's version: before the owner's
// start (the feature switched off, a start that stopped early) the owner's
// working copy is not the record, and the owner's start replaces a stored record
// of another version by its default, so a host change written then would be
// gone after its OK. Each record's owner describes its record once in a Door;
// every host write of the record goes through xrv_record::update with it.
#ifndef XRV_ULVEX_RECORD_DOOR_H
#define XRV_ULVEX_RECORD_DOOR_H

#ifdef __cplusplus

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <new>

#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_nv_record.h"

namespace xrv_record {

enum class Outcome : uint8_t {
  kStored,
  kNotLoaded,     // the owner has not loaded the record (not started)
  kOtherVersion,  // the stored record is of another version than the owner's
  kReadFailed,
  kRefused,  // the change refused (its value; logged by the change)
  kWriteFailed,
  kNoMemory,
};

inline bool stored(Outcome o) { return o == Outcome::kStored; }

// A record and how its owner keeps it.
template <class Record>
struct Door {
  const char* tag;     // the owner's log tag
  const char* owner;   // "client", "bootstrap", ...: who loads the record at its start
  const char* record;  // "dqn config", ...: the record in the log
  uint32_t nv_id;
  const char* version;  // the version text at offset 0 (version_size bytes); null: no version
  size_t version_size;
  int32_t (*loaded)(void);                 // 1 once the owner's start has loaded the record; null: always
  int32_t (*read)(Record* out);            // the record as it stands (0 or an error)
  int32_t (*write)(const Record* record);  // stores the whole record (0 or an error)
  void (*stored)(const Record& record);    // the owner's working copy takes what was stored; may be null
  void (*lock)(void);                      // the owner's lock over its working copy; may be null
  void (*unlock)(void);
  // The working copy takes a change whose store failed too (the owner's own
  // rule: the new value serves until the next start, the host told ERROR).
  bool take_unstored;
};

namespace detail {

template <class Record>
class OwnerLock {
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
struct Wiped {
  void operator()(Record* r) const {
    explicit_bzero(r, sizeof *r);
    delete r;
  }
};

}  // namespace detail

// Reads the record, lets change alter the copy and stores it, then hands it to
// the owner's working copy. change(Record&) returns false when it refuses (it
// logs why; nothing is stored). what names the change for the log ("retry
// interval change").
template <class Record, class Change>
Outcome update(const Door<Record>& door, const char* what, Change&& change) {
  detail::OwnerLock<Record> owner(door);
  XrvNvmUpdateGuard item(door.nv_id);
  if (door.loaded && door.loaded() != 1) {
    XRV_LOGE(door.tag, "%s not started, %s refused", door.owner, what);
    return Outcome::kNotLoaded;
  }
  std::unique_ptr<Record, detail::Wiped<Record>> rec(new (std::nothrow) Record());
  if (!rec) {
    XRV_LOGE(door.tag, "no memory for the %s record, %s refused", door.record, what);
    return Outcome::kNoMemory;
  }
  // The version is checked in what is stored, whatever the owner's read gives:
  // an owner that reads its working copy would otherwise write its own version
  // over a stored record of another one.
  if (door.version) {
    const int32_t vrc = xrv_ulvex_nv_read_record(door.tag, door.nv_id, rec.get(), sizeof(Record));
    if (vrc != 0) {
      XRV_LOGE(door.tag, "%s record unreadable (%d), %s refused", door.record, static_cast<int>(vrc), what);
      return Outcome::kReadFailed;
    }
    if (xrv_ulvex_nv_record_version_is(reinterpret_cast<const char*>(rec.get()), door.version_size, door.version) !=
        1) {
      XRV_LOGE(door.tag, "%s record of another version, host setting refused until the %s has started", door.record,
               door.owner);
      return Outcome::kOtherVersion;
    }
  }
  const int32_t rc = door.read(rec.get());
  if (rc != 0) {
    XRV_LOGE(door.tag, "%s record unreadable (%d), %s refused", door.record, static_cast<int>(rc), what);
    return Outcome::kReadFailed;
  }
  if (!change(*rec)) return Outcome::kRefused;
  if (door.write(rec.get()) != 0) {
    XRV_LOGE(door.tag, "store of the %s record failed, %s not stored", door.record, what);
    if (door.take_unstored && door.stored) door.stored(*rec);
    return Outcome::kWriteFailed;
  }
  if (door.stored) door.stored(*rec);
  return Outcome::kStored;
}

}  // namespace xrv_record

#endif  // __cplusplus

#endif  // XRV_ULVEX_RECORD_DOOR_H
