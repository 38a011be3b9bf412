#include "xrv_pal_ipc.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"

#define IPC_TAG "IPC"

xrv_pal_thread_t* g_ipc_server_thread = nullptr;

namespace {

// Only the owner and its group may write to the socket file; the sender of each
// datagram is checked on top of that.
constexpr mode_t kIpcSocketMode = 0660;
constexpr uint32_t kIpcBindRetryMs = 1000;
// While the socket cannot be set up, one log line per this many attempts.
constexpr unsigned kIpcRetryLogEvery = 60;
// The thread's stack (a host command runs the daemon's handler, its log lines
// and file logging on this thread).
constexpr uint32_t kIpcThreadStack = 20480;

// Registrations come from other threads while "ipc thread" scans the table: the
// lock makes every slot appear whole, and the scan works on a copy so that a
// handler may register without waiting for itself.
std::mutex g_ipc_cmd_lock;
xrv_pal_ipc_cmd_entry g_ipc_cmd_table[XRV_PAL_IPC_CMD_SLOTS];

// One "ipc thread" at a time reads the socket. A further start ends the running
// server first: the old thread leaves its receive loop (its socket is shut
// down) or its bind retries, and the start waits for it, then frees its handle,
// so no thread and no handle is left behind. Starts take g_ipc_start_lock; the
// server's state is under g_ipc_run_lock.
// The detached thread may still use them while the process exits: never
// destroyed (a mutex's destructor does nothing; the condition variable's would).
std::mutex g_ipc_start_lock;
std::mutex g_ipc_run_lock;
std::condition_variable& g_ipc_run_cv = *new std::condition_variable;
bool g_ipc_stop = false;     // the running server is asked to end
bool g_ipc_running = false;  // from the thread's creation to the end of its entry
int g_ipc_fd = -1;           // the bound socket while the server receives

bool ipc_stop_asked() {
  std::lock_guard<std::mutex> g(g_ipc_run_lock);
  return g_ipc_stop;
}

// Marks the server ended when the thread's entry returns, on every path.
struct IpcRunningMark {
  ~IpcRunningMark() {
    std::lock_guard<std::mutex> g(g_ipc_run_lock);
    g_ipc_running = false;
    g_ipc_run_cv.notify_all();
  }
};

// Ends the server an earlier start created and frees its handle. Called with
// g_ipc_start_lock held.
void ipc_server_end_running() {
  if (!g_ipc_server_thread) return;
  {
    std::unique_lock<std::mutex> g(g_ipc_run_lock);
    g_ipc_stop = true;
    // A blocked receive returns once its socket is shut down for reading.
    if (g_ipc_fd >= 0) shutdown(g_ipc_fd, SHUT_RDWR);
    g_ipc_run_cv.notify_all();
    g_ipc_run_cv.wait(g, [] { return !g_ipc_running; });
  }
  XRV_LOGI(IPC_TAG, "earlier ipc server thread ended");
  // The thread is detached and has left its entry: its handle is the
  // creator's alone.
  XRV_MEM_TRACE_FREE(g_ipc_server_thread->thread_id);
  xrv_pal_free(g_ipc_server_thread->thread_id);
  XRV_MEM_TRACE_FREE(g_ipc_server_thread);
  xrv_pal_free(g_ipc_server_thread);
  g_ipc_server_thread = nullptr;
}

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Fills a Unix socket address for a system path; false when the path resolved
// on this system does not fit the address.
bool ipc_make_address(const char* path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  return xrv_seam_path(path, addr->sun_path, sizeof addr->sun_path) == 0;
}

// Root and the daemon's own user may talk to it; the module's AT and MBIM
// services run as one of them.
bool ipc_sender_allowed(const msghdr* mh, ucred* who) {
  for (cmsghdr* c = CMSG_FIRSTHDR(mh); c; c = CMSG_NXTHDR(const_cast<msghdr*>(mh), c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len == CMSG_LEN(sizeof(ucred))) {
      std::memcpy(who, CMSG_DATA(c), sizeof *who);
      return who->uid == 0 || who->uid == geteuid();
    }
  }
  who->pid = 0;
  who->uid = static_cast<uid_t>(-1);
  return false;
}

// Creates and binds the server socket; -1 when a step failed (logged when
// log_failure is set).
int ipc_server_open(const sockaddr_un* addr, bool log_failure) {
  ScopedFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    if (log_failure) XRV_LOGE(IPC_TAG, "socket create fail");
    return -1;
  }
  // Credentials ride on every datagram only when asked for before the first one.
  int on = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    if (log_failure) XRV_LOGE(IPC_TAG, "set passcred fail: %s", std::strerror(errno));
    return -1;
  }
  // The mode of an unbound socket becomes the mode of the file that bind
  // creates, so the file is never more open than kIpcSocketMode.
  fchmod(fd.get(), kIpcSocketMode);
  // A file left by an earlier run would make the bind fail.
  unlink(addr->sun_path);
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(addr), sizeof *addr) != 0) {
    if (log_failure) {
      XRV_LOGE(IPC_TAG, "bind fail");
      XRV_LOGE(IPC_TAG, "bind %s: %s, retry every %u ms", addr->sun_path, std::strerror(errno), kIpcBindRetryMs);
    }
    return -1;
  }
  if (chmod(addr->sun_path, kIpcSocketMode) != 0) {
    XRV_LOGW(IPC_TAG, "chmod %s fail: %s", addr->sun_path, std::strerror(errno));
  }
  return fd.release();
}

void ipc_dispatch(uint32_t msg_id, const uint8_t* payload, uint32_t payload_len) {
  xrv_pal_ipc_cmd_entry slots[XRV_PAL_IPC_CMD_SLOTS];
  {
    std::lock_guard<std::mutex> g(g_ipc_cmd_lock);
    std::memcpy(slots, g_ipc_cmd_table, sizeof slots);
  }
  for (const xrv_pal_ipc_cmd_entry& slot : slots) {
    if (slot.cb && slot.msg_id == msg_id) slot.cb(msg_id, payload, payload_len, slot.user);
  }
}

void ipc_receive_loop(int fd) {
  // One byte beyond the largest datagram, so that a full payload is terminated too.
  uint8_t buf[XRV_PAL_IPC_MSG_MAX + 1];
  // Room for the credentials only: descriptors passed along do not fit and are
  // never installed in this process.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
  // A receive that fails keeps failing as a rule: the next comes after a pause
  // that doubles while they fail, each failure said once, so that the thread
  // neither spins nor fills the log. A stop ends the pause.
  XrvReadBackoff backoff;
  for (;;) {
    std::memset(buf, 0, sizeof buf);
    iovec iov{buf, XRV_PAL_IPC_MSG_MAX};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    mh.msg_control = control;
    mh.msg_controllen = sizeof control;
    ssize_t n;
    if (xrv_seam_fault(XRV_SEAM_FAULT_IPC_RECV, "")) {
      errno = EBADF;  // as a receive on a socket that is gone
      n = -1;
    } else {
      n = recvmsg(fd, &mh, MSG_CMSG_CLOEXEC);
    }
    if (ipc_stop_asked()) return;
    if (n < 0) {
      const int err = errno;
      if (err == EINTR) continue;
      const uint32_t pause = backoff.failed();
      XRV_LOGE(IPC_TAG, "recvfrom fail, cause: %d %s, next read in %u ms", err, std::strerror(err),
               static_cast<unsigned>(pause));
      std::unique_lock<std::mutex> g(g_ipc_run_lock);
      if (g_ipc_run_cv.wait_for(g, std::chrono::milliseconds(pause), [] { return g_ipc_stop; })) return;
      continue;
    }
    backoff.served();
    ucred who{};
    if (!ipc_sender_allowed(&mh, &who)) {
      XRV_LOGE(IPC_TAG, "ipc msg refused, sender uid %d pid %d", static_cast<int>(who.uid), static_cast<int>(who.pid));
      continue;
    }
    if (n < static_cast<ssize_t>(sizeof(uint32_t))) {
      XRV_LOGE(IPC_TAG, "ipc msg of %d bytes has no msg id, dropped", static_cast<int>(n));
      continue;
    }
    uint32_t msg_id = 0;
    std::memcpy(&msg_id, buf, sizeof msg_id);
    XRV_LOGI(IPC_TAG, "receive ipc msg id %d", static_cast<int>(msg_id));
    ipc_dispatch(msg_id, buf + sizeof msg_id, static_cast<uint32_t>(n) - sizeof msg_id);
  }
}

// Sends all of data on a connected stream socket; a peer that went away gives
// an error, never a signal.
bool ipc_send_all(int fd, const uint8_t* data, uint32_t len) {
  while (len > 0) {
    ssize_t w = send(fd, data, len, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += w;
    len -= static_cast<uint32_t>(w);
  }
  return true;
}

}  // namespace

extern "C" int xrv_pal_ipc_server_init(void) {
  std::lock_guard<std::mutex> start(g_ipc_start_lock);
  // A handler cannot wait for its own thread to end.
  if (g_ipc_server_thread && pthread_equal(pthread_self(), *g_ipc_server_thread->thread_id)) {
    XRV_LOGE(IPC_TAG, "ipc server cannot be started again from its own thread");
    return -1;
  }
  ipc_server_end_running();
  {
    std::lock_guard<std::mutex> g(g_ipc_cmd_lock);
    std::memset(g_ipc_cmd_table, 0, sizeof g_ipc_cmd_table);
  }
  XRV_LOGI(IPC_TAG, "create ipc server thread");
  {
    std::lock_guard<std::mutex> g(g_ipc_run_lock);
    g_ipc_stop = false;
    g_ipc_running = true;
  }
  xrv_pal_thread_attr attr{0, kIpcThreadStack};
  if (xrv_pal_thread_create(&g_ipc_server_thread, "ipc thread", &attr, xrv_pal_ipc_server_thread_entry, nullptr) != 0) {
    std::lock_guard<std::mutex> g(g_ipc_run_lock);
    g_ipc_running = false;
    XRV_LOGE(IPC_TAG, "create ipc server thread fail");
    return -1;
  }
  return 0;
}

extern "C" void xrv_pal_ipc_server_thread_entry(void*) {
  IpcRunningMark running;
  sockaddr_un addr;
  if (!ipc_make_address(XRV_PAL_IPC_SERVER_PATH, &addr)) {
    XRV_LOGE(IPC_TAG, "ipc path too long");
    return;
  }
  // Until the socket is bound no message can arrive, so the thread keeps trying
  // rather than leave the daemon deaf with a successful start behind it.
  int fd = -1;
  for (unsigned attempt = 0; (fd = ipc_server_open(&addr, attempt % kIpcRetryLogEvery == 0)) < 0; ++attempt) {
    std::unique_lock<std::mutex> g(g_ipc_run_lock);
    const auto retry = std::chrono::milliseconds(kIpcBindRetryMs);
    if (g_ipc_run_cv.wait_for(g, retry, [] { return g_ipc_stop; })) return;
  }
  {
    std::lock_guard<std::mutex> g(g_ipc_run_lock);
    if (g_ipc_stop) {
      close(fd);
      return;
    }
    g_ipc_fd = fd;
  }
  XRV_LOGI(IPC_TAG, "ipc server listening on %s...", addr.sun_path);
  ipc_receive_loop(fd);
  std::lock_guard<std::mutex> g(g_ipc_run_lock);
  g_ipc_fd = -1;
  close(fd);
}

extern "C" int xrv_pal_ipc_msg_register_cmd(uint32_t msg_id, xrv_pal_ipc_cmd_cb_t cb, void* user) {
  int taken = -1;
  {
    std::lock_guard<std::mutex> g(g_ipc_cmd_lock);
    for (int i = 0; i < XRV_PAL_IPC_CMD_SLOTS; ++i) {
      if (!g_ipc_cmd_table[i].cb) {
        g_ipc_cmd_table[i] = xrv_pal_ipc_cmd_entry{msg_id, cb, user};
        taken = i;
        break;
      }
    }
  }
  if (taken < 0) {
    XRV_LOGI(IPC_TAG, "fail to registered ipc callback, msg id: %d", static_cast<int>(msg_id));
    return -1;
  }
  XRV_LOGI(IPC_TAG, "registered ipc callback, msg id: %d", static_cast<int>(msg_id));
  return 0;
}

extern "C" int xrv_pal_ipc_send_msg(const char* path, const void* data, uint32_t len, uint32_t mode) {
  if (!path || !data || len == 0) {
    XRV_LOGE(IPC_TAG, "invalid param");
    return -1;
  }
  const bool stream = mode != XRV_PAL_IPC_SEND_DGRAM;
  ScopedFd fd(socket(AF_UNIX, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    XRV_LOGE(IPC_TAG, "fail to create socket: %s", std::strerror(errno));
    return -1;
  }
  sockaddr_un addr;
  if (!ipc_make_address(path, &addr)) {
    XRV_LOGE(IPC_TAG, "ipc path too long");
    return -1;
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (stream) {
    if (connect(fd.get(), sa, sizeof addr) != 0) {
      XRV_LOGE(IPC_TAG, "fail to connect server: %s", std::strerror(errno));
      return -1;
    }
    if (!ipc_send_all(fd.get(), static_cast<const uint8_t*>(data), len)) {
      XRV_LOGE(IPC_TAG, "fail to send socket data: %s", std::strerror(errno));
      return -1;
    }
    return 0;
  }
  if (sendto(fd.get(), data, len, MSG_NOSIGNAL, sa, sizeof addr) < 0) {
    XRV_LOGE(IPC_TAG, "fail to send socket data: %s", std::strerror(errno));
    return -1;
  }
  return 0;
}
