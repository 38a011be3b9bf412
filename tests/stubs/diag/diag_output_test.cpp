// Where the diagnostic channel's text goes when a program of the system starts:
// the file and the standard error the run names, and, when it names neither, the
// terminal a program started by hand runs in (and nothing on a pipe, as under a
// test runner). Each case is a child process, since the channel chooses once.
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "xrv_diag.h"
#include "xrv_test_support.h"

namespace {

struct Case {
  const char* name;
  bool terminal;           // standard error a terminal, else a pipe
  const char* stderr_var;  // XRV_DIAG_STDERR, null: unset
  bool log_file;           // XRV_DIAG_LOG set
  bool want_on_stderr;
  bool want_in_file;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Everything readable from fd until the writer is gone.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;  // EIO on a terminal whose other side closed
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class DiagOutputTest : public ::testing::TestWithParam<Case> {};

TEST_P(DiagOutputTest, ChannelTextGoesWhereTheRunSays) {
  const Case& c = GetParam();
  xrv_test::TempRoot dir;
  const std::string file = dir.path() + "/diag.log";
  const char* line = "diag output check 7Qx";

  int master = -1, slave = -1, pipefd[2] = {-1, -1};
  if (c.terminal) {
    ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr)) << std::strerror(errno);
  } else {
    ASSERT_EQ(0, pipe(pipefd));
    master = pipefd[0];
    slave = pipefd[1];
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(slave, STDERR_FILENO);
    close(master);
    close(slave);
    unsetenv("XRV_DIAG_STDERR");
    unsetenv("XRV_DIAG_LOG");
    if (c.stderr_var) setenv("XRV_DIAG_STDERR", c.stderr_var, 1);
    if (c.log_file) setenv("XRV_DIAG_LOG", file.c_str(), 1);
    Diag_LSM_Init(nullptr);
    const msg_const_type blk = {1, 0, 0, "%s", "diag_output_test"};
    msg_sprintf(&blk, line);
    _exit(0);
  }
  close(slave);
  const std::string err = drain(master);
  close(master);
  int status = -1;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(c.want_on_stderr, err.find(line) != std::string::npos) << "standard error: " << err;
  std::ifstream in(file);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(c.want_in_file, got.str().find(line) != std::string::npos) << "file: " << got.str();
}

INSTANTIATE_TEST_SUITE_P(Diag, DiagOutputTest,
                         ::testing::Values(
                             // Started by hand at a terminal with nothing set: the log shows there.
                             Case{"terminal_nothing_set", true, nullptr, false, true, false},
                             // Under a test runner or a script's pipe: quiet unless asked.
                             Case{"pipe_nothing_set", false, nullptr, false, false, false},
                             Case{"pipe_stderr_asked", false, "1", false, true, false},
                             // Told to keep quiet, even at a terminal.
                             Case{"terminal_stderr_off", true, "0", false, false, false},
                             // A file named: the text goes there, and to the terminal only when asked.
                             Case{"terminal_file", true, nullptr, true, false, true},
                             Case{"terminal_file_and_stderr", true, "1", true, true, true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
