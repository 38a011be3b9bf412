/*
 * Switches the host's USB state between two strings, at once or from a timer thread. Each new
 * setting runs cancel() first, which wakes and joins the earlier timer, so at most one is pending;
 * cancelled_ is shared with that thread under lock_.
 */
#include "xrv_sim_usb_enum.h"

#include <chrono>
#include <cstdlib>

namespace xrv_sim {

namespace {
const char* const kAbsent = "not attached";
const char* const kEnumerated = "configured";
}  // namespace

bool UsbEnumeration::start(const Scenario& scenario) {
  if (!scenario.has("host", "usb_after")) return true;
  std::string value = scenario.get("host", "usb_after");
  if (value == "never") {
    never();
    return true;
  }
  char* end = nullptr;
  double seconds = std::strtod(value.c_str(), &end);
  if (value.empty() || *end != '\0' || seconds < 0) return false;
  enumerate_after_ms(static_cast<int>(seconds * 1000));
  return true;
}

void UsbEnumeration::cancel() {
  {
    std::lock_guard<std::mutex> g(lock_);
    cancelled_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  // Cleared only after the join: left true, it would end the next timer's wait at once, without
  // the switch to "configured".
  cancelled_ = false;
}

void UsbEnumeration::never() {
  cancel();
  host_.set_usb_state(kAbsent);
}

void UsbEnumeration::enumerate_after_ms(int ms) {
  cancel();
  if (ms <= 0) {
    host_.set_usb_state(kEnumerated);
    return;
  }
  host_.set_usb_state(kAbsent);
  thread_ = std::thread([this, ms] {
    std::unique_lock<std::mutex> g(lock_);
    if (cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return cancelled_; })) return;
    host_.set_usb_state(kEnumerated);
  });
}

}  // namespace xrv_sim
