/*
 * Runs the wake-up SMS tool as a child process and turns its output into either a text or an error
 * message. The request becomes an argument list, two pipes catch standard output and standard
 * error, and the child is reaped once both have been read to their end. Exit status 0 selects the
 * output as the result; otherwise the error text is passed on.
 */
#include "xrv_sim_wake_sms.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

#ifndef XRV_WAKE_SMS_TOOL
#define XRV_WAKE_SMS_TOOL "sim/wake_sms/xrv-wake-sms.js"
#endif

namespace xrv_sim {

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[512];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return out;
    }
  }
}

}  // namespace

bool wake_sms_text(const WakeSmsRequest& request, std::string* text, std::string* error) {
  std::vector<std::string> args = {XRV_WAKE_SMS_TOOL, "--imei", request.imei, "--code", request.code};
  if (!request.time.empty()) args.insert(args.end(), {"--time", request.time});
  if (!request.config.empty()) args.insert(args.end(), {"--config", request.config});
  std::vector<char*> argv;
  // These pointers reach into args, so args must stay unchanged until the spawn is done.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the child except for the two copies that dup2 makes,
  // which lose that flag.
  if (pipe2(out, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write ends must go before reading, or read_all would wait for an end of file that
  // cannot come.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    *error = std::string("cannot run ") + XRV_WAKE_SMS_TOOL + ": " + std::strerror(rc);
    return false;
  }
  // The text is one short line and the tool's messages are short: reading one
  // pipe to its end before the other cannot block the tool.
  std::string o = read_all(out[0]);
  std::string e = read_all(err[0]);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = e.empty() ? "the tool failed" : e;
    return false;
  }
  while (!o.empty() && (o.back() == '\n' || o.back() == '\r')) o.pop_back();
  *text = o;
  return true;
}

}  // namespace xrv_sim
