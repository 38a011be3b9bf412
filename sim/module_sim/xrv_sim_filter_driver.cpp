/*
 * Plays the host's filter driver: it watches the text arriving over MBIM for the module's filter
 * messages and answers switch requests as the scenario or a test has set. Answers and delayed
 * handshakes run on worker threads, so the thread that delivers the text is not held up. Settings,
 * lists and the worker list are guarded by lock_, and changed_ wakes both the waiting tests and
 * the sleeping workers. stop ends the delays and joins the workers.
 */
#include "xrv_sim_filter_driver.h"

#include <chrono>
#include <cstdlib>

namespace xrv_sim {

namespace {

const char kUrcPrefix[] = "+QXRVLH2M:";
// Begins with kUrcPrefix, so on_mbim_text can test the general prefix first and then pick out the
// requests that need an answer.
const char kSwitchRequest[] = "+QXRVLH2M: 1,2,";

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A count of milliseconds, or "never" (-1) where allowed.
bool parse_ms(const std::string& word, bool never_allowed, int* out) {
  if (never_allowed && word == "never") {
    *out = -1;
    return true;
  }
  char* end = nullptr;
  long v = std::strtol(word.c_str(), &end, 10);
  // The limit of one day, 86400000 ms, also keeps the value within an int. Trailing characters are
  // refused, as in "12x".
  if (word.empty() || *end != '\0' || v < 0 || v > 24L * 3600 * 1000) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

FilterDriver::FilterDriver(Send send) : send_(std::move(send)) {}

FilterDriver::~FilterDriver() { stop(); }

// The caller must hold lock_. The notification lets wait_record look at the new line.
void FilterDriver::note(const std::string& line) {
  record_.push_back(line);
  changed_.notify_all();
}

// The caller must hold lock_, because stop swaps the worker list out under it.
void FilterDriver::start_worker(std::function<void()> fn) { workers_.emplace_back(std::move(fn)); }

std::string FilterDriver::row(uint32_t category, uint32_t target, uint32_t item) {
  std::string line = "AT+QXRVLH2M=" + std::to_string(category) + "," + std::to_string(target) + "," +
                     std::to_string(item);
  // Sent without lock_, so that text can still arrive and be recorded while the AT reply is
  // pending. The lock is taken only to note the outcome.
  std::string reply = send_(line);
  std::lock_guard<std::mutex> g(lock_);
  note("sent " + line + " -> " + escaped(reply));
  return reply;
}

void FilterDriver::set_confirmation(Confirm c) {
  std::lock_guard<std::mutex> g(lock_);
  confirm_ = c;
}

FilterDriver::Confirm FilterDriver::confirmation() const {
  std::lock_guard<std::mutex> g(lock_);
  return confirm_;
}

bool FilterDriver::parse_confirmation(const std::string& word, Confirm* out) {
  static const struct {
    const char* name;
    Confirm c;
  } kNames[] = {{"enabled", Confirm::kEnabled},
                {"disabled", Confirm::kDisabled},
                {"busy", Confirm::kBusy},
                {"none", Confirm::kNone}};
  for (const auto& n : kNames) {
    if (word == n.name) {
      *out = n.c;
      return true;
    }
  }
  return false;
}

void FilterDriver::set_answer_delay_ms(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  answer_delay_ms_ = ms < 0 ? 0 : ms;
}

int FilterDriver::answer_delay_ms() const {
  std::lock_guard<std::mutex> g(lock_);
  return answer_delay_ms_;
}

void FilterDriver::set_present(bool present) {
  std::lock_guard<std::mutex> g(lock_);
  present_ = present;
}

bool FilterDriver::present() const {
  std::lock_guard<std::mutex> g(lock_);
  return present_;
}

void FilterDriver::handshake_after(int ms) {
  std::lock_guard<std::mutex> g(lock_);
  // Each call makes the handshake still pending obsolete: a worker started with generation 1
  // wakes, sees 2 and leaves. A negative delay therefore only cancels.
  uint64_t generation = ++handshake_generation_;
  changed_.notify_all();
  if (ms < 0) return;
  start_worker([this, ms, generation] {
    {
      std::unique_lock<std::mutex> g(lock_);
      // True means stopped or replaced; false means that the full delay has passed. Presence is
      // checked only then, so a driver removed during the delay sends no handshake.
      bool cancelled = changed_.wait_for(g, std::chrono::milliseconds(ms),
                                         [&] { return stopping_ || handshake_generation_ != generation; });
      if (cancelled) return;
      if (!present_) {
        note("no handshake (absent)");
        return;
      }
    }
    handshake();
  });
}

// All three settings are parsed before the first is stored, so a bad value leaves the driver as it
// was. An absent driver keeps "enabled" as its answer for when it is made present later.
bool FilterDriver::configure(const Scenario& scenario, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  std::string answer = scenario.get("host", "filter", "enabled");
  Confirm c = Confirm::kEnabled;
  bool absent = answer == "absent";
  if (!absent && !parse_confirmation(answer, &c))
    return fail("[host] filter takes enabled, disabled, busy, none or absent");
  int delay = 0;
  if (!parse_ms(scenario.get("host", "filter_answer_ms", "0"), false, &delay)) {
    return fail("[host] filter_answer_ms takes milliseconds");
  }
  int handshake = -1;
  if (!parse_ms(scenario.get("host", "filter_handshake_ms", "never"), true, &handshake)) {
    return fail("[host] filter_handshake_ms takes milliseconds or never");
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    confirm_ = c;
    present_ = !absent;
    answer_delay_ms_ = delay;
  }
  handshake_after(handshake);
  return true;
}

void FilterDriver::on_mbim_text(const std::string& text) {
  if (text.compare(0, sizeof kUrcPrefix - 1, kUrcPrefix) != 0) return;
  std::lock_guard<std::mutex> g(lock_);
  // An absent driver leaves a trace in the record, but the text does not enter urcs_ and gets no
  // answer.
  if (!present_) {
    note("unheard " + escaped(text));
    return;
  }
  urcs_.push_back(text);
  note("saw " + escaped(text));
  if (text.compare(0, sizeof kSwitchRequest - 1, kSwitchRequest) != 0) return;
  if (confirm_ == Confirm::kNone) {
    note("no answer to " + escaped(text));
    return;
  }
  const uint32_t value = confirm_ == Confirm::kEnabled ? 1 : confirm_ == Confirm::kDisabled ? 0 : 2;
  // Value and delay are fixed when the request arrives; a later set_confirmation does not change
  // an answer already under way.
  const int delay = answer_delay_ms_;
  // The module waits for the confirmation on another thread; the MBIM service's
  // reader must not wait for the AT exchange.
  start_worker([this, value, delay] {
    if (delay > 0) {
      std::unique_lock<std::mutex> g(lock_);
      // A stop during the delay drops the answer instead of sending it early.
      if (changed_.wait_for(g, std::chrono::milliseconds(delay), [&] { return stopping_; })) {
        note("late answer " + std::to_string(value) + " dropped");
        return;
      }
    }
    std::string reply = confirm(value);
    std::lock_guard<std::mutex> w(lock_);
    // Added only once the reply is in, so wait_confirmations counts completed exchanges, not
    // requests seen.
    confirmations_.push_back(reply);
    changed_.notify_all();
  });
}

std::vector<std::string> FilterDriver::urcs() const {
  std::lock_guard<std::mutex> g(lock_);
  return urcs_;
}

std::vector<std::string> FilterDriver::confirmations() const {
  std::lock_guard<std::mutex> g(lock_);
  return confirmations_;
}

std::vector<std::string> FilterDriver::record() const {
  std::lock_guard<std::mutex> g(lock_);
  return record_;
}

bool FilterDriver::wait_confirmations(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(lock_);
  // n is a total, not a number of further replies: with 2 already listed, waiting for 2 returns at
  // once and waiting for 3 needs one more. A timeout returns false.
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return confirmations_.size() >= n; });
}

bool FilterDriver::wait_record(const std::string& prefix, int ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    // The whole record is searched, so a line noted before the call also satisfies the wait.
    for (const auto& l : record_) {
      if (l.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  });
}

void FilterDriver::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopping_ = true;
    changed_.notify_all();
    // The threads are taken out and joined without lock_, since they need it to finish; joining
    // under it would deadlock.
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  std::lock_guard<std::mutex> g(lock_);
  // Cleared after the joins, so that workers started later do not stop at once.
  stopping_ = false;
}

}  // namespace xrv_sim
