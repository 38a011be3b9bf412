// The platform connection at its edges: a broker host that the bootstrap answer
// spells as an unusual form of an address, and messages larger than the device
// takes in, live and retained.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "e2e_dqn.h"
#include "e2e_harness.h"
#include "e2e_road.h"
#include "mqe.h"
#include "xrv_fake_broker.h"

namespace xrv_e2e {
namespace {

size_t log_count(E2eRun& run, const std::string& needle) {
  const std::string log = run.daemon_log();
  size_t n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

// A server certificate of the platform's CA for "0177.0.0.1" as a DNS name only:
// the spelling of the address, not the address. False when openssl failed.
bool make_octal_name_certificate(E2eRun& run, const std::string& dir) {
  xrv_test::make_dirs(dir);
  const std::string script = "set -e; cd '" + dir + "'; " +
                             "printf 'subjectAltName=DNS:0177.0.0.1\\n' > octal.ext; "
                             "openssl genrsa -traditional -out octal.key 2048; "
                             "openssl req -new -key octal.key -subj '/CN=0177.0.0.1' -out octal.csr; "
                             "openssl x509 -req -in octal.csr -CA '" +
                             run.platform().pki_file("ca.crt") + "' -CAkey '" + run.platform().pki_file("ca.key") +
                             "' -CAcreateserial -CAserial octal.srl -sha256 -days 30 " +
                             "-extfile octal.ext -out octal.crt";
  const std::string file = dir + "/make.sh";
  std::ofstream(file) << script;
  return std::system(("sh '" + file + "' >'" + dir + "/make.out' 2>&1").c_str()) == 0;
}

// The bootstrap answer names the broker "0177.0.0.1", which the resolver reads as
// 127.0.0.1. The device connects to 127.0.0.1 and checks the broker's certificate
// for that address: a certificate for the DNS name "0177.0.0.1" is refused (no
// CONNECT reaches that broker), and the platform's broker, whose certificate
// lists 127.0.0.1, is reached under the same spelling.
TEST(MqttLimitsE2e, ABrokerHostSpeltAsAnotherFormOfAnAddressIsCheckedAsThatAddress) {
  std::atomic<bool> mqtt_spoken{false};
  std::unique_ptr<xrv_test::FakeBroker> octal_broker;
  RunOptions o;
  // The platform's own answer: its broker under the unusual spelling.
  o.bootstrap_access_json = "\"host\":\"0177.0.0.1\"";
  o.before_start = [&](E2eRun& r) {
    const std::string dir = r.root() + "/e2e/private/octal";
    ASSERT_TRUE(make_octal_name_certificate(r, dir)) << "openssl failed";
    xrv_test::FakeBroker::Tls tls{dir + "/octal.crt", dir + "/octal.key", std::string()};
    // The scripted broker's TLS side writes to a device that may have hung up on it:
    // its thread starts with SIGPIPE blocked (the write fails instead), and the
    // programs the run starts keep theirs.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    octal_broker.reset(new xrv_test::FakeBroker([&](xrv_test::FakeBrokerConn&) { mqtt_spoken = true; }, &tls));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The first answer sends the device to the broker with the DNS-name certificate;
    // it is out of date at once, so the next connect asks the service again.
    xrv::sim::HttpScript first;
    first.path = "/bootstrap/v2";
    first.has_body = true;
    first.content_type = "application/json";
    first.body =
        "{\"code\":0,\"data\":{\"cacheTime\":${now-60},\"company\":\"XRVLOCAL\",\"model\":\"XK208T\","
        "\"access\":{\"host\":\"0177.0.0.1\",\"port\":" +
        std::to_string(octal_broker->port()) +
        ",\"protocol\":\"mqtts\"},"
        "\"logger\":{\"url\":\"${https.url}/api/log/upload\",\"token\":\"${tokens.logger}\"},"
        "\"locate\":{\"url\":\"${https.url}/api/lbs/locate\",\"token\":\"${tokens.locate}\"}}}";
    r.platform().script_http(first);
  };
  E2eRun run(o);
  run.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  ASSERT_TRUE(wait_until([&] { return octal_broker->connections() > 0; }, kRoadMs))
      << "the device never reached the broker of the first answer";
  ASSERT_TRUE(run.wait_log("broker certificate does not list the address 127.0.0.1", kStepMs))
      << "the certificate was not checked for the address";
  EXPECT_TRUE(run.wait_log("broker host 0177.0.0.1 is the address 127.0.0.1", kStepMs));

  ASSERT_TRUE(back_at_platform(run, JournalMarks(), kRoadMs))
      << "the platform's broker was not reached under the same spelling";
  expect_round_trip(run, "31");
  EXPECT_FALSE(mqtt_spoken) << "a certificate for the DNS name 0177.0.0.1 was accepted";
  octal_broker.reset();
  run.expect_no_secret_leaks();
}

// Messages over the device's limit on its own topics, live and retained (the broker
// hands the retained one over again with every new subscription): each is read
// past and dropped, the connection stays, and the next action is answered.
TEST(MqttLimitsE2e, MessagesOverTheLimitAreDroppedAndActionsAreStillAnswered) {
  E2eRun run;
  start_connected(run);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string big(MQE_MAX_INCOMING_PACKET + 1000, 'b');
  const std::string prefix = "device/" + run.imei() + "/";

  // 1. Live: a retained one and an action, both too large.
  uint64_t conns = run.connection_mark();
  run.platform().publish(prefix + "retained", big, 1, true);
  run.platform().publish(prefix + "action", big, 1);
  expect_round_trip(run, "41");
  EXPECT_TRUE(wait_until([&] { return log_count(run, "read past and dropped") >= 2; }, kStepMs));
  EXPECT_TRUE(run.platform().connections(run.imei(), conns).empty()) << "the connection was dropped";

  // 2. The broker ends the connection; the device connects and subscribes again and
  //    is handed the retained message on its subscription: it stays all the same.
  const JournalMarks m = run.marks();
  ASSERT_EQ(1, run.platform().drop_connections(run.imei()));
  ASSERT_TRUE(back_at_platform(run, m, kRoadMs)) << "not back at the platform after the drop";
  EXPECT_TRUE(wait_until([&] { return log_count(run, "read past and dropped") >= 3; }, kStepMs))
      << "the retained message was not handed over on the new subscription";
  expect_round_trip(run, "42");
  const auto since_drop = run.platform().connections(run.imei(), m.connections);
  ASSERT_EQ(1u, since_drop.size()) << "the device connected again and again";
  EXPECT_FALSE(since_drop.back().closed);
  run.expect_no_secret_leaks();
}

}  // namespace
}  // namespace xrv_e2e
