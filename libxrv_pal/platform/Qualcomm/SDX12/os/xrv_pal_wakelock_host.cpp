#include "xrv_pal_wakelock.h"
#include "xrv_pal_wakelock_file.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "xrv_pal_seam.h"

// A PC has no wake-lock attributes: they are plain files under the run root,
// made on first use (the run root changes between tests).
void xrv_pal_wake_lock_file_ready(const char* path) {
  std::string full = xrv_seam::path(path);
  std::string dir = full.substr(0, full.rfind('/'));
  for (size_t pos = full.find('/', 1); pos != std::string::npos && pos <= dir.size(); pos = full.find('/', pos + 1)) {
    mkdir(full.substr(0, pos).c_str(), 0755);
  }
  int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
