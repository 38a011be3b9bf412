// The host's MBIM filter driver, as far as the module sees it: it sends the
// AT+QXRVLH2M rows (handshake, queries, switch confirmations, events) through
// the module's AT port, and when the module asks it to switch the working mode
// (the MBIM text "+QXRVLH2M: 1,2,<mode>") it answers with the scripted
// confirmation: enabled (1,1,1), disabled (1,1,0), busy (1,1,2) or none.
//
// A driver may also answer late (after a set delay), be absent (not loaded: it
// hears nothing, answers nothing and never handshakes), or handshake by itself
// only some time after the start. It keeps a record of what it heard and sent.
//
// Scenario keys ([host]):
//   filter = enabled|disabled|busy|none|absent   its answer to a switch request
//   (enabled) filter_answer_ms = <ms>                      the answer goes out
//   that late (0) filter_handshake_ms = <ms>|never             it handshakes by
//   itself that long after the start (never)
#ifndef XRV_SIM_FILTER_DRIVER_H
#define XRV_SIM_FILTER_DRIVER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_sim_scenario.h"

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
  // The confirmation of a switch goes out ms after the request (0: at once).
  void set_answer_delay_ms(int ms);
  int answer_delay_ms() const;
  // An absent driver hears no text, answers no request and does not handshake.
  void set_present(bool present);
  bool present() const;
  // The driver handshakes by itself ms from now (a pending one is dropped);
  // a negative ms drops the pending one only.
  void handshake_after(int ms);
  // Takes the [host] filter keys; false (with the reason) for a value it cannot
  // take.
  bool configure(const Scenario& scenario, std::string* error);

  // Every text that reaches the host through the module's MBIM service.
  void on_mbim_text(const std::string& text);
  std::vector<std::string> urcs() const;           // the +QXRVLH2M texts seen
  std::vector<std::string> confirmations() const;  // replies to the confirmations sent
  // What the driver heard and did, in order: "saw <text>", "unheard <text>"
  // (absent), "no answer to <text>", "sent <line> -> <reply>", "late answer <v>
  // dropped" (stopped first); texts with \r and \n written out.
  std::vector<std::string> record() const;
  // Waits until n confirmations have been answered; false after ms.
  bool wait_confirmations(size_t n, int ms) const;
  // Waits until a record line starts with prefix; false after ms.
  bool wait_record(const std::string& prefix, int ms) const;
  // Drops the late answers and handshake still pending and waits for the
  // threads still running.
  void stop();

 private:
  void note(const std::string& line);           // lock_ held
  void start_worker(std::function<void()> fn);  // lock_ held

  Send send_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  Confirm confirm_ = Confirm::kEnabled;
  int answer_delay_ms_ = 0;
  bool present_ = true;
  bool stopping_ = false;
  uint64_t handshake_generation_ = 0;  // a new plan drops the pending handshake
  std::vector<std::string> urcs_;
  std::vector<std::string> confirmations_;
  std::vector<std::string> record_;
  std::vector<std::thread> workers_;
};

}  // namespace xrv_sim

#endif
