// The simulated modem's service models: profiles and attach list, network
// information, SIM files, PIN and slot switching, and the indication knobs.
#include "modem_fixture.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "xrv_qmi_dms.h"
#include "xrv_qmi_nas.h"
#include "xrv_qmi_pdc.h"
#include "xrv_qmi_uim.h"
#include "xrv_qmi_wds.h"
#include "xrv_sim_modem_state.h"

namespace {

using xrv_sim::IndicationFault;
using xrv_test::IndRecorder;

// Plays a QMI client against the simulated modem: a test starts a modem from scenario text, opens
// clients of its WDS, NAS, UIM or PDC service, sends requests and compares the answers with the
// scenario, the modem's own state or the indications recorded. The helpers fill in the requests
// that several tests share. Two results must be kept apart throughout: the value returned by send
// tells whether the exchange worked, while resp.result and resp.error inside the answer tell
// whether the service agreed. Connecting and switching slots finish later, so tests wait on a
// recorder before they look at the outcome.
class ServicesTest : public xrv_test::ModemTest {
 protected:
  // Clears the answer before the call, so a structure used for several requests holds nothing left
  // over from the one before. Returns the transport result; a refusal by the service still comes
  // back as QMI_NO_ERR, with the refusal in the answer.
  template <class Req, class Resp>
  int send(qmi_client_type h, unsigned msg_id, const Req& req, Resp* resp) {
    *resp = {};
    // The client call takes a pointer to non-const data, so it is given a copy and the caller's
    // request stays const.
    Req copy = req;
    return qmi_client_send_msg_sync(h, msg_id, &copy, sizeof copy, resp, sizeof *resp, 1000);
  }
  // As with the three helpers below, a client opened with a recorder is released by that recorder
  // when it is destroyed; one without is released in TearDown.
  qmi_client_type wds(IndRecorder* rec = nullptr) {
    return client(wds_get_service_object_internal_v01(1, 187, 6), rec);
  }
  qmi_client_type nas(IndRecorder* rec = nullptr) {
    return client(nas_get_service_object_internal_v01(1, 303, 6), rec);
  }
  qmi_client_type uim(IndRecorder* rec = nullptr) { return client(uim_get_service_object_internal_v01(1, 97, 6), rec); }
  qmi_client_type pdc(IndRecorder* rec = nullptr) { return client(pdc_get_service_object_internal_v01(1, 15, 6), rec); }

  // Returns void because ASSERT_EQ needs that. A failure leaves this helper and marks the test
  // failed, but the test itself runs on.
  void uim_events(qmi_client_type h, uint32_t mask) {
    uim_event_reg_resp_msg_v01 r;
    ASSERT_EQ(QMI_NO_ERR, send(h, QMI_UIM_EVENT_REG_REQ_V01, uim_event_reg_req_msg_v01{mask}, &r));
  }
  // Reads nine bytes, the full size of EF-IMSI (file 6F07), under the given directory path. The
  // path holds two directory ids, low byte first, so 3F00 is written 00 3F. The service's verdict
  // goes to result, and the bytes returned are as many as the answer says it carries.
  std::vector<uint8_t> read_imsi(qmi_client_type h, const uint8_t (&path)[4], uint32_t* result) {
    uim_read_transparent_req_msg_v01 req{};
    req.file_id.file_id = 0x6F07;
    req.file_id.path_len = 4;
    std::memcpy(req.file_id.path, path, 4);
    req.read_transparent.length = 9;
    uim_read_transparent_resp_msg_v01 resp;
    EXPECT_EQ(QMI_NO_ERR, send(h, QMI_UIM_READ_TRANSPARENT_REQ_V01, req, &resp));
    *result = resp.resp.result;
    return std::vector<uint8_t>(resp.read_result.content, resp.read_result.content + resp.read_result.content_len);
  }
  // Returns the service's error code and leaves the whole answer in resp for callers that want the
  // retry counters. The PIN travels as its digits and a length, without a terminating zero.
  uint32_t verify(qmi_client_type h, const char* pin, uim_verify_pin_resp_msg_v01* resp) {
    uim_verify_pin_req_msg_v01 req{};
    req.verify_pin.pin_id = 1;
    req.verify_pin.pin_value_len = static_cast<uint32_t>(std::strlen(pin));
    std::memcpy(req.verify_pin.pin_value, pin, req.verify_pin.pin_value_len);
    EXPECT_EQ(QMI_NO_ERR, send(h, QMI_UIM_VERIFY_PIN_REQ_V01, req, resp));
    return resp->resp.error;
  }
};

TEST_F(ServicesTest, ProfileTableCreateModifyAndList) {
  // Three keys describe profile 3 and the count fills the table up to 15, so the first free index
  // for the creations below is 16.
  start_modem("[profiles]\ncount = 15\n3.apn = corp.example\n3.auth = 2\n3.user = alice\n");
  qmi_client_type h = wds();
  wds_get_profile_list_req_msg_v01 list_req{1, WDS_PROFILE_TYPE_3GPP_V01};
  wds_get_profile_list_resp_msg_v01 list;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_GET_PROFILE_LIST_REQ_V01, list_req, &list));
  EXPECT_EQ(15u, list.profile_list_len);

  wds_get_profile_settings_resp_msg_v01 settings;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_GET_PROFILE_SETTINGS_REQ_V01,
                             wds_get_profile_settings_req_msg_v01{{WDS_PROFILE_TYPE_3GPP_V01, 3}}, &settings));
  EXPECT_STREQ("corp.example", settings.apn_name);
  EXPECT_EQ(2, settings.authentication_preference);
  EXPECT_STREQ("alice", settings.username);

  // New profiles take the free indices up to the table's size, then creation fails.
  wds_create_profile_resp_msg_v01 created;
  for (int i = 16; i <= QMI_WDS_PROFILE_LIST_MAX_V01; ++i) {
    ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_CREATE_PROFILE_REQ_V01, wds_create_profile_req_msg_v01{0}, &created));
    EXPECT_EQ(0u, created.resp.result);
    EXPECT_EQ(i, created.profile.profile_index);
  }
  // With the table full the exchange still succeeds; the refusal shows in the result inside the
  // answer.
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_CREATE_PROFILE_REQ_V01, wds_create_profile_req_msg_v01{0}, &created));
  EXPECT_EQ(1u, created.resp.result);

  // A field of this request counts when its valid flag is set, so the request changes the APN and
  // the PDP type of profile 16.
  wds_modify_profile_settings_req_msg_v01 mod{};
  mod.profile = {WDS_PROFILE_TYPE_3GPP_V01, 16};
  mod.apn_name_valid = 1;
  std::strcpy(mod.apn_name, "iot.example");
  mod.pdp_type_valid = 1;
  mod.pdp_type = WDS_PDP_TYPE_PDP_IPV4V6_V01;
  wds_modify_profile_settings_resp_msg_v01 mod_resp;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, mod, &mod_resp));
  EXPECT_EQ(0u, mod_resp.resp.result);
  EXPECT_EQ("iot.example", modem_->state().profiles.at(16).apn);
  EXPECT_EQ(3u, modem_->state().profiles.at(16).pdp_type);
  // The same request is sent again with an index that has no profile: it is refused and does not
  // create one.
  mod.profile.profile_index = 99;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_MODIFY_PROFILE_SETTINGS_REQ_V01, mod, &mod_resp));
  EXPECT_EQ(1u, mod_resp.resp.result);
}

TEST_F(ServicesTest, AttachListAbsentEmptyAndSet) {
  // An absent list and an empty one differ on the wire: "none" clears the valid flag, while a key
  // without a value gives a valid list of length 0. The control word "get attach" answers "OK
  // none" for both.
  const struct {
    const char* scenario;
    uint8_t valid;
    uint32_t len;
  } cases[] = {{"[profiles]\nattach = none\n", 0, 0},
               {"[profiles]\nattach =\n", 1, 0},
               {"[profiles]\ncount = 2\nattach = 2,1\n", 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    start_modem(c.scenario);
    qmi_client_type h = wds();
    wds_get_lte_attach_pdn_list_resp_msg_v01 got;
    ASSERT_EQ(QMI_NO_ERR,
              send(h, QMI_WDS_GET_LTE_ATTACH_PDN_LIST_REQ_V01, wds_get_lte_attach_pdn_list_req_msg_v01{}, &got));
    EXPECT_EQ(c.valid, got.attach_pdn_list_valid);
    EXPECT_EQ(c.len, got.attach_pdn_list_len);
    if (c.len == 0) {
      EXPECT_EQ("OK none", modem_->command("get attach"));
    }
    // The client is released here and taken off the fixture's list, or TearDown would release the
    // same handle a second time.
    qmi_client_release(h);
    clients_.clear();
    // Stops this modem before the next start_modem call, which builds the new modem object while
    // the old one still exists.
    modem_->stop();
  }
  start_modem("[profiles]\ncount = 2\n1.apn = internet\n2.apn = iot.local\n");
  // Without an attach key the list holds profile 1.
  EXPECT_EQ("OK 1 internet", modem_->command("get attach"));
  qmi_client_type h = wds();
  wds_set_lte_attach_pdn_list_req_msg_v01 set{};
  set.attach_pdn_list_len = 1;
  set.attach_pdn_list[0] = 2;
  wds_set_lte_attach_pdn_list_resp_msg_v01 set_resp;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, set, &set_resp));
  EXPECT_EQ(0u, set_resp.resp.result);
  // The new list replaces the old one: profile 1 is gone, not merely placed after 2.
  EXPECT_EQ(std::vector<uint16_t>{2}, modem_->state().attach_list);
  EXPECT_EQ("OK 2 iot.local", modem_->command("get attach"));
  set.attach_pdn_list[0] = 7;  // no such profile
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_SET_LTE_ATTACH_PDN_LIST_REQ_V01, set, &set_resp));
  EXPECT_EQ(1u, set_resp.resp.result);
  // The refused request left the earlier list in place.
  EXPECT_EQ("OK 2 iot.local", modem_->command("get attach"));
}

TEST_F(ServicesTest, RuntimeSettingsOfTheClientsSession) {
  start_modem("[data]\nconnect_delay_ms = 10\nipv4 = 10.1.2.3\nipv4_dns1 = 9.9.9.9\n");
  IndRecorder rec;
  qmi_client_type h = wds(&rec);
  // One request serves for both queries, so the different answers come from the session and not
  // from what was asked.
  wds_get_runtime_settings_req_msg_v01 rt_req{1, 0x231D};
  wds_get_runtime_settings_resp_msg_v01 rt;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01, rt_req, &rt));
  EXPECT_EQ(1u, rt.resp.result);  // no call yet

  wds_start_network_interface_req_msg_v01 start{};
  start.ip_family_preference_valid = 1;
  start.ip_family_preference = 4;
  wds_start_network_interface_resp_msg_v01 started;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, start, &started));
  // The answer to the start request does not mean that the session is up: the connection follows
  // after the delay in the scenario. The settings are asked for once the indication has come.
  ASSERT_TRUE(rec.wait_for(1));
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_GET_RUNTIME_SETTINGS_REQ_V01, rt_req, &rt));
  EXPECT_EQ(0u, rt.resp.result);
  EXPECT_EQ(0x0A010203u, rt.ipv4_address_preference);
  EXPECT_EQ(0x09090909u, rt.primary_DNS_IPv4_address_preference);
  // The scenario names one DNS server, so the second is marked as not valid instead of being sent
  // as a valid zero.
  EXPECT_EQ(0, rt.secondary_DNS_IPv4_address_preference_valid);
  EXPECT_STREQ("internet", rt.apn_name);

  wds_stop_network_interface_resp_msg_v01 stopped;
  // The stop request names its session by the handle that the start answer returned.
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01,
                             wds_stop_network_interface_req_msg_v01{started.pkt_data_handle}, &stopped));
  EXPECT_EQ(0u, stopped.resp.result);
  // The recorder keeps its earlier entries, so the disconnect is the second indication and is read
  // from index 1.
  ASSERT_TRUE(rec.wait_for(2));
  EXPECT_EQ(unsigned{WDS_CONNECTION_STATUS_DISCONNECTED_V01},
            IndRecorder::as<wds_pkt_srvc_status_ind_msg_v01>(rec.all()[1]).status.connection_status);
}

// The interface file changes with every session; one who reads it meanwhile
// sees the whole old or the whole new text, never an emptied file (which reads
// as an interface without an address while the IPv4 call stays up).
TEST_F(ServicesTest, InterfaceFileIsNeverSeenHalfWritten) {
  start_modem("[data]\nconnect_delay_ms = 0\nipv4 = 10.1.2.3\n");
  IndRecorder v4_rec, v6_rec;
  qmi_client_type v4 = wds(&v4_rec);
  qmi_client_type v6 = wds(&v6_rec);
  wds_start_network_interface_req_msg_v01 start4{};
  start4.ip_family_preference_valid = 1;
  start4.ip_family_preference = 4;
  wds_start_network_interface_resp_msg_v01 r4;
  ASSERT_EQ(QMI_NO_ERR, send(v4, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, start4, &r4));
  ASSERT_EQ(0u, r4.resp.result);
  // The file is compared after the connect indication, when it must already hold the address.
  ASSERT_TRUE(v4_rec.wait_for(1));
  const std::string file = "/run/xrv_iface/rmnet_data0";
  const std::string up = "up 10.1.2.3\n";
  ASSERT_EQ(up, root_.read_file(file));

  // The flag and the counter are shared while both threads run and so are atomic. The odd list
  // needs no lock: the reader alone writes it, and this thread looks at it after the join.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::vector<std::string> odd;
  std::thread reader([&] {
    while (!done) {
      std::string text = root_.read_file(file);
      ++reads;
      // Keeps at most five odd texts: enough to show what was seen, without growing through a long
      // run of bad reads.
      if (text != up && odd.size() < 5) odd.push_back(text);
    }
  });
  // Each start and stop of the IPv6 session rewrites the file; the IPv4
  // session keeps its text the same throughout.
  wds_start_network_interface_req_msg_v01 start6{};
  start6.ip_family_preference_valid = 1;
  start6.ip_family_preference = 6;
  // Each round starts and stops the IPv6 session, so the file is rewritten 120 times under the
  // reader's eyes.
  for (int i = 0; i < 60; ++i) {
    wds_start_network_interface_resp_msg_v01 r6;
    ASSERT_EQ(QMI_NO_ERR, send(v6, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, start6, &r6));
    ASSERT_EQ(0u, r6.resp.result);
    // A round brings two indications, so round i waits for number 2i+1 after the start and 2i+2
    // after the stop: 1 and 2 in the first round, 119 and 120 in the last. Waiting for both keeps
    // the starts and stops from overlapping.
    ASSERT_TRUE(v6_rec.wait_for(2 * i + 1));
    wds_stop_network_interface_resp_msg_v01 stopped;
    ASSERT_EQ(QMI_NO_ERR, send(v6, QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01,
                               wds_stop_network_interface_req_msg_v01{r6.pkt_data_handle}, &stopped));
    ASSERT_TRUE(v6_rec.wait_for(2 * i + 2));
  }
  // Must come before the join, since the reader loops until it sees the flag.
  done = true;
  reader.join();
  // Without a single read the empty list below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  // The message is built when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(odd.empty()) << "read \"" << odd.front() << "\" while the IPv4 call was up";
}

TEST_F(ServicesTest, StartFailsWithCallEndReasonsWhenDetached) {
  start_modem("[network]\nps_attach = 2\n");
  qmi_client_type h = wds();
  wds_start_network_interface_resp_msg_v01 r;
  ASSERT_EQ(QMI_NO_ERR,
            send(h, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, wds_start_network_interface_req_msg_v01{}, &r));
  // The exchange works and the service refuses. The reasons for the call's end come in the same
  // answer, so a caller need not wait for an indication to learn them.
  EXPECT_EQ(1u, r.resp.result);
  EXPECT_EQ(unsigned{QMI_ERR_CALL_FAILED_V01}, r.resp.error);
  EXPECT_EQ(1, r.call_end_reason_valid);
  EXPECT_EQ(1, r.verbose_call_end_reason_valid);
}

TEST_F(ServicesTest, SignalAndSystemInformationPerRadio) {
  // Two radios are listed, so the answers below must mark GSM and LTE as valid and leave the
  // others unmarked.
  xrv_sim::Modem& m = start_modem(
      "[network]\nrats = gsm, lte\nlac = 0x2222\ntac = 0x3333\nrssi_gsm = -80\nrssi_lte = -65\nmnc = 1\npcs = 1\n");
  qmi_client_type h = nas();
  nas_get_sig_info_resp_msg_v01 sig;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_NAS_GET_SIG_INFO_REQ_MSG_V01, nas_get_sig_info_req_msg_v01{}, &sig));
  EXPECT_EQ(1, sig.gsm_sig_info_valid);
  EXPECT_EQ(-80, sig.gsm_sig_info);
  EXPECT_EQ(1, sig.lte_sig_info_valid);
  EXPECT_EQ(-65, sig.lte_sig_info.rssi);
  EXPECT_EQ(0, sig.wcdma_sig_info_valid);
  EXPECT_EQ(0, sig.cdma_sig_info_valid);

  nas_get_sys_info_resp_msg_v01 sys;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, nas_get_sys_info_req_msg_v01{}, &sys));
  EXPECT_EQ(1, sys.gsm_sys_info_valid);
  EXPECT_EQ(0x2222, sys.gsm_sys_info.lac);
  EXPECT_EQ(1, sys.lte_sys_info_valid);
  EXPECT_EQ(0x3333, sys.lte_sys_info.tac);
  EXPECT_EQ(0, sys.wcdma_sys_info_valid);

  nas_get_serving_system_resp_msg_v01 ss;
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, nas_get_serving_system_req_msg_v01{}, &ss));
  EXPECT_EQ(1, ss.mnc_includes_pcs_digit_valid);
  // The flag tells a three-digit network code from a two-digit one: as a plain number, 1 could
  // mean 01 or 001.
  EXPECT_EQ(1, ss.mnc_includes_pcs_digit.mnc_includes_pcs_digit);
  EXPECT_EQ(1, ss.lac_valid);

  // Without a radio there is no system or signal information.
  m.set_operating_mode(DMS_OP_MODE_LOW_POWER_V01);
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_NAS_GET_SYS_INFO_REQ_MSG_V01, nas_get_sys_info_req_msg_v01{}, &sys));
  // The sum is zero just when both flags are. The structure is the one filled above, but send
  // cleared it, so the earlier flags cannot show through.
  EXPECT_EQ(0, sys.gsm_sys_info_valid + sys.lte_sys_info_valid);
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01, nas_get_serving_system_req_msg_v01{}, &ss));
  EXPECT_EQ(unsigned{NAS_NOT_REGISTERED_V01}, ss.serving_system.registration_state);
}

TEST_F(ServicesTest, EfImsiIsFoundOnlyAtItsPath) {
  start_modem("[slot0]\nimsi = 310150123456789\nimsi_path = 7f20\n");
  qmi_client_type h = uim();
  // Low byte first, these paths read 3F00/7FFF and 3F00/7F20. The scenario puts the file under the
  // second, so a read at the first must fail even though the file id is the same.
  const uint8_t usim[4] = {0x00, 0x3F, 0xFF, 0x7F};
  const uint8_t gsm[4] = {0x00, 0x3F, 0x20, 0x7F};
  uint32_t result = 0;
  EXPECT_TRUE(read_imsi(h, usim, &result).empty());
  EXPECT_EQ(1u, result);
  std::vector<uint8_t> ef = read_imsi(h, gsm, &result);
  EXPECT_EQ(0u, result);
  // Length 8, parity 9 with the first digit 3, then the digits low nibble first.
  const std::vector<uint8_t> want = {0x08, 0x39, 0x01, 0x51, 0x10, 0x32, 0x54, 0x76, 0x98};
  // After the first digit the rest pair up as 10 15 01 23 45 67 89 and each pair is swapped, so 15
  // becomes 0x51 and 89 becomes 0x98.
  EXPECT_EQ(want, ef);
}

TEST_F(ServicesTest, WrongPinsLockToPuk) {
  start_modem("[slot0]\npin = 1234\npin_retries = 2\n");
  IndRecorder rec;
  qmi_client_type h = uim(&rec);
  uim_events(h, UIM_EVENT_CARD_STATUS_BIT_V01);
  uim_verify_pin_resp_msg_v01 r;
  // Of the two tries the scenario allows, this one leaves 1. The next wrong PIN uses up the last
  // and is answered as blocked, not merely as incorrect.
  EXPECT_EQ(unsigned{QMI_ERR_INCORRECT_PIN_V01}, verify(h, "0000", &r));
  EXPECT_EQ(1, r.retries_left.verify_left);
  EXPECT_EQ(unsigned{QMI_ERR_PIN_BLOCKED_V01}, verify(h, "1111", &r));
  ASSERT_TRUE(rec.wait_for(1));
  // The first indication recorded already shows the PUK state, so the first wrong PIN, which did
  // not lock the card, sent none.
  auto ind = IndRecorder::as<uim_status_change_ind_msg_v01>(rec.all()[0]);
  EXPECT_EQ(unsigned{UIM_APP_STATE_PUK1_OR_PUK_REQ_V01}, ind.card_status.card_info[0].app_info[0].app_state);
  // Even the right PIN is refused now.
  EXPECT_EQ(unsigned{QMI_ERR_PIN_BLOCKED_V01}, verify(h, "1234", &r));
}

TEST_F(ServicesTest, SlotSwitchTellsSlotsCardAndRefresh) {
  start_modem("[slot1]\napps = 0\n[pdc]\nrefresh_delay_ms = 50\n");
  IndRecorder uim_rec, pdc_rec;
  qmi_client_type h = uim(&uim_rec);
  // Both event bits are needed: the switch is reported once as a change of slots and once as a
  // change of the card, and the test expects the two in that order.
  uim_events(h, UIM_EVENT_CARD_STATUS_BIT_V01 | UIM_EVENT_PHYSICAL_SLOT_STATUS_BIT_V01);
  qmi_client_type p = pdc(&pdc_rec);
  pdc_indication_register_resp_msg_v01 pr;
  ASSERT_EQ(QMI_NO_ERR,
            send(p, QMI_PDC_INDICATION_REGISTER_REQ_V01, pdc_indication_register_req_msg_v01{0, 0, 1, 1}, &pr));

  uim_switch_slot_resp_msg_v01 sr;
  // The request counts slots from 1, whereas the scenario sections and the arrays in the
  // indications count from 0: slot 2 here is [slot1] and index 1 below.
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_UIM_SWITCH_SLOT_REQ_V01, uim_switch_slot_req_msg_v01{1, 2}, &sr));
  EXPECT_EQ(0u, sr.resp.result);
  ASSERT_TRUE(uim_rec.wait_for(2));
  auto got = uim_rec.all();
  ASSERT_EQ(unsigned{QMI_UIM_SLOT_STATUS_CHANGE_IND_V01}, got[0].msg_id);
  auto slots = IndRecorder::as<uim_slot_status_change_ind_msg_v01>(got[0]);
  EXPECT_EQ(unsigned{UIM_SLOT_STATE_INACTIVE_V01}, slots.physical_slot_status[0].physical_slot_state);
  EXPECT_EQ(unsigned{UIM_SLOT_STATE_ACTIVE_V01}, slots.physical_slot_status[1].physical_slot_state);
  EXPECT_EQ(0u, slots.physical_slot_info[1].num_app);
  ASSERT_EQ(unsigned{QMI_UIM_STATUS_CHANGE_IND_V01}, got[1].msg_id);
  // An eUICC without a profile has no application.
  EXPECT_EQ(0u, IndRecorder::as<uim_status_change_ind_msg_v01>(got[1]).card_status.card_info[0].app_info_len);
  // The refresh is announced to the PDC client in two indications, which come after the delay set
  // in the scenario.
  ASSERT_TRUE(pdc_rec.wait_for(2));

  // Switching to the active slot again has no effect.
  ASSERT_EQ(QMI_NO_ERR, send(h, QMI_UIM_SWITCH_SLOT_REQ_V01, uim_switch_slot_req_msg_v01{1, 2}, &sr));
  EXPECT_EQ(unsigned{QMI_ERR_NO_EFFECT_V01}, sr.resp.error);
}

TEST_F(ServicesTest, IndicationKnobs) {
  xrv_sim::Modem& m = start_modem("[data]\nconnect_delay_ms = 10\n");
  IndRecorder nas_rec, v4_rec, v6_rec;
  qmi_client_type n = nas(&nas_rec);
  nas_indication_register_resp_msg_v01 nr;
  ASSERT_EQ(QMI_NO_ERR,
            send(n, QMI_NAS_INDICATION_REGISTER_REQ_MSG_V01, nas_indication_register_req_msg_v01{1, 1}, &nr));

  // With a count of 1 the fault swallows a single indication, the one for the registration change
  // that follows.
  IndicationFault never;
  never.kind = IndicationFault::kNever;
  never.count = 1;
  m.set_indication_fault(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, never);
  m.set_registration(1, 1, false);
  // Proving silence takes the whole wait, so the time is kept short.
  EXPECT_FALSE(nas_rec.wait_for(1, 200));
  IndicationFault twice;
  twice.kind = IndicationFault::kTwice;
  m.set_indication_fault(XRV_QMI_SVC_NAS, QMI_NAS_SERVING_SYSTEM_IND_MSG_V01, twice);
  // The last argument differs from the call before, so there is a change to report. The earlier
  // indication was swallowed, so both entries that the recorder now waits for stem from this one.
  m.set_registration(1, 1, true);
  ASSERT_TRUE(nas_rec.wait_for(2));

  // The connect indication lands on the other family's client.
  qmi_client_type v4 = wds(&v4_rec);
  // The handle is not needed: this client just listens, and its recorder releases it.
  wds(&v6_rec);
  IndicationFault other;
  other.kind = IndicationFault::kOtherClients;
  m.set_indication_fault(XRV_QMI_SVC_WDS, QMI_WDS_PKT_SRVC_STATUS_IND_V01, other);
  wds_start_network_interface_resp_msg_v01 r;
  ASSERT_EQ(QMI_NO_ERR,
            send(v4, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, wds_start_network_interface_req_msg_v01{}, &r));
  ASSERT_TRUE(v6_rec.wait_for(1));
  // Checked after the other client has its indication, so the event is known to have been sent;
  // the short wait then shows that no copy reached the client that made the call.
  EXPECT_FALSE(v4_rec.wait_for(1, 100));
}

}  // namespace
