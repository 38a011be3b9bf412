// What the logging and recovery tests share: a recording table of the
// neighbours' operations (working mode, connection state, client requests,
// host answers), and a fixture that brings logging and recovery up on a fresh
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

#include "diagnostics_at.h"
#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "diagnostics_recovery.h"
#include "xrv_pal_nv.h"
#include "xrv_test_pal_modem.h"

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
};

}  // namespace diag_test

#endif
