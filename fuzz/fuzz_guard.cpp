// Linked into every fuzz target: a supervisor that removes what the target
// made, however the target ends. A finding ends the fuzzing process at once
// (an abort, a sanitizer's report, a time-out or the memory limit all end it
// with _exit, and a kill gives it no say), so nothing the target itself does
// at exit can be counted on. The process that starts therefore forks before
// anything else of the program runs: the child fuzzes, and the parent waits
// for it and ends as the child ended. The child names each folder and queue
// it makes through a pipe as it makes it: a queue nobody used names no
// process. A third process, the cleaner, reads those names and, once the
// parent has let go of it (after the child ended, or killed itself, which
// ends the child too), removes the child's folders (its run roots), its named
// semaphores and its System V message queues: a kill of the parent leaves
// nothing behind either. As root the three have an IPC namespace of their own
// as well, which ends with them.
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xrv_pal_seam.h"

namespace {

int g_report = -1;  // the fuzzing process's end of the pipe
pid_t g_child = 0;  // in the supervisor

void forward(int sig) {
  if (g_child > 0) kill(g_child, sig);
}

// One record to the supervisor: a kind letter, the text, a NUL.
void report(char kind, const std::string& text) {
  if (g_report < 0) return;
  const std::string record = kind + text + '\0';
  size_t done = 0;
  while (done < record.size()) {
    const ssize_t w = write(g_report, record.data() + done, record.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      std::perror("fuzz target: its supervisor cannot be told what it made");
      std::abort();
    }
    done += static_cast<size_t>(w);
  }
}

void remove_tree(const std::string& dir) {
  nftw(
      dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

// Whether the process is gone (or a zombie that will not make anything more).
bool process_gone(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return true;
  char state = 0;
  const int got = std::fscanf(f, "%*d %*s %c", &state);
  std::fclose(f);
  return got == 1 && (state == 'Z' || state == 'X');
}

// The cleaner: it collects the child's records (a kind letter, 'd' a folder or
// 'q' a queue, and a text, each ended by a NUL) until the supervisor's end of
// `alive` closes, waits for the child to be gone, reads what is left without
// waiting (a process the child forked may still hold the pipe's end) and
// removes it all.
[[noreturn]] void clean_after(pid_t child, int from_child, int alive) {
  std::string named;
  char buf[4096];
  for (;;) {
    struct pollfd p[2] = {{from_child, POLLIN, 0}, {alive, POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(from_child, buf, sizeof buf);
      if (n > 0) {
        named.append(buf, static_cast<size_t>(n));
        continue;
      }
    }
    if (p[1].revents != 0) break;  // the supervisor let go, or is gone
    if (p[0].revents & (POLLHUP | POLLERR)) {
      // Every writer closed: wait for the supervisor alone.
      struct pollfd a = {alive, POLLIN, 0};
      while (poll(&a, 1, -1) < 0 && errno == EINTR) {
      }
      break;
    }
  }
  // A supervisor killed takes the child with it (its death signal), a moment
  // later: what the child makes meanwhile is named too.
  for (int i = 0; i < 1000 && !process_gone(child); ++i) usleep(10000);
  fcntl(from_child, F_SETFL, O_NONBLOCK);
  for (;;) {
    const ssize_t n = read(from_child, buf, sizeof buf);
    if (n > 0) {
      named.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  for (size_t at = 0; at < named.size();) {
    const size_t end = named.find('\0', at);
    if (end == std::string::npos || end == at) break;
    const std::string text = named.substr(at + 1, end - at - 1);
    if (named[at] == 'd') remove_tree(text);
    if (named[at] == 'q') msgctl(std::atoi(text.c_str()), IPC_RMID, nullptr);  // gone already: no harm
    at = end + 1;
  }
  xrv_seam_host_remove_semaphores(static_cast<long>(child));
  _exit(0);
}

[[noreturn]] void supervise(pid_t cleaner, int alive) {
  struct sigaction sa {};
  sa.sa_handler = forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  int status = 0;
  while (waitpid(g_child, &status, 0) < 0 && errno == EINTR) {
  }
  // The child has ended: the cleaner removes what it made, and the program
  // ends once that is done.
  close(alive);
  while (waitpid(cleaner, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

__attribute__((constructor(101))) void start_supervised() {
  // Before any thread: the namespace would be the calling thread's alone.
  // Without the privilege the queues are the machine's, and the ones named
  // are removed.
  (void)unshare(CLONE_NEWIPC);
  int fds[2];
  int alive[2];
  int go[2];  // the supervisor's word to the child that the cleaner is there
  if (pipe2(fds, O_CLOEXEC) != 0 || pipe2(alive, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) {
    std::perror("fuzz target: no pipe to its supervisor");
    std::abort();
  }
  const pid_t parent = getpid();
  g_child = fork();
  if (g_child < 0) {
    std::perror("fuzz target: no supervisor");
    std::abort();
  }
  if (g_child > 0) {
    const pid_t cleaner = fork();
    if (cleaner < 0) {
      std::perror("fuzz target: no cleaner");
      kill(g_child, SIGKILL);
      std::abort();
    }
    if (cleaner == 0) {
      // Not ended with the supervisor: it cleans after a killed one too, and
      // an interrupt sent to the whole group does not stop it before that.
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2}) signal(sig, SIG_IGN);
      close(fds[1]);
      close(alive[1]);
      close(go[0]);
      close(go[1]);
      clean_after(g_child, fds[0], alive[0]);
    }
    close(fds[0]);
    close(fds[1]);
    close(alive[0]);
    close(go[0]);
    // The child may go on: whatever it makes from now on has its cleaner.
    while (write(go[1], "g", 1) < 0 && errno == EINTR) {
    }
    close(go[1]);
    supervise(cleaner, alive[1]);
  }
  close(fds[0]);
  close(alive[0]);
  close(alive[1]);
  close(go[1]);
  g_report = fds[1];
  // Ended with its supervisor, should that be killed.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(1);
  // Nothing of the target runs before the cleaner is there: a supervisor killed
  // before it forked the cleaner would leave what the target made for ever.
  // The pipe closes without a word when the supervisor is gone.
  char word = 0;
  ssize_t got;
  while ((got = read(go[0], &word, 1)) < 0 && errno == EINTR) {
  }
  close(go[0]);
  if (got != 1) _exit(1);
}

}  // namespace

extern "C" void xrv_fuzz_remove_at_end(const char* dir) {
  if (dir) report('d', dir);
}

// Every queue of the program is made here (the library's and the target's
// own): the system call, and its id to the supervisor.
extern "C" int msgget(key_t key, int flags) {
  const long id = syscall(SYS_msgget, key, flags);
  // A queue of its own: a private one, or one it made with a key.
  if (id >= 0 && (key == IPC_PRIVATE || ((flags & IPC_CREAT) && (flags & IPC_EXCL)))) report('q', std::to_string(id));
  return static_cast<int>(id);
}
