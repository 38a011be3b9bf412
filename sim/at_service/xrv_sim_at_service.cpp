/*
 * Serves AT commands on a loopback TCP port, standing in for the module that a host talks to. Each
 * connection has a thread that cuts the bytes into lines and gets every reply from answer(), which
 * tries set replies, then handlers, then forwarding, then the built-in commands. Vendor commands
 * go as datagrams to the IPC server's socket, and forward() sleeps until answer_loop() has picked
 * up the answer on a second socket; a third socket takes URCs. Records, faults, counters and the
 * waiting state are shared under lock_. forward_lock_ keeps forwards one at a time and is taken
 * before lock_, never while holding it.
 */
#include "xrv_sim_at_service.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "xrv_pal_seam.h"

namespace xrv_sim {

namespace {

const char* const kIpcServerPath = "/data/xrv_pal_ipc_server.sock";
const char* const kAnswerPath = "/data/xrv_pal_at_client.sock";
const char* const kUrcPath = "/data/xrv_pal_fwa.sock";
const uint32_t kIpcMsgAtLine = 4;
// A 4 byte result followed by at most 8188 bytes of text, 8192 in all; recv drops what a longer
// datagram holds beyond that.
const size_t kAnswerMax = 4 + 8188;

// Matched as prefixes without regard to case, so whatever follows the name, parameters or further
// letters, is forwarded as well.
const char* const kVendorPrefixes[] = {"AT+QXRVL", "AT+QXAUTHCMD", "AT+QXESIMICCID"};

bool starts_nocase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && strncasecmp(s.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The command's name: the line up to '=' or '?'.
std::string command_name(const std::string& line) { return upper(line.substr(0, line.find_first_of("=?"))); }

// An information text stands between CR LF pairs and a blank line separates it from the final OK,
// the same shape that forward() builds for an answer with text.
std::string info_reply(const std::string& info) { return "\r\n" + info + "\r\n\r\nOK\r\n"; }
const char* const kOk = "\r\nOK\r\n";
const char* const kError = "\r\nERROR\r\n";

// Creates every directory above the file: for "/a/b/c.sock" first "/a", then "/a/b". The search
// starts at 1 to pass over the leading slash. Results are ignored because a directory that exists
// already also fails; a real failure shows up when the caller binds.
void make_parent_dirs(const std::string& file) {
  for (size_t pos = 1; (pos = file.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(file.substr(0, pos).c_str(), 0755);
  }
}

// Returns a bound datagram socket or -1. Directories and the unlink use the path that
// xrv_seam_path wrote to sun_path, not abs_path, so they act on the file that is really bound.
int bind_datagram(const char* abs_path) {
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (xrv_seam_path(abs_path, addr.sun_path, sizeof addr.sun_path) != 0) return -1;
  make_parent_dirs(addr.sun_path);
  // A socket file outlives the socket that made it, and stop() leaves it in place; without this
  // the bind of the next start would fail with the name in use.
  unlink(addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    // close() may change errno, and start() puts the reason for the failed bind into its error
    // text.
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// send() may take only part of the data, so it repeats from where it got to. MSG_NOSIGNAL turns a
// host that has hung up into a false result instead of a SIGPIPE that would end the process.
bool send_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Turns \r, \n and \t into their control characters; any other character after a backslash stands
// for itself, so a doubled backslash gives one. A lone backslash at the end is kept.
std::string at_unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

// Makes CR and LF visible. Backslashes are copied unchanged, so this is no exact inverse of
// at_unescape: a backslash followed by the letter r would come back from there as CR.
std::string at_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// The defaults describe a well-behaved service: replies in one piece, no faults, and 20 seconds
// for a forwarded command to be answered. set_faults() can replace the faults later, but not the
// time-out.
AtService::AtService(const Scenario& scenario) : scenario_(scenario) {
  faults_.segments = static_cast<int>(scenario.get_int("at", "segments", 1));
  faults_.segment_delay_ms = static_cast<int>(scenario.get_int("at", "segment_delay_ms", 20));
  faults_.split_ok = scenario.get_bool("at", "split_ok", false);
  faults_.close_before_reply = static_cast<int>(scenario.get_int("at", "close_before_reply", 0));
  faults_.silent = scenario.get_bool("at", "silent", false);
  faults_.refuse = scenario.get_bool("at", "refuse", false);
  faults_.urc_unbound = scenario.get_bool("at", "urc_unbound", false);
  forward_timeout_ms_ = static_cast<int>(scenario.get_int("at", "forward_timeout_ms", 20000));
}

AtService::~AtService() { stop(); }

int AtService::open_listener(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  // accept_loop() closes and reopens the same port when the refuse fault changes; connections left
  // in TIME_WAIT would otherwise make that bind fail.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0) {
    const int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  // With port 0 the system chooses the number. It is read back here so that port_ holds the real
  // one, which accept_loop() needs to reopen the listener on the same port.
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  return fd;
}

// A port of 0 falls back to the scenario's, and if that is 0 too the system picks one. On failure
// it returns false with everything closed again and the first reason in start_error_. The flags
// that stop() sets are reset first, so the service can be started again after a stop.
bool AtService::start(uint16_t port) {
  if (port == 0) port = static_cast<uint16_t>(scenario_.get_int("at", "port", 0));
  stop_ = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    forwards_ended_ = false;
  }
  start_error_.clear();
  // The first step that failed, with the system's reason (errno as it left it).
  auto failed = [this](const std::string& what) {
    if (start_error_.empty()) start_error_ = what + " (" + std::strerror(errno) + ")";
  };
  listen_fd_ = open_listener(port);
  if (listen_fd_ < 0) {
    failed("cannot listen on 127.0.0.1:" + std::to_string(port));
    return false;
  }
  answer_fd_ = bind_datagram(kAnswerPath);
  if (answer_fd_ < 0) failed(std::string("cannot bind ") + kAnswerPath);
  // With urc_unbound nobody listens for URCs: the system's sends fail.
  const bool urc_unbound = faults().urc_unbound;
  urc_fd_ = urc_unbound ? -1 : bind_datagram(kUrcPath);
  if (urc_fd_ < 0 && !urc_unbound) failed(std::string("cannot bind ") + kUrcPath);
  if (answer_fd_ < 0 || (urc_fd_ < 0 && !urc_unbound)) {
    stop();
    return false;
  }
  // The listener was opened even so, which settles port_; closing it makes the system reject
  // connections until accept_loop() sees the fault cleared.
  if (faults().refuse) {
    close(listen_fd_);
    listen_fd_ = -1;
  }
  // The threads start last because they read the descriptors without a lock.
  accept_thread_ = std::thread([this] { accept_loop(); });
  urc_thread_ = std::thread([this] { urc_loop(); });
  answer_thread_ = std::thread([this] { answer_loop(); });
  return true;
}

// Wakes a forward that is waiting and makes it and later ones answer ERROR, until start() clears
// the flag. The flag is set under lock_, the mutex of the wait, so a forward about to sleep cannot
// miss it.
void AtService::end_forwards() {
  std::lock_guard<std::mutex> g(lock_);
  forwards_ended_ = true;
  answered_.notify_all();
}

// May be called repeatedly or after a failed start: threads are joined only if joinable and closed
// descriptors are -1.
void AtService::stop() {
  stop_ = true;
  // A connection's command waiting for the system's answer would hold up its
  // join below for the whole time-out.
  end_forwards();
  // The accept thread goes first, so that no connection can be added once the list is emptied
  // below.
  if (accept_thread_.joinable()) accept_thread_.join();
  if (urc_thread_.joinable()) urc_thread_.join();
  if (answer_thread_.joinable()) answer_thread_.join();
  std::list<std::unique_ptr<Connection>> connections;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (const auto& c : connections_) {
      // Wakes a thread blocked in poll or in sending to a host that does not read. The number is
      // valid here because connection_loop() closes it and sets -1 under the same lock.
      if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }
    connections.swap(connections_);
  }
  // Joined without lock_, which each connection thread needs to finish. The Connection objects
  // live in the local list until then, since their threads still use them.
  for (auto& c : connections) c->thread.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  // execute() can forward from a caller's own thread; this waits until such a forward is over
  // before the answer socket goes away.
  std::lock_guard<std::mutex> g(forward_lock_);
  if (answer_fd_ >= 0) close(answer_fd_);
  if (urc_fd_ >= 0) close(urc_fd_);
  answer_fd_ = urc_fd_ = -1;
}

void AtService::set_faults(const AtFaults& faults) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = faults;
}

AtFaults AtService::faults() const {
  std::lock_guard<std::mutex> g(lock_);
  return faults_;
}

// The name is the command without '=' or '?' and what follows, in any case. The reply is sent
// exactly as given, so it needs its own CR LF and final line.
void AtService::set_reply(const std::string& name, const std::string& raw_reply) {
  std::lock_guard<std::mutex> g(lock_);
  replies_[upper(name)] = raw_reply;
}

void AtService::clear_reply(const std::string& name) {
  std::lock_guard<std::mutex> g(lock_);
  replies_.erase(upper(name));
}

// Handlers are tried in the order they were added and the first matching prefix wins, so a longer
// prefix has to be added before a shorter one that covers it.
void AtService::add_handler(const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  handlers_.emplace_back(upper(prefix), std::move(handler));
}

void AtService::set_urc_listener(UrcListener listener) {
  std::lock_guard<std::mutex> g(lock_);
  urc_listener_ = std::move(listener);
}

void AtService::set_notice_listener(NoticeListener listener) {
  std::lock_guard<std::mutex> g(lock_);
  notice_listener_ = std::move(listener);
}

// The listener is copied and called without lock_, so it may call back into the service; the mutex
// is not recursive. For the same reason callers must not hold lock_ here.
void AtService::notice(const std::string& text) {
  NoticeListener listener;
  {
    std::lock_guard<std::mutex> g(lock_);
    listener = notice_listener_;
  }
  if (listener) listener("AT service: " + text);
}

std::vector<std::string> AtService::commands() const {
  std::lock_guard<std::mutex> g(lock_);
  return commands_.list();
}

// The raw bytes from all connections in order of arrival, CRs and cut lines included, limited to
// the latest kRecordBytesMax.
std::string AtService::received_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  return received_;
}

std::vector<std::string> AtService::urcs() const {
  std::lock_guard<std::mutex> g(lock_);
  return urcs_.list();
}

std::vector<AtForward> AtService::forwards() const {
  std::lock_guard<std::mutex> g(lock_);
  return forwards_.list();
}

std::vector<AtAnswer> AtService::stray_answers() const {
  std::lock_guard<std::mutex> g(lock_);
  return strays_.list();
}

AtForwardCounts AtService::forward_counts() const {
  std::lock_guard<std::mutex> g(lock_);
  return counts_;
}

// A command still waiting for its answer loses its record too: its answer, when
// it comes, is counted apart.
void AtService::clear_records() {
  std::lock_guard<std::mutex> g(lock_);
  commands_.clear();
  received_.clear();
  urcs_.clear();
  forwards_.clear();
  strays_.clear();
  waiting_ = false;
}

// Counts the unfinished line of each connection along with the records; those lengths are atomics
// that the connection threads update after each read.
size_t AtService::kept_bytes() const {
  std::lock_guard<std::mutex> g(lock_);
  size_t n = commands_.bytes() + received_.size() + urcs_.bytes() + forwards_.bytes() + strays_.bytes();
  for (const auto& c : connections_) n += c->line_bytes.load();
  return n;
}

int AtService::connections_open() const {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const auto& c : connections_) n += c->done.load() ? 0 : 1;
  return n;
}

// Includes connections that have ended but are not joined yet, which connections_open() leaves
// out.
int AtService::connection_threads() const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(connections_.size());
}

// Answers a line without a connection: it is not recorded in commands_ and no faults apply, but a
// vendor command is still forwarded and counted.
std::string AtService::execute(const std::string& line) { return answer(line); }

// The order decides: a reply from set_reply() hides one from the scenario, which hides a handler,
// which hides forwarding and the built-in answers. A command that nothing matches gets ERROR.
std::string AtService::answer(const std::string& line) {
  const std::string name = command_name(line);
  Handler handler;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = replies_.find(name);
    if (it != replies_.end()) return it->second;
    if (scenario_.has("at", "reply." + name)) return at_unescape(scenario_.get("at", "reply." + name));
    // Only copied under the lock and called after it is released, since a handler may take long or
    // use the service itself.
    for (const auto& h : handlers_) {
      if (starts_nocase(line, h.first)) {
        handler = h.second;
        break;
      }
    }
  }
  // A handler the caller added answers its commands itself, vendor commands too
  // (a test standing in for the far end of a forwarded command).
  if (handler) return handler(line);
  for (const char* prefix : kVendorPrefixes) {
    if (starts_nocase(line, prefix)) return forward(line);
  }
  if (name == "AT") return kOk;
  if (name == "AT+CFSN") return info_reply("+CFSN: \"" + scenario_.get("at", "cfsn", "AB12MQ3456") + "\"");
  if (name == "AT+QXOEMUSBID") return info_reply("+QXOEMUSBID: " + scenario_.get("at", "usbid", "2C7C,0125"));
  // The simulated module answers from its eUICC when it has one (a handler).
  if (upper(line) == "AT+QXESIMID=1" && !handler) {
    return info_reply("+QXESIMID: \"" + scenario_.get("at", "eid", "89049032000000000000000000001234") + "\"");
  }
  if (starts_nocase(line, "AT+BODYSARON=1,")) {
    // 15 is the length of the prefix just matched. "AT+BODYSARON=1,7" leaves "7" and stores 7;
    // "7x" leaves end on the 'x' and gives ERROR with the index unchanged.
    const std::string digits = line.substr(15);
    char* end = nullptr;
    long index = std::strtol(digits.c_str(), &end, 10);
    if (digits.empty() || *end != '\0') return kError;
    // Stored before the scenario's verdict, so the index is kept even when "sar" is set to answer
    // ERROR.
    sar_index_ = static_cast<int>(index);
    return upper(scenario_.get("at", "sar", "ok")) == "ERROR" ? kError : kOk;
  }
  return kError;
}

// One vendor command at a time: the answer datagram carries no reference to its
// command, so a second forward waits until the first is answered or timed out.
std::string AtService::forward(const std::string& line) {
  std::lock_guard<std::mutex> serial(forward_lock_);
  if (answer_fd_ < 0) return kError;
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (xrv_seam_path(kIpcServerPath, addr.sun_path, sizeof addr.sun_path) != 0) return kError;
  std::string msg(4, '\0');
  uint32_t id = kIpcMsgAtLine;  // the module's byte order, little endian
  std::memcpy(&msg[0], &id, 4);
  msg += line;
  // The line ends with a NUL, or at the datagram's end when it fills the payload.
  if (line.size() < XRV_PAL_IPC_PAYLOAD_MAX) msg += '\0';
  // A line too long for one message is refused before it is recorded or counted.
  if (msg.size() > XRV_PAL_IPC_MSG_MAX) return kError;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (forwards_ended_) return kError;
    forwards_.push(AtForward{line, {}});
    ++counts_.forwarded;
    // Set before the datagram leaves; an answer arriving right after the send would otherwise be
    // taken for a stray.
    waiting_ = true;
    waiting_answered_ = false;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ssize_t sent = -1;
  if (fd >= 0) {
    sent = sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    close(fd);
  }
  AtAnswer first;
  bool got = false;
  {
    std::unique_lock<std::mutex> g(lock_);
    // A failed or short send skips the wait, so with no IPC server listening the host gets ERROR
    // at once and the command counts as unanswered.
    if (sent == static_cast<ssize_t>(msg.size())) {
      // The wait also ends when the records are cleared or forwards are ended, hence the second
      // test: only an answer to a command still waiting counts.
      got = answered_.wait_for(g, std::chrono::milliseconds(forward_timeout_ms_),
                               [&] { return !waiting_ || waiting_answered_ || forwards_ended_; }) &&
            waiting_ && waiting_answered_;
      if (got) first = waiting_answer_;
    }
    waiting_ = false;
    ++(got ? counts_.answered : counts_.unanswered);
  }
  if (!got) return kError;
  std::string text = first.text;
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  // The result picks the final line and the text is kept either way. Trailing line ends were
  // removed, so "+X: 1\r\n" with result 0 becomes "\r\n+X: 1\r\n\r\nOK\r\n", not a reply with
  // extra blank lines.
  const char* final_line = first.result == 0 ? "OK" : "ERROR";
  if (text.empty()) return std::string("\r\n") + final_line + "\r\n";
  return "\r\n" + text + "\r\n\r\n" + final_line + "\r\n";
}

// Answers are taken as they come: the first completes the waiting command; any
// other, with no command waiting, is kept apart.
void AtService::answer_loop() {
  std::vector<char> buf(kAnswerMax + 1);
  while (!stop_) {
    struct pollfd pfd = {answer_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stop_ when nothing arrives.
    if (poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = recv(answer_fd_, buf.data(), kAnswerMax, 0);
    if (n < 0) continue;
    AtAnswer a;
    if (n >= 4) {
      std::memcpy(&a.result, buf.data(), 4);
      a.text.assign(buf.data() + 4, static_cast<size_t>(n) - 4);
    } else {
      a.result = 0xFFFFFFFFu;  // too short to be an answer
      a.text.assign(buf.data(), static_cast<size_t>(n));
    }
    std::lock_guard<std::mutex> g(lock_);
    // waiting_answered_ stays set until the next forward, so a second answer to the same command
    // becomes a stray instead of overwriting the first.
    if (waiting_ && !waiting_answered_ && n >= 4) {
      waiting_answer_ = a;
      waiting_answered_ = true;
      // The last record belongs to the waiting command: forwards are serialised, and
      // clear_records() resets waiting_ together with the list.
      forwards_.change_back([&](AtForward& f) { f.answers.push_back(a); });
      answered_.notify_all();
    } else {
      strays_.push(a);
      ++counts_.strays;
    }
  }
}

// The only thread that touches listen_fd_ between start() and stop(). It follows the refuse fault
// by closing or reopening the listener and joins ended connections whenever no host connects for
// 50 ms.
void AtService::accept_loop() {
  while (!stop_) {
    bool refuse = faults().refuse;
    if (refuse && listen_fd_ >= 0) {
      close(listen_fd_);
      listen_fd_ = -1;
    } else if (!refuse && listen_fd_ < 0) {
      listen_fd_ = open_listener(port_);
    }
    if (listen_fd_ < 0) {
      sleep_ms(20);
      continue;
    }
    struct pollfd pfd = {listen_fd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) {
      join_ended_connections();
      continue;
    }
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    take_connection(fd);
  }
}

// The threads of ended connections are joined first, so that the threads held
// never outnumber the connections served at once.
void AtService::take_connection(int fd) {
  join_ended_connections();
  int open;
  {
    std::lock_guard<std::mutex> g(lock_);
    open = static_cast<int>(connections_.size());
    if (open < kConnectionsMax) {
      connections_.emplace_back(new Connection);
      Connection* c = connections_.back().get();
      c->fd = fd;
      // Started under lock_, which the new thread needs before it can set done; so c->thread is
      // assigned before anyone could find the connection ended and join it.
      c->thread = std::thread([this, c] { connection_loop(c); });
      return;
    }
  }
  // Counted and said before the host sees its connection end.
  ++refused_;
  notice("connection refused: " + std::to_string(open) + " connections are open, the most served at once");
  close(fd);
}

// Ended connections are moved to a local list under the lock and joined outside it, so other
// threads are not held up. Splicing moves the node out of the list, which is why next is taken
// beforehand.
void AtService::join_ended_connections() {
  std::list<std::unique_ptr<Connection>> ended;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if ((*it)->done) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (auto& c : ended) c->thread.join();
}

// Sends the reply in pieces with a pause between them, to exercise a host's reassembly. It gives
// up quietly when the host is gone.
void AtService::write_reply(int fd, const std::string& reply, const AtFaults& f) {
  std::vector<std::string> pieces;
  std::string body = reply;
  std::string tail;
  if (f.split_ok) {
    // Splits inside the last OK: "\r\nOK\r\n" becomes "\r\nO" and "K\r\n", and the tail is a piece
    // of its own on top of the segments.
    size_t ok = body.rfind("OK");
    if (ok != std::string::npos) {
      tail = body.substr(ok + 1);
      body = body.substr(0, ok + 1);
    }
  }
  int segments = f.segments > 1 ? f.segments : 1;
  // Rounded up, so there are at most the wanted number of pieces, sometimes fewer: 6 bytes in 4
  // segments give a step of 2 and 3 pieces.
  size_t step = (body.size() + segments - 1) / segments;
  for (size_t pos = 0; pos < body.size() && step > 0; pos += step) pieces.push_back(body.substr(pos, step));
  if (!tail.empty()) pieces.push_back(tail);
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) sleep_ms(f.segment_delay_ms);
    if (!send_all(fd, pieces[i])) return;
  }
}

// Lines end with CR; an LF after it, or at the start of a line, is dropped. A
// line longer than the front end takes is cut: the rest of it up to its CR is
// dropped and it is answered ERROR.
void AtService::connection_loop(Connection* c) {
  const int fd = c->fd;
  std::string line;
  bool cut = false;
  char buf[4096];
  bool open = true;
  // A whole line: recorded and answered, faults considered.
  auto complete = [&]() {
    AtFaults f;
    {
      std::lock_guard<std::mutex> g(lock_);
      // A cut line is not listed as a command; its bytes still appear in received_.
      if (!cut) commands_.push(line);
      f = faults_;
      // f holds the value from before the decrement. With 2, the next two lines on any connections
      // close theirs unanswered and the third is answered.
      if (faults_.close_before_reply > 0) --faults_.close_before_reply;
    }
    if (f.close_before_reply > 0) {
      open = false;
      return;
    }
    // With silent the line is recorded but answer() is not run, so no handler sees it and nothing
    // is forwarded.
    if (!f.silent) write_reply(fd, cut ? std::string(kError) : answer(line), f);
  };
  while (open && !stop_) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, 100);
    if (ready <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> g(lock_);
      received_.append(buf, static_cast<size_t>(n));
      if (received_.size() > kRecordBytesMax) received_.erase(0, received_.size() - kRecordBytesMax);
    }
    // One read may hold several lines or part of one; line and cut carry over to the next read.
    // Once a fault has closed the connection, the rest of the buffer is ignored.
    for (ssize_t i = 0; open && i < n; ++i) {
      const char ch = buf[i];
      if (ch == '\r') {
        // A CR with nothing before it is no command and gets no reply.
        if (!line.empty() || cut) complete();
        line.clear();
        cut = false;
      } else if (ch == '\n' && line.empty() && !cut) {
        continue;
      } else if (cut) {
        // Nothing is stored while cut, so line stays at kLineMax however much the host sends.
        continue;
      } else if (line.size() == kLineMax) {
        // A line of exactly kLineMax characters is still accepted; it is the next character other
        // than CR that cuts it.
        cut = true;
        ++lines_cut_;
        notice("a line longer than " + std::to_string(kLineMax) + " characters (" + command_name(line).substr(0, 32) +
               ") was cut; it is answered ERROR");
      } else {
        line += ch;
      }
    }
    c->line_bytes = line.size();
  }
  // Closed under the lock, so that stop() never shuts down a number reused meanwhile.
  std::lock_guard<std::mutex> g(lock_);
  c->line_bytes = 0;
  close(fd);
  c->fd = -1;
  // Set last and under the lock: whoever sees it while holding lock_ can join this thread without
  // a long wait.
  c->done = true;
}

void AtService::urc_loop() {
  char buf[8192];
  while (!stop_) {
    // With urc_unbound the descriptor is -1, which poll ignores, so the loop just idles in steps
    // of 50 ms until stopped.
    struct pollfd pfd = {urc_fd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    ssize_t n = recv(urc_fd_, buf, sizeof buf, 0);
    if (n <= 0) continue;
    // Each datagram is one URC and is kept as it came; empty ones were skipped above.
    std::string urc(buf, static_cast<size_t>(n));
    UrcListener listener;
    {
      std::lock_guard<std::mutex> g(lock_);
      urcs_.push(urc);
      listener = urc_listener_;
    }
    // Called without lock_, so the listener may use the service; while it runs, further URCs wait
    // in the socket.
    if (listener) listener(urc);
  }
}

}  // namespace xrv_sim
