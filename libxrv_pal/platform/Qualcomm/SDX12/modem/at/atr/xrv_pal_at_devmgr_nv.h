// How the front end edits the device manager's NV record (item 112; its layout
// is the record devmgr_nv_modem of xrv_pal_nv_devmgr.h, which the device manager
// uses too): the record is read whole, changed field by field and written back
// whole, and the caller holds the item's update lock from the read to the write.
// Library-internal, C++ only.
#ifndef XRV_PAL_AT_DEVMGR_NV_H
#define XRV_PAL_AT_DEVMGR_NV_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "xrv_pal_apn_profile.h"
#include "xrv_pal_at_util.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_nv_devmgr.h"
#include "xrv_pal_nv_records.h"

namespace xrv_at {

constexpr uint32_t kDevmgrNv = XRV_PAL_NVM_ID_DEVMGR_MODEM;

// The host's APN texts: a name of at most 99 characters, a user name and a
// password of at most 63, each read NUL-filled into this many bytes. Those bytes
// are what is written into an APN record; the last byte of each of its text
// fields keeps the value read.
constexpr uint32_t kApnNameSize = 100;
constexpr uint32_t kApnTextSize = 64;
static_assert(kApnNameSize < sizeof(apn_info::apn_name), "the name's last byte is kept");
static_assert(kApnTextSize < sizeof(apn_info::username), "the user name's last byte is kept");
static_assert(kApnTextSize < sizeof(apn_info::password), "the password's last byte is kept");
static_assert(kApnNameSize <= sizeof(apn_profile::apn_name) && kApnTextSize <= sizeof(apn_profile::username) &&
                  kApnTextSize <= sizeof(apn_profile::password),
              "an APN request holds the host's texts whole");

// A copy of the record, zeroed when made and wiped when done (it holds the APN
// passwords and the user's PIN). On the heap: "ipc thread" has a small stack,
// which the daemon's managers share when a request is handed on.
class DevmgrRecord {
 public:
  DevmgrRecord();
  ~DevmgrRecord();
  DevmgrRecord(const DevmgrRecord&) = delete;
  DevmgrRecord& operator=(const DevmgrRecord&) = delete;

  // The whole item from NV: false when the storage refused.
  bool read();
  // The whole item to NV through the record writer, held to the record's table
  // as the device manager's own writes are: kRefused (nothing stored; who and
  // the field and why logged), kWriteFailed or kStored.
  xrv_record::Outcome write(const char* who) const;
  // Whether the record read is of the device manager's version. The device
  // manager's start replaces one of another version with its default image, so
  // a host change written into it before that start would be lost after its OK:
  // a set form refuses it (logged, as who).
  bool current(const char* who) const;
  devmgr_nv_modem* get() { return rec_.get(); }
  const devmgr_nv_modem& operator*() const { return *rec_; }

 private:
  std::unique_ptr<devmgr_nv_modem> rec_;
};

// The values of an eight-parameter APN form, parameters 1 to 7 (name, the four
// types, user name, password), into apn; false at the first one missing or too
// long, or a type above type_max.
bool take_apn(const ParamList& list, uint32_t type_max, apn_profile* apn);

// Stores the host's APN values into an APN record of the NV record: the bytes
// of the three texts (above) and the low 8 bits of each of the four types.
void put_apn(const apn_profile& apn, apn_info* rec);

}  // namespace xrv_at

#endif
