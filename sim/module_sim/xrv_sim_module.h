// The whole simulated module in one place: the services the system talks to, the
// host, and the console through which a person acts as the notebook. The program
// xrv-module-sim is a thin wrapper around it; tests can run it in-process.
#ifndef XRV_SIM_MODULE_H
#define XRV_SIM_MODULE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_sim_at_service.h"
#include "xrv_sim_ec.h"
#include "xrv_sim_ec_model.h"
#include "xrv_sim_gnss.h"
#include "xrv_sim_filter_driver.h"
#include "xrv_sim_host.h"
#include "xrv_sim_mbim_service.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_scenario.h"
#include "xrv_sim_usb_enum.h"

namespace xrv_sim {

class ModuleSim {
 public:
  using Output = std::function<void(const std::string& line)>;

  // Output receives every console line (answers, URCs, MBIM texts).
  explicit ModuleSim(Output output);
  ~ModuleSim();

  // Starts every part under the current run root. at_port 0 takes the scenario's
  // [at] port, else 40096; a scenario port of 0 is any free port. With
  // at_port_tries above 1 a port in use gives way to the next one, that many
  // at most: the bind itself claims the port, which no look beforehand can.
  bool start(const Scenario& scenario, uint16_t at_port, std::string* error, unsigned at_port_tries = 1);
  void stop();
  // Ends at once the waits of what is in flight for the daemon's side: a
  // forwarded AT command waiting for the system's answer, an EC command waiting
  // for its reply (each ends unanswered), and every later one's. A module told
  // to stop does not wait out their time-outs: the daemon ends with it. Any
  // thread may call it once start() has succeeded; stop() does it first.
  void interrupt();

  // One console line, typed as the notebook would: an AT command, or one of the
  // host commands listed by "help". Returns false for "quit".
  bool console_line(const std::string& line);

  AtService& at() { return *at_; }
  MbimService& mbim() { return *mbim_; }
  Host& host() { return host_; }
  EcEndpoint& ec() { return *ec_; }
  EcModel& ec_model() { return *ec_model_; }
  Modem& modem() { return *modem_; }
  UsbEnumeration& usb_enumeration() { return usb_enum_; }
  GnssEngine& gnss() { return *gnss_; }
  FilterDriver& filter() { return *filter_; }

 private:
  void print(const std::string& line);
  std::string host_at_command(const std::string& line);
  bool host_command(const std::string& line);
  void mbim_command(const std::vector<std::string>& words);
  void gnss_console(const std::string& rest);  // xrv_sim_module_gnss.cpp
  void filter_command(const std::vector<std::string>& w);
  void at_records_command();

  Output output_;
  std::mutex output_lock_;
  Scenario scenario_;
  std::unique_ptr<AtService> at_;
  std::unique_ptr<MbimService> mbim_;
  std::unique_ptr<EcEndpoint> ec_;
  std::unique_ptr<EcModel> ec_model_;
  std::unique_ptr<Modem> modem_;
  std::unique_ptr<GnssEngine> gnss_;
  std::unique_ptr<FilterDriver> filter_;
  Host host_;
  UsbEnumeration usb_enum_{host_};
  int forward_timeout_ms_ = 20000;
};

}  // namespace xrv_sim

#endif
