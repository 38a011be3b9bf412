// The main road against a broker nobody here wrote: Debian's ejabberd with its
// MQTT module, started by the scenario in the run root (no Erlang distribution,
// so no port mapper and no node name to collide), behind a TLS front on a free
// loopback port that presents a server certificate of the local platform's CA
// and requires a client certificate of that CA; passwords are checked by the
// broker against a password file of salted hashes, and access rules keep the
// device's account to its own topic tree while the platform's account may use
// every tree. The local platform still answers the bootstrap and sends the
// device there; the platform's side of the messages is a client of that broker
// (sim/platform/bin/xrv-mqtt-peer).
//
// Why a front: the broker's MQTT listener asks for a client certificate but lets
// a connection without one, or with one of any issuer, go on to the password
// check (it uses a certificate only to log in without a password). The front
// (standard_broker_tools.py) ends TLS, refuses a client without a certificate of
// the CA, passes the stream on to the broker's Unix socket as it is, and writes
// one line per CONNECT, CONNACK, SUBSCRIBE and SUBACK it sees pass: what the
// scenario waits on is what went over the wire. Before the device starts, the
// scenario tries connections of its own with the device's account: without a
// client certificate and with one of another CA they must end at the front,
// with the device's certificate the broker must answer.
#include <gtest/gtest.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "xrv_test_support.h"

namespace xrv_e2e {
namespace {

const char kDeviceUser[] = "e2e-device";
const char kPlatformUser[] = "xrv-platform";
// Another device's identity, for the device's account to try.
const char kForeignImei[] = "864508030000025";

// A program of the machine by name: the environment's override, else the first
// of PATH and the system directories that holds it.
std::string program(const char* env_name, const std::string& name) {
  if (const char* v = std::getenv(env_name)) {
    if (*v) return v;
  }
  std::string dirs = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") +
                     ":/usr/sbin:/usr/bin:/usr/local/sbin";
  std::istringstream in(dirs);
  for (std::string d; std::getline(in, d, ':');) {
    if (d.empty()) continue;
    const std::string c = d + "/" + name;
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return std::string();
}

// The folder that holds the broker's Erlang application (Debian puts it beside
// the architecture's libraries, outside Erlang's own library folder).
std::string broker_libs() {
  if (const char* v = std::getenv("XRV_E2E_EJABBERD_LIBS")) {
    if (*v) return v;
  }
  for (const char* pattern : {"/usr/lib/*/ejabberd-*/ebin/ejabberd.app", "/usr/lib/ejabberd-*/ebin/ejabberd.app",
                              "/usr/lib/erlang/lib/ejabberd-*/ebin/ejabberd.app"}) {
    glob_t g{};
    std::string found;
    if (glob(pattern, 0, nullptr, &g) == 0 && g.gl_pathc > 0) found = g.gl_pathv[0];
    globfree(&g);
    if (found.empty()) continue;
    // <libs>/ejabberd-<version>/ebin/ejabberd.app
    for (int up = 0; up < 3; ++up) found.erase(found.rfind('/'));
    return found;
  }
  return std::string();
}

std::vector<std::string> base_env() {
  std::vector<std::string> env;
  for (const char* keep : {"PATH", "HOME"}) {
    if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
  }
  return env;
}

// Lines of a child's output, kept for the scenario to wait on.
class Lines {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> g(lock_);
    lines_.push_back(line);
  }
  size_t mark() const {
    std::lock_guard<std::mutex> g(lock_);
    return lines_.size();
  }
  std::vector<std::string> from(size_t mark) const {
    std::lock_guard<std::mutex> g(lock_);
    return mark < lines_.size() ? std::vector<std::string>(lines_.begin() + static_cast<long>(mark), lines_.end())
                                : std::vector<std::string>();
  }
  size_t count(const std::string& a, const std::string& b, size_t mark) const {
    size_t n = 0;
    for (const std::string& l : from(mark)) n += l.find(a) != std::string::npos && l.find(b) != std::string::npos;
    return n;
  }
  std::string tail(size_t n) const {
    std::ostringstream o;
    const size_t all = mark();
    for (const std::string& l : from(all > n ? all - n : 0)) o << l << "\n";
    return o.str();
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// The standard broker and its TLS front with their files under the run root's
// platform/standard_broker/.
class StandardBroker {
 public:
  // The front takes over the port's listening socket from port.
  StandardBroker(E2eRun& run, xrv_test::HeldPort& port)
      : run_(run), held_(port), dir_(run.root() + "/platform/standard_broker"), socket_(dir_ + "/mqtt.sock") {}
  ~StandardBroker() {
    stop();
    if (dir_fd_ >= 0) close(dir_fd_);
  }

  // Writes the broker's configuration (the access rules among it) and the
  // password file with the device's and the platform's accounts; false with
  // the reason in *why.
  bool configure(const std::string& device_password, const std::string& platform_password, std::string* why) {
    erl_ = program("XRV_E2E_ERL", "erl");
    python_ = program("XRV_E2E_PYTHON", "python3");
    libs_ = broker_libs();
    if (erl_.empty() || libs_.empty()) {
      *why = "ejabberd is not installed (scripts/install-deps.sh installs it)";
      return false;
    }
    if (python_.empty()) {
      *why = "python3 is not installed";
      return false;
    }
    // The broker starts its password program from a command line split at
    // spaces, and a Unix socket's path has a bound.
    const std::string auth = python_ + " " + tools() + " auth " + dir_ + "/passwd";
    if ((python_ + tools() + dir_).find_first_of(" \"'\\") != std::string::npos) {
      *why = "a path of the broker's command line holds a space or a quote: " + auth;
      return false;
    }
    // A run root deep in a long TMPDIR makes the socket's path too long for an
    // address: the broker and this process then reach the folder through this
    // process's handle of it, a short path for both while the run lasts.
    xrv_test::make_dirs(dir_);
    if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      if (dir_fd_ < 0) dir_fd_ = open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dir_fd_ >= 0) {
        socket_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(dir_fd_) + "/mqtt.sock";
      }
    }
    if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) {
      *why = "the broker's socket path is too long: " + socket_;
      return false;
    }
    xrv_test::make_dirs(dir_ + "/spool");
    xrv_test::make_dirs(dir_ + "/log");
    const std::string own_tree = "\"device/" + run_.imei() + "/#\"";
    std::ofstream(dir_ + "/ejabberd.yml")
        << "loglevel: info\n"  // a connection's packets, passwords among them, show only at debug
        << "hosts: [localhost]\n"
        << "listen:\n"
        << "  -\n"
        << "    port: \"unix:" << socket_ << "\"\n"
        << "    module: mod_mqtt\n"
        << "auth_method: [external]\n"
        << "extauth_program: \"" << auth << "\"\n"
        << "extauth_pool_size: 1\n"
        << "auth_use_cache: false\n"  // a changed password counts at the next CONNECT
        << "acl:\n"
        << "  device: {user: " << kDeviceUser << "}\n"
        << "  platform: {user: " << kPlatformUser
        << "}\n"
        // Every rule whose filter covers a topic is asked and one that allows
        // suffices; a topic that no filter covers is refused. The entries of a
        // rule's list are alternatives (a list inside one allow would need all).
        << "access_rules:\n"
        << "  own_tree:\n"
        << "    - allow: device\n"
        << "    - allow: platform\n"
        << "  every_tree:\n"
        << "    - allow: platform\n"
        << "modules:\n"
        << "  mod_mqtt:\n"
        << "    access_publish: {" << own_tree << ": own_tree, \"#\": every_tree}\n"
        << "    access_subscribe: {" << own_tree << ": own_tree, \"#\": every_tree}\n";
    if (!set_password(kDeviceUser, device_password) || !set_password(kPlatformUser, platform_password)) {
      *why = "the password file could not be written: " + run_.read_file("/platform/standard_broker/passwd.out");
      return false;
    }
    return true;
  }
  // A new password of an account, taken at its next CONNECT.
  bool set_password(const std::string& user, const std::string& password) {
    ChildProcess p;
    if (!p.start({python_, tools(), "set-password", dir_ + "/passwd", user}, base_env(), dir_ + "/passwd.out",
                 nullptr)) {
      return false;
    }
    int status = -1;
    return p.write_line(password) && p.wait_exit(kStepMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Starts the broker, then its front, and waits until both serve.
  bool start() { return start_broker() && start_front(); }
  // The broker stops and starts again; its clients lose their connections. The
  // front keeps its port: while the broker is down it closes each connection
  // that it cannot hand on (binding the port afresh could meet another
  // program's connection that took the number in the meantime).
  bool restart() {
    stop_broker();
    return start_broker();
  }
  // Stops the front and the broker; the broker ends its Erlang node, and the
  // programs the node started end with it.
  void stop() {
    if (front_) front_->stop(SIGTERM, 5000);
    front_.reset();
    stop_broker();
  }

  // What passed over the wire, line by line.
  const Lines& journal() const { return journal_; }
  // The device's CONNECTs with its account that the broker accepted after mark.
  size_t accepted(size_t mark) const { return connacks(mark, {"code=0"}); }
  // The device's CONNECTs refused for their credentials after mark. This broker
  // answers a wrong password with 5 (not authorised) on MQTT 3.1.1; 4 (bad user
  // name or password) would be as right and counts the same.
  size_t refused(size_t mark) const { return connacks(mark, {"code=4", "code=5"}); }
  // The SUBACK's codes for the subscription of client to filter after mark;
  // empty when there is none.
  std::string suback(const std::string& client, const std::string& filter, size_t mark) const {
    bool asked = false;
    for (const std::string& l : journal_.from(mark)) {
      if (l.find("subscribe client=" + client + " ") == 0 && l.find(" filter=" + filter + " ") != std::string::npos) {
        asked = true;
      } else if (asked && l.find("suback client=" + client + " ") == 0) {
        return l.substr(l.find("codes=") + 6);
      }
    }
    return std::string();
  }
  // One connection to the front as a client that trusts the local platform's
  // CA, with the certificate and key given (none when empty) and a CONNECT of
  // client_id with the account user: what came of it, "connack code=N" or
  // "refused: <why>", and in *from the address it came from; empty when the
  // probe did not run to its end.
  std::string probe(const std::string& label, const std::string& client_id, const std::string& user,
                    const std::string& password, const std::string& cert, const std::string& key, std::string* from) {
    const std::string port = std::to_string(held_.port());
    std::vector<std::string> argv = {python_, tools(),   "probe", port, run_.platform().pki_file("ca.crt"),
                                     label,   client_id, user};
    if (!cert.empty()) {
      argv.push_back(cert);
      argv.push_back(key);
    }
    Lines out;
    ChildProcess p;
    int status = -1;
    if (!p.start(argv, base_env(), dir_ + "/probe-" + label + ".out", [&](const std::string& l) { out.add(l); }) ||
        !p.write_line(password) || !p.wait_exit(kStepMs, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return std::string();
    }
    // The reader may still be handing over the last lines.
    const std::string from_head = "probe " + label + " from ";
    const std::string result_head = "probe " + label + ": ";
    std::string result;
    wait_until(
        [&] {
          for (const std::string& l : out.from(0)) {
            if (l.compare(0, from_head.size(), from_head) == 0) *from = l.substr(from_head.size());
            if (l.compare(0, result_head.size(), result_head) == 0) result = l.substr(result_head.size());
          }
          return !result.empty() && !from->empty();
        },
        kStepMs, 20);
    return result;
  }
  // The front's own line on the connection from the address from, waiting for
  // it a while; empty when there is none.
  std::string front_line(const std::string& from) const {
    std::string found;
    const std::string refused = "tls refused from " + from + ": ", taken = "tls from " + from + ": ";
    wait_until(
        [&] {
          for (const std::string& l : journal_.from(0)) {
            if (l.compare(0, refused.size(), refused) == 0 || l.compare(0, taken.size(), taken) == 0) found = l;
          }
          return !found.empty();
        },
        kStepMs, 20);
    return found;
  }
  // The device's subscription to its own tree granted after mark (QoS 0).
  bool subscribed(size_t mark) const { return suback(run_.imei(), "device/" + run_.imei() + "/#", mark) == "0x00"; }
  // The end of what the broker and the front said, and whether each still runs.
  std::string tail() const {
    auto state = [](const std::unique_ptr<ChildProcess>& p) {
      return std::string(!p ? " (not started)" : p->alive() ? " (running)" : " (ended)");
    };
    return "-- broker" + state(broker_) + " --\n" + broker_lines_.tail(40) + "-- front" + state(front_) + " --\n" +
           journal_.tail(40);
  }

 private:
  bool start_broker() {
    const size_t at = broker_lines_.mark();
    std::vector<std::string> env = base_env();
    for (auto& e : env) {
      if (e.compare(0, 5, "HOME=") == 0) e = "HOME=" + dir_;
    }
    env.push_back("EJABBERD_CONFIG_PATH=" + dir_ + "/ejabberd.yml");
    env.push_back("EJABBERD_LOG_PATH=" + dir_ + "/log/ejabberd.log");
    env.push_back("ERL_LIBS=" + libs_);
    env.push_back("ERL_CRASH_DUMP=" + dir_ + "/log/erl_crash.dump");
    env.push_back("ERL_CRASH_DUMP_BYTES=0");
    broker_.reset(new ChildProcess);
    // No -name or -sname: the node takes no part in Erlang's distribution. Its
    // schedulers do not spin while idle, and two of them are plenty.
    if (!broker_->start({erl_, "-noinput", "-noshell", "+S", "2:2", "+sbwt", "none", "+sbwtdcpu", "none", "+sbwtdio",
                         "none", "-mnesia", "dir", "\"" + dir_ + "/spool\"", "-s", "ejabberd"},
                        env, dir_ + "/broker.out", [this](const std::string& l) { broker_lines_.add(l); })) {
      return false;
    }
    const std::string serving = "Start accepting TCP connections at unix:" + socket_;
    return wait_until([&] { return broker_lines_.count(serving, "", at) > 0 || !broker_->alive(); }, kPeerStartMs) &&
           broker_lines_.count(serving, "", at) > 0;
  }
  void stop_broker() {
    if (broker_) broker_->stop(SIGTERM, 15000);
    broker_.reset();
  }
  bool start_front() {
    const size_t at = journal_.mark();
    const std::string listening = "listening on 127.0.0.1:" + std::to_string(held_.port());
    xrv::sim::LocalPlatform& p = run_.platform();
    front_.reset(new ChildProcess);
    // The port's socket, listening since the port was chosen, goes to the front
    // as its descriptor 3: the number is never free for another program to take.
    const bool started = front_->start(
        {python_, tools(), "front", "3", p.pki_file("ca.crt"), p.pki_file("server.crt"), p.pki_file("server.key"),
         socket_},
        base_env(), dir_ + "/front.out", [this](const std::string& l) { journal_.add(l); }, held_.fd());
    held_.close();
    if (!started) return false;
    return wait_until([&] { return journal_.count(listening, "", at) > 0 || !front_->alive(); }, kPeerStartMs) &&
           journal_.count(listening, "", at) > 0;
  }
  std::string tools() const { return std::string(XRV_E2E_SOURCE_DIR) + "/standard_broker_tools.py"; }
  size_t connacks(size_t mark, const std::vector<std::string>& codes) const {
    const std::string who = "connack client=" + run_.imei() + " user=" + kDeviceUser + " ";
    size_t n = 0;
    for (const std::string& l : journal_.from(mark)) {
      if (l.compare(0, who.size(), who) != 0) continue;
      for (const std::string& c : codes) n += l.compare(who.size(), std::string::npos, c) == 0;
    }
    return n;
  }

  E2eRun& run_;
  // The scenario's port; its number stays known after the front took its socket.
  xrv_test::HeldPort& held_;
  std::string dir_;
  std::string socket_;
  int dir_fd_ = -1;  // the broker's folder, for a short socket path
  std::string erl_;
  std::string python_;
  std::string libs_;
  std::unique_ptr<ChildProcess> broker_;
  std::unique_ptr<ChildProcess> front_;
  Lines broker_lines_;
  Lines journal_;
};

// How long the platform's client may take to connect again after the broker
// went away: an attempt made while the broker restarts waits for its CONNACK as
// long as the client's own limit (120 s, xrv-mqtt-peer's connectTimeout) before
// the next attempt, half a second later, connects; an attempt the broker
// refuses (its password program restarting under it) is followed by another
// half a second later.
constexpr int kPeerReconnectMs = 150000;

// The platform's side of the device's messages, a client of the broker.
class Peer {
 public:
  ~Peer() {
    if (proc_) proc_->stop(SIGTERM, 5000);
  }
  // A client of the broker with the account user, subscribed to imei's tree.
  bool start(E2eRun& run, uint16_t port, const std::string& user, const std::string& client_id, const std::string& imei,
             const std::string& password) {
    xrv::sim::LocalPlatform& p = run.platform();
    std::vector<std::string> env = base_env();
    env.push_back("XRV_PEER_PASSWORD=" + password);
    proc_.reset(new ChildProcess);
    return proc_->start(
        {std::string(XRV_E2E_PLATFORM_DIR) + "/bin/xrv-mqtt-peer", "--url", "mqtts://127.0.0.1:" + std::to_string(port),
         "--ca", p.pki_file("ca.crt"), "--cert", p.pki_file("client.crt"), "--key", p.pki_file("client.key"),
         "--username", user, "--client-id", client_id, "--imei", imei},
        env, run.root() + "/platform/standard_broker/" + client_id + ".out", [this](const std::string& l) { add(l); });
  }
  size_t connects() const {
    std::lock_guard<std::mutex> g(lock_);
    return connects_;
  }
  size_t mark() const {
    std::lock_guard<std::mutex> g(lock_);
    return messages_.size();
  }
  // The device's messages of kind after mark that satisfy pred, waiting for one.
  template <typename Pred>
  Message wait_message(const std::string& kind, size_t mark, int ms, Pred pred) const {
    Message found;
    wait_until(
        [&] {
          std::lock_guard<std::mutex> g(lock_);
          for (size_t i = mark; i < messages_.size(); ++i) {
            if (messages_[i].kind == kind && pred(messages_[i])) {
              found = messages_[i];
              return true;
            }
          }
          return false;
        },
        ms, 100);
    return found;
  }
  bool send_action(const std::string& fields_json) {
    return proc_ && proc_->write_line("{\"action\":" + fields_json + "}");
  }
  bool send_config(const std::string& fields_json) {
    return proc_ && proc_->write_line("{\"config_set\":" + fields_json + "}");
  }

 private:
  void add(const std::string& line) {
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> doc(cJSON_Parse(line.c_str()), &cJSON_Delete);
    if (!doc) return;
    const cJSON* event = cJSON_GetObjectItemCaseSensitive(doc.get(), "event");
    if (!cJSON_IsString(event)) return;
    std::lock_guard<std::mutex> g(lock_);
    if (std::string(event->valuestring) == "connected") ++connects_;
    if (std::string(event->valuestring) != "message") return;
    Message m;
    const cJSON* topic = cJSON_GetObjectItemCaseSensitive(doc.get(), "topic");
    const cJSON* kind = cJSON_GetObjectItemCaseSensitive(doc.get(), "kind");
    const cJSON* fields = cJSON_GetObjectItemCaseSensitive(doc.get(), "fields");
    const cJSON* error = cJSON_GetObjectItemCaseSensitive(doc.get(), "error");
    m.seq = messages_.size() + 1;
    m.topic = cJSON_IsString(topic) ? topic->valuestring : "";
    m.kind = cJSON_IsString(kind) ? kind->valuestring : "";
    if (fields) {
      std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(fields), &cJSON_free);
      m.fields_json = text ? text.get() : "";
    }
    if (cJSON_IsString(error)) m.error = error->valuestring;
    messages_.push_back(m);
  }

  std::unique_ptr<ChildProcess> proc_;
  mutable std::mutex lock_;
  std::vector<Message> messages_;
  size_t connects_ = 0;
};

// The CONNACK refusals (4, 5 or 6) the daemon handled, in a part of its log.
size_t refusals_read(const std::string& log) {
  static const std::regex kRefusal("dqn connect result: [456](?![0-9])");
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(log.begin(), log.end(), kRefusal), std::sregex_iterator()));
}

size_t bootstrap_answers(E2eRun& run, uint64_t since) {
  size_t n = 0;
  for (const auto& q : run.platform().http_requests("/bootstrap/v2", since)) n += q.status == 200;
  return n;
}

// An action through the broker, answered by the device.
void expect_answered(Peer& peer, const std::string& txid, int type, const std::string& cid, const std::string& p1 = "",
                     const std::string& p2 = "") {
  const size_t mark = peer.mark();
  ASSERT_TRUE(peer.send_action(action(txid, type, cid, p1, p2)));
  Message r = peer.wait_message("action/result", mark, kRoadMs, [&](const Message& m) {
    return m.text("txid") == txid && static_cast<int>(m.number("type")) == type;
  });
  expect_result(r, cid, true);
}

TEST(StandardBrokerE2e, MainRoadWithClientCertificatesPasswordsAndAccessRules) {
  // The port stays the scenario's from here: the bootstrap names it before the
  // front, its listener, starts.
  xrv_test::HeldPort held;
  ASSERT_NE(0, held.port());
  ASSERT_TRUE(held.listen(16));
  const uint16_t port = held.port();
  std::unique_ptr<StandardBroker> broker;
  Peer peer;
  RunOptions o;
  o.bootstrap_access_json = "\"port\":" + std::to_string(port);
  o.before_start = [&](E2eRun& r) {
    broker.reset(new StandardBroker(r, held));
    const std::string platform_pw = r.secrets().make("platform's broker password");
    std::string why;
    ASSERT_TRUE(broker->configure(r.secrets().value("MQTT password"), platform_pw, &why)) << why;
    ASSERT_TRUE(broker->start()) << "the standard broker did not serve on port " << port << "\n" << broker->tail();
    ASSERT_TRUE(peer.start(r, port, kPlatformUser, "xrv-platform-peer", r.imei(), platform_pw));
    ASSERT_TRUE(wait_until([&] { return peer.connects() == 1; }, kStepMs)) << "the platform's client did not connect\n"
                                                                           << broker->tail();
    // The client says it is connected once its subscription is answered; the
    // front's line on that SUBACK comes through another pipe, and may come later.
    std::string granted;
    EXPECT_TRUE(wait_until(
        [&] { return !(granted = broker->suback("xrv-platform-peer", "device/" + r.imei() + "/#", 0)).empty(); },
        kStepMs))
        << broker->tail();
    EXPECT_EQ("0x00", granted) << broker->tail();
    // The access rules hold the device's account to its own tree: another
    // device's tree is refused to it. (This broker's refusal is 0x8f, a reason
    // code of MQTT 5, even on a 3.1.1 connection, where 0x80 is the only one; the
    // device never asks for a tree not its own, so it never meets it.)
    Peer foreign;
    const std::string foreign_tree = std::string("device/") + kForeignImei + "/#";
    ASSERT_TRUE(
        foreign.start(r, port, kDeviceUser, "xrv-foreign-tree", kForeignImei, r.secrets().value("MQTT password")));
    std::string codes;
    ASSERT_TRUE(
        wait_until([&] { return !(codes = broker->suback("xrv-foreign-tree", foreign_tree, 0)).empty(); }, kStepMs))
        << broker->tail();
    EXPECT_GE(std::strtoul(codes.c_str(), nullptr, 16), 0x80ul) << "another device's tree was granted: " << codes;

    // Client certificates are required: a connection without one and one with
    // a certificate of another CA end at the handshake, though both carry the
    // device's own account and password; the same connection with the
    // device's certificate is answered. Each outcome stands in the output.
    struct Attempt {
      const char* label;
      const char* cert;  // of the local platform's PKI; none when null
      const char* key;
      bool refused;
    };
    const Attempt attempts[] = {
        {"no-certificate", nullptr, nullptr, true},
        {"foreign-ca", "foreign-client.crt", "foreign-client.key", true},
        {"device-certificate", "client.crt", "client.key", false},
    };
    xrv::sim::LocalPlatform& p = r.platform();
    for (const Attempt& a : attempts) {
      const std::string client_id = std::string("xrv-probe-") + a.label;
      std::string from;
      const std::string result = broker->probe(a.label, client_id, kDeviceUser, r.secrets().value("MQTT password"),
                                               a.cert ? p.pki_file(a.cert) : "", a.key ? p.pki_file(a.key) : "", &from);
      ASSERT_FALSE(result.empty()) << "the probe " << a.label << " did not finish\n" << broker->tail();
      const std::string front = broker->front_line(from);
      std::printf("[ broker   ] %s: client: %s; front: %s\n", a.label, result.c_str(), front.c_str());
      std::fflush(stdout);
      if (a.refused) {
        EXPECT_EQ(0u, result.rfind("refused: ", 0)) << a.label << " was let in: " << result << "\n" << broker->tail();
        EXPECT_EQ(0u, front.rfind("tls refused from ", 0)) << a.label << ": " << front << "\n" << broker->tail();
        EXPECT_EQ(0u, broker->journal().count("connect client=" + client_id + " ", "", 0)) << broker->tail();
      } else {
        EXPECT_EQ("connack code=0", result) << broker->tail();
        EXPECT_EQ(0u, front.rfind("tls from ", 0)) << front << "\n" << broker->tail();
      }
    }
  };
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto dump = [&] { return "---- standard broker (end) ----\n" + broker->tail(); };
  const Lines& wire = broker->journal();

  // 1. The road: data call, bootstrap, CONNECT accepted by the broker with the
  //    device's account, its subscription, and its first publication.
  {
    RoadWatch road(run);
    road.step("data call up on rmnet_data0", [&] { return !run.data_address().empty(); });
    road.step("bootstrap answered", [&] { return bootstrap_answers(run, 0) > 0; });
    road.step("CONNECT accepted by the standard broker", [&] { return broker->accepted(0) > 0; });
    road.step("subscription device/<imei>/#", [&] { return broker->subscribed(0); });
    road.step("basic information published", [&] {
      return !peer.wait_message("info", 0, 0, [](const Message&) { return true; }).fields_json.empty();
    });
    ASSERT_TRUE(road.wait(kRoadMs)) << dump();
    road.expect_in_order();
  }
  EXPECT_EQ(1u, broker->accepted(0));
  EXPECT_EQ(1u, wire.count("connect client=" + run.imei() + " ", std::string("user=") + kDeviceUser + " level=4", 0))
      << "the device speaks MQTT 3.1.1 with its account\n"
      << dump();

  // The back-off between attempts doubles from tmin up to tmax. The broker's
  // restarts below come before a connection has held long enough to count as
  // established, so each outage's back-off goes on from where the one before
  // left it: with the broker slow to serve again on a loaded machine, waits of
  // 80 and then 160 s came, and the scenario outlasted its time. Here the
  // back-off runs from 2 to 8 s: each of its seconds is one the scenario waits
  // (the two refusals and the connection after them alone took 5 + 10 + 20 s
  // with 5 to 20); every wait below follows the waits the device logs.
  {
    const size_t at = peer.mark();
    ASSERT_TRUE(peer.send_config("{\"txid\":\"200\",\"tmin\":2,\"tmax\":8}"));
    const Message set =
        peer.wait_message("config/set/result", at, kStepMs, [](const Message& m) { return m.text("txid") == "200"; });
    ASSERT_FALSE(set.fields_json.empty()) << "the back-off's range was not set\n" << dump();
    EXPECT_EQ(0, static_cast<int>(set.number("error"))) << set.fields_json;
  }

  // 2. An action through the broker, answered: data for the EC whose declared
  //    length is shorter than its text goes out with that length. The device's
  //    own result comes back to it through its subscription, quietly.
  const size_t log_at = run.daemon_log_size();
  expect_answered(peer, "201", 0, "ec-short", "4", "BEEF0102");
  auto writes = ec_writes(run);
  EXPECT_EQ(1u, count_with(writes, "beef")) << ::testing::PrintToString(writes);
  EXPECT_EQ(0u, count_with(writes, "beef0102")) << ::testing::PrintToString(writes);
  expect_answered(peer, "202", 22, "nts");
  EXPECT_EQ(std::string::npos, run.daemon_log_from(log_at).find("unhandled topic")) << run.daemon_log_from(log_at);

  // 3. The broker restarts: the device connects again, subscribes again and
  //    answers again.
  size_t mark = wire.mark();
  std::string waits;
  ASSERT_TRUE(broker->restart()) << dump();
  ASSERT_TRUE(run.wait_daemon([&] { return broker->accepted(mark) > 0 && broker->subscribed(mark); }, kStepMs, &waits))
      << "no reconnect after the broker's restart; the device's waits:\n"
      << waits << dump();
  ASSERT_TRUE(wait_until([&] { return peer.connects() >= 2; }, kPeerReconnectMs))
      << "the platform's client did not connect again after the broker's restart\n"
      << dump();
  expect_answered(peer, "203", 6, "after-restart", "0");

  // 4. The device's password changes at the broker before the platform hands it
  //    out: each refusal (CONNACK 5, not authorised) forces a fresh bootstrap, so
  //    the next attempt carries whatever the bootstrap service holds. Two
  //    refusals in a row are let happen, then the service gets the new password:
  //    the attempt after the second refusal connects with it only if that
  //    refusal, too, forced an exchange (an answer from the cache would carry the
  //    refused password again, refusal after refusal).
  const std::string new_pw = run.secrets().make("changed MQTT password");
  ASSERT_TRUE(broker->set_password(kDeviceUser, new_pw));
  const size_t peer_connects = peer.connects();
  mark = wire.mark();
  const uint64_t changed_http = run.marks().http;
  const size_t changed_log = run.daemon_log_size();
  ASSERT_TRUE(broker->restart()) << dump();
  ASSERT_TRUE(run.wait_daemon([&] { return broker->refused(mark) >= 2; }, kStepMs, &waits))
      << "refusals: " << broker->refused(mark) << "; the device's waits:\n"
      << waits << dump();
  EXPECT_EQ(0u, broker->accepted(mark)) << "the old password was taken";
  run.platform().set_device(run.imei(), kDeviceUser, new_pw);
  const size_t changed = wire.mark();
  const uint64_t handed_http = run.marks().http;
  ASSERT_TRUE(
      run.wait_daemon([&] { return broker->accepted(changed) > 0 && broker->subscribed(changed); }, kStepMs, &waits))
      << "no connection with the new password; refusals: " << broker->refused(mark)
      << ", fresh bootstraps: " << bootstrap_answers(run, changed_http) << "; the device's waits:\n"
      << waits << dump();
  EXPECT_GE(bootstrap_answers(run, handed_http), 1u) << "the new password came from a fresh bootstrap";
  // Every refusal the device read forced its own exchange: none was answered from
  // the cache. A refusal the broker sent to an attempt the device had already
  // given up (its connect time-out, or a redial of the data call meanwhile)
  // never reached it, and the broker counts it all the same.
  const size_t read = refusals_read(run.daemon_log_from(changed_log));
  EXPECT_GE(read, 1u) << run.daemon_log_from(changed_log);
  EXPECT_LE(read, broker->refused(mark));
  EXPECT_GE(bootstrap_answers(run, changed_http), read)
      << "refusals read: " << read << ", at the broker: " << broker->refused(mark) << "\n"
      << run.daemon_log_from(changed_log);
  // The platform's client, cut by the restart too, is back and subscribed
  // before it sends: an action it sent while away would go out on its return
  // ahead of its subscription, and the device's answer would pass it by.
  ASSERT_TRUE(wait_until([&] { return peer.connects() > peer_connects; }, kPeerReconnectMs))
      << "the platform's client did not connect again\n"
      << dump();
  expect_answered(peer, "204", 22, "new-password");

  // 5. The eSIM status service was asked with the bootstrap's token, never refused.
  expect_esim_status_asked_with_the_bootstraps_token(run);
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
