// What the logging and recovery tests share: a recording table of the
// neighbours' operations (working mode, connection state, the module's state
// last learnt, client requests, host answers), and a fixture that brings logging and recovery up on a fresh
// root without "logging_th", so that each test runs the handlers itself and
// reads what they posted from "logging_queue".
#ifndef DIAG_FIXTURE_H
#define DIAG_FIXTURE_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "diagnostics_recovery.h"
#include "xrv_pal_nv.h"
#include "xrv_test_pal_modem.h"
#include <chrono>
#include <cstring>
#include <thread>
#include "xrv_pal_log.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"

namespace diag_test {

struct Answer {
  bool ok = false;
  bool has_text = false;
  std::string text;
};

// The neighbours as the tests want them, and what was asked of them.
class Neighbours {
 public:
  std::atomic<int32_t> working_mode{1};
  std::atomic<int32_t> connection{3};
  std::atomic<int32_t> client_result{0};
  // The module's state as the device manager and the client last learnt it
  // (the test modem's, by default); none of it while state_known is false.
  std::atomic<int32_t> sim_slot{0};
  std::atomic<int32_t> reg_state{1};
  std::atomic<int32_t> rssi{-71};
  std::atomic<bool> state_known{true};

  void reset();
  std::vector<uint8_t> client_ops();
  std::vector<Answer> answers();
  // Waits until pred holds over the client operations; false after timeout_ms.
  bool wait_client_ops(size_t n, int timeout_ms = 20000);

  void record_client_op(uint8_t op);
  void record_answer(Answer a);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> client_ops_;
  std::vector<Answer> answers_;
};

Neighbours& nb();
const diagnostics_neighbour_ops* recording_ops();

// Host requests as the front end builds them (parameters left out are 0).
at_req_cmd_log log_req(uint32_t oper, uint32_t value);
at_req_cmd_reco reco_req(uint32_t oper, uint32_t p1, uint32_t p2, uint32_t p3 = 0);

// Polls cond every few milliseconds; false after timeout_ms.
bool eventually(const std::function<bool()>& cond, int timeout_ms = 20000);

class DiagTest : public xrv_test::PalModemTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // NV item 114: service mode and diagnosis mode.
  static void set_ser_mode(uint8_t service_mode, uint8_t diagnosis);
  // Messages waiting in "logging_queue", taken out.
  static std::vector<logging_msg> drain();
  static std::vector<std::string> pool_lines();
  // Stores n lines "<prefix> <i>\n" straight into the pool (no full-save request).
  static void fill_pool(int n, const std::string& prefix = "pool");
  // Writes NV item 161 directly.
  static void write_stored(const std::string& text);
  std::string stored() const { return root_.read_file("/data/ulvex/ulvex_logging_message"); }
  std::string nv_file(const std::string& name) const { return root_.read_file("/data/ulvex/" + name); }
  static std::string lines(int n, const std::string& prefix, int first = 0);
  // Starts the simulated modem with a fixed identity and signal (SetUp does).
  void start_test_modem();
  // The modem refuses the IMEI, signal, registration and slot requests.
  void refuse_modem_state();
  static recovery_context& rec() { return *xrv_ulvex_recovery_get_ctx(); }
  static recovery_record_row* record_row(uint32_t error_id);

  // Set by fixtures whose "logging_th" reads the queue: it stays for the process.
  bool keep_queue_ = false;
};

// ---- definitions ----

inline void Neighbours::reset() {
  working_mode = 1;
  connection = 3;
  client_result = 0;
  sim_slot = 0;
  reg_state = 1;
  rssi = -71;
  state_known = true;
  std::lock_guard<std::mutex> l(mutex_);
  client_ops_.clear();
  answers_.clear();
}

inline std::vector<uint8_t> Neighbours::client_ops() {
  std::lock_guard<std::mutex> l(mutex_);
  return client_ops_;
}

inline std::vector<Answer> Neighbours::answers() {
  std::lock_guard<std::mutex> l(mutex_);
  return answers_;
}

inline bool Neighbours::wait_client_ops(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> l(mutex_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return client_ops_.size() >= n; });
}

inline void Neighbours::record_client_op(uint8_t op) {
  std::lock_guard<std::mutex> l(mutex_);
  client_ops_.push_back(op);
  cv_.notify_all();
}

inline void Neighbours::record_answer(Answer a) {
  std::lock_guard<std::mutex> l(mutex_);
  answers_.push_back(std::move(a));
}

inline Neighbours& nb() {
  static Neighbours* n = new Neighbours;
  return *n;
}

namespace fixture_detail {

inline int32_t working_mode() { return nb().working_mode.load(); }
inline int32_t connection_status() { return nb().connection.load(); }
inline int32_t sim_slot(uint8_t* slot) {
  if (!nb().state_known) return -1;
  *slot = static_cast<uint8_t>(nb().sim_slot.load());
  return 0;
}
inline int32_t reg_state(uint32_t* state) {
  if (!nb().state_known) return -1;
  *state = static_cast<uint32_t>(nb().reg_state.load());
  return 0;
}
inline int32_t rssi(int32_t* value) {
  if (!nb().state_known) return -1;
  *value = nb().rssi.load();
  return 0;
}
inline int32_t client_notify(uint8_t op) {
  nb().record_client_op(op);
  return nb().client_result.load();
}
inline int32_t answer_ok(const at_req_cmd*, const char* text) {
  nb().record_answer(Answer{true, text != nullptr, text ? text : ""});
  return 0;
}
inline int32_t answer_error(const at_req_cmd*) {
  nb().record_answer(Answer{false, false, ""});
  return 0;
}

inline const diagnostics_neighbour_ops kRecording = {working_mode,  connection_status,        sim_slot, reg_state, rssi,
                                                     client_notify, {answer_ok, answer_error}};

}  // namespace fixture_detail

inline const diagnostics_neighbour_ops* recording_ops() { return &fixture_detail::kRecording; }

inline at_req_cmd_log log_req(uint32_t oper, uint32_t value) {
  at_req_cmd_log r{};
  r.head.at_cmd_id = XRV_AT_CMD_ID_LOG;
  r.head.oper = oper;
  r.value = value;
  return r;
}

inline at_req_cmd_reco reco_req(uint32_t oper, uint32_t p1, uint32_t p2, uint32_t p3) {
  at_req_cmd_reco r{};
  r.head.at_cmd_id = XRV_AT_CMD_ID_RECO;
  r.head.oper = oper;
  r.value1 = p1;
  r.value2 = p2;
  r.value3 = p3;
  return r;
}

inline bool eventually(const std::function<bool()>& cond, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void DiagTest::SetUp() {
  PalModemTest::SetUp();
  // Lines read the module's state; a modem that answers keeps them quick.
  start_test_modem();
  nb().reset();
  xrv_ulvex_diagnostics_set_neighbour_ops(recording_ops());
  xrv_ulvex_diagnostics_set_minute_ms(60000);
  xrv_ulvex_logging_set_upload_time_limits(10000, 30000);
  set_ser_mode(2, 1);
  ASSERT_EQ(0, xrv_ulvex_logging_nvram_init());
  ASSERT_EQ(0, xrv_ulvex_logging_config_init());
  ASSERT_EQ(0, xrv_ulvex_recovery_config_init());
  ASSERT_EQ(0, xrv_ulvex_logging_queue_init());
  ASSERT_EQ(0, xrv_ulvex_logging_mempool_init());
  // The log timers exist, stopped: tests start what they need.
  xrv_ulvex_logging_timer_init();
  xrv_pal_timer_stop(xrv_ulvex_logging_get_ctx()->save_timer);
  xrv_pal_timer_stop(xrv_ulvex_logging_get_ctx()->upload_timer);
  {
    LoggingLock lock;
    xrv_ulvex_logging_pool_empty_locked();
  }
  drain();
  xrv_diag_sink_clear();
  xrv_seam_host_records_clear();
}

inline void DiagTest::TearDown() {
  // Long minutes first: a log timer's callback re-arms its timer, and one that
  // runs past the stop below then arms it far off.
  xrv_ulvex_diagnostics_set_minute_ms(60000);
  // An expiry already in its callback goes on after a stop and may post to
  // "logging_queue" (a recovery line asks for a full save): each ends first.
  xrv_test::settle_timer(rec().sim_timer);
  xrv_test::settle_timer(rec().reboot_timer);
  logging_context* ctx = xrv_ulvex_logging_get_ctx();
  xrv_test::settle_timer(ctx->save_timer);
  xrv_test::settle_timer(ctx->upload_timer);
  if (!keep_queue_) {
    // A queue nobody read from would outlive the test program.
    LoggingLock lock;
    xrv_pal_mq_delete(&ctx->queue);
  }
  PalModemTest::TearDown();
}

inline void DiagTest::set_ser_mode(uint8_t service_mode, uint8_t diagnosis) {
  const uint8_t rec[3] = {service_mode, diagnosis, 0};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, rec, sizeof rec));
}

inline std::vector<logging_msg> DiagTest::drain() {
  std::vector<logging_msg> out;
  xrv_pal_mq_t* q = xrv_ulvex_logging_get_ctx()->queue;
  const uint32_t no_wait = 0;
  for (;;) {
    logging_msg m{};
    uint32_t size = sizeof m;
    if (!q || xrv_pal_mq_get(q, &m, &size, &no_wait) != 0) break;
    out.push_back(m);
  }
  return out;
}

inline std::vector<std::string> DiagTest::pool_lines() {
  LoggingLock lock;
  std::vector<std::string> out;
  memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
  for (uint32_t i = 0; pool && i < pool->used_count; ++i) out.emplace_back(pool->line[i]);
  return out;
}

inline void DiagTest::fill_pool(int n, const std::string& prefix) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(0, xrv_ulvex_logging_save_log_to_mempool((prefix + " " + std::to_string(i) + "\n").c_str()));
  }
}

inline void DiagTest::write_stored(const std::string& text) {
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_MESSAGE, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size())));
}

inline std::string DiagTest::lines(int n, const std::string& prefix, int first) {
  std::string out;
  for (int i = first; i < first + n; ++i) out += prefix + " " + std::to_string(i) + "\n";
  return out;
}

inline void DiagTest::start_test_modem() {
  start_modem(
      "[identity]\nimei = 123456789012345\n"
      "[network]\nregistration = 1\nrssi_lte = -71\n"
      "[slot0]\ncard = present\nactive = 1\niccid = 89860000000000000001\napps = 1\n");
}

inline void DiagTest::refuse_modem_state() {
  for (const auto& req : {std::pair<uint32_t, uint32_t>{XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01},
                          {XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01},
                          {XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01},
                          {XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01}}) {
    modem_->set_fault(req.first, req.second, refused());
  }
}

inline recovery_record_row* DiagTest::record_row(uint32_t error_id) {
  for (recovery_record_row& r : rec().RecoveryAbnoramlRecodeTable.rows) {
    if (r.ErrorId == error_id) return &r;
  }
  return nullptr;
}

}  // namespace diag_test

#endif
