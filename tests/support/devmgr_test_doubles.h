// Recording doubles of the managers that the device manager calls (the service
// core's POC record and host-command answers, the client's POC messages,
// logging and recovery, the eSIM service's channel lock and provisioning ICCID,
// the bootstrap APN lists, SMS registration), and a fixture that gives each test
// a fresh device manager in its own run root with the simulated modem at hand.
#ifndef DEVMGR_TEST_DOUBLES_H
#define DEVMGR_TEST_DOUBLES_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_internal.h"
#include "devmgr_host.h"
#include "devmgr_neighbours.h"
#include "devmgr_runtime.h"
#include "devmgr_settings.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_mq.h"
#include "xrv_test_pal_modem.h"

namespace devmgr_test {

// What the doubles saw, and how they answer.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;

  // Answers.
  int32_t poc_read_rc = 0;
  devmgr_poc_state poc{2, 1, 0};
  int32_t poc_write_rc = 0;
  int32_t post_rc = 0;
  int32_t critical_rc = 0;
  int32_t recovery_rc = 0;
  int32_t channel_rc = 0;
  int32_t iccid_rc = 0;
  std::string iccid;
  int32_t attach_rc = -1;
  apn_info attach{};
  int32_t internet_rc = -1;
  apn_info internet{};
  int32_t sms_register_rc = 0;
  // Runs inside the internet-list lookup (after the attach record's write).
  std::function<void()> on_match_internet;

  // The eSIM service stand-in. With lock_model the logical channel behaves as
  // the service's lock (owner, re-entrant take, release by the owner only);
  // without it every take and release answers channel_rc.
  bool lock_model = false;
  int32_t owner = 255;
  std::string prov_profile = "89049032000000000101";
  std::string test_profile = "89049032000000000202";
  int32_t prov_rc = 0;
  int32_t test_rc = 0;
  std::string enabled;       // the profile enabled on the eUICC
  int enable_failures = 0;   // the next enable requests that fail
  int disable_failures = 0;  // the next disable requests that fail
  // Told of every change of the enabled profile (the simulated modem follows).
  std::function<void(const std::string& enabled)> on_profile;
  // The client's backup message: the answer of the post; posted copies are
  // counted and released.
  int32_t backup_rc = 0;
  int backups = 0;

  void add(const std::string& call) {
    std::lock_guard<std::mutex> g(mu);
    calls.push_back(call);
    cv.notify_all();
  }
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> g(mu);
    return calls;
  }
  // Calls that start with prefix, in order.
  std::vector<std::string> with(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }
  bool wait_for(const std::string& call, int ms = 5000) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
      for (const auto& c : calls) {
        if (c == call) return true;
      }
      return false;
    });
  }
  void reset() {
    std::lock_guard<std::mutex> g(mu);
    calls.clear();
    poc_read_rc = 0;
    poc = {2, 1, 0};
    poc_write_rc = 0;
    post_rc = 0;
    critical_rc = 0;
    recovery_rc = 0;
    channel_rc = 0;
    iccid_rc = 0;
    iccid.clear();
    attach_rc = -1;
    std::memset(&attach, 0, sizeof attach);
    internet_rc = -1;
    std::memset(&internet, 0, sizeof internet);
    sms_register_rc = 0;
    on_match_internet = nullptr;
    lock_model = false;
    owner = 255;
    prov_profile = "89049032000000000101";
    test_profile = "89049032000000000202";
    prov_rc = 0;
    test_rc = 0;
    enabled.clear();
    enable_failures = 0;
    disable_failures = 0;
    on_profile = nullptr;
    backup_rc = 0;
    backups = 0;
  }
  // Reads or changes the stand-in's state under its lock.
  template <class F>
  auto locked(F f) -> decltype(f()) {
    std::lock_guard<std::mutex> g(mu);
    return f();
  }
};

inline Recorder& rec() {
  static Recorder r;
  return r;
}

inline int32_t poc_read(devmgr_poc_state* out) {
  rec().add("poc_read");
  if (rec().poc_read_rc == 0) *out = rec().poc;
  return rec().poc_read_rc;
}
inline int32_t poc_write(const devmgr_poc_state* in) {
  rec().add("poc_write " + std::to_string(in->activate_status) + "," + std::to_string(in->usage_type) + "," +
            std::to_string(in->error_code));
  if (rec().poc_write_rc == 0) rec().poc = *in;
  return rec().poc_write_rc;
}
inline int32_t at_success(const at_req_cmd*, const char* text) {
  rec().add(std::string("OK") + (text ? " " + std::string(text) : ""));
  return 0;
}
inline int32_t at_exception(const at_req_cmd*) {
  rec().add("ERROR");
  return 0;
}
inline int32_t post_poc_debug(int32_t mode) {
  rec().add("client 16 " + std::to_string(mode));
  return rec().post_rc;
}
inline int32_t post_poc_profile_check() {
  rec().add("client 17");
  return rec().post_rc;
}
inline int32_t post_poc_profile_sync() {
  rec().add("client 18");
  return rec().post_rc;
}
inline int32_t critical_log(uint32_t app, int32_t code, int32_t detail) {
  rec().add("critical " + std::to_string(app) + " " + std::to_string(code) + " " + std::to_string(detail));
  return rec().critical_rc;
}
inline int32_t recovery_event(int32_t error) {
  rec().add("recovery " + std::to_string(error));
  return rec().recovery_rc;
}
inline int32_t channel_acquire(uint8_t source) {
  rec().add("acquire " + std::to_string(source));
  return rec().locked([&]() -> int32_t {
    Recorder& r = rec();
    if (!r.lock_model) return r.channel_rc;
    if (r.owner == source) return 0;
    if (r.owner != 255) return -1;
    r.owner = source;
    return 0;
  });
}
inline int32_t channel_release(uint8_t source) {
  rec().add("release " + std::to_string(source));
  return rec().locked([&]() -> int32_t {
    Recorder& r = rec();
    if (!r.lock_model) return r.channel_rc;
    if (r.owner != source) return -1;
    r.owner = 255;
    return 0;
  });
}
inline int32_t channel_owner() {
  return rec().locked([] { return rec().owner; });
}
inline int32_t get_iot_profile(bool provisioning, char* out) {
  rec().add(provisioning ? "get prov" : "get test");
  std::string iccid;
  int32_t rc = rec().locked([&] {
    iccid = provisioning ? rec().prov_profile : rec().test_profile;
    return provisioning ? rec().prov_rc : rec().test_rc;
  });
  if (rc == 0) std::memcpy(out, iccid.data(), std::min<size_t>(iccid.size(), 20));
  return rc;
}
inline int32_t get_provisioning_profile(char* out) { return get_iot_profile(true, out); }
inline int32_t get_test_profile(char* out) { return get_iot_profile(false, out); }
inline int32_t check_profile_iccid(const char* iccid) {
  return rec().locked([&] { return int32_t(iccid == rec().prov_profile || iccid == rec().test_profile); });
}
// Enabling one profile disables the one enabled before (one at a time).
inline int32_t profile_request(bool enable, const char* iccid) {
  rec().add(std::string(enable ? "enable " : "disable ") + iccid);
  std::function<void(const std::string&)> follow;
  std::string now;
  int32_t rc = rec().locked([&]() -> int32_t {
    Recorder& r = rec();
    int& failures = enable ? r.enable_failures : r.disable_failures;
    if (failures > 0) {
      --failures;
      return -1;
    }
    if (enable) {
      r.enabled = iccid;
    } else {
      if (r.enabled != iccid) return -1;
      r.enabled.clear();
    }
    follow = r.on_profile;
    now = r.enabled;
    return 0;
  });
  if (rc == 0 && follow) follow(now);
  return rc;
}
inline int32_t enable_profile(const char* iccid) { return profile_request(true, iccid); }
inline int32_t disable_profile(const char* iccid) { return profile_request(false, iccid); }
inline int32_t post_backup(devmgr_context* copy) {
  rec().add("backup");
  int32_t rc = rec().locked([] { return rec().backup_rc; });
  if (rc == 0) {
    rec().locked([] { return ++rec().backups; });
    devmgr_wipe_free(copy, sizeof(devmgr_context));
  }
  return rc;
}
inline int32_t provisioning_iccid(char* out) {
  rec().add("prov_iccid");
  if (rec().iccid_rc == 0) std::memcpy(out, rec().iccid.data(), std::min<size_t>(rec().iccid.size(), 20));
  return rec().iccid_rc;
}
inline int32_t match_attach(const char* iccid, apn_info* out) {
  rec().add(std::string("match attach ") + iccid);
  if (rec().attach_rc == 0) *out = rec().attach;
  return rec().attach_rc;
}
inline int32_t match_internet(const char* iccid, apn_info* out) {
  rec().add(std::string("match internet ") + iccid);
  if (rec().on_match_internet) rec().on_match_internet();
  if (rec().internet_rc == 0) *out = rec().internet;
  return rec().internet_rc;
}
inline int32_t sms_register() {
  rec().add("sms register");
  return rec().sms_register_rc;
}

inline const devmgr_neighbours* recording_neighbours() {
  static const devmgr_neighbours table = {
      poc_read,
      poc_write,
      {at_success, at_exception},
      post_poc_debug,
      post_poc_profile_check,
      post_poc_profile_sync,
      critical_log,
      recovery_event,
      channel_acquire,
      channel_release,
      provisioning_iccid,
      match_attach,
      match_internet,
      sms_register,
      channel_owner,
      get_provisioning_profile,
      get_test_profile,
      check_profile_iccid,
      enable_profile,
      disable_profile,
      post_backup,
  };
  return &table;
}

// Takes every message now on a queue, without waiting.
inline std::vector<devmgr_event_msg> drain(xrv_pal_mq_t* queue) {
  std::vector<devmgr_event_msg> out;
  const uint32_t no_wait = 0;
  for (;;) {
    devmgr_event_msg m;
    uint32_t len = sizeof m;
    if (!queue || xrv_pal_mq_get(queue, &m, &len, &no_wait) != 0) break;
    out.push_back(m);
  }
  return out;
}

// "sim_id/event/cause" of a message, the form the tests compare.
inline std::string str(const devmgr_event_msg& m) {
  return std::to_string(m.sim_id) + "/" + std::to_string(m.event) + "/" + std::to_string(m.event_cause);
}
inline std::vector<std::string> strs(const std::vector<devmgr_event_msg>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(str(m));
  return out;
}

// Polls until pred holds; false after ms. The poll ends as soon as it holds:
// the bound is for a hang, beyond what a loaded machine under a sanitizer takes.
inline bool eventually(const std::function<bool()>& pred, int ms = 60000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A fresh device manager per test: recording neighbours, its calls handed to the
// managers below it (its filter link above all), an activated POC state (so the
// business queue's gate lets messages through), and no threads.
class DevmgrTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override {
    PalModemTest::SetUp();
    ASSERT_EQ(xrv_ulvex_devmgr_host_shutdown(), 0);
    rec().reset();
    xrv_ulvex_devmgr_set_neighbours(recording_neighbours());
    ASSERT_EQ(xrv_ulvex_devmgr_hand_in_calls(), 0);
    devmgr_set(xrv_ulvex_devmgr_get_context()->poc_activate_status, 2);
  }
  void TearDown() override {
    // The library's clients go first, each waiting for its running callback: a
    // SIM indication delivered while the context is wiped would read it half
    // wiped.
    xrv_pal_qmi_host_reset_clients();
    EXPECT_EQ(xrv_ulvex_devmgr_host_shutdown(), 0);
    PalModemTest::TearDown();
  }
  // Both queues, no threads: the test takes the messages itself.
  void make_queues() {
    ASSERT_EQ(xrv_ulvex_devmgr_create_queue(), 0);
    ASSERT_EQ(xrv_ulvex_devmgr_create_event_queue(), 0);
  }
  // What is queued now, as "sim_id/event/cause" (data blocks released).
  static std::vector<std::string> business() { return take(devmgr_runtime().queue.load()); }
  static std::vector<std::string> events() { return take(devmgr_runtime().event_queue.load()); }
  static std::vector<std::string> take(xrv_pal_mq_t* queue) {
    std::vector<devmgr_event_msg> ms = drain(queue);
    for (auto& m : ms) xrv_pal_free(m.data);
    return strs(ms);
  }
  devmgr_context* ctx() { return xrv_ulvex_devmgr_get_context(); }
};

}  // namespace devmgr_test

#endif  // DEVMGR_TEST_DOUBLES_H
