// Client-controller tests: the client fixture (its doubles of the calls that leave
// the client, a fresh context and queue) with richer recording doubles of the
// calls the controllers make into other managers put over them.
#ifndef PC_CTRL_FIXTURE_H
#define PC_CTRL_FIXTURE_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pc_client_links.h"
#include "xrv_test_client_fixture.h"

namespace pc_ctrl_test {

struct Call {
  std::string name;
  std::vector<long long> args;
  std::vector<uint8_t> bytes;  // a record argument's bytes
};

// The doubles' state. One instance; the functions in the table reach it.
class CtrlLinks {
 public:
  static CtrlLinks& get();
  void install();
  void uninstall();
  // The installed table (the client fixture's, with these doubles put over it): a
  // test may put a double of its own in a slot after install().
  static pc_client_links& table() { return xrv_test::ClientLinks::get().table(); }

  void set_result(const std::string& name, int32_t rc);
  int32_t result(const std::string& name);
  int32_t record(const std::string& name, std::vector<long long> args = {}, std::vector<uint8_t> bytes = {});
  std::vector<Call> calls(const std::string& name);
  size_t count(const std::string& name);
  void clear();
  std::recursive_mutex& lock() { return lock_; }

  std::atomic<int32_t> cntmgr_state{CNTMGR_DISCONNECTED};
  std::atomic<uint32_t> mqtt_state{MQTT_IDLE};
  std::atomic<uint32_t> working_mode{1};
  std::atomic<uint32_t> device_mode{1};
  std::atomic<uint32_t> register_state{1};
  std::atomic<uint32_t> radio_state{1};
  std::atomic<uint16_t> ec_data_max{4085};  // what one message to the EC takes
  std::atomic<int32_t> ntp_rc{0};
  // EC link: registrations in order, and the platform data handed to it.
  struct Registration {
    uint32_t event;
    ecmgr_event_cb cb;
    std::string arg;
  };
  std::vector<Registration> registrations;
  struct EcMessage {
    std::vector<uint8_t> bytes;
    ecmgr_msg_result_cb cb;
    void* arg;
  };
  std::vector<EcMessage> ec_messages;
  // Publishes: topic and payload.
  struct Publish {
    std::string topic;
    std::vector<uint8_t> payload;
    uint32_t qos;
  };
  std::vector<Publish> publishes;
  // Location service.
  std::vector<locate_request> locate_requests;
  std::vector<locate_cfg> locate_cfgs;
  loc_info location{};
  uint32_t pdp_type = 0;
  std::vector<ulvex_logging_config> logging_cfgs;
  reg_info devmgr_reg{};
  std::string sms_text;  // what the SMS read returns
  std::string imei = "861234567890123";
  // The last callbacks handed over.
  devmgr_state_ind_cb_t state_cb = nullptr;
  devmgr_poc_process_ind_cb_t poc_cb = nullptr;
  devmgr_sms_ind_cb_t sms_cb = nullptr;

 private:
  CtrlLinks();
  pc_client_links table_{};  // only the slots these doubles fill
  pc_client_links pristine_{};
  std::recursive_mutex lock_;
  std::vector<Call> calls_;
  std::map<std::string, int32_t> results_;
};

// A reg_info with the given ready state and APN.
reg_info make_reg(uint32_t ready, const char* apn = "iot.apn");

class CtrlTest : public pc_client_test::ClientTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  static CtrlLinks& ctrl() { return CtrlLinks::get(); }
  // Takes every queued message and returns their ids, freeing their parameters;
  // reg_info copies of message 3 are kept in connect_copies.
  std::vector<uint32_t> drain();
  // Handles the next queued message only; false when none was queued.
  static bool run_one() {
    pc_client_msg m;
    if (!next(&m)) return false;
    xrv_ulvex_pc_client_queue_process(&m);
    return true;
  }
  std::vector<reg_info> connect_copies;
  // Writes a cloud configuration with the given Mode and offline time.
  void store_cfg(int32_t mode, int32_t offline_time = 86400);
};

}  // namespace pc_ctrl_test

#endif  // PC_CTRL_FIXTURE_H
