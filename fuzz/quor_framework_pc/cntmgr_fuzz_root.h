// The run root of a connection-manager fuzz target: in memory when the machine
// has a memory file system (every input touches NV files), removed at exit.
#ifndef CNTMGR_FUZZ_ROOT_H
#define CNTMGR_FUZZ_ROOT_H

#include <ftw.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "xrv_pal_seam.h"

namespace cntmgr_fuzz {

inline std::string& root_dir() {
  static std::string dir;
  return dir;
}

inline int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

inline void remove_root() {
  if (!root_dir().empty()) nftw(root_dir().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes the root and points the seam at it; aborts when no directory can be made.
inline const std::string& make_root(const char* name) {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string tmpl = std::string(base) + "/" + name + "_XXXXXX";
    if (mkdtemp(&tmpl[0])) {
      root_dir() = tmpl;
      break;
    }
  }
  if (root_dir().empty() || xrv_seam_host_set_root(root_dir().c_str()) != 0) std::abort();
  std::atexit(remove_root);
  return root_dir();
}

}  // namespace cntmgr_fuzz

#endif
