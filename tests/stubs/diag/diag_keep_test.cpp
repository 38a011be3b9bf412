// The DIAG stand-in's memory copy of the channel, as a process starts with it:
// it keeps the newest lines up to its bound (XRV_DIAG_KEEP, or the default when
// the setting is not there or not a count it takes) and drops the older ones,
// so that a daemon that logs for hours does not grow with every line. The
// channel reads its settings once per process, so each case runs this test
// again in a fresh process with the environment of the case.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "xrv_diag.h"
#include "xrv_pal_log.h"
#include "xrv_test_support.h"

namespace {

const char kKeepChild[] = "XRV_DIAG_KEEP_TEST_CHILD";
const char kKeepLines[] = "XRV_DIAG_KEEP_TEST_LINES";
const char kKeepSelf[] = "--gtest_filter=DiagKeep.MemoryCopyKeepsTheNewestLinesUpToItsBound";

// What the child saw of its memory copy: the lines kept, the first and the last.
struct Kept {
  long count = -1;
  std::string first;
  std::string last;
};

// The child's part: logs the lines it is told to and writes what stayed in
// memory to the file named by kKeepChild.
void keep_child(const char* out_path) {
  const long lines = std::atol(std::getenv(kKeepLines));
  xrv_diag_sink_clear();
  for (long i = 1; i <= lines; ++i) XRV_LOGI("KEEP", "keep line %ld.", i);
  const size_t count = xrv_diag_sink_count();
  char first[256] = "";
  char last[256] = "";
  if (count > 0) {
    xrv_diag_sink_get(0, nullptr, first, sizeof first);
    xrv_diag_sink_get(count - 1, nullptr, last, sizeof last);
  }
  // A line's text ends with its own newline; the file holds one line each.
  for (char* text : {first, last}) text[std::strcspn(text, "\r\n")] = '\0';
  std::ofstream out(out_path);
  out << count << "\n" << first << "\n" << last << "\n";
}

// This test in a fresh process with XRV_DIAG_KEEP as given (null: unset),
// logging `lines` lines.
Kept run_keep_child(const std::string& out_path, const char* keep, long lines) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kKeepChild, out_path.c_str(), 1);
    setenv(kKeepLines, std::to_string(lines).c_str(), 1);
    unsetenv("XRV_DIAG_LOG");
    if (keep) {
      setenv("XRV_DIAG_KEEP", keep, 1);
    } else {
      unsetenv("XRV_DIAG_KEEP");
    }
    execl("/proc/self/exe", "diag_keep_child", kKeepSelf, static_cast<char*>(nullptr));
    _exit(127);
  }
  Kept kept;
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return kept;
  std::ifstream in(out_path);
  std::string count;
  std::getline(in, count);
  std::getline(in, kept.first);
  std::getline(in, kept.last);
  kept.count = count.empty() ? -1 : std::atol(count.c_str());
  return kept;
}

std::string line_text(long n) { return "keep line " + std::to_string(n) + "."; }

TEST(DiagKeep, MemoryCopyKeepsTheNewestLinesUpToItsBound) {
  if (const char* out = std::getenv(kKeepChild)) {
    keep_child(out);
    return;
  }
  const long bound = XRV_DIAG_KEEP_DEFAULT;
  struct Case {
    const char* name;
    const char* keep;  // XRV_DIAG_KEEP; null: unset
    long lines;
    long kept;  // the newest this many stay
  };
  const Case cases[] = {
      {"more lines than the default bound", nullptr, bound + 25, bound},
      {"fewer lines than the default bound", nullptr, 10, 10},
      {"more lines than the setting", "7", 20, 7},
      {"a setting of none", "0", 20, 0},
      {"a setting above the most it takes", "20001", bound + 25, bound},
      {"a setting that is not a count", "12x", bound + 25, bound},
  };
  xrv_test::TempRoot root;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Kept kept = run_keep_child(root.path() + "/kept" + std::to_string(++n), c.keep, c.lines);
    ASSERT_EQ(c.kept, kept.count);
    if (c.kept == 0) continue;
    EXPECT_NE(std::string::npos, kept.first.find(line_text(c.lines - c.kept + 1))) << kept.first;
    EXPECT_NE(std::string::npos, kept.last.find(line_text(c.lines))) << kept.last;
  }
}

}  // namespace
