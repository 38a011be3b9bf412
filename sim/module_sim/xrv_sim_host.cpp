/*
 * Plays the notebook's end of USB with plain files under the run root, where the module looks for
 * its device nodes. start() lays these files down, and set_power() and set_usb_state() later
 * rewrite the controller's state text. Only the power word is kept in memory: usb_state() and
 * usb_mode() read the files at each call.
 */
#include "xrv_sim_host.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "xrv_pal_seam.h"

namespace xrv_sim {

const char* const Host::kUdcStatePath = "/sys/devices/platform/8a00000.ssusb/8a00000.dwc3/udc/8a00000.dwc3/state";
const char* const Host::kUsbModePath = "/sys/devices/platform/8a00000.ssusb/mode";

namespace {

const char* const kControlNodes[] = {"/dev/quor_wdis_ctl", "/dev/quor_ulvex_ctl"};

bool write_file(const std::string& abs_path, const std::string& text) {
  std::string full = xrv_seam::path(abs_path);
  if (full.empty()) return false;
  // The search starts at 1 to pass over the root slash: /r/dev/x makes /r, then /r/dev. The result
  // of mkdir is ignored because a directory may already be there.
  for (size_t pos = 1; (pos = full.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(full.substr(0, pos).c_str(), 0755);
  }
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

std::string read_file(const std::string& abs_path) {
  std::ifstream in(xrv_seam::path(abs_path), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

bool Host::start(const Scenario& scenario) {
  bool ok = write_file(kUsbModePath, "peripheral");
  for (const char* node : kControlNodes) ok = write_file(node, "") && ok;
  // The random devices are the machine's own.
  for (const char* dev : {"/dev/random", "/dev/urandom"}) {
    std::string link = xrv_seam::path(dev);
    // An entry left by an earlier start is kept, since symlink() would fail on it.
    if (access(link.c_str(), F_OK) != 0 && symlink(dev, link.c_str()) != 0) ok = false;
  }
  power_ = scenario.get("host", "power", "on");
  // The call stands before ok so that the state is written even after an earlier failure.
  return set_usb_state(scenario.get("host", "usb", power_ == "on" ? "configured" : "suspended")) && ok;
}

bool Host::set_usb_state(const std::string& state) {
  if (state == "missing") {
    unlink(xrv_seam::path(kUdcStatePath).c_str());
    return true;
  }
  return write_file(kUdcStatePath, state + "\n");
}

std::string Host::usb_state() const { return read_file(kUdcStatePath); }

std::string Host::usb_mode() const { return read_file(kUsbModePath); }

bool Host::set_power(const std::string& power) {
  const char* usb = power == "on"      ? "configured"
                    : power == "sleep" ? "suspended"
                    : power == "off"   ? "disconnected"
                                       : nullptr;
  if (!usb) return false;
  power_ = power;
  return set_usb_state(usb);
}

}  // namespace xrv_sim
