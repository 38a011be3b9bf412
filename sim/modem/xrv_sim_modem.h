// The simulated modem behind the QMI stand-in.
//
// It serves DMS, NAS, UIM, WDS and PDC clients on a local socket under the run
// root (the QMI stand-in's XRV_QMI_MODEM_SOCKET), keeps the modem's state, and
// raises the indications that follow its state changes. Every request can be made
// to fail, to go unanswered (the caller times out) or to be answered late.
//
// Start state comes from a scenario file (keys: see xrv_sim_modem_state.h).
// Events come through this class or, as text lines, through the control socket
// "/dev/socket/xrv_sim_ctl" under the run root (one command per line, answered
// "OK" or "ERROR <reason>"; see Modem::command). The eUICC serves the LPA
// stand-in on XRV_SIM_LPA_SOCKET; slot 1 follows its enabled profile.
#ifndef XRV_SIM_MODEM_H
#define XRV_SIM_MODEM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_sim_euicc.h"
#include "xrv_sim_scenario.h"
#include "xrv_sim_wms_state.h"

namespace xrv_sim {

#define XRV_SIM_CONTROL_SOCKET "/dev/socket/xrv_sim_ctl"

// What a request meets instead of its normal answer.
struct Fault {
  enum Kind {
    kNone,     // normal answer
    kRc,       // the transport code rc, no record
    kResult,   // a response record with result and error (nothing changes)
    kTimeout,  // no answer at all: the caller's time-out runs out
    kLate,     // the normal answer, delay_ms late
    kBare,     // the normal answer cut to its result and error: every member
               // after them reads as absent (0)
  };
  Kind kind = kNone;
  int rc = 0;
  uint32_t result = 1;
  uint32_t error = 0;
  uint32_t delay_ms = 0;
  int count = -1;  // requests it applies to; -1 every request until cleared
};

// Message id of a fault on client creation (the OPEN of a client): kRc and
// kResult refuse the client with rc (kResult: QMI_SERVICE_ERR), kTimeout never
// answers, kLate answers delay_ms late.
constexpr uint32_t kFaultClientOpen = 0xFFFFu;

// What happens to an indication instead of its normal delivery.
struct IndicationFault {
  enum Kind {
    kNone,
    kNever,         // not sent
    kLate,          // sent delay_ms later than normal
    kTwice,         // sent twice
    kOtherClients,  // sent to the service's other clients instead (e.g. the
                    // other IP family's WDS client)
  };
  Kind kind = kNone;
  uint32_t delay_ms = 0;
  int count = -1;  // indications it applies to; -1 every one until cleared
};

struct ModemState;
class ModemCore;

class Modem {
 public:
  explicit Modem(const Scenario& scenario = Scenario());
  ~Modem();
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  // ---- The serving network at run time (xrv_sim_network_ctl.cpp) ----
  // Cell, area code and PLMN changes raise the serving-system indication.
  // Control words: cell <id> | lac <n> | tac <n> | plmn <mcc> <mnc> [pcs] |
  // rssi <lte|gsm|wcdma|cdma|tdscdma> <dBm>|none | network (shows them).
  void set_serving_cell(uint32_t cell_id);
  void set_area_codes(uint16_t lac, uint16_t tac);
  void set_plmn(uint16_t mcc, uint16_t mnc, bool three_digit_mnc);
  // present false: the radio reports no RSSI. false for an unknown radio.
  bool set_rssi(const std::string& rat, bool present, int dbm);
  // A further control word with its interpreter (it gets the line after the
  // word), e.g. "gnss" for the module's GNSS receiver.
  void add_command(const std::string& word, std::function<std::string(const std::string& rest)> fn);

  // ---- The message service (xrv_sim_wms.cpp) ----
  // Stores are the service's storage types (0 UIM, 1 NV), modes its message
  // modes (1 GW, 0 CDMA). An arriving SMS takes the lowest free index of its
  // store (kSmsDefaultStore: the scenario's default store) and is reported to
  // the clients that asked for new-message reports: true, with its index. A
  // full store refuses it (false) and reports memory full {store, mode}.
  static constexpr int kSmsDefaultStore = -1;
  bool sms_arrive(int storage, uint32_t mode, const std::vector<uint8_t>& octets, uint32_t* index = nullptr);
  // Fills every free index of the store with a GW message and reports memory
  // full; returns how many were added.
  uint32_t sms_fill(uint32_t storage);
  // The messages of one store, by index.
  std::map<uint32_t, SmsStored> sms_messages(uint32_t storage) const;
  // Control words after "sms": inject <uim|nv> <gw|cdma> <hex> | text <uim|nv>
  // <text> | full <uim|nv> | list.
  std::string sms_command(const std::string& rest);

 private:
  bool network_command(const std::string& line, const std::vector<std::string>& w, std::string* answer);
  std::mutex extensions_lock_;
  std::map<std::string, std::function<std::string(const std::string&)>> extensions_;

 public:
  // Serves on the sockets under the current run root. false when a socket could
  // not be bound.
  bool start();
  void stop();

  // Fault knobs per service (XRV_QMI_SVC_*) and message id.
  void set_fault(uint32_t service, uint32_t msg_id, const Fault& fault);
  void clear_faults();  // request and indication faults alike
  void set_indication_fault(uint32_t service, uint32_t msg_id, const IndicationFault& fault);

  // Events.
  void set_registration(uint32_t reg_state, uint32_t ps_attach, bool roaming);
  void set_operating_mode(uint32_t mode);
  void plug_sim(int slot);  // slot index 0 (removable SIM) or 1 (eUICC)
  void unplug_sim(int slot);
  void set_euicc_profiles(int count);
  // The eUICC's enabled profile ("" none) changes.
  void set_euicc_profile(const std::string& iccid);
  // Registration per card: on/off with its delay and default state, and the
  // state of one card by ICCID.
  void set_card_registration(bool per_card, uint32_t delay_ms = 0, uint32_t default_state = 1);
  void set_card_registration_state(const std::string& iccid, uint32_t state);
  void drop_data_session(uint32_t family);  // 4 or 6; every live session of it
  // The network ends each session that comes up from now on ms after it came
  // up; -1: sessions stay up.
  void end_sessions_after(int32_t ms);
  // Counts bytes on the data interface (its statistics files under the run root
  // exist while it is up); false when it is down.
  bool add_traffic(uint64_t rx_bytes, uint64_t tx_bytes);
  // A refresh start, then (unless complete is false) its completion.
  void pdc_refresh(bool complete = true);
  // A subsystem restart of the modem: its QMI service ends (every client's
  // connection dropped, the data sessions with them) and serves again down_ms
  // later; SIMs, network and stores stay as they were.
  void restart_service(uint32_t down_ms = kRestartDownMs);
  static constexpr uint32_t kRestartDownMs = 1000;
  // Service restarts begun so far.
  uint32_t service_restarts() const;
  // Sends an indication of any id with the given record bytes to every open
  // client of the service, registered for it or not (a modem that misbehaves).
  void send_indication(uint32_t service, uint32_t msg_id, const void* bytes, size_t len);

  // Runs one control command line ("sim unplug 0", "reg 1 1 0", ...); returns the
  // answer line without its line end. Commands:
  //   reg <state> <ps_attach> <roaming 0|1>   opmode <mode>
  //   sim plug|unplug <slot>                  euicc profiles <n>
  //   drop <4|6>                              pdc refresh [nocomplete]
  //   restart [<ms down>]                     (the QMI service ends and serves again)
  //   drop after <ms>|off                     (each session that comes up is ended ms after)
  //   fault <svc> <msg> none|timeout|bare|rc <rc>|result <result> <error>|late <ms> [count]
  //   indfault <svc> <msg> none|never|twice|other|late <ms> [count]
  //   faults clear                            get imei|opmode|reg|slot|traffic
  //   slotswitch stuck|normal                 euicc ... (see Euicc::command)
  //   euiccprofile <iccid>|none               cardreg on <delay_ms> <default>|off
  //   cardreg <iccid> <state>
  //   traffic <rx bytes> <tx bytes>           (adds to the data interface's counters)
  //   get starts <4|6>                        (data session starts of the family so far)
  std::string command(const std::string& line);
  // The forms of every command word, one line each (the same text a word typed
  // alone answers with).
  static std::vector<std::string> usage();

  // The eUICC of the second slot.
  Euicc& euicc() { return *euicc_; }
  // Answers AT+CSIM=<n>,"<apdu>" with the card of the active slot (the modem's
  // whole reply text). A slot switch resets the card's logical channels.
  std::string csim(const std::string& line);

  // A copy of the state, for tests.
  ModemState state() const;
  // Requests seen so far of service/message id (answered or not).
  uint32_t request_count(uint32_t service, uint32_t msg_id) const;
  // When each of those requests was read, before it was answered: a pause the
  // client made between two requests lies wholly between their stamps.
  std::vector<std::chrono::steady_clock::time_point> request_times(uint32_t service, uint32_t msg_id) const;

 private:
  std::unique_ptr<ModemCore> core_;
  std::unique_ptr<Euicc> euicc_;
  std::unique_ptr<EuiccLpaServer> lpa_;
  std::mutex csim_lock_;
  int csim_slot_ = -2;  // the active slot at the last AT+CSIM
};

}  // namespace xrv_sim

#endif
