#include "xrv_run_root.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Roots are kept for the life of the process so that a pointer handed out by
// xrv_run_root stays valid after a test moves to the next root.
std::atomic<const std::string*> g_root{nullptr};

std::mutex& old_roots_lock() {
  static std::mutex* m = new std::mutex;  // outlives detached threads at exit
  return *m;
}

std::vector<const std::string*>& old_roots() {
  static auto* v = new std::vector<const std::string*>;
  return *v;
}

int make_dirs(const std::string& dir, mode_t mode) {
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    partial = dir.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

// The directories every module's root file system has; a fresh run root gets them.
const char* const kFirmwareDirs[] = {"/data", "/etc", "/dev/socket", "/sys/power", "/tmp"};

void lay_out_root(const std::string& r) {
  make_dirs(r, 0755);
  for (const char* d : kFirmwareDirs) make_dirs(r + d, 0755);
}

const std::string& root() {
  const std::string* r = g_root.load(std::memory_order_acquire);
  if (r) return *r;
  const char* env = std::getenv("XRV_ROOT");
  std::string chosen;
  if (env && *env) {
    chosen = env;
  } else {
    // No root given: a fresh private directory, never a fixed name in a shared
    // folder that another user could lay out in advance.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string((tmp && *tmp) ? tmp : "/tmp") + "/xrv_root_XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) {
      std::fprintf(stderr, "xrv: XRV_ROOT is not set and no private run root could be made in %s: %s\n",
                   (tmp && *tmp) ? tmp : "/tmp", std::strerror(errno));
      std::abort();
    }
    chosen = name.data();
    std::fprintf(stderr, "xrv: XRV_ROOT is not set; run root is %s\n", chosen.c_str());
  }
  while (chosen.size() > 1 && chosen.back() == '/') chosen.pop_back();
  auto* fresh = new std::string(chosen);
  const std::string* expected = nullptr;
  if (!g_root.compare_exchange_strong(expected, fresh)) {
    delete fresh;
    return *expected;
  }
  lay_out_root(*fresh);
  return *fresh;
}

}  // namespace

extern "C" const char* xrv_run_root(void) { return root().c_str(); }

extern "C" int xrv_run_root_set(const char* new_root) {
  if (!new_root || new_root[0] != '/') return -1;
  std::string r(new_root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (make_dirs(r, 0755) != 0) return -1;
  lay_out_root(r);
  auto* kept = new std::string(r);
  {
    // Every root stays reachable: an earlier pointer may still be in use.
    std::lock_guard<std::mutex> g(old_roots_lock());
    old_roots().push_back(kept);
  }
  g_root.store(kept, std::memory_order_release);
  return 0;
}

extern "C" int xrv_run_root_path(const char* abs_path, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  out[0] = '\0';
  if (!abs_path) return -1;
  const std::string& r = root();
  // Relative paths are the caller's own business and stay as they are.
  std::string full = abs_path[0] == '/' ? r + abs_path : std::string(abs_path);
  if (full.size() >= out_size) return -1;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}
