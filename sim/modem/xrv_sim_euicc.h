// The eUICC in the second slot: its profiles and the card side of the APDUs that
// reach it over AT+CSIM (logical channels, the ISD-R, GetProfilesInfo).
//
// A profile is {ICCID of 19 or 20 digits, class, state, name}; at most one is
// enabled. Answers to GetProfilesInfo carry, for each profile, the tags the
// request's tag list names: 5A the ICCID (swapped nibbles, a filler F for 19
// digits), 95 the state (0 disabled, 1 enabled), 92 the name.
//
// Scenario keys, section [euicc]:
//   profiles        = 2          number of profiles below
//   <n>.iccid       = 8901...    19 or 20 digits (n from 1)
//   <n>.class       = 2          0 test, 1 provisioning, 2 operational
//   <n>.state       = enabled    enabled | disabled
//   <n>.name        = text
//
// Faults (CsimFaults): an error status word on one step, the GetProfilesInfo
// answer handed out behind 61xx in pieces for GET RESPONSE, the channel the card
// assigns.
#ifndef XRV_SIM_EUICC_H
#define XRV_SIM_EUICC_H

#include <cstdint>
#include <mutex>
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
  int error_count = -1;   // answers it applies to; -1 every one until cleared
  bool chunked = false;   // GetProfilesInfo answers 61xx, the data follows over GET RESPONSE
  uint32_t chunk = 0;     // bytes per GET RESPONSE piece (0: everything in one)
  uint8_t channel = 0;    // the channel MANAGE CHANNEL assigns (0: the lowest free one)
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
  // | csim reset. Returns "OK ...", or "ERROR <reason>".
  std::string command(const std::vector<std::string>& words);

 private:
  std::vector<uint8_t> answer(const std::vector<uint8_t>& c);
  std::vector<uint8_t> profiles_info(const std::vector<uint8_t>& request);
  std::vector<uint8_t> hand_out(uint8_t channel, std::vector<uint8_t> data);

  mutable std::mutex lock_;
  std::vector<EuiccProfile> profiles_;
  CsimFaults faults_;
  bool open_[4] = {true, false, false, false};  // channel 0 is always open
  bool isdr_selected_[4] = {false, false, false, false};
  std::vector<uint8_t> pending_[4];  // answer data waiting for GET RESPONSE
  std::vector<std::string> apdus_;
};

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
