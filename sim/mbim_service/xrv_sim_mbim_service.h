// The simulated module's MBIM service, as far as the system sees it.
//
// It listens on the stream socket "/dev/socket/quor_qbi_domain_socket" (under the
// run root) and keeps the text of every connection: the status synchronisation
// request "XRV_PAL_MBIM_SYNC" and the URCs that go on to the host. When the host
// does something over MBIM it sends the status datagrams to the system's IPC
// socket, little endian:
//   id 0 connect status {u32 status (1 up); char apn[236]}
//   id 1 SIM PIN status {u8 pin_status; char pin[17]}
//   id 2 slot mapping   {u32 opt (0 read, 1 write); u32 sim_id}
//   id 3 open status    {u32 mbim_status}
//
// Scenario keys, section [mbim]:
//   listen        = true    false: nobody listens on the socket
//   close_at_once = false   true: every connection is closed before it is read
#ifndef XRV_SIM_MBIM_SERVICE_H
#define XRV_SIM_MBIM_SERVICE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_sim_scenario.h"

namespace xrv_sim {

class MbimService {
 public:
  using TextListener = std::function<void(const std::string& text)>;

  explicit MbimService(const Scenario& scenario = Scenario());
  ~MbimService();
  MbimService(const MbimService&) = delete;
  MbimService& operator=(const MbimService&) = delete;

  bool start();
  void stop();
  void set_close_at_once(bool on) { close_at_once_ = on; }
  void set_text_listener(TextListener listener);

  std::vector<std::string> texts() const;  // one per connection, in order
  int sync_count() const;
  std::vector<std::string> urcs() const;  // the texts other than the sync request
  void clear();

  // Host events: each sends one datagram to the IPC socket; false when it could
  // not be sent (nobody bound there).
  bool send_connect_status(uint32_t status, const std::string& apn);
  bool send_simpin_status(uint8_t pin_status, const std::string& pin);
  bool send_slot_mapping(uint32_t opt, uint32_t sim_id);
  bool send_open_status(uint32_t mbim_status);
  bool send_raw(uint32_t id, const std::string& payload);

 private:
  void accept_loop();

  Scenario scenario_;
  mutable std::mutex lock_;
  std::vector<std::string> texts_;
  TextListener listener_;
  std::atomic<bool> close_at_once_{false};
  std::atomic<bool> stop_{false};
  int listen_fd_ = -1;
  std::thread thread_;
};

}  // namespace xrv_sim

#endif
