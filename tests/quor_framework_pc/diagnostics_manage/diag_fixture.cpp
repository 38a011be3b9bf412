/*
 * Implements the fixture shared by the logging and recovery tests. A mutex-guarded recorder stands
 * in for the neighbouring modules: the functions of an operations table return its settings and
 * write down what was asked of them. Set-up starts the simulated modem, installs that table,
 * builds the queue, the pool and the timers, then stops the timers and empties everything, so a
 * test sees only its own effects. Tests then run handlers directly and read the results back from
 * the queue, the pool or the recorder.
 */
#include "diag_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_uim.h"

namespace diag_test {

// The settings are atomics and need no lock; the two lists can be in use on other threads, so they
// are cleared under the mutex.
void Neighbours::reset() {
  working_mode = 1;
  connection = 3;
  client_result = 0;
  std::lock_guard<std::mutex> l(mutex_);
  client_ops_.clear();
  answers_.clear();
}

std::vector<uint8_t> Neighbours::client_ops() {
  std::lock_guard<std::mutex> l(mutex_);
  return client_ops_;
}

std::vector<Answer> Neighbours::answers() {
  std::lock_guard<std::mutex> l(mutex_);
  return answers_;
}

// Counts the operations since the last reset, not new ones: with two already recorded, waiting for
// 2 returns at once and waiting for 3 blocks.
bool Neighbours::wait_client_ops(size_t n, int timeout_ms) {
  std::unique_lock<std::mutex> l(mutex_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return client_ops_.size() >= n; });
}

void Neighbours::record_client_op(uint8_t op) {
  std::lock_guard<std::mutex> l(mutex_);
  client_ops_.push_back(op);
  cv_.notify_all();
}

// Nothing is notified here, so a test that expects an answer from another thread has to poll for
// it.
void Neighbours::record_answer(Answer a) {
  std::lock_guard<std::mutex> l(mutex_);
  answers_.push_back(std::move(a));
}

Neighbours& nb() {
  // Never destroyed, so a thread still running while the process exits can go on recording.
  static Neighbours* n = new Neighbours;
  return *n;
}

namespace {

int32_t working_mode() { return nb().working_mode.load(); }
int32_t connection_status() { return nb().connection.load(); }
int32_t client_notify(uint8_t op) {
  nb().record_client_op(op);
  return nb().client_result.load();
}
int32_t answer_ok(const void*, const char* text) {
  // A null text and an empty one both store an empty string; only has_text tells them apart.
  nb().record_answer(Answer{true, text != nullptr, text ? text : ""});
  return 0;
}
int32_t answer_error(const void*) {
  nb().record_answer(Answer{false, false, ""});
  return 0;
}

const diagnostics_neighbour_ops kRecording = {working_mode, connection_status, client_notify, answer_ok,
                                              answer_error};

}  // namespace

const diagnostics_neighbour_ops* recording_ops() { return &kRecording; }

bool eventually(const std::function<bool()>& cond, int timeout_ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition is tried before the deadline is looked at, so even a timeout of 0 gives it one
  // chance.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void DiagTest::SetUp() {
  PalModemTest::SetUp();
  // Lines read the module's state; a modem that answers keeps them quick.
  start_test_modem();
  nb().reset();
  xrv_ulvex_diagnostics_set_neighbour_ops(recording_ops());
  xrv_ulvex_diagnostics_set_minute_ms(60000);
  xrv_ulvex_logging_set_upload_time_limits(10000, 30000);
  // Diagnosis must be open before the timers are initialised below: when it is closed that call
  // returns 2801 and starts none.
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

void DiagTest::TearDown() {
  xrv_ulvex_recovery_stop_reset_sim_timer();
  xrv_ulvex_recovery_stop_reboot_timer();
  logging_context* ctx = xrv_ulvex_logging_get_ctx();
  // TearDown also runs after a SetUp that failed an assertion, possibly before the timers were
  // made.
  if (ctx->save_timer) xrv_pal_timer_stop(ctx->save_timer);
  if (ctx->upload_timer) xrv_pal_timer_stop(ctx->upload_timer);
  xrv_ulvex_diagnostics_set_minute_ms(60000);
  PalModemTest::TearDown();
}

void DiagTest::set_ser_mode(uint8_t service_mode, uint8_t diagnosis) {
  const uint8_t rec[3] = {service_mode, diagnosis, 0};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, rec, sizeof rec));
}

std::vector<logging_msg> DiagTest::drain() {
  std::vector<logging_msg> out;
  xrv_pal_mq_t* q = xrv_ulvex_logging_get_ctx()->queue;
  const uint32_t no_wait = 0;
  for (;;) {
    logging_msg m{};
    // Passed by pointer, so it is set afresh for each message.
    uint32_t size = sizeof m;
    // With a wait of 0 an empty queue ends the loop instead of blocking it.
    if (!q || xrv_pal_mq_get(q, &m, &size, &no_wait) != 0) break;
    out.push_back(m);
  }
  return out;
}

std::vector<std::string> DiagTest::pool_lines() {
  LoggingLock lock;
  std::vector<std::string> out;
  memory_pool* pool = xrv_ulvex_logging_get_ctx()->pool;
  for (uint32_t i = 0; pool && i < pool->used_count; ++i) out.emplace_back(pool->line[i]);
  return out;
}

void DiagTest::fill_pool(int n, const std::string& prefix) {
  for (int i = 0; i < n; ++i) {
    ASSERT_EQ(0, xrv_ulvex_logging_save_log_to_mempool((prefix + " " + std::to_string(i) + "\n").c_str()));
  }
}

void DiagTest::write_stored(const std::string& text) {
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_LOGGING_MESSAGE, reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<uint32_t>(text.size())));
}

// Builds the same text as fill_pool, for comparison: lines(2, "pool", 3) gives "pool 3\npool 4\n".
std::string DiagTest::lines(int n, const std::string& prefix, int first) {
  std::string out;
  for (int i = first; i < first + n; ++i) out += prefix + " " + std::to_string(i) + "\n";
  return out;
}

void DiagTest::start_test_modem() {
  start_modem(
      "[identity]\nimei = 123456789012345\n"
      "[network]\nregistration = 1\nrssi_lte = -71\n"
      "[slot0]\ncard = present\nactive = 1\niccid = 89860000000000000001\napps = 1\n");
}

void DiagTest::refuse_modem_state() {
  for (const auto& req : {std::pair<uint32_t, uint32_t>{XRV_QMI_SVC_DMS, QMI_DMS_GET_DEVICE_SERIAL_NUMBERS_REQ_V01},
                          {XRV_QMI_SVC_NAS, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01},
                          {XRV_QMI_SVC_NAS, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01},
                          {XRV_QMI_SVC_UIM, QMI_UIM_GET_SLOTS_STATUS_REQ_V01}}) {
    modem_->set_fault(req.first, req.second, refused());
  }
}

// The pointer leads into the live table, so a test can preset Count through it; an unknown id
// gives null.
recovery_record_row* DiagTest::record_row(uint32_t error_id) {
  for (recovery_record_row& r : rec().RecoveryAbnoramlRecodeTable.rows) {
    if (r.ErrorId == error_id) return &r;
  }
  return nullptr;
}

}  // namespace diag_test
