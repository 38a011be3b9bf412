#include "xrv_pal_wakelock.h"
#include "xrv_pal_wakelock_file.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

#define WAKE_TAG "TIMER"

namespace {

struct SharedLocks {
  std::mutex lock;
  std::map<std::string, uint32_t> holders;
};

SharedLocks& shared_locks() {
  static SharedLocks* locks = new SharedLocks;  // outlives detached threads at exit
  return *locks;
}

}  // namespace

extern "C" int xrv_pal_write_wake_lock_file(const char* path, const char* name) {
  if (!path || !name) return -1;
  xrv_pal_wake_lock_file_ready(path);
  // The control write opens, writes and closes the file in one step.
  errno = 0;
  int written = xrv_seam_write_control(path, name);
  if (written < 0) {
    XRV_LOGE(WAKE_TAG, "open %s failed", path);
    return -1;
  }
  if (static_cast<size_t>(written) != std::strlen(name)) {
    XRV_LOGE(WAKE_TAG, "set lock write fd %d ret %d with errno %d", -1, written, errno);
    return -1;
  }
  return 0;
}

extern "C" int xrv_pal_acquire_wake_lock(const char* name) {
  if (!name) return -1;
  XRV_LOGI(WAKE_TAG, "acquire_wake_lock %s", name);
  return xrv_pal_write_wake_lock_file(XRV_PAL_WAKE_LOCK_FILE, name);
}

extern "C" int xrv_pal_release_wake_lock(const char* name) {
  if (!name) return -1;
  XRV_LOGI(WAKE_TAG, "release_wake_lock %s", name);
  return xrv_pal_write_wake_lock_file(XRV_PAL_WAKE_UNLOCK_FILE, name);
}

// The kernel write happens under the count's lock, so that a drop to zero and
// a new first hold reach the kernel in the order of the count.
extern "C" int xrv_pal_wake_lock_hold(const char* name) {
  if (!name) return -1;
  SharedLocks& locks = shared_locks();
  std::lock_guard<std::mutex> g(locks.lock);
  if (locks.holders[name]++ > 0) return 0;
  return xrv_pal_acquire_wake_lock(name);
}

extern "C" int xrv_pal_wake_lock_drop(const char* name) {
  if (!name) return -1;
  SharedLocks& locks = shared_locks();
  std::lock_guard<std::mutex> g(locks.lock);
  auto it = locks.holders.find(name);
  if (it == locks.holders.end() || it->second == 0) return -1;
  if (--it->second > 0) return 0;
  locks.holders.erase(it);
  return xrv_pal_release_wake_lock(name);
}

extern "C" uint32_t xrv_pal_wake_lock_holders(const char* name) {
  if (!name) return 0;
  SharedLocks& locks = shared_locks();
  std::lock_guard<std::mutex> g(locks.lock);
  auto it = locks.holders.find(name);
  return it == locks.holders.end() ? 0 : it->second;
}
