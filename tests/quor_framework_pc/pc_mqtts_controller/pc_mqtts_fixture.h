// Platform-messaging tests: a client context with its timers and queue, NV 128 at
// its defaults, and recording doubles of every neighbour platform messaging calls
// (the MQTT client included), so each test sees what would have been sent.
#ifndef PC_MQTTS_FIXTURE_H
#define PC_MQTTS_FIXTURE_H

#include <atomic>
#include <functional>
#include <thread>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pc_mqtts_controller.h"
#include "pc_client_links.h"
#include "xrv_test_client_fixture.h"

namespace mqtts_ctl_test {

constexpr const char* kImei = "866123456789012";

struct Published {
  std::string topic;
  std::string payload;
};

// A decoded message: every field as text (absent fields are not in the map).
using Fields = std::map<std::string, std::string>;

Fields decode_command_result(const std::string& payload);
Fields decode_config_result(const std::string& payload);
Fields decode_config(const std::string& payload);
Fields decode_info(const std::string& payload);
Fields decode_report(const std::string& payload);

// Encoders for inbound messages; a field absent from the map stays absent.
std::string encode_command(const Fields& f);
std::string encode_config(const Fields& f);

class MqLinks {
 public:
  static MqLinks& get();
  void install();
  void uninstall();
  // The installed table (the client fixture's, with these doubles put over it): a
  // test may put a double of its own in a slot after install().
  static pc_client_links& table() { return xrv_test::ClientLinks::get().table(); }

  // Knobs (reset by install()).
  int32_t connection_state = CNTMGR_CONNECTED;
  bool ntp_known = false;
  uint32_t mqtt_state = MQTT_CONNECTTED;
  int connect_rc = 0, subscribe_rc = 0, publish_rc = 0, disconnect_rc = 0;
  bool traffic_ok = true;
  int32_t traffic_tx = 500, traffic_rx = 1000;
  // receive_ec_rc: what the EC link answers to data for the EC.
  int32_t locate_rc = 0, receive_ec_rc = 0, logging_rc = 0, force_bs_rc = 0;
  int32_t force_pending = 0;  // set by a force taken, cleared by the test as an exchange would
  ecmgr_power_status power{};
  uint32_t pdp_type = 0;
  loc_info position{-1, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 65535.0, 0, 0, {}};
  std::string profile;  // provisioning profile; empty: query fails
  // The device manager's modes. Working mode 1 (IoT) in a device mode other than
  // 2, 4 or 5 makes the client on demand when NV 128's Mode is 2.
  int32_t working_mode = 0, device_mode = 0;
  // What a publish does besides recording itself (its result); none: publish_rc.
  std::function<int(const pubparam*)> publish_hook;

  // Records.
  std::vector<Published> published();
  std::vector<Published> published(const std::string& suffix);  // topic "device/<imei>/<suffix>"
  std::vector<std::string> calls();
  size_t count(const std::string& name);
  void clear();
  conparam last_conparam;
  subparam last_subparam;
  uint32_t traffic_period_ms = 0;
  std::vector<std::string> ec_data;  // data sent to the EC: "hex|hex length|txid|cid"
  // The records the location service and logging were last handed.
  locate_cfg locate_cfg_seen{};
  ulvex_logging_config logger_cfg_seen{};

  // Used by the doubles.
  void call(const std::string& name);
  void add_publication(const pubparam* p);

 private:
  std::mutex mutex_;
  std::vector<Published> published_;
  std::vector<std::string> calls_;
  pc_client_links table_{};  // only the slots these doubles fill
};

// The MQTT client's queue as a publish from a lock holder would find it: full,
// with a reader that takes a lock in its own handling (the client context's in
// its callbacks, say) before it reads on. post() puts a message there the way
// the daemon's posts do; afterwards the reader tells whether the lock was free
// while the post waited and what it read. A reader that cannot get the lock
// reads on after a while all the same, so that the test ends.
class LockingReader {
 public:
  LockingReader(std::function<void()> take, std::function<void()> give);
  ~LockingReader();
  int post(uint64_t id);
  // Waits for the reader; then lock_was_free() and read() hold.
  void finish();
  bool lock_was_free() const { return lock_was_free_; }
  const std::vector<uint64_t>& read() const { return read_; }
  static constexpr uint64_t kFiller = 7;

 private:
  xrv_pal_mq_t* queue_ = nullptr;
  std::function<void()> take_, give_;
  std::atomic<bool> posting_{false};
  bool lock_was_free_ = false;
  std::vector<uint64_t> read_;
  std::thread reader_;
};

class MqttsTest : public pc_client_test::ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static MqLinks& mq() { return MqLinks::get(); }
  static mpcclient_nv cfg();
  static void store(const mpcclient_nv& c);
  // Whether a client timer is armed, or has already posted its message.
  bool armed(pc_client_timer& t);
  // Ids of the queued client messages (taken off the queue and freed).
  std::vector<uint32_t> drain();
  // Waits until a message with the id is queued (a timer's expiry, say); false
  // when none came within ms.
  bool wait_posted(uint32_t id, int ms = 20000);
  static void inbound(const std::string& suffix, const std::string& payload);
  // The clock that tells how long a connection has held: a test's own, which moves
  // only when the test advances it (the system's clock again after the test).
  static void use_test_clock();
  static void advance_ms(uint64_t ms);
  // A CONNACK 0 as the MQTT client delivers it: the connect callback on its thread,
  // then the client thread's handling of the result it posted.
  void connack();
  // Where the next GNSS fix is asked for: the stored record with location on and a
  // fix time of gnss_s, so that a fix due gnss_s + 3 s from now starts within 2 s
  // while one due later waits; gnss_fix_asked() tells whether the location service
  // was asked for it (within 5 s).
  static void gnss_ahead(int32_t gnss_s);
  static bool gnss_fix_asked();
  std::vector<uint32_t> seen_;  // every message drained so far
};

}  // namespace mqtts_ctl_test

#endif
