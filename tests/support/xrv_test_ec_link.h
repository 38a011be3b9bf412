// A test of the EC link against the simulated EC: its own run root and netlink
// ports, the EC endpoint and the EC model, NV records seeded before the link
// starts, a scripted client behind the EC events and a sink for message results.
#ifndef XRV_TEST_EC_LINK_H
#define XRV_TEST_EC_LINK_H

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diagnostics_logging_internal.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_ec.h"
#include "xrv_sim_ec_model.h"
#include "xrv_test_pal_modem.h"
#include "xrv_test_support.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_at.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace xrv_test {

inline bool wait_until(const std::function<bool()>& cond, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The /proc directories of this process's threads of that name.
inline std::vector<std::string> thread_dirs(const std::string& name) {
  std::vector<std::string> out;
  DIR* d = opendir("/proc/self/task");
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string dir = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(dir + "/comm");
    std::string n;
    std::getline(comm, n);
    if (n == name) out.push_back(dir);
  }
  closedir(d);
  return out;
}

// What the client answers to the EC events; every event it sees is recorded.
class ScriptedClient {
 public:
  using Handler = std::function<void(void* evt_data, ecmgr_result* result)>;
  struct Seen {
    uint32_t event;
    std::vector<uint8_t> data;  // the event data's bytes (a trans_buf's, or a record's)
    bool had_result;
  };

  // Registers for every event; an event without a handler leaves the result preset.
  void attach() {
    static const uint32_t kEvents[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x10, 0x20, 0x21, 0x22, 0x23,
                                       0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x30};
    for (uint32_t e : kEvents) {
      slots_.push_back(new Slot{this, e});
      xrv_ulvex_ecmgr_event_register(e, trampoline, slots_.back());
    }
  }
  void on(uint32_t event, Handler h) {
    std::lock_guard<std::mutex> g(lock_);
    handlers_[event] = std::move(h);
  }
  // The size of the record an event's data points at, for recording.
  void data_size(uint32_t event, size_t size) {
    std::lock_guard<std::mutex> g(lock_);
    sizes_[event] = size;
  }
  std::vector<Seen> seen() const {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  std::vector<Seen> seen(uint32_t event) const {
    std::vector<Seen> out;
    for (const Seen& s : seen()) {
      if (s.event == event) out.push_back(s);
    }
    return out;
  }
  bool wait_seen(uint32_t event, size_t count, int ms = 10000) const {
    return wait_until([&] { return seen(event).size() >= count; }, ms);
  }
  ~ScriptedClient() {
    for (Slot* s : slots_) delete s;
  }

 private:
  struct Slot {
    ScriptedClient* client;
    uint32_t event;
  };
  static int32_t trampoline(void* evt_data, ecmgr_result* result, void* arg) {
    auto* slot = static_cast<Slot*>(arg);
    slot->client->handle(slot->event, evt_data, result);
    return 0;
  }
  void handle(uint32_t event, void* evt_data, ecmgr_result* result) {
    Handler h;
    Seen s{event, {}, result != nullptr};
    {
      std::lock_guard<std::mutex> g(lock_);
      auto it = handlers_.find(event);
      if (it != handlers_.end()) h = it->second;
      auto size = sizes_.find(event);
      if (evt_data && (event == ECMGR_EVENT_RAW_DATA || (event == ECMGR_EVENT_TRANS_DATA && size == sizes_.end()))) {
        auto* buf = static_cast<ecmgr_trans_buf*>(evt_data);
        s.data.assign(buf->data, buf->data + buf->len);
      } else if (evt_data && size != sizes_.end()) {
        auto* p = static_cast<const uint8_t*>(evt_data);
        s.data.assign(p, p + size->second);
      }
      seen_.push_back(s);
    }
    if (h) h(evt_data, result);
  }

  mutable std::mutex lock_;
  std::map<uint32_t, Handler> handlers_;
  std::map<uint32_t, size_t> sizes_;
  std::vector<Seen> seen_;
  std::vector<Slot*> slots_;
};

// The results of messages sent with a result callback; arg is the send's tag.
class ResultSink {
 public:
  struct Result {
    int32_t result;
    bool has_data;
    std::vector<uint8_t> data;
    intptr_t tag;
  };
  static void callback(ecmgr_result* result, void* arg) {
    auto* self = static_cast<Tagged*>(arg);
    self->sink->add(result, self->tag, self->status);
  }
  // The argument for a send tagged tag; status: its answer data are a power
  // status rather than transparent data.
  void* arg(intptr_t tag, bool status = false) {
    std::lock_guard<std::mutex> g(lock_);
    tags_.push_back(std::unique_ptr<Tagged>(new Tagged{this, tag, status}));
    return tags_.back().get();
  }
  std::vector<Result> results() const {
    std::lock_guard<std::mutex> g(lock_);
    return results_;
  }
  bool wait(size_t count, int ms = 10000) const {
    return wait_until([&] { return results().size() >= count; }, ms);
  }

 private:
  struct Tagged {
    ResultSink* sink;
    intptr_t tag;
    bool status;
  };
  void add(ecmgr_result* r, intptr_t tag, bool status) {
    Result out{r->result, r->p_data != nullptr, {}, tag};
    if (r->p_data && !status) {
      auto* buf = static_cast<ecmgr_trans_buf*>(r->p_data);
      if (buf->data) out.data.assign(buf->data, buf->data + buf->len);
    } else if (r->p_data) {
      auto* p = static_cast<const uint8_t*>(r->p_data);
      out.data.assign(p, p + sizeof(ecmgr_power_status));
    }
    std::lock_guard<std::mutex> g(lock_);
    results_.push_back(out);
  }
  mutable std::mutex lock_;
  std::vector<Result> results_;
  std::vector<std::unique_ptr<Tagged>> tags_;
};

// An EC configuration record: the version text, then the settings at its end.
inline std::vector<uint8_t> ec_nv_record(const char* version, const void* settings, size_t settings_size,
                                         size_t record_size) {
  std::vector<uint8_t> r(record_size, 0);
  std::strncpy(reinterpret_cast<char*>(r.data()), version, 5);
  std::memcpy(r.data() + (record_size - settings_size), settings, settings_size);
  return r;
}

inline void ec_nv_seed(uint32_t id, const std::vector<uint8_t>& r) {
  ASSERT_EQ(0, xrv_pal_nvm_write(id, r.data(), static_cast<uint32_t>(r.size())));
}

// Logging's line pool and settings as the daemon's start-up leaves them (diagnosis
// on), emptied, so that the link's critical events and application data become
// lines of the critical-event log.
inline void start_ec_logging() {
  const uint8_t ser_mode[3] = {2, 1, 0};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, ser_mode, sizeof ser_mode));
  ASSERT_EQ(0, xrv_ulvex_logging_nvram_init());
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  ASSERT_EQ(0, xrv_ulvex_logging_mempool_init());
  LoggingLock lock;
  xrv_ulvex_logging_pool_empty_locked();
}

// The lines of logging's pool that hold the text.
inline std::vector<std::string> ec_log_lines(const std::string& text) {
  LoggingLock lock;
  std::vector<std::string> out;
  memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
  for (uint32_t i = 0; pool && i < pool->used_count; ++i) {
    if (std::string(pool->line[i]).find(text) != std::string::npos) out.emplace_back(pool->line[i]);
  }
  return out;
}

// Platform data handed to the link as the client hands it, its result going to
// sink under tag: 0, or the link's refusal.
inline int32_t send_platform_data(const std::vector<uint8_t>& data, ResultSink& sink, intptr_t tag) {
  return xrv_ulvex_ecmgr_trans_data_send_async(data.data(), static_cast<uint16_t>(data.size()), ResultSink::callback,
                                               sink.arg(tag));
}

class EcLinkTest : public RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Netlink port ids of this process only, so that parallel runs do not collide.
    use_netlink_ports();
  }
  void TearDown() override {
    stop_link();
    if (model_) model_->stop();
    if (bus_) bus_->stop();
    model_.reset();
    bus_.reset();
    if (link_modem_) {
      xrv_pal_qmi_host_reset_clients();
      link_modem_->stop();
      link_modem_.reset();
      xrv_qmi_stub_reset();
    }
    xrv_seam_host_set_oem(0);
    xrv_ulvex_ecmgr_second_ms_set(1000);
    xrv_ulvex_ecmgr_refused_retry_set(20, 250);
    xrv_ulvex_ecmgr_settle_wait_set(60000);
    xrv_ulvex_ecmgr_at_clear();
    RootedTest::TearDown();
  }

  // The simulated EC from a scenario text (the [ec] keys). With it a simulated
  // modem, unless the test brings its own: the link's critical events become log
  // lines that read the module's state (slot, signal, registration) on the
  // link's own threads, and without a modem each of those reads waits for its
  // time-out.
  void start_ec(const std::string& scenario = "", bool with_modem = true) {
    xrv_sim::Scenario sc;
    std::string err;
    ASSERT_TRUE(sc.load_text(scenario, &err)) << err;
    if (with_modem) {
      xrv_pal_qmi_host_reset_clients();
      link_modem_.reset(new xrv_sim::Modem(sc));
      ASSERT_TRUE(link_modem_->start());
    }
    bus_.reset(new xrv_sim::EcEndpoint(sc));
    ASSERT_TRUE(bus_->start());
    model_.reset(new xrv_sim::EcModel(*bus_, sc));
    model_->start();
  }

  void seed_hb(uint32_t enable, uint32_t period_s, const char* version = "1.0") {
    ecmgr_hb_cfg c = {enable, period_s};
    ec_nv_seed(XRV_PAL_NVM_ID_EC_HB, ec_nv_record(version, &c, sizeof c, sizeof(ecmgr_hb_nv)));
  }
  void seed_retry(uint32_t count, uint32_t period_s, const char* version = "1.0") {
    ecmgr_retry_cfg c = {count, period_s};
    ec_nv_seed(XRV_PAL_NVM_ID_EC_RETRY, ec_nv_record(version, &c, sizeof c, sizeof(ecmgr_retry_nv)));
  }
  void seed_urc(uint8_t on, const char* version = "1.0") {
    ecmgr_urc_cfg c = {on};
    ec_nv_seed(XRV_PAL_NVM_ID_EC_URC, ec_nv_record(version, &c, sizeof c, sizeof(ecmgr_urc_nv)));
  }

  // Starts the link for an OEM type; second_ms shortens its periods.
  int32_t start_link(int oem = 1, uint32_t second_ms = 1000) {
    xrv_seam_host_set_oem(oem);
    xrv_ulvex_ecmgr_second_ms_set(second_ms);
    int32_t rc = xrv_ulvex_ecmgr_init();
    started_ = true;
    return rc;
  }
  void stop_link() {
    if (started_) xrv_ulvex_ecmgr_deinit();
    started_ = false;
  }

  xrv_sim::EcModel& ec() { return *model_; }
  xrv_sim::EcEndpoint& bus() { return *bus_; }

  std::unique_ptr<xrv_sim::EcEndpoint> bus_;
  std::unique_ptr<xrv_sim::EcModel> model_;
  std::unique_ptr<xrv_sim::Modem> link_modem_;
  bool started_ = false;
};

}  // namespace xrv_test

#endif
