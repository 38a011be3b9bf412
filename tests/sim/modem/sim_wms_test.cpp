// The simulated modem's message service: stores from the scenario, arrivals and
// their reports, full stores, raw reads, deletes, and the "sms" control words.
#include <gtest/gtest.h>

#include "modem_fixture.h"
#include "xrv_pal_sms_pdu.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_modem_state.h"
#include "xrv_sim_sms_encode.h"

namespace {

using xrv_test::IndRecorder;

// Drives the simulated modem's message service from two sides: messages enter through sms_arrive
// or "sms" control lines, and QMI clients read, delete and receive indications. wms() opens a
// client and states whether it wants arrival reports, while read() and erase() wrap one
// synchronous request each. The helpers check that the transport worked and leave the service's
// own verdict on a read or delete to the test. Indications come asynchronously, so tests wait for
// the expected number before indexing a recorder. The last test calls the encoder directly,
// without a modem.
class SimWms : public xrv_test::ModemTest {
 protected:
  // The report flag is sent as a valid field in both cases, so a client passing false has declined
  // reports explicitly, not just left the setting out. EXPECT is used because gtest's ASSERT
  // macros cannot return from a function that yields a value.
  qmi_client_type wms(IndRecorder* rec, bool report) {
    qmi_client_type h = client(wms_get_service_object_internal_v01(1, 0x23, 6), rec);
    wms_set_event_report_req_msg_v01 req{};
    req.report_mt_message_valid = 1;
    req.report_mt_message = report ? 1 : 0;
    wms_set_event_report_resp_msg_v01 resp{};
    EXPECT_EQ(QMI_NO_ERR, qmi_client_send_msg_sync(h, QMI_WMS_SET_EVENT_REPORT_REQ_V01, &req, sizeof req, &resp,
                                                   sizeof resp, 2000));
    EXPECT_EQ(0u, resp.resp.result);
    return h;
  }
  // Returns the whole response, so a caller can also examine a refusal, as for the empty index 5.
  // The request says GW whatever is stored; the CDMA message in UIM still comes back with its CDMA
  // format.
  static wms_raw_read_resp_msg_v01 read(qmi_client_type h, uint32_t storage, uint32_t index) {
    wms_raw_read_req_msg_v01 req{};
    req.message_memory_storage_identification = {storage, index};
    req.message_mode_valid = 1;
    req.message_mode = WMS_MESSAGE_MODE_GW_V01;
    wms_raw_read_resp_msg_v01 resp{};
    EXPECT_EQ(QMI_NO_ERR,
              qmi_client_send_msg_sync(h, QMI_WMS_RAW_READ_REQ_V01, &req, sizeof req, &resp, sizeof resp, 2000));
    return resp;
  }
  // Returns the service's result: 0 when the delete was done, 1 when it was refused. The index is
  // filled in even if with_index is false; index_valid is what tells the service to use it.
  static uint32_t erase(qmi_client_type h, uint32_t storage, bool with_index, uint32_t index, uint32_t mode) {
    wms_delete_req_msg_v01 req{};
    req.storage_type = storage;
    req.index_valid = with_index;
    req.index = index;
    req.message_mode_valid = 1;
    req.message_mode = mode;
    wms_delete_resp_msg_v01 resp{};
    EXPECT_EQ(QMI_NO_ERR,
              qmi_client_send_msg_sync(h, QMI_WMS_DELETE_REQ_V01, &req, sizeof req, &resp, sizeof resp, 2000));
    return resp.resp.result;
  }
};

// Serves as 18 opaque octets: tests compare or count them and never decode them. It is also stored
// under CDMA mode, so an arrival does not need octets that match its mode.
const std::vector<uint8_t> kPdu = {0x00, 0x04, 0x03, 0x81, 0x21, 0xF3, 0x00, 0x04, 0x42,
                                   0x30, 0x51, 0x21, 0x00, 0x00, 0x00, 0x02, 0xAB, 0xCD};

TEST_F(SimWms, ArrivalsTakeTheLowestFreeIndexAndAreReportedToRegisteredClients) {
  // The scenario puts a two-octet message, already read, at NV index 0. That pushes the first
  // arrival to index 1 and is read back near the end as length 2 with the read tag.
  xrv_sim::Modem& m = start_modem("[sms]\nuim_capacity = 2\nnv.0 = gw 0011 read\n");
  IndRecorder asked, silent;
  qmi_client_type h = wms(&asked, true);
  wms(&silent, false);
  // 99 is an index no arrival here can get, so the 1 below must have been written by the call.
  uint32_t index = 99;
  ASSERT_TRUE(m.sms_arrive(xrv_sim::Modem::kSmsDefaultStore, WMS_MESSAGE_MODE_GW_V01, kPdu, &index));
  EXPECT_EQ(1u, index);  // index 0 of NV holds the scenario's message
  ASSERT_TRUE(m.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_CDMA_V01, {0x00, 0x01}, &index));
  EXPECT_EQ(0u, index);
  ASSERT_TRUE(asked.wait_for(2));
  auto first = IndRecorder::as<wms_event_report_ind_msg_v01>(asked.all()[0]);
  EXPECT_EQ(QMI_WMS_EVENT_REPORT_IND_V01, asked.all()[0].msg_id);
  EXPECT_EQ(1, first.mt_message_valid);
  EXPECT_EQ(WMS_STORAGE_TYPE_NV_V01, first.mt_message.storage_type);
  EXPECT_EQ(1u, first.mt_message.storage_index);
  EXPECT_EQ(WMS_MESSAGE_MODE_GW_V01, first.message_mode);
  auto second = IndRecorder::as<wms_event_report_ind_msg_v01>(asked.all()[1]);
  EXPECT_EQ(WMS_MESSAGE_MODE_CDMA_V01, second.message_mode);

  // Raw read: tag, format, length and octets; a new message becomes read.
  wms_raw_read_resp_msg_v01 r = read(h, WMS_STORAGE_TYPE_NV_V01, 1);
  EXPECT_EQ(0u, r.resp.result);
  // The response carries the tag as it was before this read; the change to read shows only in the
  // next read of the same index.
  EXPECT_EQ(static_cast<uint32_t>(WMS_TAG_TYPE_MT_NOT_READ_V01), r.raw_message_data.tag_type);
  EXPECT_EQ(static_cast<uint32_t>(WMS_MESSAGE_FORMAT_GW_PP_V01), r.raw_message_data.format);
  ASSERT_EQ(kPdu.size(), r.raw_message_data.data_len);
  EXPECT_EQ(0, std::memcmp(kPdu.data(), r.raw_message_data.data, kPdu.size()));
  // The bare numbers are storage then index: 1, 1 is the NV message just read, and 0, 0 on the
  // next line is the CDMA message in UIM.
  EXPECT_EQ(static_cast<uint32_t>(WMS_TAG_TYPE_MT_READ_V01), read(h, 1, 1).raw_message_data.tag_type);
  EXPECT_EQ(static_cast<uint32_t>(WMS_MESSAGE_FORMAT_CDMA_V01), read(h, 0, 0).raw_message_data.format);
  // The scenario's message, and an empty index.
  r = read(h, WMS_STORAGE_TYPE_NV_V01, 0);
  EXPECT_EQ(2u, r.raw_message_data.data_len);
  EXPECT_EQ(static_cast<uint32_t>(WMS_TAG_TYPE_MT_READ_V01), r.raw_message_data.tag_type);
  r = read(h, WMS_STORAGE_TYPE_NV_V01, 5);
  EXPECT_EQ(1u, r.resp.result);
  EXPECT_EQ(static_cast<uint32_t>(QMI_ERR_INVALID_INDEX_V01), r.resp.error);
  // The client that did not ask got no report.
  EXPECT_TRUE(silent.all().empty());
}

TEST_F(SimWms, FullStoreRefusesAndReportsMemoryFullToEveryClient) {
  xrv_sim::Modem& m = start_modem("[sms]\nuim_capacity = 1\n");
  IndRecorder asked, silent;
  wms(&asked, true);
  wms(&silent, false);
  ASSERT_TRUE(m.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_GW_V01, kPdu));
  // Capacity counts messages of both modes together: one GW message fills the store for a CDMA
  // one.
  EXPECT_FALSE(m.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_CDMA_V01, kPdu));
  // The reporting client gets two indications, the first message's arrival and then memory full,
  // so the latter is at position 1. The other client gets only memory full, at position 0.
  ASSERT_TRUE(asked.wait_for(2));
  ASSERT_TRUE(silent.wait_for(1));
  auto full = IndRecorder::as<wms_memory_full_ind_msg_v01>(asked.all()[1]);
  EXPECT_EQ(QMI_WMS_MEMORY_FULL_IND_V01, asked.all()[1].msg_id);
  EXPECT_EQ(WMS_STORAGE_TYPE_UIM_V01, full.memory_full_info.storage_type);
  // The mode is that of the refused message, not of the GW message occupying the store.
  EXPECT_EQ(WMS_MESSAGE_MODE_CDMA_V01, full.memory_full_info.message_mode);
  EXPECT_EQ(QMI_WMS_MEMORY_FULL_IND_V01, silent.all()[0].msg_id);
  EXPECT_EQ(1u, m.sms_messages(WMS_STORAGE_TYPE_UIM_V01).size());
}

TEST_F(SimWms, DeleteByIndexAndByMode) {
  xrv_sim::Modem& m = start_modem();
  IndRecorder rec;
  qmi_client_type h = wms(&rec, true);
  // Fills NV index 0 with GW, 1 with CDMA and 2 with GW.
  for (uint32_t mode : {WMS_MESSAGE_MODE_GW_V01, WMS_MESSAGE_MODE_CDMA_V01, WMS_MESSAGE_MODE_GW_V01}) {
    ASSERT_TRUE(m.sms_arrive(WMS_STORAGE_TYPE_NV_V01, mode, kPdu));
  }
  // Index 2 holds a GW message, yet the request says CDMA and succeeds: with an index given, the
  // mode does not select.
  EXPECT_EQ(0u, erase(h, WMS_STORAGE_TYPE_NV_V01, true, 2, WMS_MESSAGE_MODE_CDMA_V01));
  EXPECT_EQ(1u, erase(h, WMS_STORAGE_TYPE_NV_V01, true, 2, WMS_MESSAGE_MODE_GW_V01));  // gone already
  // Without an index: the request's mode only.
  EXPECT_EQ(0u, erase(h, WMS_STORAGE_TYPE_NV_V01, false, 0, WMS_MESSAGE_MODE_CDMA_V01));
  std::map<uint32_t, xrv_sim::SmsStored> left = m.sms_messages(WMS_STORAGE_TYPE_NV_V01);
  ASSERT_EQ(1u, left.size());
  EXPECT_EQ(WMS_MESSAGE_MODE_GW_V01, left.begin()->second.mode);
  EXPECT_EQ(0u, erase(h, WMS_STORAGE_TYPE_NV_V01, false, 0, WMS_MESSAGE_MODE_GW_V01));
  EXPECT_TRUE(m.sms_messages(WMS_STORAGE_TYPE_NV_V01).empty());
  EXPECT_EQ(1u, erase(h, 2, false, 0, WMS_MESSAGE_MODE_GW_V01));  // no such store
}

TEST_F(SimWms, ScenarioPicksTheDefaultStoreAndCapacities) {
  struct {
    const char* scenario;
    uint32_t store;
    uint32_t uim_capacity;
  } cases[] = {{"[sms]\ndefault_store = uim\nuim_capacity = 4\n", WMS_STORAGE_TYPE_UIM_V01, 4},
               {"[sms]\ndefault_store = nv\n", WMS_STORAGE_TYPE_NV_V01, 20},
               {"[sms]\ndefault_store = sim\n", WMS_STORAGE_TYPE_NV_V01, 20}};
  // The unknown store name "sim" does not fail the scenario; it gives NV, as in the case above it.
  // Without a uim_capacity key the UIM store holds 20.
  for (const auto& c : cases) {
    xrv_sim::Modem& m = start_modem(c.scenario);
    ASSERT_TRUE(m.sms_arrive(xrv_sim::Modem::kSmsDefaultStore, WMS_MESSAGE_MODE_GW_V01, kPdu)) << c.scenario;
    EXPECT_EQ(1u, m.sms_messages(c.store).size()) << c.scenario;
    EXPECT_EQ(c.uim_capacity, m.state().sms.store[WMS_STORAGE_TYPE_UIM_V01].capacity) << c.scenario;
    modem_->stop();
  }
  xrv_sim::Scenario example;
  ASSERT_TRUE(example.load_file(XRV_SIM_MODEM_DIR "/modem_example.scenario"));
  // This modem is never started: its capacities are already set once it is constructed.
  xrv_sim::Modem from_file(example);
  EXPECT_EQ(50u, from_file.state().sms.store[WMS_STORAGE_TYPE_NV_V01].capacity);
}

TEST_F(SimWms, ControlWords) {
  xrv_sim::Modem& m = start_modem("[sms]\nuim_capacity = 3\ndefault_store = uim\n");
  // The lines run in order on one modem, and later answers rely on earlier ones. The refused
  // injects use up no index, so the text gets NV index 1 after the inject at 0. The list then
  // shows UIM 1/3 and NV 2/50, where 17 is the number of octets in the 34 hex digits. Answers are
  // compared as prefixes, which lets the list stop before the text's length.
  struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"sms inject nv gw 0004038121F30004423051210000000141", "OK 0"},
      {"sms inject uim cdma 0000", "OK 0"},
      {"sms inject sim gw 00", "ERROR"},
      {"sms inject nv gsm 00", "ERROR"},
      {"sms inject nv gw 0G", "ERROR"},
      {"sms inject nv gw", "ERROR"},
      {"sms text nv {\"code\":\"01\"} [x]", "OK 1"},
      {"sms list", "OK uim 1/3 [0 cdma new 2] nv 2/50 [0 gw new 17] [1 gw new "},
      {"sms full uim", "OK"},
      {"sms text uim too late", "ERROR store full"},
      {"sms nonsense", "ERROR"},
  };
  for (const auto& c : cases) {
    std::string answer = m.command(c.line);
    EXPECT_EQ(0u, answer.rfind(c.answer, 0)) << c.line << " -> " << answer;
  }
  // "sms full uim" raised the count from 1 to the capacity of 3, and the text refused afterwards
  // added nothing.
  EXPECT_EQ(3u, m.sms_messages(WMS_STORAGE_TYPE_UIM_V01).size());
  // The text arrives as a 7-bit SMS-DELIVER that the library decodes back,
  // the escaped characters included.
  xrv_sim::SmsStored text = m.sms_messages(WMS_STORAGE_TYPE_NV_V01).at(1);
  SmsPduMessage msg;
  ASSERT_EQ(0u, DecodeGsmPdu(text.octets.data(), static_cast<uint32_t>(text.octets.size()), &msg));
  EXPECT_EQ("{\"code\":\"01\"} [x]",
            std::string(reinterpret_cast<char*>(msg.u.delivered.data), msg.u.delivered.dataLen));
  // The control line names no sender, so this number is supplied by the modem.
  EXPECT_STREQ("+8613912345678", msg.u.delivered.oa);
}

TEST_F(SimWms, EncoderAlphabetAndLimits) {
  const std::string all = "@$_!\"#%&'()*+,-./09:;<=>?AZaz{}[]~|^\\\n";
  std::vector<uint8_t> pdu = xrv_sim::sms_deliver_7bit("10086", all, 1700000000);
  SmsPduMessage msg;
  ASSERT_EQ(0u, DecodeGsmPdu(pdu.data(), static_cast<uint32_t>(pdu.size()), &msg));
  EXPECT_EQ(all, std::string(reinterpret_cast<char*>(msg.u.delivered.data), msg.u.delivered.dataLen));
  EXPECT_STREQ("10086", msg.u.delivered.oa);
  // 1700000000 seconds after the Unix epoch is 22:13:20 UTC on 14 November 2023, written here with
  // a two-digit year.
  EXPECT_STREQ("23/11/14,22:13:20", msg.u.delivered.scts);
  // Escaped characters count two septets: 80 braces fill 160.
  EXPECT_EQ(160u, xrv_sim::sms_septets(std::string(80, '{')));
  EXPECT_FALSE(xrv_sim::sms_deliver_7bit("1", std::string(80, '{'), 0).empty());
  // One more plain character makes 80 * 2 + 1 = 161 septets, over the limit of 160. An empty
  // vector is how the encoder refuses, as it also does for a sender with a letter or no digits.
  EXPECT_TRUE(xrv_sim::sms_deliver_7bit("1", std::string(80, '{') + "x", 0).empty());
  EXPECT_TRUE(xrv_sim::sms_deliver_7bit("12a", "x", 0).empty());
  EXPECT_TRUE(xrv_sim::sms_deliver_7bit("", "x", 0).empty());
}

}  // namespace
