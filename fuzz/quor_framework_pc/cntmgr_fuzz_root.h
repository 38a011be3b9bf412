// The run root of a connection-manager fuzz target (every input touches NV
// files): a folder of its own in the temporary folder, removed at exit.
#ifndef CNTMGR_FUZZ_ROOT_H
#define CNTMGR_FUZZ_ROOT_H

#include <string>

#include "../libxrv_pal/fuzz_support.h"

namespace cntmgr_fuzz {

// Makes the root and points the seam at it; aborts when no directory can be made.
inline const std::string& make_root(const char* name) { return xrv_fuzz::run_root(name); }

}  // namespace cntmgr_fuzz

#endif
