/*
 * Runs the simulated modem's socket server on one thread that polls the QMI listener, the control
 * listener and their connections. Bytes read from a connection gather in its buffer until a whole
 * frame or text line is there; frames go to the service's handler row, lines to the control
 * interpreter. QMI answers and indications are not written on the spot but queued in timed_,
 * ordered by due time, and the same thread sends them when due. The recursive mutex mu guards the
 * state that the thread shares with callers, and the thread gives it up while it waits in poll.
 */
#include "xrv_sim_modem_core.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "xrv_pal_seam.h"
#include "xrv_qmi_wire.h"

namespace xrv_sim {

namespace {

// Every service the modem offers: one handler table each.
const std::vector<const ServiceTable*>& services() {
  // A service listed here has its load hook run at construction and can be opened by clients; one
  // left out is refused at OPEN.
  static const std::vector<const ServiceTable*> all = {&dms_service(), &nas_service(), &uim_service(),
                                                       &wds_service(), &pdc_service(), &wms_service()};
  return all;
}

const ServiceTable* find_service(uint32_t service) {
  for (const ServiceTable* t : services()) {
    if (t->service == service) return t;
  }
  return nullptr;
}

const HandlerRow* find_row(const ServiceTable& t, uint32_t msg_id) {
  for (size_t i = 0; i < t.count; ++i) {
    if (t.rows[i].msg_id == msg_id) return &t.rows[i];
  }
  return nullptr;
}

// Creates each folder above the file but not the last component: for "/a/b/s" it makes "/a" and
// then "/a/b". The search starts at 1 to pass over the leading slash. The result of mkdir is
// ignored because the folder usually exists already; a real failure shows up when bind fails.
void make_parent_dirs(const std::string& file) {
  std::string partial;
  for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    partial = file.substr(0, pos);
    mkdir(partial.c_str(), 0755);
  }
}

}  // namespace

// Returns a listening descriptor that the caller owns, or -1 after a message on standard error. A
// socket file left at the path is removed first, since bind fails on an existing name.
int listen_unix(const char* abs_path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A run root too deep for a socket address is reached through a handle of
  // the socket's folder (the run root's resolution does so): the same address
  // then serves the clients of this process and of others alike.
  if (xrv_seam_path(abs_path, addr.sun_path, sizeof addr.sun_path) != 0) {
    std::fprintf(stderr, "simulated module: no socket address for %s under the run root %s\n", abs_path,
                 xrv_seam_host_root());
    return -1;
  }
  const std::string path = addr.sun_path;
  make_parent_dirs(path);
  ::unlink(path.c_str());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 32) != 0) {
    // The message is built before the close below, which could overwrite errno.
    std::fprintf(stderr, "simulated module: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

ModemCore::ModemCore(const Scenario& sc) : scenario(sc) {
  // An empty scenario still gives a removable SIM in slot 0 and one profile.
  for (const ServiceTable* t : services()) {
    if (t->load) t->load(st, sc);
  }
}

ModemCore::~ModemCore() { stop(); }

bool ModemCore::start() {
  std::lock_guard<std::recursive_mutex> g(mu);
  if (running_) return true;
  qmi_path_ = xrv_seam::path(XRV_QMI_MODEM_SOCKET);
  ctl_path_ = xrv_seam::path(XRV_SIM_CONTROL_SOCKET);
  qmi_listen_ = listen_unix(XRV_QMI_MODEM_SOCKET);
  ctl_listen_ = listen_unix(XRV_SIM_CONTROL_SOCKET);
  // Both listeners and the wake pipe are needed; if one is lacking, the listeners that did open
  // are closed and the core stays stopped, so start can be called again.
  if (qmi_listen_ < 0 || ctl_listen_ < 0 || ::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (qmi_listen_ >= 0) ::close(qmi_listen_);
    if (ctl_listen_ >= 0) ::close(ctl_listen_);
    qmi_listen_ = ctl_listen_ = -1;
    return false;
  }
  running_ = true;
  stopping_ = false;
  // The new thread blocks on mu at the top of serve until this method returns.
  thread_ = std::thread([this] { serve(); });
  return true;
}

void ModemCore::stop() {
  {
    std::lock_guard<std::recursive_mutex> g(mu);
    if (!running_) return;
    stopping_ = true;
    // With nothing queued the poll waits without a time limit, so the flag alone would not be
    // noticed.
    wake();
  }
  // The join runs without mu: the server thread needs the lock to see stopping_ and leave, so
  // holding it here would deadlock. Once joined, no poll watches the descriptors closed below.
  thread_.join();
  std::lock_guard<std::recursive_mutex> g(mu);
  for (auto& c : conns_) ::close(c.second.fd);
  conns_.clear();
  timed_.clear();
  if (qmi_listen_ >= 0) ::close(qmi_listen_);  // none while a restart keeps the service down
  ::close(ctl_listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  qmi_listen_ = ctl_listen_ = wake_[0] = wake_[1] = -1;
  ::unlink(qmi_path_.c_str());
  ::unlink(ctl_path_.c_str());
  // Sessions live in the modem's connections: they end with them.
  st.sessions.clear();
  running_ = false;
}

void ModemCore::wake() {
  if (wake_[1] < 0) return;
  char b = 1;
  // The pipe does not block. If it is full the write fails harmlessly, because the bytes already
  // in it wake the poll just as well.
  ssize_t n = ::write(wake_[1], &b, 1);
  (void)n;
}

// Can be called from any thread; fn runs on the server thread with mu held, so it may touch the
// state and queue more work, but a slow fn holds up every client.
void ModemCore::later(uint32_t delay_ms, std::function<void()> fn) {
  std::lock_guard<std::recursive_mutex> g(mu);
  // The sequence number keeps keys distinct and runs entries with the same due time in ascending
  // number order.
  timed_.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(delay_ms), seq_++), std::move(fn));
  wake();
}

// Takes no lock itself, so the caller must hold mu. Even a delay of 0 goes through the queue.
void ModemCore::send_frame(int conn_id, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, int32_t rc,
                           const std::vector<uint8_t>& payload, uint32_t delay_ms, uint64_t seq) {
  std::vector<uint8_t> frame(sizeof(xrv_qmi_frame_hdr) + payload.size());
  xrv_qmi_frame_hdr h{XRV_QMI_WIRE_MAGIC, kind, service, msg_id, txn, rc, static_cast<uint32_t>(payload.size())};
  std::memcpy(frame.data(), &h, sizeof h);
  if (!payload.empty()) std::memcpy(frame.data() + sizeof h, payload.data(), payload.size());
  // Captures the connection's id, not its descriptor: the client may be gone by the due time and
  // the system may have given its descriptor number to another connection. A frame for a vanished
  // id is dropped.
  auto fn = [this, conn_id, frame] {
    auto c = conns_.find(conn_id);
    if (c != conns_.end()) xrv_qmi_wire_send_all(c->second.fd, frame.data(), frame.size());
  };
  timed_.emplace(std::make_pair(Clock::now() + std::chrono::milliseconds(delay_ms), seq), std::move(fn));
  wake();
}

void ModemCore::send_frame(int conn_id, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, int32_t rc,
                           const std::vector<uint8_t>& payload, uint32_t delay_ms) {
  send_frame(conn_id, kind, service, msg_id, txn, rc, payload, delay_ms, seq_++);
}

void ModemCore::indicate(uint32_t service, uint32_t msg_id, const void* rec, size_t len,
                         const std::function<bool(const ClientConn&)>& pred, uint32_t delay_ms) {
  std::lock_guard<std::recursive_mutex> g(mu);
  IndicationFault f;
  auto it = ind_faults_.find({service, msg_id});
  if (it != ind_faults_.end()) {
    f = it->second;
    // The fault is used up per call, even if no client matches. The copy in f stays valid after
    // the erase.
    if (it->second.count > 0 && --it->second.count == 0) ind_faults_.erase(it);
  }
  if (f.kind == IndicationFault::kNever) return;
  if (f.kind == IndicationFault::kLate) delay_ms += f.delay_ms;
  int copies = f.kind == IndicationFault::kTwice ? 2 : 1;
  bool misroute = f.kind == IndicationFault::kOtherClients;
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(rec), static_cast<const uint8_t*>(rec) + len);
  for (auto& c : conns_) {
    const ClientConn& cc = c.second;
    // Normally picks the clients for which pred holds; when misrouted, the service's open clients
    // for which it does not.
    if (cc.opened && cc.service == service && pred(cc) != misroute) {
      for (int i = 0; i < copies; ++i) {
        send_frame(cc.id, XRV_QMI_FRAME_INDICATION, service, msg_id, 0, 0, bytes, delay_ms);
      }
    }
  }
}

void ModemCore::set_indication_fault(uint32_t service, uint32_t msg_id, const IndicationFault& f) {
  std::lock_guard<std::recursive_mutex> g(mu);
  // kNone is stored as no entry, so finding an entry means a fault is active.
  if (f.kind == IndicationFault::kNone) {
    ind_faults_.erase({service, msg_id});
  } else {
    ind_faults_[{service, msg_id}] = f;
  }
}

void ModemCore::set_fault(uint32_t service, uint32_t msg_id, const Fault& f) {
  std::lock_guard<std::recursive_mutex> g(mu);
  if (f.kind == Fault::kNone) {
    faults_.erase({service, msg_id});
  } else {
    faults_[{service, msg_id}] = f;
  }
}

void ModemCore::clear_faults() {
  std::lock_guard<std::recursive_mutex> g(mu);
  faults_.clear();
  ind_faults_.clear();
}

uint32_t ModemCore::request_count(uint32_t service, uint32_t msg_id) const {
  std::lock_guard<std::recursive_mutex> g(mu);
  auto it = counts_.find({service, msg_id});
  return it == counts_.end() ? 0 : it->second;
}

std::vector<Clock::time_point> ModemCore::request_times(uint32_t service, uint32_t msg_id) const {
  std::lock_guard<std::recursive_mutex> g(mu);
  auto it = stamps_.find({service, msg_id});
  return it == stamps_.end() ? std::vector<Clock::time_point>() : it->second;
}

bool ModemCore::take_fault(uint32_t service, uint32_t msg_id, Fault* out) {
  auto it = faults_.find({service, msg_id});
  if (it == faults_.end()) return false;
  *out = it->second;
  // Only positive counts run down: with count 2 the first request leaves 1, the second reaches 0
  // and removes the fault. A count of -1 is left alone and lasts until cleared.
  if (it->second.count > 0 && --it->second.count == 0) faults_.erase(it);
  return true;
}

void ModemCore::serve() {
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<int> ids;
    int timeout = -1;
    {
      std::lock_guard<std::recursive_mutex> g(mu);
      if (stopping_) return;
      fds.push_back({wake_[0], POLLIN, 0});
      // While a restart keeps the service down this descriptor is -1, which poll skips, leaving
      // revents 0. The slot stays, so connections always begin at index 3.
      fds.push_back({qmi_listen_, POLLIN, 0});
      fds.push_back({ctl_listen_, POLLIN, 0});
      for (auto& c : conns_) {
        fds.push_back({c.second.fd, POLLIN, 0});
        ids.push_back(c.first);
      }
      if (!timed_.empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timed_.begin()->first.first - Clock::now());
        // The cast drops the fraction, so one is added to avoid waking early: 2.7 ms left becomes
        // 2, then a wait of 3. Below one whole millisecond the poll returns at once and the loop
        // comes round until the work is due.
        timeout = left.count() > 0 ? static_cast<int>(left.count()) + 1 : 0;
      }
    }
    int n = ::poll(fds.data(), fds.size(), timeout);
    // An interrupted poll falls through: descriptors are skipped, but due work still runs.
    if (n < 0 && errno != EINTR) return;
    std::lock_guard<std::recursive_mutex> g(mu);
    if (stopping_) return;
    if (n > 0) {
      if (fds[0].revents) {
        char buf[64];
        while (::read(wake_[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[1].revents) accept_on(qmi_listen_, false);
      if (fds[2].revents) accept_on(ctl_listen_, true);
      for (size_t i = 3; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        // Looked up again by id, since the connection may have been closed after the poll list was
        // built.
        auto c = conns_.find(ids[i - 3]);
        if (c != conns_.end()) read_conn(c->second);
      }
    }
    // Due work, in order; work may queue more.
    while (!timed_.empty() && timed_.begin()->first.first <= Clock::now()) {
      // Moved out and erased before the call, because fn may add entries to timed_, even ahead of
      // this one.
      std::function<void()> fn = std::move(timed_.begin()->second);
      timed_.erase(timed_.begin());
      fn();
    }
  }
}

void ModemCore::accept_on(int listen_fd, bool control) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  ClientConn c;
  c.id = next_conn_++;
  c.fd = fd;
  c.control = control;
  conns_[c.id] = c;
}

void ModemCore::close_conn(int id) {
  auto c = conns_.find(id);
  if (c == conns_.end()) return;
  ::close(c->second.fd);
  conns_.erase(c);
  // The client is gone: so are its data sessions.
  for (auto it = st.sessions.begin(); it != st.sessions.end();) {
    it = it->conn == id ? st.sessions.erase(it) : it + 1;
  }
}

void ModemCore::read_conn(ClientConn& c) {
  uint8_t buf[4096];
  ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
  // Zero means the peer closed, negative an error; both end the connection. c refers into conns_
  // and is dangling after close_conn.
  if (n <= 0) {
    close_conn(c.id);
    return;
  }
  // Kept apart from c so the loops can check that the connection still exists before they touch c
  // again.
  int id = c.id;
  c.inbuf.insert(c.inbuf.end(), buf, buf + n);
  if (c.control) {
    size_t nl;
    // One read may hold several commands, answered in order; an unfinished line waits in inbuf for
    // more bytes.
    while ((nl = std::string(c.inbuf.begin(), c.inbuf.end()).find('\n')) != std::string::npos) {
      std::string line(c.inbuf.begin(), c.inbuf.begin() + static_cast<long>(nl));
      c.inbuf.erase(c.inbuf.begin(), c.inbuf.begin() + static_cast<long>(nl) + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      on_control_line(c, line);
      if (!conns_.count(id)) return;
    }
    return;
  }
  while (c.inbuf.size() >= sizeof(xrv_qmi_frame_hdr)) {
    xrv_qmi_frame_hdr h;
    std::memcpy(&h, c.inbuf.data(), sizeof h);
    // After a bad header the start of the next frame cannot be found, so the connection is
    // dropped. Checking the length here also bounds how much is buffered for one frame.
    if (h.magic != XRV_QMI_WIRE_MAGIC || h.len > XRV_QMI_WIRE_MAX_PAYLOAD) {
      close_conn(id);
      return;
    }
    if (c.inbuf.size() < sizeof h + h.len) return;
    std::vector<uint8_t> payload(c.inbuf.begin() + sizeof h, c.inbuf.begin() + static_cast<long>(sizeof h + h.len));
    c.inbuf.erase(c.inbuf.begin(), c.inbuf.begin() + static_cast<long>(sizeof h + h.len));
    on_frame(c, h.kind, h.service, h.msg_id, h.txn, payload.data(), payload.size());
    if (!conns_.count(id)) return;
  }
}

void ModemCore::on_control_line(ClientConn& c, const std::string& line) {
  // The interpreter runs on the server thread with mu held, and its answer is written directly,
  // without the queue.
  std::string answer = control ? control(line) : "ERROR no interpreter";
  answer += "\n";
  xrv_qmi_wire_send_all(c.fd, answer.data(), answer.size());
}

void ModemCore::on_frame(ClientConn& c, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn,
                         const uint8_t* payload, size_t len) {
  if (kind == XRV_QMI_FRAME_CONN_ID) {
    xrv_qmi_conn_id_req req = request_as<xrv_qmi_conn_id_req>(payload, len);
    // Forces an end within the array, whatever the client sent, so that the string built from it
    // cannot run past.
    req.ifname[sizeof req.ifname - 1] = '\0';
    // A connection id of -1 is the answer for any other interface name, or while the state has no
    // connection id.
    xrv_qmi_conn_id_ack ack{-1, 0, 0, 0};
    if (std::string(req.ifname) == "rmnet_data0" && st.data.conn_id >= 0) {
      ack = {st.data.conn_id, st.data.ep_type, st.data.ep_id, st.data.mux_id};
    }
    std::vector<uint8_t> bytes(sizeof ack);
    std::memcpy(bytes.data(), &ack, sizeof ack);
    send_frame(c.id, XRV_QMI_FRAME_CONN_ID_ACK, 0, 0, 0, 0, bytes, 0);
    return;
  }
  if (kind == XRV_QMI_FRAME_OPEN) {
    ++counts_[{service, kFaultClientOpen}];
    int32_t rc = find_service(service) ? QMI_NO_ERR : QMI_SERVICE_ERR;
    uint32_t delay = 0;
    Fault f;
    if (take_fault(service, kFaultClientOpen, &f)) {
      // Leaves before opened is set, so later requests on this connection are ignored as well.
      if (f.kind == Fault::kTimeout) return;
      if (f.kind == Fault::kRc) rc = f.rc;
      if (f.kind == Fault::kResult) rc = QMI_SERVICE_ERR;
      if (f.kind == Fault::kLate) delay = f.delay_ms;
    }
    c.service = service;
    // Takes effect at once, even when the acknowledgement is delayed.
    c.opened = rc == QMI_NO_ERR;
    send_frame(c.id, XRV_QMI_FRAME_OPEN_ACK, service, 0, 0, rc, {}, delay);
    return;
  }
  // Requests before a successful OPEN get no answer. From here on the service is the one the
  // client opened, not the one named in the frame.
  if (kind != XRV_QMI_FRAME_REQUEST || !c.opened) return;
  // Counted and stamped before any fault applies, so unanswered requests show up too.
  ++counts_[{c.service, msg_id}];
  stamps_[{c.service, msg_id}].push_back(Clock::now());
  const ServiceTable* t = find_service(c.service);
  const HandlerRow* row = t ? find_row(*t, msg_id) : nullptr;
  Fault f;
  bool faulted = take_fault(c.service, msg_id, &f);
  if (faulted && f.kind == Fault::kTimeout) return;
  // The handler is not run, so the modem's state stays as it was; the same holds for kResult
  // below.
  if (faulted && f.kind == Fault::kRc) {
    send_frame(c.id, XRV_QMI_FRAME_RESPONSE, c.service, msg_id, txn, f.rc, {}, 0);
    return;
  }
  Reply reply;
  if (faulted && f.kind == Fault::kResult) {
    qmi_response_type_v01& r = reply.record<qmi_response_type_v01>();
    r.result = f.result;
    r.error = f.error;
  } else if (!row) {
    qmi_response_type_v01& r = reply.record<qmi_response_type_v01>();
    r.result = QMI_RESULT_FAILURE_V01;
    r.error = QMI_ERR_NOT_SUPPORTED_V01;
  } else {
    // The response goes out before the indications its handler raises.
    uint64_t seq = seq_++;
    row->fn(*this, c, payload, len, reply);
    // The handler has run in full, so its state changes stand; only the answer is shortened.
    if (faulted && f.kind == Fault::kBare && reply.bytes.size() > sizeof(qmi_response_type_v01)) {
      reply.bytes.resize(sizeof(qmi_response_type_v01));
    }
    uint32_t delay = faulted && f.kind == Fault::kLate ? f.delay_ms : 0;
    send_frame(c.id, XRV_QMI_FRAME_RESPONSE, c.service, msg_id, txn, 0, reply.bytes, delay, seq);
    return;
  }
  send_frame(c.id, XRV_QMI_FRAME_RESPONSE, c.service, msg_id, txn, 0, reply.bytes, 0);
}

void ModemCore::restart_service(uint32_t down_ms) {
  std::lock_guard<std::recursive_mutex> g(mu);
  ++restarts_;
  // On the server thread, between two polls: a socket is never closed while the
  // poll watches it.
  later(0, [this, down_ms] {
    if (qmi_listen_ >= 0) {
      ::close(qmi_listen_);
      qmi_listen_ = -1;
      ::unlink(qmi_path_.c_str());
    }
    // Ids are gathered first because close_conn erases from conns_, which would break the loop
    // over it. Control connections are kept, so a restart ordered through one does not cut it off.
    std::vector<int> clients;
    for (auto& c : conns_) {
      if (!c.second.control) clients.push_back(c.first);
    }
    for (int id : clients) close_conn(id);
    wds_service_ended();
    // A newer restart outdates the pending reopening of an older one. With 1000 ms restarts at 0
    // and 500 ms, the call due at 1000 holds epoch 1 against 2 and does nothing; the service
    // returns at about 1500.
    const uint64_t epoch = ++listen_epoch_;
    later(down_ms, [this, epoch] { serve_again(epoch); });
  });
}

void ModemCore::serve_again(uint64_t epoch) {
  if (!running_ || stopping_ || epoch != listen_epoch_ || qmi_listen_ >= 0) return;
  qmi_listen_ = listen_unix(XRV_QMI_MODEM_SOCKET);
  // A socket that cannot be bound now (said on standard error) is tried again.
  if (qmi_listen_ < 0) later(100, [this, epoch] { serve_again(epoch); });
}

uint32_t ModemCore::service_restarts() const {
  std::lock_guard<std::recursive_mutex> g(mu);
  return restarts_;
}

// Gives the lower slot if both are marked active, and -1 if neither is.
int ModemCore::active_slot() const {
  for (int i = 0; i < 2; ++i) {
    if (st.slots[i].active) return i;
  }
  return -1;
}

}  // namespace xrv_sim
