// The host's MBIM filter driver, as far as the module sees it: it sends the
// AT+QXRVLH2M rows (handshake, queries, switch confirmations, events) through
// the module's AT port, and when the module asks it to switch the working mode
// (the MBIM text "+QXRVLH2M: 1,2,<mode>") it answers with the scripted
// confirmation: enabled (1,1,1), disabled (1,1,0), busy (1,1,2) or none.
#ifndef XRV_SIM_FILTER_DRIVER_H
#define XRV_SIM_FILTER_DRIVER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace xrv_sim {

class FilterDriver {
 public:
  enum class Confirm { kEnabled, kDisabled, kBusy, kNone };
  // Sends one AT command line as the notebook does; returns the reply text.
  using Send = std::function<std::string(const std::string& line)>;

  explicit FilterDriver(Send send);
  ~FilterDriver();
  FilterDriver(const FilterDriver&) = delete;
  FilterDriver& operator=(const FilterDriver&) = delete;

  std::string row(uint32_t category, uint32_t target, uint32_t item);
  std::string handshake() { return row(0, 1, 0); }
  std::string query(uint32_t item) { return row(0, 0, item); }  // 0 switch, 1 service mode, 2 working mode
  std::string confirm(uint32_t value) { return row(1, 1, value); }
  std::string event(uint32_t id) { return row(2, 1, id); }

  void set_confirmation(Confirm c);
  Confirm confirmation() const;
  static bool parse_confirmation(const std::string& word, Confirm* out);

  // Every text that reaches the host through the module's MBIM service.
  void on_mbim_text(const std::string& text);
  std::vector<std::string> urcs() const;           // the +QXRVLH2M texts seen
  std::vector<std::string> confirmations() const;  // replies to the confirmations sent
  // Waits until n confirmations have been answered; false after ms.
  bool wait_confirmations(size_t n, int ms) const;
  // Waits for the confirmations still running.
  void stop();

 private:
  Send send_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Confirm confirm_ = Confirm::kEnabled;
  std::vector<std::string> urcs_;
  std::vector<std::string> confirmations_;
  std::vector<std::thread> workers_;
};

}  // namespace xrv_sim

#endif
