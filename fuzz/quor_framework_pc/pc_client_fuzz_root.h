// A run root on tmpfs for one fuzzer process, removed when the process ends.
#ifndef PC_CLIENT_FUZZ_ROOT_H
#define PC_CLIENT_FUZZ_ROOT_H

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "xrv_pal_seam.h"

namespace pc_client_fuzz {

inline char* root_path() {
  static char path[64] = "/dev/shm/xrv_fuzz_pc_client_XXXXXX";
  return path;
}

inline void remove_root() {
  nftw(root_path(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
       FTW_DEPTH | FTW_PHYS);
}

// Makes the root and points the seam at it; aborts when it cannot.
inline void make_root() {
  if (!mkdtemp(root_path())) std::abort();
  std::atexit(remove_root);
  xrv_seam_host_set_root(root_path());
}

}  // namespace pc_client_fuzz

#endif
