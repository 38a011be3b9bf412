// Inside the simulated modem: the server, its clients, and the per-service
// handler tables (one file per service: xrv_sim_<service>.cpp).
#ifndef XRV_SIM_MODEM_CORE_H
#define XRV_SIM_MODEM_CORE_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_qmi_client.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_modem_state.h"
#include "xrv_sim_scenario.h"

namespace xrv_sim {

using Clock = std::chrono::steady_clock;

// A listening Unix stream socket at the system path abs_path under the run
// root (its directories made, an old socket file replaced); -1 on failure, said
// on standard error with the path and the reason.
int listen_unix(const char* abs_path);

// One client connection and what the client registered for.
struct ClientConn {
  int id = 0;
  int fd = -1;
  uint32_t service = 0;
  bool opened = false;
  bool control = false;        // a control-socket connection
  std::vector<uint8_t> inbuf;  // bytes not yet framed
  bool nas_serving_events = false;
  uint32_t uim_event_mask = 0;
  bool pdc_refresh_events = false;
  uint32_t wds_family = 4;
  bool wms_mt_events = false;  // new-message reports asked for
};

// The answer a handler builds: a response record's bytes.
struct Reply {
  std::vector<uint8_t> bytes;
  template <class T>
  T& record() {
    bytes.assign(sizeof(T), 0);
    return *reinterpret_cast<T*>(bytes.data());
  }
};

class ModemCore;
using Handler = void (*)(ModemCore& m, ClientConn& c, const uint8_t* req, size_t len, Reply& out);

struct HandlerRow {
  uint32_t msg_id;
  const char* name;
  Handler fn;
};

struct ServiceTable {
  uint32_t service;
  const char* name;
  const HandlerRow* rows;
  size_t count;
  void (*load)(ModemState& st, const Scenario& sc);  // scenario keys of the service
};

const ServiceTable& dms_service();
const ServiceTable& nas_service();
const ServiceTable& uim_service();
const ServiceTable& wds_service();
const ServiceTable& pdc_service();
const ServiceTable& wms_service();

// A request record of the handler's type: the request bytes, zero-padded.
template <class T>
T request_as(const uint8_t* req, size_t len) {
  T t;
  std::memset(&t, 0, sizeof t);
  std::memcpy(&t, req, len < sizeof t ? len : sizeof t);
  return t;
}

// Copies text into a fixed field, always terminated.
template <size_t N>
void copy_text(char (&dst)[N], const std::string& src) {
  size_t n = src.size() < N - 1 ? src.size() : N - 1;
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

class ModemCore {
 public:
  explicit ModemCore(const Scenario& sc);
  ~ModemCore();

  bool start();
  void stop();

  // Everything below runs with mu held (handlers are called with it held).
  mutable std::recursive_mutex mu;
  ModemState st;
  Scenario scenario;

  // Queues an indication to every open client of the service that pred accepts,
  // delay_ms from now.
  void indicate(uint32_t service, uint32_t msg_id, const void* rec, size_t len,
                const std::function<bool(const ClientConn&)>& pred, uint32_t delay_ms = 0);
  template <class T>
  void indicate(uint32_t service, uint32_t msg_id, const T& rec, const std::function<bool(const ClientConn&)>& pred,
                uint32_t delay_ms = 0) {
    indicate(service, msg_id, &rec, sizeof rec, pred, delay_ms);
  }
  // Runs fn delay_ms from now on the server thread, with mu held.
  void later(uint32_t delay_ms, std::function<void()> fn);

  // State changes shared by handlers and events; each raises its indications.
  void dms_set_operating_mode(uint32_t mode);
  void nas_set_registration(uint32_t reg_state, uint32_t ps_attach, bool roaming);
  void nas_serving_system_changed();
  void uim_card_status_changed(uint32_t delay_ms = 0);
  void uim_card_status_changed_detected(uint32_t delay_ms);
  void uim_set_card(int slot, bool present);
  void uim_set_euicc_profiles(int count);
  // Slot 1's ICCID, IMSI and applications follow the eUICC's enabled profile
  // (none: no ICCID and no application), with the UIM indications.
  void uim_follow_euicc(const std::string& enabled_iccid, bool indicate);
  // Sets slot 1's ICCID, IMSI and applications for the enabled profile; true
  // when anything changed.
  bool uim_set_profile(const std::string& enabled_iccid);
  // Slot 1's profile changed: its slot status and, while slot 1 is active, the
  // card through not ready to ready (or no profile), the configuration refresh
  // and the registration lost and regained.
  void uim_profile_indications();
  void wds_drop(uint32_t family);
  void wds_end(uint32_t handle);
  void wds_end_where(const std::function<bool(const Session&)>& which);
  // Every data session ended with the service that held it; the data interface
  // goes down, without a report (no client is left to report to).
  void wds_service_ended();
  // The QMI service ends as in a subsystem restart: its socket goes, every
  // client's connection closes (the control socket's stay), the data sessions
  // end; it serves again on a fresh socket down_ms later, with the modem's other
  // state kept.
  void restart_service(uint32_t down_ms);
  uint32_t service_restarts() const;
  void uim_slot_status_changed(uint32_t delay_ms = 0);
  void pdc_refresh_events(bool complete = true);
  void wds_session_status(const Session& s, uint32_t status, uint32_t delay_ms, uint32_t end_reason = 0);
  // The data interface's byte counters (xrv_sim_traffic.cpp): made at zero when
  // the interface comes up, removed when it goes; add is false without them.
  void traffic_follow_interface(bool up);
  bool traffic_add(uint64_t rx_bytes, uint64_t tx_bytes);
  int active_slot() const;
  // The card in use changed (or the radio came on): with per-card registration
  // the registration is lost now and regained after the card's delay.
  void card_network_changed();
  // The enabled profile set to iccid ("" none) without the eUICC's own
  // records (tests that stand in for the LPA): as uim_follow_euicc, indicating
  // even when nothing changed.
  void uim_profile_changed(const std::string& iccid);

  void set_fault(uint32_t service, uint32_t msg_id, const Fault& f);
  void set_indication_fault(uint32_t service, uint32_t msg_id, const IndicationFault& f);
  void clear_faults();
  uint32_t request_count(uint32_t service, uint32_t msg_id) const;
  std::vector<Clock::time_point> request_times(uint32_t service, uint32_t msg_id) const;

 private:
  void serve();
  void accept_on(int listen_fd, bool control);
  void read_conn(ClientConn& c);
  void on_frame(ClientConn& c, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, const uint8_t* payload,
                size_t len);
  void on_control_line(ClientConn& c, const std::string& line);
  void send_frame(int conn_id, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, int32_t rc,
                  const std::vector<uint8_t>& payload, uint32_t delay_ms, uint64_t seq);
  void send_frame(int conn_id, uint32_t kind, uint32_t service, uint32_t msg_id, uint32_t txn, int32_t rc,
                  const std::vector<uint8_t>& payload, uint32_t delay_ms);
  bool take_fault(uint32_t service, uint32_t msg_id, Fault* out);
  void wake();
  void close_conn(int id);
  void serve_again(uint64_t epoch);

  std::map<int, ClientConn> conns_;
  int next_conn_ = 1;
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timed_;
  uint64_t seq_ = 0;
  std::map<std::pair<uint32_t, uint32_t>, Fault> faults_;
  std::map<std::pair<uint32_t, uint32_t>, IndicationFault> ind_faults_;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> counts_;
  std::map<std::pair<uint32_t, uint32_t>, std::vector<Clock::time_point>> stamps_;
  int qmi_listen_ = -1;
  int ctl_listen_ = -1;
  int wake_[2] = {-1, -1};
  bool running_ = false;
  bool stopping_ = false;
  uint32_t restarts_ = 0;      // service restarts begun
  uint64_t listen_epoch_ = 0;  // a later restart's return supersedes an earlier one's
  std::thread thread_;
  std::string qmi_path_;
  std::string ctl_path_;

 public:
  // The control command interpreter (shared by Modem::command and the socket).
  std::function<std::string(const std::string&)> control;
};

}  // namespace xrv_sim

#endif
