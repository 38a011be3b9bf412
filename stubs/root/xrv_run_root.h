// The run root: on a PC, the folder that stands in for the module's root file
// system. Every absolute path of the system resolves under it, for the platform
// library (through its seam) and for the stand-ins of the vendor libraries alike,
// so that one run, or one test case, sees one file system whoever asks.
#ifndef XRV_RUN_ROOT_H
#define XRV_RUN_ROOT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The run root: XRV_ROOT from the environment, read once; without it, a fresh
// private directory made under $TMPDIR (or /tmp) and named on standard error.
// The text stays valid for the life of the process, also after a change of root.
const char* xrv_run_root(void);

// Replaces the run root (tests give each case its own). Creates it when missing.
// Returns 0, or -1 when root is not an absolute path or cannot be made.
int xrv_run_root_set(const char* root);

// Resolves an absolute path ("/data/ulvex/x") under the run root into out; a
// relative path stays as it is. Returns 0, or -1 when out is too small (out then
// holds an empty string) or an argument is missing.
//
// A run root deep in a long TMPDIR makes paths longer than a Unix socket's
// address holds (107 characters). A resolved path that does not fit out is
// therefore given, when that fits, through a handle of its folder that the
// process keeps open: "/proc/self/fd/<n>/<name>", the same file for every
// call of this process (bind, connect, open, unlink), though for no other
// process. A missing folder is reached from the nearest one above it that
// exists, so that the path fails as it would whole; nothing is made.
int xrv_run_root_path(const char* abs_path, char* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
