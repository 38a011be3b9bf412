// The chip sync over a fuzzed profile list: any filled count against any room,
// any ICCID byte count, any state, class and text (terminated or not). Checks:
// nothing is read outside the entries made room for, and every table slot stays
// a terminated text of at most 20 characters.
#include "esim_fuzz_support.h"
#include "esimsrv_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  esim_fuzz::setup("esimsrv_chip_sync_fuzz");
  const xrv_fuzz::LogRound log_round;
  if (size < 5) return 0;
  const uint32_t capacity = data[0] % 9;
  uint32_t filled;
  std::memcpy(&filled, data + 1, 4);
  data += 5;
  size -= 5;
  ProfilesInfo info;
  std::memset(&info, 0, sizeof info);
  info.capacity = capacity;
  info.filled = filled % 4 == 0 ? filled : filled % 12;  // mostly small, now and then anything
  // Exactly the room the caller made; its spare bytes are not zero, so that a
  // read of a field not written would show.
  info.profileInfoList = capacity ? static_cast<ProfileInfo*>(std::malloc(capacity * sizeof(ProfileInfo))) : nullptr;
  if (capacity) std::memset(info.profileInfoList, 0xA5, capacity * sizeof(ProfileInfo));
  for (uint32_t i = 0; i < capacity && size >= 16; ++i) {
    ProfileInfo& e = info.profileInfoList[i];
    std::memcpy(e.iccid, data, sizeof e.iccid);
    const uint8_t len = data[12];
    e.iccidLen = len & 0x80 ? 0xFFFFFF00u | len : len % 14;
    e.profileState = data[13];
    e.profileClass = data[14] % 4;
    // A text length of 68 or more leaves the text without its terminator.
    const bool whole = data[15] >= sizeof e.profileText;
    const size_t want = whole ? sizeof e.profileText : data[15];
    data += 16;
    size -= 16;
    const size_t take = want < size ? want : size;
    std::memcpy(e.profileText, data, take);
    if (!whole) e.profileText[take] = '\0';
    data += take;
    size -= take;
  }
  xrv_ulvex_esimsrv_print_all_profiles_info(&info, info.profileInfoList);
  {
    EsimLockGuard g(xrv_ulvex_esimsrv_ctx_get()->table_lock);
    xrv_ulvex_esimsrv_remove_no_exist_profile_from_nv_profile_list(&info, info.profileInfoList);
    xrv_ulvex_esimsrv_sync_all_profile_to_nv_profile_list(&info, info.profileInfoList);
  }
  esim_fuzz::check_tables();
  std::free(info.profileInfoList);
  return 0;
}
