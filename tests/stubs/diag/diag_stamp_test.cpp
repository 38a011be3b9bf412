// The DIAG stand-in's file for measured runs: with XRV_DIAG_STAMP=1 each line
// starts with the wall-clock time it was written (ms since the epoch, a point
// and three digits of microseconds); without it the lines are as logged.
// The channel reads its settings once per process, so each case runs this test
// again in a fresh process with the environment of the case.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "xrv_pal_log.h"
#include "xrv_test_support.h"

namespace {

const char kChild[] = "XRV_DIAG_STAMP_TEST_CHILD";
const char kSelf[] = "--gtest_filter=DiagStamp.LinesCarryTheTimeTheyWereWritten";

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// This test in a fresh process, logging into `log`; its exit status.
int run_child(const std::string& log, bool stamp) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv(kChild, "1", 1);
    setenv("XRV_DIAG_LOG", log.c_str(), 1);
    if (stamp) {
      setenv("XRV_DIAG_STAMP", "1", 1);
    } else {
      unsetenv("XRV_DIAG_STAMP");
    }
    execl("/proc/self/exe", "diag_stamp_child", kSelf, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = -1;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The stamp at the head of a line: "<digits>.<three digits> "; -1 when there is none.
double stamp_of(const std::string& line) {
  size_t dot = line.find('.');
  size_t space = line.find(' ');
  if (dot == std::string::npos || dot == 0 || space != dot + 4) return -1;
  for (size_t i = 0; i < space; ++i) {
    if (i != dot && (line[i] < '0' || line[i] > '9')) return -1;
  }
  return std::strtod(line.substr(0, space).c_str(), nullptr);
}

TEST(DiagStamp, LinesCarryTheTimeTheyWereWritten) {
  if (std::getenv(kChild)) {
    XRV_LOGI("STAMP", "first line");
    XRV_LOGI("STAMP", "second line");
    return;
  }
  xrv_test::TempRoot root;
  struct Case {
    const char* name;
    bool stamp;
  };
  for (const Case& c : {Case{"stamped", true}, Case{"as logged", false}}) {
    SCOPED_TRACE(c.name);
    const std::string log = root.path() + "/" + (c.stamp ? "stamped" : "plain") + ".log";
    const double before = epoch_ms();
    ASSERT_EQ(0, run_child(log, c.stamp));
    const double after = epoch_ms();
    std::vector<std::string> lines = lines_of(log);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("first line"));
    EXPECT_NE(std::string::npos, lines[1].find("second line"));
    if (!c.stamp) {
      for (const std::string& l : lines) EXPECT_EQ(-1, stamp_of(l)) << l;
      continue;
    }
    const double t0 = stamp_of(lines[0]);
    const double t1 = stamp_of(lines[1]);
    // Within the child's run, in the order written; a unit slip (seconds,
    // microseconds) or another clock lies far outside.
    EXPECT_GE(t0, before - 1) << lines[0];
    EXPECT_LE(t1, after + 1) << lines[1];
    EXPECT_LE(t0, t1);
    // The text follows the stamp unchanged.
    EXPECT_EQ('[', lines[0][lines[0].find(' ') + 1]) << lines[0];
  }
}

}  // namespace
