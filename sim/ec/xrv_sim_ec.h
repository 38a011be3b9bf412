// A minimal embedded controller on the module's I2C bus, with its interrupt line.
//
// It serves the device nodes "/dev/i2c-3" and "/dev/quor_gpio_ctl" under the run
// root (the host seam's device calls connect there), records every frame the
// module writes, hands out queued frames on reads, and raises the interrupt line
// by sending a real NETLINK_USERSOCK message to the module's port id
// (xrv_seam_netlink_port("EC_IRQ", 0xFFFF0010)) from its own port id
// (xrv_seam_netlink_port("EC_SIM", 0xFFFF0011)).
//
// Reads: one I2C_RDWR transaction always starts at byte 0 of the oldest queued
// frame and runs on through all of its read messages, so a frame longer than one
// 2048-byte message reaches the module whole when it is read in one transaction.
// A transaction that reaches the frame's end takes it off the queue; bytes past
// the end, or with nothing queued, read as 0xFF. An item queued in parts (the EC
// model's frames) serves one part per read transaction, each from its byte 0,
// and leaves the queue after its last part.
//
// Scenario keys, section [ec]:
//   gpio = ok | refuse     answer to the GPIO direction request
#ifndef XRV_SIM_EC_H
#define XRV_SIM_EC_H

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_sim_scenario.h"

namespace xrv_sim {

struct EcFaults {
  bool refuse_slave = false;   // I2C_SLAVE fails
  bool refuse_tenbit = false;  // I2C_TENBIT fails
  bool refuse_gpio = false;    // the GPIO direction request fails
  int fail_transfer = 0;       // the n-th I2C_RDWR from now fails (1 = the next one)
  bool writes_only = false;    // ... counting the module's writes only
};

struct EcTransfer {
  bool read = false;
  uint16_t addr = 0;
  std::vector<uint16_t> lengths;  // one per message of the transaction
  bool failed = false;
};

// Told what the module did on the bus, outside the endpoint's lock and after
// the module has its answer.
class EcObserver {
 public:
  virtual ~EcObserver() = default;
  // at: when the endpoint took the write, while the module's transfer still
  // waited for its answer (what the module did after it came later).
  virtual void on_write(const std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point at) = 0;
  // A part of a queued item was read; last: the item is done.
  virtual void on_item_read(uint64_t id, size_t part, bool last) = 0;
};

class EcEndpoint {
 public:
  explicit EcEndpoint(const Scenario& scenario = Scenario());
  ~EcEndpoint();
  EcEndpoint(const EcEndpoint&) = delete;
  EcEndpoint& operator=(const EcEndpoint&) = delete;

  bool start();
  void stop();

  void set_faults(const EcFaults& faults);
  void push_frame(const std::vector<uint8_t>& frame);
  // Queues an item served one part per read transaction; its id.
  uint64_t push_parts(const std::vector<std::vector<uint8_t>>& parts);
  // Takes a queued item off the queue, read in part or not at all; false when
  // it is not queued (read to its end already).
  bool drop_item(uint64_t id);
  void clear_pending();
  // Replaces the observer; returns once no call of the old one runs.
  void set_observer(EcObserver* observer);
  // Sends one interrupt message with this text; false when it could not be sent.
  bool raise_interrupt(const std::string& text);

  std::vector<std::vector<uint8_t>> frames_written() const;
  std::vector<std::vector<uint8_t>> bytes_read() const;  // what each read transaction delivered
  std::vector<EcTransfer> transfers() const;
  std::vector<std::array<uint32_t, 3>> gpio_requests() const;
  int32_t slave_address() const;  // -1 until set
  int32_t tenbit() const;         // -1 until set
  size_t frames_pending() const;

 private:
  void accept_loop();
  void serve(int fd);
  bool handle(int fd);
  int listen_on(const char* abs_path);

  struct Item {
    std::vector<std::vector<uint8_t>> parts;
    size_t next = 0;
    bool raw = true;
    uint64_t id = 0;
  };

  mutable std::mutex lock_;
  EcFaults faults_;
  std::deque<Item> pending_;
  uint64_t next_item_ = 1;
  EcObserver* observer_ = nullptr;
  int observer_calls_ = 0;
  std::condition_variable observer_idle_;
  std::vector<std::vector<uint8_t>> written_;
  std::vector<std::vector<uint8_t>> read_;
  std::vector<EcTransfer> transfers_;
  std::vector<std::array<uint32_t, 3>> gpio_;
  int32_t slave_ = -1;
  int32_t tenbit_ = -1;
  uint32_t seq_ = 0;

  int bus_fd_ = -1;
  int gpio_fd_ = -1;
  int nl_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accept_thread_;
  std::vector<int> conn_fds_;
  std::vector<std::thread> conn_threads_;
};

}  // namespace xrv_sim

#endif
