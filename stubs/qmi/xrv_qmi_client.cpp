// QMI stand-in: clients are stream connections to the simulated modem. One
// reader thread takes every frame off every connection: responses wake the
// waiting caller, indications are queued for the indication thread, which calls
// the clients' callbacks one at a time (never on a caller's thread). A
// connection that closes without a release is the end of the client's service:
// the client hears of it through its error callback, in its turn on the
// indication thread, and is connected anew once the service serves again (by
// the request that finds it so, or by the reconnect thread), which its notify
// callback then tells it.
#include "xrv_qmi_client.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "xrv_qmi_stub.h"
#include "xrv_qmi_wire.h"
#include "xrv_run_root.h"

namespace {

using Clock = std::chrono::steady_clock;

// One connection to the modem; the descriptor closes with the last reference.
struct Conn {
  int fd = -1;
  qmi_client_type owner = 0;
  bool dead = false;  // guarded by Lib::mu
  ~Conn() {
    if (fd >= 0) ::close(fd);
  }
};

struct Client {
  qmi_client_type id = 0;
  uint32_t service = 0;
  int instance = 0;
  int32_t major = 0;
  int32_t minor = 0;
  qmi_idl_service_object_type obj = nullptr;
  qmi_client_ind_cb ind_cb = nullptr;
  void* cb_data = nullptr;
  bool refused = false;        // a half-made client: the modem refused it
  std::mutex io;               // serialises writes and reconnects
  std::shared_ptr<Conn> conn;  // guarded by Lib::mu for reads by the reader
  // Guarded by Lib::mu: the error and notify callbacks, and whether the
  // service ended and has not served the client anew since.
  qmi_client_error_cb err_cb = nullptr;
  void* err_data = nullptr;
  qmi_client_notify_cb notify_cb = nullptr;
  void* notify_data = nullptr;
  bool ended = false;
};

struct Pending {
  const Conn* conn = nullptr;
  bool done = false;
  int rc = 0;
  std::vector<uint8_t> payload;
};

// What the indication thread hands a client, in the order it happened.
struct Indication {
  enum Kind { kIndication, kServiceEnded, kServiceBack };
  Kind kind;
  qmi_client_type id;
  uint32_t msg_id;
  std::vector<uint8_t> bytes;
};

// The reconnect thread's pause after a modem that took no client: 100 ms
// doubling up to 5 s, from the first again once a client was taken.
constexpr std::chrono::milliseconds kFirstPause{100};
constexpr std::chrono::milliseconds kLongestPause{5000};
// How long a reconnect waits for the modem's answer to a client's opening.
constexpr std::chrono::milliseconds kReopenAnswer{5000};

struct Lib {
  std::mutex mu;
  std::condition_variable resp_cv;
  std::map<qmi_client_type, std::shared_ptr<Client>> clients;
  std::map<uint32_t, Pending*> pending;
  uint32_t next_txn = 1;
  qmi_client_type next_id = 1;
  int wake[2] = {-1, -1};
  std::once_flag started;

  std::deque<Indication> inds;
  std::condition_variable ind_cv;
  std::mutex cb_mu;  // held while a callback runs
  std::thread::id ind_thread;

  std::condition_variable reconnect_cv;  // a client's service ended (Lib::mu)

  std::mutex knob_mu;
  std::map<uint32_t, uint32_t> init_counts;
  uint32_t init_total = 0;
  uint32_t releases = 0;
  uint32_t connects = 0;    // attempts to connect to the modem's socket for a caller
  uint32_t reconnects = 0;  // the reconnect thread's attempts
  std::set<uint32_t> unavailable;
  std::map<std::pair<uint32_t, uint32_t>, int> decode_faults;
  std::map<std::tuple<uint32_t, int32_t, int32_t>, std::unique_ptr<xrv_qmi_service_object>> objects;
};

Lib& lib() {
  static Lib* l = new Lib;  // lives as long as the library's threads
  return *l;
}

bool read_all(int fd, void* data, size_t len) {
  uint8_t* p = static_cast<uint8_t*>(data);
  while (len > 0) {
    ssize_t n = ::recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

bool send_frame(int fd, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, const void* payload,
                uint32_t len) {
  std::vector<uint8_t> buf(sizeof(xrv_qmi_frame_hdr) + len);
  xrv_qmi_frame_hdr h{XRV_QMI_WIRE_MAGIC, kind, service, msg_id, txn, 0, len};
  std::memcpy(buf.data(), &h, sizeof h);
  if (len) std::memcpy(buf.data() + sizeof h, payload, len);
  return xrv_qmi_wire_send_all(fd, buf.data(), buf.size());
}

bool read_frame(int fd, xrv_qmi_frame_hdr* h, std::vector<uint8_t>* payload) {
  if (!read_all(fd, h, sizeof *h)) return false;
  if (h->magic != XRV_QMI_WIRE_MAGIC || h->len > XRV_QMI_WIRE_MAX_PAYLOAD) return false;
  payload->resize(h->len);
  return h->len == 0 || read_all(fd, payload->data(), h->len);
}

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Set on the reconnect thread: its attempts are counted apart from the callers'.
thread_local bool t_reconnect_thread = false;

// One connection attempt to the modem's socket at addr: the descriptor, or -1.
int connect_once(const sockaddr_un& addr) {
  {
    Lib& l = lib();
    std::lock_guard<std::mutex> g(l.knob_mu);
    ++(t_reconnect_thread ? l.reconnects : l.connects);
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

// Watches the folder for entries that appear, or, while it is missing, the
// nearest folder above it that exists (the modem makes the folders when it
// starts). false when no folder can be watched.
bool watch_nearest(int watch, std::string folder) {
  for (;;) {
    if (::inotify_add_watch(watch, folder.empty() ? "/" : folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB) >= 0) {
      return true;
    }
    if (folder.empty()) return false;
    const size_t slash = folder.rfind('/');
    folder.erase(slash == std::string::npos ? 0 : slash);
  }
}

// Connects to the modem's socket under the current run root. Without a modem
// serving, it waits until the deadline for the modem's return: for a change in
// the socket's folder (the modem binds its socket anew when it starts), and
// tries again at each, and once more shortly after (a socket is bound a moment
// before it listens); a deadline that has passed gives one attempt only.
int connect_modem(Clock::time_point deadline) {
  char path[sizeof(sockaddr_un::sun_path)];
  if (xrv_run_root_path(XRV_QMI_MODEM_SOCKET, path, sizeof path) != 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path, sizeof path);
  if (Clock::now() >= deadline) return connect_once(addr);
  const std::string folder = std::string(path).substr(0, std::string(path).rfind('/'));
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  int fd = -1;
  bool changed = false;
  for (;;) {
    // The watch comes before the attempt: a socket bound between the two is seen.
    const bool watching = watch >= 0 && watch_nearest(watch, folder);
    fd = connect_once(addr);
    if (fd >= 0 || Clock::now() >= deadline) break;
    // Nothing to watch: a slow look now and then instead.
    int wait_ms = watching ? ms_left(deadline) : std::min(ms_left(deadline), 250);
    if (changed) wait_ms = std::min(wait_ms, 100);
    changed = false;
    pollfd p{watching ? watch : -1, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
      changed = true;
    }
  }
  if (watch >= 0) ::close(watch);
  return fd;
}

// Waits for one frame on a descriptor that the reader does not watch yet.
bool await_frame(int fd, Clock::time_point deadline, xrv_qmi_frame_hdr* h, std::vector<uint8_t>* payload) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, ms_left(deadline));
  } while (n < 0 && errno == EINTR);
  return n == 1 && read_frame(fd, h, payload);
}

// Opens a client's connection on fd, a descriptor connected to the modem,
// which it takes: QMI_NO_ERR, the modem's refusal code (the connection is kept,
// as a half-made client), or QMI_TIMEOUT_ERR without one. The modem's answer
// is waited for until deadline.
int open_conn_on(int fd, const Client& c, Clock::time_point deadline, std::shared_ptr<Conn>* out) {
  auto conn = std::make_shared<Conn>();
  conn->fd = fd;
  conn->owner = c.id;
  xrv_qmi_open_payload open{static_cast<uint32_t>(c.instance), c.major, c.minor};
  xrv_qmi_frame_hdr h{};
  std::vector<uint8_t> payload;
  if (!send_frame(fd, XRV_QMI_FRAME_OPEN, c.service, 0, 0, &open, sizeof open) ||
      !await_frame(fd, deadline, &h, &payload) || h.kind != XRV_QMI_FRAME_OPEN_ACK) {
    return QMI_TIMEOUT_ERR;
  }
  *out = conn;
  return h.rc;
}

// As open_conn_on, the modem waited for until connect_by.
int open_conn(const Client& c, Clock::time_point connect_by, Clock::time_point deadline, std::shared_ptr<Conn>* out) {
  int fd = connect_modem(connect_by);
  if (fd < 0) return QMI_TIMEOUT_ERR;
  return open_conn_on(fd, c, deadline, out);
}

void wake_reader() {
  char b = 1;
  ssize_t n = ::write(lib().wake[1], &b, 1);
  (void)n;
}

// A connection closed by the modem, or one it no longer takes bytes on: its
// waiting requests fail, and when it is its client's connection the client's
// service has ended: the client hears of it once, after the indications that
// came before, and waits to be connected anew (l.mu held).
void conn_ended_locked(Lib& l, Conn* conn) {
  if (!conn->dead) {
    conn->dead = true;
    for (auto& p : l.pending) {
      if (p.second->conn == conn && !p.second->done) {
        p.second->done = true;
        p.second->rc = QMI_SERVICE_ERR;
      }
    }
    l.resp_cv.notify_all();
  }
  auto it = l.clients.find(conn->owner);
  if (it == l.clients.end()) return;
  Client& c = *it->second;
  if (c.conn.get() != conn || c.refused || c.ended) return;
  c.ended = true;
  l.inds.push_back(Indication{Indication::kServiceEnded, c.id, 0, {}});
  l.ind_cv.notify_one();
  l.reconnect_cv.notify_all();
}

// A fresh connection becomes the client's; a client whose service had ended
// hears that it serves again before any indication of the new connection
// (c.io and l.mu held).
void install_conn_locked(Lib& l, Client& c, const std::shared_ptr<Conn>& fresh) {
  if (c.conn) ::shutdown(c.conn->fd, SHUT_RDWR);
  c.conn = fresh;
  if (!c.ended) return;
  c.ended = false;
  l.inds.push_back(Indication{Indication::kServiceBack, c.id, 0, {}});
  l.ind_cv.notify_one();
}

void on_eof(Lib& l, const std::shared_ptr<Conn>& conn) {
  std::lock_guard<std::mutex> g(l.mu);
  conn_ended_locked(l, conn.get());
}

void reader_loop() {
  Lib& l = lib();
  for (;;) {
    std::vector<std::shared_ptr<Conn>> conns;
    {
      std::lock_guard<std::mutex> g(l.mu);
      for (auto& c : l.clients) {
        if (c.second->conn && !c.second->conn->dead) conns.push_back(c.second->conn);
      }
    }
    std::vector<pollfd> fds;
    fds.push_back({l.wake[0], POLLIN, 0});
    for (auto& c : conns) fds.push_back({c->fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) continue;
    if (fds[0].revents) {
      char buf[64];
      ssize_t r = ::read(l.wake[0], buf, sizeof buf);
      (void)r;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      const std::shared_ptr<Conn>& conn = conns[i - 1];
      xrv_qmi_frame_hdr h{};
      std::vector<uint8_t> payload;
      if (!read_frame(conn->fd, &h, &payload)) {
        on_eof(l, conn);
        continue;
      }
      std::lock_guard<std::mutex> g(l.mu);
      if (h.kind == XRV_QMI_FRAME_RESPONSE) {
        auto p = l.pending.find(h.txn);
        if (p != l.pending.end() && p->second->conn == conn.get()) {
          p->second->done = true;
          p->second->rc = h.rc;
          p->second->payload = std::move(payload);
          l.resp_cv.notify_all();
        }
        // A response nobody waits for any more came late: dropped.
      } else if (h.kind == XRV_QMI_FRAME_INDICATION) {
        l.inds.push_back(Indication{Indication::kIndication, conn->owner, h.msg_id, std::move(payload)});
        l.ind_cv.notify_one();
      }
    }
  }
}

void indication_loop() {
  Lib& l = lib();
  {
    std::lock_guard<std::mutex> g(l.mu);
    l.ind_thread = std::this_thread::get_id();
  }
  for (;;) {
    Indication ind;
    {
      std::unique_lock<std::mutex> g(l.mu);
      l.ind_cv.wait(g, [&] { return !l.inds.empty(); });
      ind = std::move(l.inds.front());
      l.inds.pop_front();
    }
    std::lock_guard<std::mutex> cb(l.cb_mu);
    qmi_client_ind_cb fn = nullptr;
    qmi_client_error_cb err_fn = nullptr;
    qmi_client_notify_cb notify_fn = nullptr;
    qmi_idl_service_object_type obj = nullptr;
    void* data = nullptr;
    {
      std::lock_guard<std::mutex> g(l.mu);
      auto c = l.clients.find(ind.id);
      if (c != l.clients.end()) {
        const Client& client = *c->second;
        switch (ind.kind) {
          case Indication::kIndication:
            fn = client.ind_cb;
            data = client.cb_data;
            break;
          case Indication::kServiceEnded:
            err_fn = client.err_cb;
            data = client.err_data;
            break;
          case Indication::kServiceBack:
            notify_fn = client.notify_cb;
            data = client.notify_data;
            obj = client.obj;
            break;
        }
      }
    }
    if (fn) {
      fn(ind.id, ind.msg_id, ind.bytes.empty() ? nullptr : ind.bytes.data(),
         static_cast<unsigned int>(ind.bytes.size()), data);
    }
    if (err_fn) err_fn(ind.id, QMI_SERVICE_ERR, data);
    if (notify_fn) notify_fn(ind.id, obj, QMI_CLIENT_SERVICE_COUNT_INC, data);
  }
}

// The clients whose service ended and that wait to be connected anew (l.mu held).
std::vector<std::shared_ptr<Client>> ended_clients_locked(Lib& l) {
  std::vector<std::shared_ptr<Client>> out;
  for (auto& c : l.clients) {
    if (c.second->ended) out.push_back(c.second);
  }
  return out;
}

// Connects one waiting client anew on fd (taken): true when the modem took it,
// or when the client needs it no more (released, or connected by a request).
bool reopen(Lib& l, const std::shared_ptr<Client>& c, int fd) {
  std::lock_guard<std::mutex> io(c->io);
  {
    std::lock_guard<std::mutex> g(l.mu);
    if (!c->ended || !l.clients.count(c->id)) {
      if (fd >= 0) ::close(fd);
      return true;
    }
  }
  if (fd < 0) return false;
  std::shared_ptr<Conn> fresh;
  if (open_conn_on(fd, *c, Clock::now() + kReopenAnswer, &fresh) != QMI_NO_ERR) return false;
  {
    std::lock_guard<std::mutex> g(l.mu);
    if (!l.clients.count(c->id)) return true;  // released meanwhile: fresh closes with its last reference
    install_conn_locked(l, *c, fresh);
  }
  wake_reader();
  return true;
}

// Connects the clients whose service ended anew once it serves again. It waits
// for the modem's socket without polling (a look at each change of its folder),
// and after a modem that took no client it pauses on the back-off.
void reconnect_loop() {
  Lib& l = lib();
  t_reconnect_thread = true;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    {
      std::unique_lock<std::mutex> g(l.mu);
      l.reconnect_cv.wait(g, [&] { return !ended_clients_locked(l).empty(); });
    }
    // A long wait for the socket, after which the clients are looked at again.
    int fd = connect_modem(Clock::now() + std::chrono::seconds(30));
    if (fd < 0) continue;
    std::vector<std::shared_ptr<Client>> waiting;
    {
      std::lock_guard<std::mutex> g(l.mu);
      waiting = ended_clients_locked(l);
    }
    bool all = true;
    for (const auto& c : waiting) {
      if (fd < 0) fd = connect_modem(Clock::now());  // one look for each further client
      all = reopen(l, c, fd) && all;
      fd = -1;
    }
    if (fd >= 0) ::close(fd);
    if (all) {
      pause = kFirstPause;
      continue;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

void start_threads() {
  Lib& l = lib();
  if (::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
  std::thread(reader_loop).detach();
  std::thread(indication_loop).detach();
  std::thread(reconnect_loop).detach();
}

qmi_idl_service_object_type service_object(uint32_t service, const char* name, int32_t major, int32_t minor,
                                           int32_t tool) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  if (l.unavailable.count(service)) return nullptr;
  auto key = std::make_tuple(service, major, minor);
  auto& obj = l.objects[key];
  if (!obj) obj.reset(new xrv_qmi_service_object{service, major, minor, tool, name});
  return obj.get();
}

std::shared_ptr<Client> find_client(qmi_client_type h) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  auto c = l.clients.find(h);
  return c == l.clients.end() ? nullptr : c->second;
}

}  // namespace

extern "C" {

qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_DMS, "DMS", major, minor, tool);
}
qmi_idl_service_object_type wds_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_WDS, "WDS", major, minor, tool);
}
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_NAS, "NAS", major, minor, tool);
}
qmi_idl_service_object_type uim_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_UIM, "UIM", major, minor, tool);
}
qmi_idl_service_object_type pdc_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_PDC, "PDC", major, minor, tool);
}
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t tool) {
  return service_object(XRV_QMI_SVC_WMS, "WMS", major, minor, tool);
}

qmi_client_error_type qmi_client_init_instance(qmi_idl_service_object_type service_obj, int instance_id,
                                               qmi_client_ind_cb ind_cb, void* ind_cb_data,
                                               qmi_client_os_params* os_params, uint32_t timeout_ms,
                                               qmi_client_type* user_handle) {
  (void)os_params;
  Lib& l = lib();
  {
    std::lock_guard<std::mutex> g(l.knob_mu);
    ++l.init_total;
    if (service_obj) ++l.init_counts[service_obj->service_id];
  }
  if (!service_obj || !user_handle) return QMI_CLIENT_PARAM_ERR;
  std::call_once(l.started, start_threads);

  auto c = std::make_shared<Client>();
  c->obj = service_obj;
  c->service = service_obj->service_id;
  c->instance = instance_id;
  c->major = service_obj->major;
  c->minor = service_obj->minor;
  c->ind_cb = ind_cb;
  c->cb_data = ind_cb_data;
  {
    std::lock_guard<std::mutex> g(l.mu);
    c->id = l.next_id++;
  }
  std::shared_ptr<Conn> conn;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int rc = open_conn(*c, deadline, deadline, &conn);
  if (!conn) return rc;  // no service came up: nothing left behind
  {
    std::lock_guard<std::mutex> g(l.mu);
    c->conn = conn;
    // A refused client is left half made: registered, so that release finds it,
    // but its connection is not watched.
    if (rc != QMI_NO_ERR) {
      conn->dead = true;
      c->refused = true;
    }
    l.clients[c->id] = c;
  }
  *user_handle = c->id;
  if (rc == QMI_NO_ERR) wake_reader();
  return rc;
}

qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id, void* req,
                                               unsigned int req_len, void* resp, unsigned int resp_len,
                                               unsigned int timeout_ms) {
  Lib& l = lib();
  std::shared_ptr<Client> c = find_client(user_handle);
  if (!c) return QMI_CLIENT_PARAM_ERR;
  if (c->refused) return QMI_SERVICE_ERR;
  if (req_len > XRV_QMI_WIRE_MAX_PAYLOAD || (req_len && !req) || (resp_len && !resp)) return QMI_CLIENT_PARAM_ERR;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);

  Pending p;
  uint32_t txn;
  {
    std::lock_guard<std::mutex> io(c->io);
    std::shared_ptr<Conn> conn;
    bool dead;
    {
      std::lock_guard<std::mutex> g(l.mu);
      conn = c->conn;
      dead = !conn || conn->dead;
    }
    if (dead) {
      // The service ended: a request meets it gone at once, as with the real
      // library, unless it serves again (after a restart), when the client is
      // connected anew. Nothing waits here for the service's return: a caller's
      // reads would keep its thread for each request's time-out.
      std::shared_ptr<Conn> fresh;
      int rc = open_conn(*c, Clock::now(), deadline, &fresh);
      if (rc != QMI_NO_ERR) return rc == QMI_TIMEOUT_ERR ? QMI_SERVICE_ERR : rc;
      {
        std::lock_guard<std::mutex> g(l.mu);
        install_conn_locked(l, *c, fresh);
      }
      conn = fresh;
      wake_reader();
    }
    {
      std::lock_guard<std::mutex> g(l.mu);
      txn = l.next_txn++;
      p.conn = conn.get();
      l.pending[txn] = &p;
    }
    if (!send_frame(conn->fd, XRV_QMI_FRAME_REQUEST, c->service, msg_id, txn, req, req_len)) {
      std::lock_guard<std::mutex> g(l.mu);
      l.pending.erase(txn);
      conn_ended_locked(l, conn.get());
      return QMI_SERVICE_ERR;
    }
  }
  std::unique_lock<std::mutex> g(l.mu);
  bool answered = l.resp_cv.wait_until(g, deadline, [&] { return p.done; });
  l.pending.erase(txn);
  if (!answered) return QMI_TIMEOUT_ERR;
  if (resp_len) {
    size_t n = p.payload.size() < resp_len ? p.payload.size() : resp_len;
    std::memset(resp, 0, resp_len);
    if (n) std::memcpy(resp, p.payload.data(), n);
  }
  return p.rc;
}

qmi_client_error_type qmi_client_message_decode(qmi_client_type user_handle, qmi_idl_type_of_message_type msg_type,
                                                unsigned int msg_id, const void* buf, unsigned int buf_len, void* out,
                                                unsigned int out_len) {
  (void)msg_type;
  Lib& l = lib();
  std::shared_ptr<Client> c = find_client(user_handle);
  if (!c || !out || (buf_len && !buf)) return QMI_CLIENT_PARAM_ERR;
  {
    std::lock_guard<std::mutex> g(l.knob_mu);
    auto f = l.decode_faults.find({c->service, msg_id});
    if (f != l.decode_faults.end()) return f->second;
  }
  std::memset(out, 0, out_len);
  size_t n = buf_len < out_len ? buf_len : out_len;
  if (n) std::memcpy(out, buf, n);
  return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_release(qmi_client_type user_handle) {
  Lib& l = lib();
  std::shared_ptr<Client> c;
  bool on_ind_thread;
  {
    std::lock_guard<std::mutex> g(l.mu);
    auto it = l.clients.find(user_handle);
    if (it == l.clients.end()) return QMI_CLIENT_PARAM_ERR;
    c = it->second;
    l.clients.erase(it);
    on_ind_thread = l.ind_thread == std::this_thread::get_id();
    if (c->conn) {
      c->conn->dead = true;
      ::shutdown(c->conn->fd, SHUT_RDWR);
    }
  }
  {
    std::lock_guard<std::mutex> g(l.knob_mu);
    ++l.releases;
  }
  // Let a callback of this client that is running now finish first.
  if (!on_ind_thread) {
    std::lock_guard<std::mutex> cb(l.cb_mu);
  }
  wake_reader();
  return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_register_error_cb(qmi_client_type user_handle, qmi_client_error_cb err_cb,
                                                   void* err_cb_data) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.clients.find(user_handle);
  if (it == l.clients.end()) return QMI_CLIENT_PARAM_ERR;
  it->second->err_cb = err_cb;
  it->second->err_data = err_cb_data;
  return it->second->ended ? QMI_SERVICE_ERR : QMI_NO_ERR;
}

qmi_client_error_type qmi_client_register_notify_cb(qmi_client_type user_handle, qmi_client_notify_cb notify_cb,
                                                    void* notify_cb_data) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.mu);
  auto it = l.clients.find(user_handle);
  if (it == l.clients.end()) return QMI_CLIENT_PARAM_ERR;
  it->second->notify_cb = notify_cb;
  it->second->notify_data = notify_cb_data;
  return it->second->ended ? QMI_SERVICE_ERR : QMI_NO_ERR;
}

int qmi_linux_get_conn_id_by_name_ex(const char* dev_id, int* ep_type, int* ep_id, int* mux_id) {
  if (!dev_id || !ep_type || !ep_id || !mux_id) return -1;
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2000);
  int fd = connect_modem(deadline);
  if (fd < 0) return -1;
  xrv_qmi_conn_id_req req{};
  std::snprintf(req.ifname, sizeof req.ifname, "%s", dev_id);
  xrv_qmi_frame_hdr h{};
  std::vector<uint8_t> payload;
  int result = -1;
  if (send_frame(fd, XRV_QMI_FRAME_CONN_ID, 0, 0, 0, &req, sizeof req) && await_frame(fd, deadline, &h, &payload) &&
      h.kind == XRV_QMI_FRAME_CONN_ID_ACK && payload.size() == sizeof(xrv_qmi_conn_id_ack)) {
    xrv_qmi_conn_id_ack ack;
    std::memcpy(&ack, payload.data(), sizeof ack);
    if (ack.conn_id >= 0) {
      *ep_type = ack.ep_type;
      *ep_id = ack.ep_id;
      *mux_id = ack.mux_id;
    }
    result = ack.conn_id;
  }
  ::close(fd);
  return result;
}

uint32_t xrv_qmi_stub_init_count(uint32_t service) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  if (service == 0) return l.init_total;
  auto it = l.init_counts.find(service);
  return it == l.init_counts.end() ? 0 : it->second;
}

uint32_t xrv_qmi_stub_connect_count(void) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  return l.connects;
}

uint32_t xrv_qmi_stub_reconnect_count(void) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  return l.reconnects;
}

uint32_t xrv_qmi_stub_release_count(void) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  return l.releases;
}

void xrv_qmi_stub_set_service_available(uint32_t service, int available) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  if (available) {
    l.unavailable.erase(service);
  } else {
    l.unavailable.insert(service);
  }
}

void xrv_qmi_stub_set_decode_fault(uint32_t service, uint32_t msg_id, int rc) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  if (rc == 0) {
    l.decode_faults.erase({service, msg_id});
  } else {
    l.decode_faults[{service, msg_id}] = rc;
  }
}

void xrv_qmi_stub_reset(void) {
  Lib& l = lib();
  std::lock_guard<std::mutex> g(l.knob_mu);
  l.init_counts.clear();
  l.init_total = 0;
  l.releases = 0;
  l.connects = 0;
  l.reconnects = 0;
  l.unavailable.clear();
  l.decode_faults.clear();
}

}  // extern "C"
