// A handle on the local platform for tests: starts the platform program
// (sim/platform/bin/xrv-platform) for one run root, knows where each of its
// services listens, drives its control interface and stops it when the
// handle goes away.
//
// The platform writes the device's certificate files under the run root
// (etc/ca.crt, etc/client.crt, etc/client.key, etc/aws-ca_bootstrap.pem,
// etc/aws-ca_logging.pem, etc/tarvix.cer, etc/dqn.cer, etc/smdp+.cer).
// Every operation that the platform refuses, or that cannot reach it,
// throws std::runtime_error with the platform's reason. The platform's
// standard error goes to <root>/platform/stderr.log; a platform that cannot
// start, or that has ended, is reported with the end of that file.
#ifndef XRV_LOCAL_PLATFORM_H
#define XRV_LOCAL_PLATFORM_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace xrv {
namespace sim {

struct PlatformEndpoint {
  std::string host;
  uint16_t port = 0;
};

struct LocalPlatformOptions {
  std::string root;         // the run root; created when missing
  std::string config_file;  // optional JSON overlay of the built-in scenario
  std::string program;      // empty: $XRV_PLATFORM_PROGRAM, else the program beside this library's sources
  // Starting Node.js and making the run's keys can take tens of seconds on a
  // loaded machine; the wait ends as soon as the ready line comes, and at once
  // when the platform ends.
  int start_timeout_ms = 90000;
};

// One PUBLISH that a device sent (its will included).
struct MqttPublished {
  uint64_t seq = 0;
  std::string client_id;
  std::string topic;
  int qos = 0;
  bool retain = false;
  bool dup = false;
  bool will = false;     // the device's will, sent by the broker for it
  bool allowed = false;  // false: outside the device's topics, refused
  std::string payload;   // raw bytes
};

struct MqttWill {
  std::string topic;
  std::string payload;
  int qos = 0;
  bool retain = false;
};

// One connection to the broker and the fields of its CONNECT.
struct MqttConnection {
  uint64_t seq = 0;
  std::string transport;  // "tls" or "tcp"
  std::string remote;
  std::string state;        // open, accepted, connected, refused, tls-refused, dropped, closed,
                            // closed-after-connack, closed-on-connect, unanswered
  std::string client_cert;  // subject CN of the client certificate, empty when none
  std::string error;        // why a TLS handshake was refused
  bool connect_seen = false;
  std::string client_id;
  std::string protocol_id;
  int protocol_version = 0;
  bool clean = false;
  int keepalive = 0;
  bool has_username = false;
  std::string username;
  bool has_password = false;
  std::string password;
  bool has_will = false;
  MqttWill will;
  int return_code = -1;            // CONNACK code, -1 before the answer
  int pings = 0;                   // PINGREQs the broker received on it
  bool keepalive_expired = false;  // the broker cut it for its keep-alive
  bool closed = false;
  double closed_at_ms = 0;  // when it ended, on the clock of MqttDelivery::at_ms (0 while open)
};

// One message of the platform as the broker handed it to one connection. At
// QoS 0 one handed to a connection that ends before the device reads it is lost.
struct MqttDelivery {
  uint64_t seq = 0;
  uint64_t connection = 0;  // the connection's seq
  std::string client_id;
  std::string topic;
  std::string txid;  // the message's; empty when it has none
  double at_ms = 0;  // milliseconds since the epoch, to the microsecond
};

struct MqttSubscription {
  uint64_t seq = 0;
  std::string client_id;
  std::string topic;
  int qos = 0;
  int granted = 0;  // 128: refused
};

// How the next answers of an HTTPS path go. Members left at their defaults
// keep the service's own answer.
struct HttpScript {
  std::string path;  // "/bootstrap/v2", "/api/log/upload", "/api/lbs/locate", "/v1/esim/status",
                     // "/xrv-smdp/download" or "*"
  int status = 0;    // 0: the service's status
  bool has_body = false;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  int delay_ms = 0;
  bool stall = false;    // never answer
  int stall_ms = 0;      // hold the request this long, then cut the connection
  bool close = false;    // cut the connection without an answer
  std::string redirect;  // Location; "self" for the same URL
  int redirect_status = 0;
  bool chunked = false;
  int chunk_size = 0;
  int chunk_delay_ms = -1;
  int times = 1;  // 0: until cleared
};

struct HttpRequestRecord {
  uint64_t seq = 0;
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;
  std::string verdict;  // "ok" or why the service refused it
  int status = 0;       // what was answered; 0: no answer (stall, cut)
  bool scripted = false;

  // The first header of that name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;
};

// One download attempt at the SM-DP+.
struct SmdpDownload {
  uint64_t seq = 0;
  std::string matching_id;
  std::string eid;
  std::string iccid;    // empty for an unknown matching id
  std::string verdict;  // "ok", "unknown matching id", "matching id already used"
};

// wrong_origin: the answer's originate time is not the request's transmit time;
// unsynchronised: the answer of a server without a synchronised clock (leap
// indicator 3, stratum 0).
enum class NtpMode { normal, silent, foreign_port, short_answer, zero, wrong_origin, unsynchronised };

struct NtpRequestRecord {
  uint64_t seq = 0;
  std::string from;
  int length = 0;
  int version = 0;
  int mode = 0;
  std::string answered;  // the mode that answered, "silent" or "ignored"
};

class LocalPlatform {
 public:
  explicit LocalPlatform(LocalPlatformOptions options);
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  const std::string& root() const { return root_; }
  const std::string& ready_line() const { return ready_line_; }
  const PlatformEndpoint& mqtts() const { return mqtts_; }
  const PlatformEndpoint& mqtt() const { return mqtt_; }
  const PlatformEndpoint& https() const { return https_; }
  const PlatformEndpoint& ntp() const { return ntp_; }
  const std::string& control_url() const { return control_url_; }
  // "https://127.0.0.1:<port>" followed by path.
  std::string https_url(const std::string& path) const;
  std::string ca_file() const;
  // A file of the platform's PKI directory, e.g. "foreign-client.crt".
  std::string pki_file(const std::string& name) const;

  // MQTT
  void publish(const std::string& topic, const std::string& payload, int qos = 0, bool retain = false);
  std::vector<MqttPublished> published(const std::string& client_id = {}, uint64_t since = 0);
  std::vector<MqttConnection> connections(const std::string& client_id = {}, uint64_t since = 0);
  std::vector<MqttSubscription> subscriptions(const std::string& client_id = {}, uint64_t since = 0);
  std::vector<MqttDelivery> deliveries(const std::string& client_id = {}, uint64_t since = 0);
  int drop_connections(const std::string& client_id = {});
  void stop_broker();
  void start_broker();
  void restart_broker(int down_ms);
  // A muted broker accepts connections and leaves each CONNECT unanswered.
  void mute_broker(bool muted);
  // Such a broker accepts each CONNECT and ends the connection right after its CONNACK.
  void close_after_connack(bool on);
  // Such a broker takes the TLS handshake and each CONNECT and ends the connection
  // without a CONNACK (journal state closed-on-connect).
  void close_on_connect(bool on);
  void set_device(const std::string& imei, const std::string& username, const std::string& password);
  void set_client_cert_mode(const std::string& mode);  // "none", "optional" or "require"

  // HTTPS
  void script_http(const HttpScript& script);
  void clear_http_scripts();
  std::vector<HttpRequestRecord> http_requests(const std::string& path = {}, uint64_t since = 0);

  // NTP; unix_time < 0 answers with the machine's clock moved by offset_seconds.
  void set_ntp(NtpMode mode, int64_t unix_time = -1, int64_t offset_seconds = 0);
  std::vector<NtpRequestRecord> ntp_requests(uint64_t since = 0);

  // SM-DP+ (on the HTTPS port): "host:port" for activation codes
  // ("1$<address>$<matching id>"); a profile per matching id, handed out once.
  std::string smdp_address() const;
  void add_smdp_profile(const std::string& matching_id, const std::string& iccid, int profile_class,
                        const std::string& name);
  std::vector<SmdpDownload> smdp_downloads(uint64_t since = 0);

  // Forgets every journal and pending script.
  void reset_records();

  // Stops the platform and waits for it; true when it ended cleanly by
  // itself. Safe to call more than once.
  bool stop();

  // The last lines the platform wrote on its standard error (its reason
  // when it failed); empty when it wrote none.
  std::string stderr_tail() const;

  // One call of the control interface: returns the JSON answer.
  std::string control(const std::string& method, const std::string& route, const std::string& json_body = {});

 private:
  void spawn(const LocalPlatformOptions& options);
  std::string read_ready_line(int timeout_ms);
  // Whether the platform process has ended (it is then reaped).
  bool ended();
  void parse_ready_line();

  std::string root_;
  std::string ready_line_;
  std::string control_url_;
  std::string pki_dir_;
  std::string ca_file_;
  PlatformEndpoint mqtts_;
  PlatformEndpoint mqtt_;
  PlatformEndpoint https_;
  PlatformEndpoint ntp_;
  std::string stderr_path_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

}  // namespace sim
}  // namespace xrv

#endif  // XRV_LOCAL_PLATFORM_H
