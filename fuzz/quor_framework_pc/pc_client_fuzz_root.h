// A run root of one fuzzer process in its temporary folder, removed when the
// process ends.
#ifndef PC_CLIENT_FUZZ_ROOT_H
#define PC_CLIENT_FUZZ_ROOT_H

#include "../libxrv_pal/fuzz_support.h"

namespace pc_client_fuzz {

// Makes the root and points the seam at it; aborts when it cannot.
inline void make_root() { xrv_fuzz::run_root("xrv_fuzz_pc_client"); }

}  // namespace pc_client_fuzz

#endif
