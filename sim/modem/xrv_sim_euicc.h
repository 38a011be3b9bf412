// The eUICC in the second slot: its profiles and the card side of the APDUs that
// reach it over AT+CSIM (logical channels, the ISD-R, GetProfilesInfo).
//
// A profile is {ICCID of 19 or 20 digits, class, state, name}; at most one is
// enabled. Answers to GetProfilesInfo carry, for each profile, the tags the
// request's tag list names: 5A the ICCID (swapped nibbles, a filler F for 19
// digits), 95 the state (0 disabled, 1 enabled), 92 the name.
//
// Scenario keys, section [euicc]:
//   eid             = <32 hex>   the card's EID (default: [at] eid, else a built-in one)
//   profiles        = 2          number of profiles below
//   <n>.iccid       = 8901...    19 or 20 digits (n from 1)
//   <n>.class       = 2          0 test, 1 provisioning, 2 operational
//   <n>.state       = enabled    enabled | disabled
//   <n>.name        = text
//
// Faults (CsimFaults): an error status word on one step, the GetProfilesInfo
// answer handed out behind 61xx in pieces for GET RESPONSE, the channel the card
// assigns.
//
// The LPA side (xrv_sim_euicc_lpa.cpp): the LPA stand-in's requests, one text
// line each, with faults per LPA function (LpaFault) and odd lists.
#ifndef XRV_SIM_EUICC_H
#define XRV_SIM_EUICC_H

#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "xrv_sim_scenario.h"

namespace xrv_sim {

struct EuiccProfile {
  std::string iccid;
  uint32_t profile_class = 2;
  bool enabled = false;
  std::string name;
};

// The steps of the ICCID query, for CsimFaults::error_step.
enum class CsimStep { kNone, kTerminalCapability, kOpenChannel, kSelect, kProfiles, kGetResponse, kCloseChannel };

struct CsimFaults {
  CsimStep error_step = CsimStep::kNone;
  uint16_t error_sw = 0x6A88;
  int error_count = -1;  // answers it applies to; -1 every one until cleared
  bool chunked = false;  // GetProfilesInfo answers 61xx, the data follows over GET RESPONSE
  uint32_t chunk = 0;    // bytes per GET RESPONSE piece (0: everything in one)
  uint8_t channel = 0;   // the channel MANAGE CHANNEL assigns (0: the lowest free one)
};

// What one LPA function meets: after delay_ms, a refusal with code (when fail
// is set; a code of 0 is a refusal without a code), or its normal answer.
struct LpaFault {
  bool fail = true;
  uint32_t code = 0;
  uint32_t delay_ms = 0;
  int count = -1;  // calls it applies to; -1 every one until cleared
};

// Odd answers of the profile list: the first entry's ICCID byte count as
// reported (0: the real one; more than 12 reports bytes that are not there),
// and a filled count beyond the entries handed out.
struct LpaListQuirks {
  uint32_t iccid_len = 0;
  uint32_t overfill = 0;
};

class Euicc {
 public:
  explicit Euicc(const Scenario& scenario = Scenario());

  // Profiles. false (with a reason) for an ICCID that is not 19 or 20 digits, a
  // duplicate, or a second enabled profile.
  bool add_profile(const EuiccProfile& p, std::string* why = nullptr);
  bool set_enabled(const std::string& iccid, bool enabled, std::string* why = nullptr);
  bool remove_profile(const std::string& iccid);
  void clear_profiles();
  std::vector<EuiccProfile> profiles() const;
  std::string enabled_iccid() const;  // empty when none is enabled
  std::string eid() const;
  void set_eid(const std::string& eid);
  // Called, outside the card's lock, whenever the enabled profile may have
  // changed (enable, disable, add, remove, clear).
  void set_listener(std::function<void()> listener);

  // The LPA side: one request line of the LPA stand-in and its whole answer
  // (see xrv_sim_euicc_lpa.cpp). Faults are keyed by the LPA function's short
  // name: init, loglevel, config, download, enable, disable, delete, count, list.
  std::string lpa_request(const std::string& line);
  void set_lpa_fault(const std::string& function, const LpaFault& fault);
  void clear_lpa_faults();
  void set_list_quirks(const LpaListQuirks& q);
  void set_capacity(size_t profiles);             // most profiles the card holds (default 16)
  std::vector<std::string> lpa_requests() const;  // request lines received, in order

  // One APDU (command bytes) and the card's answer: response data and status word.
  std::vector<uint8_t> apdu(const std::vector<uint8_t>& command);

  void set_faults(const CsimFaults& f);
  CsimFaults faults() const;
  std::vector<std::string> apdus() const;  // commands received, as hex
  std::vector<uint8_t> open_channels() const;
  void reset_channels();  // a card reset: every logical channel closes
  void clear_records();

  // Console: profile add <iccid> <class> <enabled|disabled> [name] | profile enable|disable|remove <iccid>
  // | profile clear | show | csim error <step|none> [sw] [count] | csim chunked <bytes|off> | csim channel <n>
  // | csim reset | eid [<32 hex>] | lpa fault <function> <code hex|none> [delay ms] [count]
  // | lpa faults clear | lpa list iccidlen <n> | lpa list overfill <n> | lpa capacity <n>.
  // Returns "OK ...", or "ERROR <reason>".
  std::string command(const std::vector<std::string>& words);

 private:
  std::vector<uint8_t> answer(const std::vector<uint8_t>& c);
  std::vector<uint8_t> profiles_info(const std::vector<uint8_t>& request);
  std::vector<uint8_t> hand_out(uint8_t channel, std::vector<uint8_t> data);
  std::string lpa_answer(const std::string& function, const std::vector<std::string>& args, bool* changed);
  std::string lpa_command(const std::vector<std::string>& w);
  void notify();

  mutable std::mutex lock_;
  std::vector<EuiccProfile> profiles_;
  CsimFaults faults_;
  bool open_[4] = {true, false, false, false};  // channel 0 is always open
  bool isdr_selected_[4] = {false, false, false, false};
  std::vector<uint8_t> pending_[4];  // answer data waiting for GET RESPONSE
  std::vector<std::string> apdus_;
  std::string eid_;
  std::function<void()> listener_;
  std::mutex listener_lock_;
  std::map<std::string, LpaFault> lpa_faults_;
  LpaListQuirks quirks_;
  size_t capacity_ = 16;
  std::vector<std::string> lpa_requests_;
};

// Serves the LPA stand-in's requests on XRV_SIM_LPA_SOCKET under the run root:
// one request line per connection, answered whole, then the connection closes.
#define XRV_SIM_LPA_SOCKET "/dev/socket/xrv_sim_lpa"

class EuiccLpaServer {
 public:
  explicit EuiccLpaServer(Euicc& card) : card_(card) {}
  ~EuiccLpaServer() { stop(); }
  EuiccLpaServer(const EuiccLpaServer&) = delete;
  EuiccLpaServer& operator=(const EuiccLpaServer&) = delete;
  bool start();
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  Euicc& card_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable idle_;
  int active_ = 0;  // connections being served
};

// An ICCID a profile may have: 19 or 20 digits.
bool valid_profile_iccid(const std::string& iccid);
// The ICCID as the card stores it: digit pairs with swapped halves, F-filled to ten bytes.
std::vector<uint8_t> iccid_card_bytes(const std::string& iccid);

// Hex text of bytes (upper case) and back.
std::string csim_hex(const std::vector<uint8_t>& bytes);
bool csim_unhex(const std::string& text, std::vector<uint8_t>* out);

// The removable SIM's side of AT+CSIM: a UICC with logical channels and no ISD-R.
std::vector<uint8_t> plain_uicc_apdu(const std::vector<uint8_t>& command);

// The AT+CSIM=<n>,"<hex>" exchange with the card of the active slot (1: the
// eUICC, 0: the removable SIM, -1 none): the modem's whole reply text.
std::string csim_exchange(const std::string& line, int active_slot, Euicc& euicc);

}  // namespace xrv_sim

#endif
