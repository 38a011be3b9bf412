// Helpers shared by the library's fuzz targets.
#ifndef XRV_FUZZ_CHECK_H
#define XRV_FUZZ_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace xrv_fuzz {

// A property that must hold: a breach stops the run as a finding.
inline void check(bool ok) {
  if (!ok) std::abort();
}

// A heap buffer of exactly n bytes, so that the sanitizer catches a write past it.
inline std::unique_ptr<uint8_t[]> exact(size_t n) { return std::unique_ptr<uint8_t[]>(new uint8_t[n]); }
inline std::unique_ptr<char[]> exact_text(size_t n) { return std::unique_ptr<char[]>(new char[n]); }

}  // namespace xrv_fuzz

#endif
