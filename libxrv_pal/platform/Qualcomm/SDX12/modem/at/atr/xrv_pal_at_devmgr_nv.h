// The fields of the device manager's NV record (item 112) that the host's
// commands show and change. The record is the device manager's; the front end
// reads it whole, changes only these bytes and writes it back whole, holding the
// item's update lock from the read to the write.
#ifndef XRV_PAL_AT_DEVMGR_NV_H
#define XRV_PAL_AT_DEVMGR_NV_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace xrv_at {

constexpr uint32_t kDevmgrNv = 112;
constexpr size_t kDevmgrNvSize = 564;

// Offsets in the record.
constexpr size_t kNvExcHandlingTime = 8;     // u32
constexpr size_t kNvEnterPrimaryTime = 12;   // u16
constexpr size_t kNvEnterPollingTime = 14;   // u16
constexpr size_t kNvExitIotTime = 16;        // u16
constexpr size_t kNvStayApmTime = 20;        // u32
constexpr size_t kNvHandlePendingTime = 24;  // u32
constexpr size_t kNvIotProfileClass = 92;    // u8
constexpr size_t kNvAttachApn = 93;          // an APN record
constexpr size_t kNvInternetApn = 328;       // an APN record

// Offsets inside an APN record (235 bytes).
constexpr size_t kApnRecordSize = 235;
constexpr size_t kApnName = 0;  // text, 100 bytes written (byte 100 kept)
constexpr size_t kApnNameWritten = 100;
constexpr size_t kApnType = 101;         // u8
constexpr size_t kApnPdpType = 102;      // u8
constexpr size_t kApnRoamPdpType = 103;  // u8
constexpr size_t kApnAuthType = 104;     // u8
constexpr size_t kApnUsername = 105;     // text, 64 bytes written (byte 169 kept)
constexpr size_t kApnPassword = 170;     // text, 64 bytes written (byte 234 kept)
constexpr size_t kApnTextWritten = 64;

static_assert(kNvInternetApn + kApnRecordSize <= kDevmgrNvSize, "APN records lie inside the record");
static_assert(kNvAttachApn + kApnRecordSize == kNvInternetApn, "the two APN records follow each other");
static_assert(kApnPassword + kApnTextWritten + 1 == kApnRecordSize, "the password ends the APN record");

template <class T>
T nv_get(const uint8_t* image, size_t offset) {
  T v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

template <class T>
void nv_put(uint8_t* image, size_t offset, T v) {
  std::memcpy(image + offset, &v, sizeof v);
}

}  // namespace xrv_at

#endif
