// What the fuzz targets of logging and recovery share: a run root of their own
// in the temporary folder, removed at exit, and NV files written as raw bytes,
// around the NV layer.
#ifndef DIAGNOSTICS_FUZZ_ROOT_H
#define DIAGNOSTICS_FUZZ_ROOT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "../libxrv_pal/fuzz_support.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

namespace diag_fuzz {

// Log off, and a fresh root named after tag; aborts when none can be made.
inline void make_root(const char* tag) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_fuzz::run_root((std::string("xrv_fuzz_") + tag).c_str());
}

// The file of an NV item (its name under "/data/ulvex/") holds exactly these
// bytes; none: the file is missing.
inline void write_nv_file(const char* name, const uint8_t* data, size_t size) {
  const std::string path = xrv_seam::path(std::string("/data/ulvex/") + name);
  if (size == 0) {
    unlink(path.c_str());
    return;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  while (size > 0) {
    ssize_t w = write(fd, data, size);
    if (w <= 0) break;
    data += w;
    size -= static_cast<size_t>(w);
  }
  close(fd);
}

}  // namespace diag_fuzz

#endif
