// The profile tables: five provisioning and two test ICCIDs in NV 178, filled
// from the chip and looked up by the device manager, the client and the host.
// Every slot operation holds the table lock; the chip reads run outside it.
#include "esimsrv_tables.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "esimsrv_internal.h"
#include "esimsrv_context.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_ulvex_nv_record.h"

namespace {

using Slot = char[ESIMSRV_ICCID_SIZE];

// A reference to the shared context's tables, not a copy: what is read or changed through it is
// seen by other threads, so the table lock must be held while it is used.
ulvex_esimsrv_save_switch_iccid& tables() { return xrv_ulvex_esimsrv_ctx_get()->tables; }
esimsrv_lock& table_lock() { return xrv_ulvex_esimsrv_ctx_get()->table_lock; }

// A slot counts as free when its first byte is NUL; there is no separate count of used slots, so
// free slots may lie between used ones.
bool empty(const Slot& s) { return s[0] == '\0'; }
void write_slot(Slot& s, const char* iccid) { xrv_ulvex_copy_text(s, sizeof(Slot), iccid); }
void move_slot(Slot& to, const Slot& from) { std::memcpy(to, from, sizeof(Slot)); }
// Zeroes the whole slot, not just its first byte, because the slots go to NV as raw bytes and
// would otherwise carry remains of the old ICCID.
void clear_slot(Slot& s) { std::memset(s, 0, sizeof(Slot)); }

// The first slot of n that matches, or -1.
int find(Slot* slots, int n, const char* key) {
  for (int i = 0; i < n; ++i) {
    if (esimsrv_iccid_match(slots[i], key)) return i;
  }
  return -1;
}

// Whether the chip holds an entry of a class whose table text matches slot.
bool chip_holds(const ProfilesInfo* info, const ProfileInfo* list, uint8_t cls, const char* slot) {
  const uint32_t n = esimsrv_entries(info);
  for (uint32_t i = 0; i < n; ++i) {
    char text[ESIMSRV_ICCID_SIZE];
    // The class must agree as well as the ICCID, so a slot whose profile is now reported under
    // another class counts as gone. An entry that yields no text matches nothing.
    if (list[i].profileClass == cls && esimsrv_entry_text(list[i], text) && esimsrv_iccid_match(slot, text)) {
      return true;
    }
  }
  return false;
}

// Whether a test profile's text (bounded to its field) contains "mill".
bool preferred(const ProfileInfo& e) {
  const size_t n = ::strnlen(e.profileText, sizeof e.profileText);
  // Written as i + 4 <= n because n is unsigned: for a text of 3 bytes, n - 4 would wrap to a huge
  // bound. "Xmill" (n = 5) is tried at 0 and 1 and matches at 1. The comparison is case-sensitive.
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (std::memcmp(e.profileText + i, "mill", 4) == 0) return true;
  }
  return false;
}

const char* state_name(uint8_t s) { return s == 0 ? "DISABLED" : s == 1 ? "ENABLED" : "UNEXPECTED VALUE"; }
const char* class_name(uint8_t c) {
  return c == 0 ? "test" : c == 1 ? "provisioning" : c == 2 ? "operational" : "UNEXPECTED VALUE";
}

// Frees the list when the scope ends, whichever read attempt allocated it, as the pointer is
// looked up only in the destructor. The ProfilesInfo must outlive this object.
struct ListOwner {
  explicit ListOwner(ProfilesInfo* i) : info(i) {}
  ~ListOwner() {
    xrv_pal_free(info->profileInfoList);
    info->profileInfoList = nullptr;
  }
  ProfilesInfo* info;
};

void pause_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint32_t sync_retry_ms() {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  return s.sync_retry_ms;
}

}  // namespace

extern "C" {

// Returns 1 on success and 0 on failure, unlike the functions here that return 0 for success. On
// success the caller owns profileInfoList. With no profiles on the chip nothing is allocated and
// the pointer is left as it was, so the caller must pass a zeroed record.
int32_t xrv_ulvex_esimsrv_retrieve_profile_info(ProfilesInfo* info) {
  uint32_t count = 0;
  if (lpaGetProfilesNumber(&count) == 0) {
    info->filled = 0;
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "get profile num fail");
    return 0;
  }
  info->filled = 0;
  info->reserved = 0;
  if (count == 0) {
    ESIM_LOGD("esim chip have no any profile file, directly return true");
    return 1;
  }
  // Multiplied in 64 bits, since the allocator takes a 32-bit size: a large count would otherwise
  // wrap to a small block that the chip read then overruns.
  const uint64_t bytes = static_cast<uint64_t>(count) * sizeof(ProfileInfo);
  void* list = bytes <= UINT32_MAX ? xrv_pal_malloc(static_cast<uint32_t>(bytes)) : nullptr;
  if (!list) {
    info->filled = 0;
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "getProfilesInfo->profileInfoList malloc failed");
    return 0;
  }
  std::memset(list, 0, static_cast<size_t>(bytes));
  info->profileInfoList = static_cast<ProfileInfo*>(list);
  info->capacity = count;
  if (lpaGetProfilesInfo(info) == 0) {
    xrv_pal_free(info->profileInfoList);
    // Cleared after the free so that the caller's ListOwner does not free the same block again.
    info->profileInfoList = nullptr;
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "get profile info fail");
    return 0;
  }
  return 1;
}

void xrv_ulvex_esimsrv_print_all_profiles_info(const ProfilesInfo* info, const ProfileInfo* list) {
  const uint32_t n = list ? esimsrv_entries(info) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    const ProfileInfo& e = list[i];
    const uint32_t len = e.iccidLen < LPA_ICCID_BYTES ? e.iccidLen : LPA_ICCID_BYTES;
    // Each byte takes three characters, "89 " for 0x89, plus one final NUL. The snprintf bound of
    // 4 covers the three and a NUL that the next byte overwrites.
    char bytes[3 * LPA_ICCID_BYTES + 1] = {};
    for (uint32_t k = 0; k < len; ++k) std::snprintf(bytes + 3 * k, 4, "%02x ", e.iccid[k]);
    ESIM_LOGD("profile %u: iccid %s, length %u, state %s, class %s", i, bytes, e.iccidLen, state_name(e.profileState),
              class_name(e.profileClass));
  }
}

// Drops the slots whose ICCID the chip no longer reports, closing the gap each time. The index
// moves on only past a slot that is free or confirmed. The loops end because every removal puts a
// free slot at the tail.
void xrv_ulvex_esimsrv_remove_no_exist_profile_from_nv_profile_list(const ProfilesInfo* info, const ProfileInfo* list) {
  EsimLockGuard g(table_lock());
  auto& t = tables();
  for (uint32_t i = 0; i < ESIMSRV_TEST_SLOTS;) {
    if (empty(t.test_iccid[i]) || chip_holds(info, list, 0, t.test_iccid[i])) {
      ++i;
      continue;
    }
    ESIM_LOGD("remove no exist iccid:%s to test profile table, index:%u", t.test_iccid[i], i);
    // Removing slot 0 promotes slot 1, which is then examined as slot 0; removing slot 1 only
    // clears it.
    if (i == 0) move_slot(t.test_iccid[0], t.test_iccid[1]);
    clear_slot(t.test_iccid[1]);
  }
  for (uint32_t k = 0; k < ESIMSRV_PROVISIONING_SLOTS;) {
    if (empty(t.provisioning_iccid[k]) || chip_holds(info, list, 1, t.provisioning_iccid[k])) {
      ++k;
      continue;
    }
    ESIM_LOGD("remove no exist iccid:%s from provisioning profile table, index:%u", t.provisioning_iccid[k], k);
    // With A, B, C in the table and B gone from the chip, k = 1: C moves to slot 1 and is checked
    // there on the next pass.
    for (uint32_t j = k; j + 1 < ESIMSRV_PROVISIONING_SLOTS; ++j)
      move_slot(t.provisioning_iccid[j], t.provisioning_iccid[j + 1]);
    clear_slot(t.provisioning_iccid[ESIMSRV_PROVISIONING_SLOTS - 1]);
    // Slot k now holds what came after it: examined again.
  }
}

void xrv_ulvex_esimsrv_sync_all_profile_to_nv_profile_list(const ProfilesInfo* info, const ProfileInfo* list) {
  const uint32_t n = list ? esimsrv_entries(info) : 0;
  for (uint32_t i = 0; i < n; ++i) {
    char text[ESIMSRV_ICCID_SIZE];
    // Only classes 0 and 1 have a table; operational profiles and unknown classes are passed over,
    // as are entries that give no text.
    if (list[i].profileClass > 1 || !esimsrv_entry_text(list[i], text)) continue;
    if (list[i].profileClass == 0) {
      xrv_ulvex_esimsrv_sync_test_profile_list_table(text, preferred(list[i]) ? 1 : 0);
    } else {
      xrv_ulvex_esimsrv_sync_provisioning_profile_list_table(text);
    }
  }
}

// Slot 0 is the one handed out by the test profile getter, so a preferred ICCID is put there,
// whether new or already listed. With A, B stored, a preferred B gives B, A, and a preferred new C
// gives C, A, with B lost. An ICCID without preference takes a free slot, and is left out when
// both are used.
void xrv_ulvex_esimsrv_sync_test_profile_list_table(const char* iccid, uint32_t preferred_flag) {
  if (!iccid || !*iccid) return;
  EsimLockGuard g(table_lock());
  auto& t = tables();
  const int at = find(t.test_iccid, ESIMSRV_TEST_SLOTS, iccid);
  if (at >= 0) {
    ESIM_LOGD("find iccid:%s in test profile table", iccid);
    if (preferred_flag == 1) {
      if (at == 1) move_slot(t.test_iccid[1], t.test_iccid[0]);
      write_slot(t.test_iccid[0], iccid);
    }
    ESIM_LOGD("iccid:%s have already in test profile table", iccid);
    return;
  }
  if (preferred_flag == 1) {
    move_slot(t.test_iccid[1], t.test_iccid[0]);
    write_slot(t.test_iccid[0], iccid);
    return;
  }
  for (uint32_t i = 0; i < ESIMSRV_TEST_SLOTS; ++i) {
    if (empty(t.test_iccid[i])) {
      write_slot(t.test_iccid[i], iccid);
      ESIM_LOGD("append iccid:%s to test profile table, index:%u", iccid, i);
      return;
    }
  }
}

// An ICCID already listed keeps its place. A new one takes slot 0 only if that is free; otherwise
// slot 0, the one handed out, stays and the new one enters at slot 1. A, B, C, D, E with F added
// becomes A, F, B, C, D. The text must not point into the table, as the shift runs before it is
// copied.
void xrv_ulvex_esimsrv_sync_provisioning_profile_list_table(const char* iccid) {
  if (!iccid || !*iccid) return;
  EsimLockGuard g(table_lock());
  auto& t = tables();
  if (find(t.provisioning_iccid, ESIMSRV_PROVISIONING_SLOTS, iccid) >= 0) {
    ESIM_LOGD("find iccid:%s in provisioning profile table", iccid);
    ESIM_LOGD("iccid:%s have already in provisioning profile table", iccid);
    return;
  }
  if (empty(t.provisioning_iccid[0])) {
    write_slot(t.provisioning_iccid[0], iccid);
    return;
  }
  // Runs from the end down so that each slot is copied before it is overwritten.
  for (uint32_t j = ESIMSRV_PROVISIONING_SLOTS - 1; j > 1; --j)
    move_slot(t.provisioning_iccid[j], t.provisioning_iccid[j - 1]);
  write_slot(t.provisioning_iccid[1], iccid);
}

int32_t xrv_ulvex_esimsrv_get_all_profiles_info(void) {
  ProfilesInfo info;
  std::memset(&info, 0, sizeof info);
  ListOwner owner(&info);
  if (xrv_ulvex_esimsrv_retrieve_profile_info(&info) == 0) {
    pause_ms(sync_retry_ms());
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "get all profiles info fail,sleep 1s start retry");
    // Loses no memory: each failed return of the read leaves the list pointer null.
    std::memset(&info, 0, sizeof info);
    if (xrv_ulvex_esimsrv_retrieve_profile_info(&info) == 0) {
      ESIM_LOGE(ESIMSRV_ERR_PARAM, "get all profiles info fail twice");
      return ESIMSRV_ERR_PARAM;
    }
  }
  xrv_ulvex_esimsrv_print_all_profiles_info(&info, info.profileInfoList);
  // Held across the clean-up, the sync and the write, so that no other thread sees a half-updated
  // table. The functions called take the same lock again, so it has to be re-entrant.
  EsimLockGuard g(table_lock());
  // Goes before the sync: stale ICCIDs free their slots first, so new ones need not push valid
  // ones out.
  xrv_ulvex_esimsrv_remove_no_exist_profile_from_nv_profile_list(&info, info.profileInfoList);
  xrv_ulvex_esimsrv_sync_all_profile_to_nv_profile_list(&info, info.profileInfoList);
  // A failed write gives -1, but the tables in memory keep the new content.
  if (xrv_ulvex_esimsrv_nvram_write(&tables(), ESIMSRV_NV_TABLES) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "nvm write fail");
    return -1;
  }
  return 0;
}

// The buffer must hold ESIMSRV_ICCID_SIZE bytes. The lock is let go before the chip is read, since
// that can include the retry pause. A return of 0 does not promise an ICCID: the text is empty if
// slot 0 is still free after the sync.
int32_t xrv_ulvex_esimsrv_external_get_provisioning_profile(char* iccid) {
  if (!iccid) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  {
    EsimLockGuard g(table_lock());
    if (!empty(tables().provisioning_iccid[0])) {
      xrv_ulvex_copy_text(iccid, ESIMSRV_ICCID_SIZE, tables().provisioning_iccid[0]);
      ESIM_LOGD("provisioning_iccid:%s", iccid);
      return 0;
    }
  }
  ESIM_LOGD("no exit provisioning profile in index0!, need get all profile info");
  // This also fails when only the NV write failed; a later call may then still find slot 0 filled
  // in memory.
  if (xrv_ulvex_esimsrv_get_all_profiles_info() != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "get profile info fail");
    return ESIMSRV_ERR_PARAM;
  }
  EsimLockGuard g(table_lock());
  xrv_ulvex_copy_text(iccid, ESIMSRV_ICCID_SIZE, tables().provisioning_iccid[0]);
  return 0;
}

int32_t xrv_ulvex_esimsrv_external_get_test_profile(char* iccid) {
  if (!iccid) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  {
    EsimLockGuard g(table_lock());
    if (!empty(tables().test_iccid[0])) {
      xrv_ulvex_copy_text(iccid, ESIMSRV_ICCID_SIZE, tables().test_iccid[0]);
      ESIM_LOGD("test_iccid:%s", iccid);
      return 0;
    }
  }
  ESIM_LOGD("no exit test profile in index0!, need get all profile info");
  if (xrv_ulvex_esimsrv_get_all_profiles_info() != 0) {
    ESIM_LOGE(-1, "get profiles info fail!");
    return -1;
  }
  EsimLockGuard g(table_lock());
  xrv_ulvex_copy_text(iccid, ESIMSRV_ICCID_SIZE, tables().test_iccid[0]);
  return 0;
}

// Looks at every slot of both tables, but only in memory: a miss does not lead to a chip read.
int32_t xrv_ulvex_esimsrv_external_check_profile_iccid(const char* iccid) {
  if (!iccid) return 0;
  EsimLockGuard g(table_lock());
  auto& t = tables();
  int at = find(t.provisioning_iccid, ESIMSRV_PROVISIONING_SLOTS, iccid);
  if (at >= 0) {
    ESIM_LOGD("find iccid in provisioning table, index:%d", at);
    return 1;
  }
  at = find(t.test_iccid, ESIMSRV_TEST_SLOTS, iccid);
  if (at >= 0) {
    ESIM_LOGD("find iccid in test table, index:%d", at);
    return 1;
  }
  ESIM_LOGD("not find iccid in test/provisioning table");
  return 0;
}

// Falls back on the NV record rather than the chip, so the caller does not sit through a chip read
// and its retry pause. As with the other getters, 0 may come with an empty text.
int32_t xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(char* iccid) {
  if (!iccid) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  EsimLockGuard g(table_lock());
  if (empty(tables().provisioning_iccid[0]) && xrv_ulvex_esimsrv_nvram_read(ESIMSRV_NV_TABLES) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "read nvram fail");
    return ESIMSRV_ERR_PARAM;
  }
  xrv_ulvex_copy_text(iccid, ESIMSRV_ICCID_SIZE, tables().provisioning_iccid[0]);
  return 0;
}

// Starts from the stored record, or from the tables in memory when it cannot be read, and frees
// slot 0 alone; the later slots do not move up. The update guard spans the read and the write, so
// the two belong to one update.
void xrv_ulvex_esimsrv_external_clean_provisionning_profile_nv_to_poc(void) {
  EsimLockGuard g(table_lock());
  XrvNvmUpdateGuard nv(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID);
  ulvex_esimsrv_save_switch_iccid rec = tables();
  if (xrv_record::read(esimsrv_tables_record(), &rec) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_NV, "read esimsrv nvram fail");
    // Set again because the failed read may have changed part of the copy.
    rec = tables();
  }
  tables() = rec;
  clear_slot(tables().provisioning_iccid[0]);
  xrv_ulvex_esimsrv_nvram_write(&tables(), ESIMSRV_NV_TABLES);
}

int32_t xrv_ulvex_esimsrv_external_get_proflie_iccid_at(char* answer) {
  if (!answer) {
    ESIM_LOGE(-1, "param invail!");
    return -1;
  }
  uint8_t status = 0;
  if (esimsrv_links_get()->poc_activate_status(&status) != 0) {
    ESIM_LOGE(-1, "fatal error,read POC nvm fail");
    return -1;
  }
  char iccid[ESIMSRV_ICCID_SIZE] = {};
  // Any status other than 2 still succeeds: the answer then has nothing after the prefix, as the
  // buffer starts zeroed.
  if (status != 2) {
    ESIM_LOGD("fatal error,POC is not activated");
  } else if (xrv_ulvex_esimsrv_external_get_provisionning_profile_to_poc(iccid) != 0) {
    ESIM_LOGE(-1, "get iccid failed!");
    return -1;
  }
  std::snprintf(answer, ESIMSRV_AT_ANSWER_SIZE, "+QXRVLESIM: %s\r\n", iccid);
  return 0;
}

// Puts the ICCID at the front and keeps the order of the rest. From A, B, C, D, E, moving D gives
// D, A, B, C, E, while an unlisted F gives F, A, B, C, D. Only memory changes; the caller writes
// NV. The text must not point into the table, because the shift overwrites slots before it is
// copied.
void xrv_ulvex_esimsrv_move_switch_provisioning_iccid_to_index0(const char* iccid) {
  if (!iccid || !*iccid) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid iccid param!!!! return====>!");
    return;
  }
  EsimLockGuard g(table_lock());
  auto& t = tables();
  int at = find(t.provisioning_iccid, ESIMSRV_PROVISIONING_SLOTS, iccid);
  if (at >= 0) {
    ESIM_LOGD("find iccid:%s in provisioning profile table", iccid);
  } else {
    at = ESIMSRV_PROVISIONING_SLOTS - 1;  // the former slot 4 drops out
  }
  for (int j = at; j > 0; --j) move_slot(t.provisioning_iccid[j], t.provisioning_iccid[j - 1]);
  write_slot(t.provisioning_iccid[0], iccid);
}

// Searches the provisioning table only and leaves NV to the caller. Deleting B from A, B, C, D, E
// gives A, C, D, E and a free last slot; deleting slot 0 makes the next ICCID the one handed out.
void xrv_ulvex_esimsrv_delete_profile_from_list(const char* iccid) {
  if (!iccid || !*iccid) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid iccid param!!!! return====>!");
    return;
  }
  EsimLockGuard g(table_lock());
  auto& t = tables();
  const int at = find(t.provisioning_iccid, ESIMSRV_PROVISIONING_SLOTS, iccid);
  if (at < 0) {
    ESIM_LOGD("delete iccid not find!");
    return;
  }
  ESIM_LOGD("find iccid:%s in provisioning profile table", iccid);
  for (int j = at; j + 1 < ESIMSRV_PROVISIONING_SLOTS; ++j)
    move_slot(t.provisioning_iccid[j], t.provisioning_iccid[j + 1]);
  clear_slot(t.provisioning_iccid[ESIMSRV_PROVISIONING_SLOTS - 1]);
}

}  // extern "C"
