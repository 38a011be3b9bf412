#include "xrv_sim_filter_driver.h"

#include <chrono>

namespace xrv_sim {

namespace {

const char kUrcPrefix[] = "+QXRVLH2M:";
const char kSwitchRequest[] = "+QXRVLH2M: 1,2,";

}  // namespace

FilterDriver::FilterDriver(Send send) : send_(std::move(send)) {}

FilterDriver::~FilterDriver() { stop(); }

std::string FilterDriver::row(uint32_t category, uint32_t target, uint32_t item) {
  return send_("AT+QXRVLH2M=" + std::to_string(category) + "," + std::to_string(target) + "," + std::to_string(item));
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
  } kNames[] = {{"enabled", Confirm::kEnabled}, {"disabled", Confirm::kDisabled}, {"busy", Confirm::kBusy},
                {"none", Confirm::kNone}};
  for (const auto& n : kNames) {
    if (word == n.name) {
      *out = n.c;
      return true;
    }
  }
  return false;
}

void FilterDriver::on_mbim_text(const std::string& text) {
  if (text.compare(0, sizeof kUrcPrefix - 1, kUrcPrefix) != 0) return;
  std::lock_guard<std::mutex> g(lock_);
  urcs_.push_back(text);
  changed_.notify_all();
  if (text.compare(0, sizeof kSwitchRequest - 1, kSwitchRequest) != 0 || confirm_ == Confirm::kNone) return;
  const uint32_t value = confirm_ == Confirm::kEnabled ? 1 : confirm_ == Confirm::kDisabled ? 0 : 2;
  // The module waits for the confirmation on another thread; the MBIM service's
  // reader must not wait for the AT exchange.
  workers_.emplace_back([this, value] {
    std::string reply = confirm(value);
    std::lock_guard<std::mutex> w(lock_);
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

bool FilterDriver::wait_confirmations(size_t n, int ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return confirmations_.size() >= n; });
}

void FilterDriver::stop() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> g(lock_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

}  // namespace xrv_sim
