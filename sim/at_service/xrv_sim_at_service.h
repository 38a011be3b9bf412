// The simulated module's AT command service.
//
// A TCP listener on 127.0.0.1 (port 40096 on the module; any port here) that reads
// command lines ended by CR (an LF after it is ignored) and writes the modem's
// reply text. It answers the modem commands the system sends from the [at]
// section of the scenario, forwards the vendor commands (AT+QXRVL..., AT+QXAUTHCMD,
// AT+QXESIMICCID) to the system's IPC socket as message 4 and completes them with
// the answer datagram read from "/data/xrv_pal_at_client.sock", and collects the
// URCs that the system sends to "/data/xrv_pal_fwa.sock".
//
// Scenario keys, section [at]:
//   port               = 40096        listening port (0 or absent: the caller's choice)
//   cfsn               = AB12MQ3456   serial number, answered as +CFSN: "<cfsn>"
//   usbid              = 2C7C,0125    answered as +QXOEMUSBID: <usbid>
//   eid                = <32 hex>     answered as +QXESIMID: "<eid>"
//   sar                = ok | error   result of AT+BODYSARON=1,<n>
//   reply.<NAME>       = raw reply    replaces the answer of every command whose name
//                                     (the line up to '=' or '?') is NAME; \r \n \t
//                                     and a doubled backslash are escapes, e.g. reply.AT+CFSN = \r\nERROR\r\n
//   segments           = 1            each reply is written in this many pieces
//   segment_delay_ms   = 20           pause between the pieces
//   split_ok           = false        the final "OK" goes out as "O", then "K..."
//   close_before_reply = 0            the next N commands get a closed connection
//   silent             = false        commands are read and never answered
//   refuse             = false        connections are refused
//   urc_unbound        = false        the URC socket is not bound (no listener)
//   forward_timeout_ms = 20000        wait for the system's answer to a vendor command
//
// Every answer datagram is recorded with the forwarded command it completes; one
// that arrives while no command waits (a second answer, a late one) is counted
// apart, so that a test can tell that each command got exactly one answer. The
// counts of forwarded commands, of those the system answered and of those it
// left to the time-out keep every command since the start, whatever the
// records have let go: an ERROR that the service makes after its time-out
// looks like the system's to the host, and only these tell them apart.
//
// The service runs as long as the module, so what it keeps is bounded. A command
// line is at most as long as the system's AT front end takes one (1020
// characters, its IPC payload): the rest of a longer line is dropped, which the
// service says in a notice, and the line is answered ERROR. At most 16
// connections are served at once, each on a thread of its own; one more is
// closed at once, with a notice; the thread of a closed connection is joined
// before the next connection is taken. Of each record below it keeps the newest
// entries up to kRecordBytesMax bytes.
#ifndef XRV_SIM_AT_SERVICE_H
#define XRV_SIM_AT_SERVICE_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_pal_ipc.h"
#include "xrv_sim_scenario.h"

namespace xrv_sim {

struct AtFaults {
  int segments = 1;
  int segment_delay_ms = 20;
  bool split_ok = false;
  int close_before_reply = 0;
  bool silent = false;
  bool refuse = false;
  bool urc_unbound = false;  // read at start: the URC socket is left unbound
};

// One answer datagram of the system: {u32 result; text}.
struct AtAnswer {
  uint32_t result = 0;
  std::string text;
};

// A vendor command forwarded to the system and the answers it got while it waited.
struct AtForward {
  std::string line;
  std::vector<AtAnswer> answers;
};

// Vendor commands since the start: forwarded to the system, completed by its
// answer, completed by the service (its time-out, or the datagram not sent),
// and the system's answers that came with none waiting.
struct AtForwardCounts {
  long forwarded = 0;
  long answered = 0;
  long unanswered = 0;
  long strays = 0;
};

// The bytes an entry of a record holds.
inline size_t cost(const std::string& s) { return sizeof s + s.size(); }
inline size_t cost(const AtAnswer& a) { return sizeof a + a.text.size(); }
inline size_t cost(const AtForward& f) {
  size_t n = sizeof f + f.line.size();
  for (const AtAnswer& a : f.answers) n += cost(a);
  return n;
}

// The newest entries of a record, as many as fit a budget of bytes (an entry's
// text and its own size); the newest entry is always kept.
template <typename T>
class KeptRecords {
 public:
  explicit KeptRecords(size_t budget) : budget_(budget) {}
  void push(T item) {
    bytes_ += cost(item);
    items_.push_back(std::move(item));
    trim();
  }
  // Changes the newest entry (there must be one) and keeps the budget.
  template <typename Change>
  void change_back(Change change) {
    bytes_ -= cost(items_.back());
    change(items_.back());
    bytes_ += cost(items_.back());
    trim();
  }
  bool empty() const { return items_.empty(); }
  size_t bytes() const { return bytes_; }
  std::vector<T> list() const { return std::vector<T>(items_.begin(), items_.end()); }
  void clear() {
    items_.clear();
    bytes_ = 0;
  }

 private:
  void trim() {
    while (bytes_ > budget_ && items_.size() > 1) {
      bytes_ -= cost(items_.front());
      items_.pop_front();
    }
  }
  size_t budget_;
  size_t bytes_ = 0;
  std::deque<T> items_;
};

class AtService {
 public:
  // The longest command line taken whole: the system's AT front end takes no longer one.
  static constexpr size_t kLineMax = XRV_PAL_IPC_PAYLOAD_MAX;
  // Connections served at once.
  static constexpr int kConnectionsMax = 16;
  // Each record (commands, received bytes, URCs, forwards, stray answers) keeps
  // its newest entries up to this many bytes.
  static constexpr size_t kRecordBytesMax = 64 * 1024;
  // All that the service keeps: the five records and a line being read on each connection.
  static constexpr size_t kKeptBytesMax = 5 * kRecordBytesMax + kConnectionsMax * kLineMax;

  // Answers a command line (without its CR LF) with the whole reply text.
  using Handler = std::function<std::string(const std::string& line)>;
  using UrcListener = std::function<void(const std::string& urc)>;
  // What the service says about its own bounds (a cut line, a refused connection).
  using NoticeListener = std::function<void(const std::string& notice)>;

  explicit AtService(const Scenario& scenario = Scenario());
  ~AtService();
  AtService(const AtService&) = delete;
  AtService& operator=(const AtService&) = delete;

  // Starts listening on port (0: the scenario's port, else an ephemeral one) and
  // binds the answer and URC sockets under the run root. False on failure.
  bool start(uint16_t port = 0);
  void stop();
  // Ends the wait of a forwarded command for the system's answer at once (it is
  // answered ERROR), and every later one before it starts, until the next
  // start(): a module told to stop must not wait out the time-out for a system
  // that is ending with it. Any thread may call it.
  void end_forwards();
  uint16_t port() const { return port_; }
  // After a failed start: what could not be done, and the system's reason.
  const std::string& start_error() const { return start_error_; }

  void set_faults(const AtFaults& faults);
  AtFaults faults() const;
  // Replaces the answer of a command name (see reply.<NAME> above).
  void set_reply(const std::string& name, const std::string& raw_reply);
  void clear_reply(const std::string& name);
  // Answers commands beginning with prefix (the modem adds its own commands so).
  void add_handler(const std::string& prefix, Handler handler);
  void set_urc_listener(UrcListener listener);
  void set_notice_listener(NoticeListener listener);

  // Runs one command line as a connection would, faults aside; vendor commands
  // are forwarded. Returns the reply text.
  std::string execute(const std::string& line);

  // The records, each its newest entries (kRecordBytesMax).
  std::vector<std::string> commands() const;  // command lines received, in order
  std::string received_bytes() const;         // the bytes received, all connections
  std::vector<std::string> urcs() const;      // URC datagrams received
  int connections_accepted() const { return accepted_.load(); }
  std::vector<AtForward> forwards() const;      // forwarded commands, in order
  std::vector<AtAnswer> stray_answers() const;  // answers that came with none pending
  AtForwardCounts forward_counts() const;       // since the start; clear_records keeps them
  int last_sar_index() const { return sar_index_.load(); }
  void clear_records();

  // The bounds at work: the bytes kept (records and lines being read, at most
  // kKeptBytesMax), the connections open, the threads held for connections
  // (open ones and ended ones not yet joined, at most kConnectionsMax), and the
  // lines cut and connections refused so far.
  size_t kept_bytes() const;
  int connections_open() const;
  int connection_threads() const;
  int lines_cut() const { return lines_cut_.load(); }
  int connections_refused() const { return refused_.load(); }

 private:
  std::string answer(const std::string& line);
  std::string forward(const std::string& line);
  // One connection: its socket, its thread, and the line being read on it.
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<size_t> line_bytes{0};
  };

  void accept_loop();
  void take_connection(int fd);
  void join_ended_connections();
  void connection_loop(Connection* c);
  void notice(const std::string& text);
  void urc_loop();
  void answer_loop();
  void write_reply(int fd, const std::string& reply, const AtFaults& f);
  int open_listener(uint16_t port);

  Scenario scenario_;
  mutable std::mutex lock_;
  AtFaults faults_;
  std::map<std::string, std::string> replies_;
  std::vector<std::pair<std::string, Handler>> handlers_;
  UrcListener urc_listener_;
  NoticeListener notice_listener_;
  KeptRecords<std::string> commands_{kRecordBytesMax};
  std::string received_;  // the newest kRecordBytesMax bytes
  KeptRecords<std::string> urcs_{kRecordBytesMax};
  KeptRecords<AtForward> forwards_{kRecordBytesMax};
  KeptRecords<AtAnswer> strays_{kRecordBytesMax};
  AtForwardCounts counts_;
  // The forwarded command waiting for its answer (one at a time): its answer, and
  // whether its record is still the newest forward (clear_records forgets it).
  bool waiting_ = false;
  bool waiting_answered_ = false;
  bool forwards_ended_ = false;
  AtAnswer waiting_answer_;
  std::condition_variable answered_;
  std::list<std::unique_ptr<Connection>> connections_;

  std::mutex forward_lock_;
  int answer_fd_ = -1;
  int urc_fd_ = -1;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string start_error_;
  int forward_timeout_ms_ = 20000;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> lines_cut_{0};
  std::atomic<int> refused_{0};
  std::atomic<int> sar_index_{-1};
  std::thread accept_thread_;
  std::thread urc_thread_;
  std::thread answer_thread_;
};

// Undoes the escapes of a scenario reply text (\r \n \t \\).
std::string at_unescape(const std::string& text);
// Makes CR and LF visible, for logs and the console.
std::string at_escape(const std::string& text);

}  // namespace xrv_sim

#endif
