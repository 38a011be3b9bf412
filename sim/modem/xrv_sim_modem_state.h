// The simulated modem's state, and the scenario keys that set it at start.
//
//   [identity]  imei, imei_valid (1), model, model_length (default: the model's
//               length; larger values test the reader's bound), firmware
//   [radio]     operating_mode (0 online, 1 low power, 3 offline, 6 persistent LPM)
//   [network]   registration (0-4, default 1), ps_attach (0-2, default 1),
//               roaming (0|1), mcc, mnc, pcs (1: three-digit MNC), cell_id,
//               lac, tac, rats (comma list of gsm,wcdma,lte,nr5g; default lte),
//               rssi_cdma, rssi_gsm, rssi_wcdma, rssi_lte, rssi_tdscdma
//               (each present only when given); no_roaming_indicator,
//               no_cell_id, no_lac, no_tac (1: that member is left out of
//               the answers even where the modem would give it)
//   [slot0]     the removable SIM; [slot1] the eUICC:
//               card (present|absent|error), active (0|1; default slot0),
//               iccid (digits), atr (hex), apps (eUICC profiles, or 1 for a
//               SIM), app_type (2 USIM), pin (digits, empty: PIN off),
//               pin_retries (3), puk_retries (10), imsi (digits),
//               imsi_path (7fff or 7f20: where EF IMSI is found),
//               hot_swap (0-2: what the card holder's detect switch reports
//               while the slot is active, whatever the card; default: the card)
//   [data]      ep_type (4), ep_id (1), mux_id (1): the data endpoint of
//               rmnet_data0; conn_id (-1: no such interface),
//               connect_delay_ms (200), authenticating (1: an
//               "authenticating" status before "connected"), ipv4, ipv4_dns1, ipv4_dns2 (dotted),
//               ipv6, ipv6_prefix, ipv6_dns1, ipv6_dns2 (text),
//               start_error (QMI error of every start, 0 none),
//               call_end_reason (with start_error),
//               end_after_ms (-1: none; else the network ends each session
//               this long after it came up, as a network that accepts each
//               call and ends it right after does),
//               iface (auto: rmnet_data0 is up with the call's address while a
//               session is up; down: never up; noaddr: up without an address)
//   [profiles]  count (number of stored profiles, default 1),
//               <n>.apn, <n>.name, <n>.pdp_type, <n>.auth, <n>.user,
//               <n>.password, <n>.roaming_pdp_type; attach (comma list of
//               indices; "none" for an absent list, empty for an empty list)
//   [registration] per_card (0|1: the registration follows the card in use),
//               delay_ms (0) from a card change to its registration,
//               default (1) the state a card without its own key gets,
//               <iccid> = <state> per SIM or eSIM profile (0-4)
//   [uim]       card_delay_percent (100) scales the card's status delays
//   [pdc]       start_delay_ms (500) from the event to the refresh start,
//               refresh_delay_ms (500) between start and complete (both 0:
//               the refresh is over before anyone waits for it)
//   [sms]       the message stores: see xrv_sim_wms_state.h
#ifndef XRV_SIM_MODEM_STATE_H
#define XRV_SIM_MODEM_STATE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "xrv_sim_wms_state.h"

namespace xrv_sim {

struct Identity {
  std::string imei = "864508030000001";
  bool imei_valid = true;
  std::string model = "SDX12-LTE";
  uint32_t model_length = 0;  // 0: the model's own length
  std::string firmware = "SDX12.LE.1.0_R01A02";
};

struct Network {
  uint32_t registration = 1;
  uint32_t ps_attach = 1;
  bool roaming = false;
  uint16_t mcc = 460;
  uint16_t mnc = 1;
  bool pcs = false;
  uint32_t cell_id = 0x0123456;
  uint16_t lac = 0x1234;
  uint16_t tac = 0x5678;
  bool gsm = false, wcdma = false, lte = true, nr5g = false;
  bool has_rssi_cdma = false, has_rssi_gsm = false, has_rssi_wcdma = false, has_rssi_lte = true,
       has_rssi_tdscdma = false;
  int8_t rssi_cdma = 0, rssi_gsm = 0, rssi_wcdma = 0, rssi_lte = -70;
  float rssi_tdscdma = 0;
  bool no_roaming_indicator = false, no_cell_id = false, no_lac = false, no_tac = false;
  // The registration to come back to when the radio goes online again.
  uint32_t online_registration = 1;
  uint32_t online_ps_attach = 1;
};

struct Slot {
  uint32_t card_state = 0;  // 0 absent, 1 present, 2 error
  bool active = false;
  std::string iccid;  // digits
  std::vector<uint8_t> atr;
  bool euicc = false;
  uint32_t apps = 0;  // applications (eUICC: enabled profiles)
  uint32_t app_type = 2;
  std::string pin;  // empty: PIN check off
  bool pin_verified = false;
  uint32_t pin_retries = 3;
  uint32_t puk_retries = 10;
  std::string imsi;
  std::string imsi_path = "7fff";
  int hot_swap = -1;  // -1: the card decides
  bool powered = true;
};

struct Profile {
  std::string name;
  std::string apn;
  uint32_t pdp_type = 0;
  uint8_t auth = 0;
  std::string user;
  std::string password;
  uint32_t roaming_pdp_type = 0;
};

struct Session {
  uint32_t handle = 0;
  int conn = 0;  // the client's connection
  uint32_t family = 4;
  uint8_t profile = 0;
  bool up = false;
};

struct DataConfig {
  int32_t conn_id = 0;
  int32_t ep_type = 4;
  int32_t ep_id = 1;
  int32_t mux_id = 1;
  uint32_t connect_delay_ms = 200;
  bool authenticating = false;
  uint32_t ipv4 = 0x0A000002;  // 10.0.0.2
  uint32_t ipv4_dns1 = 0x08080808;
  uint32_t ipv4_dns2 = 0;
  uint8_t ipv6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
  uint8_t ipv6_prefix = 64;
  uint8_t ipv6_dns1[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x88};
  uint8_t ipv6_dns2[16] = {};
  uint32_t start_error = 0;
  uint32_t call_end_reason = 0;
  int32_t end_after_ms = -1;
  std::string iface = "auto";
};

// The registration per card in use (a SIM or an eSIM profile, by ICCID): lost
// when the card changes (slot switch, power cycle, profile change, plug) and
// with the radio off; regained delay_ms later when the radio is on and the card
// is ready (PIN given).
struct CardNetwork {
  bool per_card = false;
  uint32_t delay_ms = 0;
  uint32_t default_state = 1;
  std::map<std::string, uint32_t> states;
  uint64_t generation = 0;
};

// The byte counters of the data interface rmnet_data0, kept as the kernel's
// statistics files under the run root while the interface is up.
struct Traffic {
  bool present = false;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

struct ModemState {
  Identity identity;
  uint32_t operating_mode = 0;
  Network network;
  Slot slots[2];
  std::map<uint8_t, Profile> profiles;
  bool attach_list_valid = true;
  std::vector<uint16_t> attach_list;
  std::vector<Session> sessions;
  // Session starts that reached the network so far, by IP family (4, 6): the
  // dials of the data call.
  std::map<uint32_t, uint32_t> session_starts;
  uint32_t next_handle = 0x1000;
  DataConfig data;
  Traffic traffic;
  uint32_t pdc_start_delay_ms = 500;
  uint32_t pdc_refresh_delay_ms = 500;
  CardNetwork card_network;
  // The card's own delays (its status after a slot switch, a power cycle, a
  // PIN or a profile change) in percent: 0 makes the card answer at once.
  uint32_t card_delay_percent = 100;
  // A slot switch that the modem accepts but never carries out (nothing is reported).
  bool slot_switch_stuck = false;
  // The message service's stores (xrv_sim_wms.cpp).
  SmsStores sms;
};

}  // namespace xrv_sim

#endif
