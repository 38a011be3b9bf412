// The main road against a broker nobody here wrote: Debian's standard MQTT
// broker, started by the scenario on a free loopback port, with TLS (a server certificate of the
// local platform's CA), client certificates required, a password file and an
// ACL that keeps each account to its own topic tree. The local platform still
// answers the bootstrap and sends the device there; the platform's side of the
// messages is a client of that broker (sim/platform/bin/xrv-mqtt-peer).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"

namespace xrv_e2e {
namespace {

#if XRV_E2E_HAVE_DQN_CODEC

const char kDeviceUser[] = "e2e-device";
const char kPlatformUser[] = "xrv-platform";

// A program of the machine by name: the environment's override, else the first
// of PATH and the system directories that holds it.
std::string program(const char* env_name, const std::string& name) {
  if (const char* v = std::getenv(env_name)) {
    if (*v) return v;
  }
  std::string dirs = std::string(std::getenv("PATH") ? std::getenv("PATH") : "") + ":/usr/sbin:/usr/bin:/usr/local/sbin";
  std::istringstream in(dirs);
  for (std::string d; std::getline(in, d, ':');) {
    if (d.empty()) continue;
    const std::string c = d + "/" + name;
    if (access(c.c_str(), X_OK) == 0) return c;
  }
  return std::string();
}

// A loopback port nobody listens on at this moment.
uint16_t free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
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

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// The standard broker with its files under the run root's platform/standard_broker/.
class StandardBroker {
 public:
  StandardBroker(E2eRun& run, uint16_t port) : run_(run), port_(port), dir_(run.root() + "/platform/standard_broker") {}
  ~StandardBroker() { stop(); }

  // Writes the configuration, the password file (the device's and the
  // platform's accounts) and the ACL; false with the reason in *why.
  bool configure(const std::string& device_password, const std::string& platform_password, std::string* why) {
    bin_ = program("XRV_E2E_STANDARD_BROKER", XRV_E2E_STANDARD_BROKER);
    passwd_bin_ = program("XRV_E2E_STANDARD_BROKER_PASSWD", XRV_E2E_STANDARD_BROKER_PASSWD);
    if (bin_.empty() || passwd_bin_.empty()) {
      *why = std::string(XRV_E2E_STANDARD_BROKER) + " is not installed (scripts/install-deps.sh installs it)";
      return false;
    }
    xrv_test::make_dirs(dir_);
    xrv::sim::LocalPlatform& p = run_.platform();
    std::ofstream(dir_ + "/broker.conf")
        << "per_listener_settings false\n"
        << "user root\n"  // as root it would otherwise change to a user that cannot read the run's keys
        << "persistence false\n"
        << "allow_anonymous false\n"
        << "password_file " << dir_ << "/passwd\n"
        << "acl_file " << dir_ << "/acl\n"
        << "log_dest stderr\n"  // unbuffered, line by line as it happens
        << "log_type all\n"
        << "connection_messages true\n"
        << "listener " << port_ << " 127.0.0.1\n"
        << "cafile " << p.pki_file("ca.crt") << "\n"
        << "certfile " << p.pki_file("server.crt") << "\n"
        << "keyfile " << p.pki_file("server.key") << "\n"
        << "require_certificate true\n"
        << "tls_version tlsv1.2\n";
    std::ofstream(dir_ + "/acl") << "user " << kDeviceUser << "\ntopic readwrite device/" << run_.imei() << "/#\n\n"
                                 << "user " << kPlatformUser << "\ntopic readwrite device/#\n";
    if (!passwd({"-c", "-b", dir_ + "/passwd", kDeviceUser, device_password}) ||
        !passwd({"-b", dir_ + "/passwd", kPlatformUser, platform_password})) {
      *why = std::string(XRV_E2E_STANDARD_BROKER_PASSWD) + " failed";
      return false;
    }
    return true;
  }
  // A new password of an account, taken at the next start.
  bool set_password(const std::string& user, const std::string& password) {
    return passwd({"-b", dir_ + "/passwd", user, password});
  }

  // Starts the broker and waits until it listens.
  bool start() {
    proc_.reset(new ChildProcess);
    const size_t m = lines_.mark();
    if (!proc_->start({bin_, "-c", dir_ + "/broker.conf"}, base_env(), dir_ + "/broker.out",
                      [this](const std::string& l) { lines_.add(l); })) {
      return false;
    }
    return wait_until([&] { return lines_.count("Opening ipv4 listen socket on port " + std::to_string(port_), "", m) > 0; },
                      kStepMs);
  }
  void stop() {
    if (proc_) proc_->stop(SIGTERM, 5000);
    proc_.reset();
  }

  const Lines& lines() const { return lines_; }
  // The device's connection accepted (with its account) after mark.
  size_t accepted(size_t mark) const {
    size_t n = 0;
    for (const std::string& l : lines_.from(mark)) {
      n += l.find("New client connected from 127.0.0.1") != std::string::npos &&
           l.find("as " + run_.imei() + " ") != std::string::npos &&
           l.find(std::string("u'") + kDeviceUser + "'") != std::string::npos;
    }
    return n;
  }
  // CONNECTs refused as not authorised after mark (the broker names no client
  // it refused; the platform's client is authorised, so each is the device's).
  size_t refused(size_t mark) const { return lines_.count("Sending CONNACK to 127.0.0.1 (0, 5)", "", mark); }
  // The device's subscription to its own tree after mark.
  bool subscribed(size_t mark) const {
    bool asked = false;
    for (const std::string& l : lines_.from(mark)) {
      if (l.find("Received SUBSCRIBE from " + run_.imei()) != std::string::npos) asked = true;
      if (asked && l.find("device/" + run_.imei() + "/# (QoS 0)") != std::string::npos) return true;
    }
    return false;
  }
  std::string tail() const {
    std::ostringstream o;
    for (const std::string& l : lines_.from(lines_.mark() > 60 ? lines_.mark() - 60 : 0)) o << l << "\n";
    return o.str();
  }

 private:
  bool passwd(const std::vector<std::string>& a) {
    std::vector<std::string> argv = {passwd_bin_};
    argv.insert(argv.end(), a.begin(), a.end());
    ChildProcess p;
    if (!p.start(argv, base_env(), dir_ + "/passwd.out", nullptr)) return false;
    int status = -1;
    return p.wait_exit(kStepMs, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  E2eRun& run_;
  uint16_t port_;
  std::string dir_;
  std::string bin_;
  std::string passwd_bin_;
  std::unique_ptr<ChildProcess> proc_;
  Lines lines_;
};

// The platform's side of the device's messages, a client of the broker.
class Peer {
 public:
  ~Peer() {
    if (proc_) proc_->stop(SIGTERM, 5000);
  }
  bool start(E2eRun& run, uint16_t port, const std::string& password) {
    xrv::sim::LocalPlatform& p = run.platform();
    std::vector<std::string> env = base_env();
    env.push_back("XRV_PEER_PASSWORD=" + password);
    imei_ = run.imei();
    proc_.reset(new ChildProcess);
    return proc_->start({std::string(XRV_E2E_PLATFORM_DIR) + "/bin/xrv-mqtt-peer", "--url",
                         "mqtts://127.0.0.1:" + std::to_string(port), "--ca", p.pki_file("ca.crt"), "--cert",
                         p.pki_file("client.crt"), "--key", p.pki_file("client.key"), "--username", kPlatformUser,
                         "--client-id", "xrv-platform-peer", "--imei", imei_},
                        env, run.root() + "/platform/standard_broker/peer.out", [this](const std::string& l) { add(l); });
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
  std::string imei_;
  mutable std::mutex lock_;
  std::vector<Message> messages_;
  size_t connects_ = 0;
};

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

#endif

TEST(StandardBrokerE2e, MainRoadWithClientCertificatesPasswordsAndAnAcl) {
  E2E_REQUIRE_ROAD();
  E2E_REQUIRE(XRV_E2E_HAVE_EC_LINK, "the EC link");
#if XRV_E2E_HAVE_DQN_CODEC
  const uint16_t port = free_port();
  ASSERT_NE(0, port);
  std::unique_ptr<StandardBroker> broker;
  Peer peer;
  RunOptions o;
  o.bootstrap_access_json = "\"port\":" + std::to_string(port);
  o.before_start = [&](E2eRun& r) {
    broker.reset(new StandardBroker(r, port));
    const std::string platform_pw = r.secrets().make("platform's broker password");
    std::string why;
    ASSERT_TRUE(broker->configure(r.secrets().value("MQTT password"), platform_pw, &why)) << why;
    ASSERT_TRUE(broker->start()) << "the standard broker did not listen on port " << port << "\n" << broker->tail();
    ASSERT_TRUE(peer.start(r, port, platform_pw));
    ASSERT_TRUE(wait_until([&] { return peer.connects() == 1; }, kStepMs)) << "the platform's client did not connect";
  };
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto dump = [&] { return "---- standard broker (end) ----\n" + broker->tail(); };

  // 1. The road: data call, bootstrap, CONNECT accepted by the broker with the
  //    device's account, its subscription, and its first publication.
  {
    RoadWatch road(run);
    road.step("data call up on rmnet_data0", [&] { return !run.data_address().empty(); });
    road.step("bootstrap answered", [&] { return bootstrap_answers(run, 0) > 0; });
    road.step("CONNECT accepted by the standard broker", [&] { return broker->accepted(0) > 0; });
    road.step("subscription device/<imei>/#", [&] { return broker->subscribed(0); });
    road.step("basic information published",
              [&] { return !peer.wait_message("info", 0, 0, [](const Message&) { return true; }).fields_json.empty(); });
    ASSERT_TRUE(road.wait(kRoadMs)) << dump();
    road.expect_in_order();
  }
  EXPECT_EQ(1u, broker->lines().count("New client connected from 127.0.0.1", std::string("u'") + kDeviceUser + "'", 0));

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
  size_t mark = broker->lines().mark();
  broker->stop();
  ASSERT_TRUE(broker->start()) << dump();
  ASSERT_TRUE(wait_until([&] { return broker->accepted(mark) > 0 && broker->subscribed(mark); }, kRoadMs))
      << "no reconnect after the broker's restart\n" << dump();
  ASSERT_TRUE(wait_until([&] { return peer.connects() >= 2; }, kStepMs));
  expect_answered(peer, "203", 6, "after-restart", "0");

  // 4. The device's password changes at the broker before the platform hands it
  //    out: each refusal (CONNACK 5, not authorised) forces a fresh bootstrap, so
  //    the next attempt carries whatever the bootstrap service holds; once it
  //    holds the new password the device connects with it.
  const std::string new_pw = run.secrets().make("changed MQTT password");
  ASSERT_TRUE(broker->set_password(kDeviceUser, new_pw));
  mark = broker->lines().mark();
  uint64_t http = run.marks().http;
  broker->stop();
  ASSERT_TRUE(broker->start()) << dump();
  ASSERT_TRUE(wait_until([&] { return broker->refused(mark) >= 2 && bootstrap_answers(run, http) >= 2; }, kRoadMs))
      << "refusals: " << broker->refused(mark) << ", fresh bootstraps: " << bootstrap_answers(run, http) << "\n"
      << dump();
  EXPECT_EQ(0u, broker->accepted(mark)) << "the old password was taken";
  // Every refusal in a row forced its own exchange: none was answered from the cache.
  const size_t refusals = broker->refused(mark);
  EXPECT_GE(bootstrap_answers(run, http), refusals);
  run.platform().set_device(run.imei(), kDeviceUser, new_pw);
  const size_t changed = broker->lines().mark();
  http = run.marks().http;
  ASSERT_TRUE(wait_until([&] { return broker->accepted(changed) > 0 && broker->subscribed(changed); }, kRoadMs))
      << "no connection with the new password\n" << dump();
  EXPECT_GE(bootstrap_answers(run, http), 1u) << "the new password came from a fresh bootstrap";
  expect_answered(peer, "204", 22, "new-password");

  // 5. The eSIM status service was asked with the bootstrap's token, never refused.
  expect_esim_status_asked_with_the_bootstraps_token(run);
  run.expect_no_secret_leaks();
#endif
}

}  // namespace
}  // namespace xrv_e2e
