#include "xrv_diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <time.h>

#include <unistd.h>

namespace {

struct Entry {
  uint16_t line;
  uint16_t ss_id;
  uint32_t ss_mask;
  const char* fname;
  std::string text;
};

// The lines kept in memory when XRV_DIAG_KEEP does not say, the newest ones:
// older lines fall off the front. Only a program's own tests read them, each
// the lines of its own few steps; a running daemon or simulator never does, and
// a bound keeps its memory from growing with every line it logs.
constexpr size_t kKeptByDefault = XRV_DIAG_KEEP_DEFAULT;
// The most XRV_DIAG_KEEP takes; a larger or malformed setting leaves the default.
constexpr size_t kKeptAtMost = 20000;

struct Sink {
  std::mutex lock;
  std::deque<Entry> entries;
  FILE* file = nullptr;
  bool to_stderr = false;
  bool stamp = false;
  bool opened = false;
  int init_calls = 0;
  size_t capacity = kKeptByDefault;
};

Sink& sink() {
  static Sink* s = new Sink;  // never destroyed: log lines may come from detached threads at exit
  return *s;
}

// The run decides where the channel's text goes: XRV_DIAG_LOG names a file,
// XRV_DIAG_STDERR=1 copies it to standard error (0: never). With neither, a
// program started by hand at a terminal shows its log there: standard error is
// that terminal. XRV_DIAG_KEEP sets how many
// lines stay in memory for the process's own tests to read (the newest ones; by
// default XRV_DIAG_KEEP_DEFAULT, at most kKeptAtMost; a program run that reads
// its log from the file keeps none with 0).
void open_outputs(Sink& s) {
  if (s.opened) return;
  s.opened = true;
  if (const char* path = std::getenv("XRV_DIAG_LOG"); path && *path) {
    s.file = std::fopen(path, "a");
  }
  const char* err = std::getenv("XRV_DIAG_STDERR");
  if (err && *err) {
    s.to_stderr = std::strcmp(err, "1") == 0;
  } else {
    s.to_stderr = !s.file && isatty(STDERR_FILENO) == 1;
  }
  // XRV_DIAG_STAMP=1: each line in the file starts with the wall-clock time it
  // was written, in milliseconds since the epoch with microseconds after the
  // point, so that a measured run can time the steps between log lines.
  const char* stamp = std::getenv("XRV_DIAG_STAMP");
  s.stamp = stamp && std::strcmp(stamp, "1") == 0;
  if (const char* keep = std::getenv("XRV_DIAG_KEEP"); keep && *keep) {
    char* end = nullptr;
    unsigned long n = std::strtoul(keep, &end, 10);
    if (*end == '\0' && n <= kKeptAtMost) s.capacity = n;
  }
}

}  // namespace

extern "C" int Diag_LSM_Init(void*) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  ++s.init_calls;
  open_outputs(s);
  return 1;
}

extern "C" int Diag_LSM_Init_count(void) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  return s.init_calls;
}

extern "C" void msg_sprintf(const msg_const_type* blk, ...) {
  if (!blk) return;
  char text[2048];
  va_list ap;
  va_start(ap, blk);
  std::vsnprintf(text, sizeof text, blk->fmt ? blk->fmt : "%s", ap);
  va_end(ap);

  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  open_outputs(s);
  if (s.capacity > 0) {
    while (s.entries.size() >= s.capacity) s.entries.pop_front();
    s.entries.push_back(Entry{blk->line, blk->ss_id, blk->ss_mask, blk->fname, text});
  }
  if (s.file) {
    if (s.stamp) {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      std::fprintf(s.file, "%lld.%03ld ", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000,
                   (now.tv_nsec / 1000) % 1000);
    }
    std::fprintf(s.file, "%s", text);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', s.file);
    std::fflush(s.file);
  }
  if (s.to_stderr) {
    std::fprintf(stderr, "%s", text);
    size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') std::fputc('\n', stderr);
  }
}

extern "C" size_t xrv_diag_sink_count(void) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  return s.entries.size();
}

extern "C" int xrv_diag_sink_get(size_t i, xrv_diag_entry* out, char* text, size_t text_size) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  if (i >= s.entries.size()) return -1;
  const Entry& e = s.entries[i];
  if (out) *out = xrv_diag_entry{e.line, e.ss_id, e.ss_mask, e.fname};
  if (text && text_size > 0) {
    size_t n = e.text.size() < text_size - 1 ? e.text.size() : text_size - 1;
    std::memcpy(text, e.text.data(), n);
    text[n] = '\0';
  }
  return static_cast<int>(e.text.size());
}

extern "C" void xrv_diag_sink_keep(size_t lines) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  open_outputs(s);  // the setting made here is not undone by the environment later
  s.capacity = lines;
  while (s.entries.size() > s.capacity) s.entries.pop_front();
}

extern "C" void xrv_diag_sink_clear(void) {
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  s.entries.clear();
}

extern "C" int xrv_diag_sink_contains(const char* needle) {
  if (!needle) return 0;
  Sink& s = sink();
  std::lock_guard<std::mutex> g(s.lock);
  for (const Entry& e : s.entries) {
    if (e.text.find(needle) != std::string::npos) return 1;
  }
  return 0;
}
