#include "xrv_run_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Handles of the folders whose paths were too long to hand out whole, by
// folder, for the present root: a handle stays open while its path may be in
// use, and the handles of a root go when the root is replaced.
struct FolderHandles {
  std::mutex lock;
  std::map<std::string, int> by_folder;
};

FolderHandles& folder_handles() {
  static FolderHandles* h = new FolderHandles;  // outlives detached threads at exit
  return *h;
}

void forget_folder_handles() {
  FolderHandles& h = folder_handles();
  std::lock_guard<std::mutex> g(h.lock);
  for (const auto& f : h.by_folder) close(f.second);
  h.by_folder.clear();
}

bool same_folder(int fd, const std::string& folder) {
  struct stat a {
  }, b{};
  return fstat(fd, &a) == 0 && stat(folder.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The short form of a long resolved path: "/proc/self/fd/<n>/<rest>" through a
// kept handle of its nearest folder that exists (its own folder, or one above
// while that is missing, so that a bind there fails as it would on the path
// itself); empty when not even the root is there.
std::string through_folder(const std::string& root_dir, const std::string& full) {
  std::string folder = full.substr(0, full.rfind('/'));
  struct stat st {};
  while (folder.size() >= root_dir.size() && (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    folder = folder.substr(0, folder.rfind('/'));
  }
  // A root that is gone belongs to a run that is over.
  if (folder.size() < root_dir.size()) return std::string();
  FolderHandles& h = folder_handles();
  std::lock_guard<std::mutex> g(h.lock);
  auto it = h.by_folder.find(folder);
  if (it != h.by_folder.end() && !same_folder(it->second, folder)) {
    close(it->second);
    h.by_folder.erase(it);
    it = h.by_folder.end();
  }
  if (it == h.by_folder.end()) {
    const int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::string();
    it = h.by_folder.emplace(folder, fd).first;
  }
  return "/proc/self/fd/" + std::to_string(it->second) + full.substr(folder.size());
}

}  // namespace

extern "C" const char* xrv_run_root(void) { return root().c_str(); }

extern "C" int xrv_run_root_set(const char* new_root) {
  if (!new_root || new_root[0] != '/') return -1;
  std::string r(new_root);
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  if (make_dirs(r, 0755) != 0) return -1;
  lay_out_root(r);
  forget_folder_handles();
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
  if (full.size() >= out_size && abs_path[0] == '/') full = through_folder(r, full);
  if (full.empty() || full.size() >= out_size) return -1;
  std::memcpy(out, full.c_str(), full.size() + 1);
  return 0;
}
