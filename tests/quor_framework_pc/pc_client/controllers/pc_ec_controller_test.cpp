// The EC callbacks: registration tables, the connection-state matrix, mode reads,
// the cloud connect and disconnect request, the raw-data notification and the data
// relay in both directions.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "pb_decode.h"
#include "pc_client_nvm.h"
#include "pc_ctrl_fixture.h"
#include "pc_ec_controller.h"
#include "pc_sms_controller.h"
#include "xrv_pal_nv.h"
#include "xrv_pb.h"

namespace pc_ctrl_test {
namespace {

// Drives the EC event callbacks by calling them directly and checks three outputs: the result code
// and buffer they answer with, the messages they post to the client queue, and what is published
// once the queue runs. Requests from the EC mostly end in a posted message, so a test drains the
// queue to see the message ids or runs it to reach the publish. Data for the EC goes the other
// way: the send is recorded with its callback, and the test invokes that callback to play the EC's
// answer. The connection states, the stored records and the counters in info() are shared inputs,
// so they must be set before the call that reads them.
class EcTest : public CtrlTest {
 protected:
  // Result 1 is the failure a callback starts from. A callback that does nothing leaves it, so a 0
  // afterwards proves that the callback itself reported success.
  static ecmgr_result preset(void* buffer) { return ecmgr_result{1, buffer}; }
  // The next queued message, taken off the queue and returned (parameters freed
  // by the caller through free_message_params).
  static bool take(pc_client_msg* m) { return next(m); }
  // Plain copies of the text fields, which stay valid after the decoder's own text has been freed.
  struct Passthrough {
    std::string time, id, data;
  };
  // The text states must be attached to the item before decoding, because the decoder delivers
  // each string through them. A field absent from the payload leaves its text null and so gives an
  // empty string here. The texts are copied out before they are freed.
  static Passthrough decode(const std::vector<uint8_t>& payload) {
    Passthrough out;
    str_info_state t{}, i{}, d{};
    mqtt_Passthrough_item item = mqtt_Passthrough_item_init_zero;
    xrv_pb_set_text_state(&item.time, &t);
    xrv_pb_set_text_state(&item.id, &i);
    xrv_pb_set_text_state(&item.data, &d);
    xrv_pb_istream s = xrv_pb_istream_from_buffer(payload.data(), payload.size());
    EXPECT_EQ(0, xrv_pb_decode(&s, &mqtt_Passthrough_item_msg, &item));
    if (t.text) out.time = t.text;
    if (i.text) out.id = i.text;
    if (d.text) out.data = d.text;
    free_str_info_state(&t);
    free_str_info_state(&i);
    free_str_info_state(&d);
    return out;
  }
  // Writes the record straight through the NV layer, so the tests can also store values that the
  // mode reads refuse, such as 3 and 2. A failed ASSERT returns from this helper only, and the
  // calling test goes on.
  static void set_ser(uint8_t service, uint8_t diag) {
    ser_mode_nv s = {service, diag, 0};
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_SER_DIAG_NV_ID, reinterpret_cast<const uint8_t*>(&s), sizeof s));
  }
  // The bytes are a by-value parameter and are gone when this returns, so whatever the callback
  // keeps or queues must be its own copy. The result tells the outcome: 0 when connected, 2 when
  // the data has to wait.
  static int32_t trans(std::vector<uint8_t> bytes) {
    ecmgr_trans_buf buf{bytes.data(), static_cast<uint16_t>(bytes.size())};
    ecmgr_result r = preset(nullptr);
    xrv_ulvex_pc_client_zq_trans_to_cloud_cb(&buf, &r, nullptr);
    return r.result;
  }
};

// ---- registration ----

TEST_F(EcTest, RegistrationTablesInOrderWithTheOwnerText) {
  xrv_ulvex_pc_client_register_init(1);
  // The order is part of the check: event i of this list must be the i-th registration.
  const uint32_t zq[] = {0x02, 0x01, 0x04, 0x03, 0x05, 0x10, 0x06, 0x29, 0x2a, 0x2c, 0x30};
  ASSERT_EQ(11u, ctrl().registrations.size());
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(zq[i], ctrl().registrations[i].event) << i;
    EXPECT_EQ("pc_client", ctrl().registrations[i].arg);
  }
  // Index 5 is event 0x10, the raw data meant for the cloud.
  EXPECT_EQ(&xrv_ulvex_pc_client_zq_trans_to_cloud_cb, ctrl().registrations[5].cb);
  // Emptied so that the count of 15 below covers the second call alone.
  ctrl().registrations.clear();
  xrv_ulvex_pc_client_register_init(2);
  const uint32_t brix[] = {0x20, 0x21, 0x22, 0x01, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x10, 0x2b, 0x30};
  ASSERT_EQ(15u, ctrl().registrations.size());
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(brix[i], ctrl().registrations[i].event) << i;
  // Index 11 is event 0x2a in this table.
  EXPECT_EQ(&xrv_ulvex_pc_client_oob_ser_conn_get_cb, ctrl().registrations[11].cb);
  ctrl().registrations.clear();
  // A value with no table registers nothing at all.
  xrv_ulvex_pc_client_register_init(3);
  EXPECT_TRUE(ctrl().registrations.empty());
}

TEST_F(EcTest, BrixNoOpEventsKeepTheFailurePreset) {
  uint32_t n = 0;
  const pc_client_ec_reg_row* rows = xrv_ulvex_pc_client_ec_reg_table(2, &n);
  // Runs each row of table 2 except the three events skipped below, which do real work. The rest
  // get valid input and a writable buffer, so an untouched result and answer come from the
  // callback doing nothing and not from a missing pointer.
  for (uint32_t i = 0; i < n; ++i) {
    if (rows[i].event == ECMGR_EVENT_SERVER_CONN_GET || rows[i].event == ECMGR_EVENT_RAW_DATA ||
        rows[i].event == ECMGR_EVENT_LOCATION_GET) {
      continue;
    }
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t answer[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    ecmgr_result r = preset(answer);
    rows[i].cb(data, &r, nullptr);
    EXPECT_EQ(1, r.result) << rows[i].event;
    EXPECT_EQ(0xAA, answer[0]) << rows[i].event;
  }
  // One check after the loop is enough, since a message posted by any of the rows would still be
  // queued.
  EXPECT_TRUE(drain().empty());
}

// ---- connection state ----

TEST_F(EcTest, ConnectionStateMatrix) {
  // Indexed by the MQTT state; it applies only when registration and data call allow it.
  const uint32_t mqtt_codes[8] = {4, 1, 5, 1, 1, 1, 6, 4};
  for (uint32_t reg : {1u, 2u, 4u}) {
    for (int32_t cnt : {CNTMGR_CONNECTED, CNTMGR_CONNECTING, CNTMGR_DISCONNECTED}) {
      for (uint32_t mqtt = 0; mqtt < 8; ++mqtt) {
        ctrl().register_state = reg;
        ctrl().cntmgr_state = cnt;
        ctrl().mqtt_state = mqtt;
        // Registration state 2 wins over everything, then a data call that is not up gives 0, and
        // only then does the MQTT state count. With MQTT state 2, registration 1 and the call
        // connected the code is 5; with the call down it is 0; with registration 2 it is 2 in
        // either case.
        uint32_t want = reg == 2 ? 2 : cnt != CNTMGR_CONNECTED ? 0 : mqtt_codes[mqtt];
        for (ecmgr_event_cb cb : {xrv_ulvex_pc_client_zq_mqtt_conn_get_cb, xrv_ulvex_pc_client_oob_ser_conn_get_cb}) {
          // 0xFF is none of the expected codes, so a callback that reports success without writing
          // the buffer is noticed.
          uint32_t code = 0xFF;
          ecmgr_result r = preset(&code);
          cb(nullptr, &r, nullptr);
          EXPECT_EQ(0, r.result);
          EXPECT_EQ(want, code) << "reg " << reg << " cnt " << cnt << " mqtt " << mqtt;
        }
      }
    }
  }
  // An unreadable registration leaves the preset failure and the buffer.
  ctrl().set_result("get_register_state", -1);
  uint32_t code = 0xFF;
  ecmgr_result r = preset(&code);
  xrv_ulvex_pc_client_zq_mqtt_conn_get_cb(nullptr, &r, nullptr);
  EXPECT_EQ(1, r.result);
  EXPECT_EQ(0xFFu, code);
  ecmgr_result no_buffer = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_get_cb(nullptr, &no_buffer, nullptr);
  EXPECT_EQ(1, no_buffer.result);
}

// ---- mode reads ----

TEST_F(EcTest, ModeReads) {
  struct Row {
    uint8_t service, diag;
    int32_t service_result, diag_result;
  };
  // The last row holds values outside the accepted ones: service mode 3 and diag mode 2 both keep
  // the failure preset and leave the buffer at 0xFF.
  const Row rows[] = {{0, 0, 0, 0}, {2, 1, 0, 0}, {3, 2, 1, 1}};
  for (const Row& row : rows) {
    set_ser(row.service, row.diag);
    uint8_t v = 0xFF;
    ecmgr_result r = preset(&v);
    xrv_ulvex_pc_client_zq_mod_ctrl_get_cb(nullptr, &r, nullptr);
    EXPECT_EQ(row.service_result, r.result);
    EXPECT_EQ(row.service_result == 0 ? row.service : 0xFF, v);
    // The first read may have written v, so it is set back before the diag read is judged.
    v = 0xFF;
    r = preset(&v);
    xrv_ulvex_pc_client_zq_diag_mode_get_cb(nullptr, &r, nullptr);
    EXPECT_EQ(row.diag_result, r.result);
    EXPECT_EQ(row.diag_result == 0 ? row.diag : 0xFF, v);
  }
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  cfg.Mode = 0x102;  // a record an older version wrote: the writer takes no such mode
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
  poc_mode_nv poc;
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_read(&poc));
  poc.usage_type = 1;
  ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
  uint8_t wm[2] = {0xFF, 0xFF};
  ecmgr_result r = preset(wm);
  xrv_ulvex_pc_client_ec_get_module_wm(nullptr, &r, nullptr);
  EXPECT_EQ(0, r.result);
  // The mode is reduced to its low byte: 0x102 gives 2. The second byte is the stored usage_type.
  EXPECT_EQ(2, wm[0]);
  EXPECT_EQ(1, wm[1]);
}

// ---- cloud connect / disconnect ----

TEST_F(EcTest, ConnectAndDisconnectRequests) {
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND);
  ctrl().devmgr_reg = make_reg(1, "ec.apn");
  xrv_ulvex_pc_client_ondemand_update_reg_info(&ctrl().devmgr_reg);
  // Starts at 1 so that the connect request can be seen to clear it.
  info()->ec_mqtt_off.store(1);
  uint8_t connect = ECMGR_SERVER_CONNECTED, disconnect = ECMGR_SERVER_DISCONNECTED, other = 2;
  // Call down: on-demand wake-up with the EC's cause, the EC answered failure.
  ecmgr_result r = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&connect, &r, nullptr);
  EXPECT_EQ(1, r.result);
  // The flag is cleared although the answer is a failure: the wake-up has only been posted, and a
  // flag left at 1 would still record the EC's wish to stay offline.
  EXPECT_EQ(0u, info()->ec_mqtt_off.load());
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
  // Call up and MQTT idle: bootstrap.
  ctrl().cntmgr_state = CNTMGR_CONNECTED;
  r = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&connect, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ}, drain());
  // Connecting: success, nothing posted.
  ctrl().mqtt_state = MQTT_CONNECTTING;
  r = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&connect, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_TRUE(drain().empty());
  // Disconnect while connected: message 7; while idle: nothing, success.
  r = preset(nullptr);
  // The MQTT state is still MQTT_CONNECTTING from the step before, so a connection attempt in
  // progress is also ended by the posted disconnect.
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&disconnect, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(1u, info()->ec_mqtt_off.load());
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ}, drain());
  ctrl().mqtt_state = MQTT_IDLE;
  r = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&disconnect, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_TRUE(drain().empty());
  // Another command byte: failure, the flag unchanged.
  r = preset(nullptr);
  xrv_ulvex_pc_client_zq_mqtt_conn_set_cb(&other, &r, nullptr);
  EXPECT_EQ(1, r.result);
  // The flag is 1 from the disconnects above. Taking byte 2 for a connect would clear it, and
  // taking it for a disconnect would have answered 0.
  EXPECT_EQ(1u, info()->ec_mqtt_off.load());
}

// The callback answers success as soon as the message is posted; the check itself is left to the
// queue.
TEST_F(EcTest, ProfileCheckPostsMessageTwo) {
  ecmgr_result r = preset(nullptr);
  xrv_ulvex_pc_client_zq_profile_check_cb(nullptr, &r, nullptr);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_IOT_PROFILE_CHECK}, drain());
}

// The stored service mode picks the path: 2 sends an event to the device manager, 1 sets the radio
// state directly.
TEST_F(EcTest, RadioRequestGoesThroughTheDeviceManagerInIotMode) {
  set_ser(2, 0);
  uint8_t off = 0;
  ecmgr_result r = preset(nullptr);
  xrv_ulvex_pc_client_radio_set(&off, &r, nullptr);
  EXPECT_EQ(0, r.result);
  auto ev = ctrl().calls("devmgr_event_send_event_task");
  ASSERT_EQ(1u, ev.size());
  EXPECT_EQ((std::vector<long long>{0, 2, 11}), ev[0].args);
  set_ser(1, 0);
  r = preset(nullptr);
  xrv_ulvex_pc_client_radio_set(&off, &r, nullptr);
  EXPECT_EQ(0, r.result);
  // The count covers the whole test, so 1 also shows that the request in mode 2 did not touch the
  // radio directly.
  EXPECT_EQ(1u, ctrl().count("set_radio_state"));
  // Only the value is wrong here; the service mode is still 1, in which 0 was just accepted.
  uint8_t bad = 7;
  r = preset(nullptr);
  xrv_ulvex_pc_client_radio_set(&bad, &r, nullptr);
  EXPECT_EQ(1, r.result);
}

// ---- raw data to the host ----

TEST_F(EcTest, RawDataBecomesOneUrcPerEvent) {
  uint8_t bytes[] = {0x7E, 0x39, 0x70};
  ecmgr_trans_buf buf{bytes, 3};
  // The result pointer is null, so this callback must not write an answer.
  xrv_ulvex_pc_client_ec_data_urc_rpt(&buf, nullptr, nullptr);
  pc_client_msg m;
  ASSERT_TRUE(take(&m));
  EXPECT_EQ(XRV_ULVEX_CLIENT_EC_DATA_URC_RPT, m.msg_id);
  auto* cell = static_cast<pc_client_urc_cell*>(m.param1);
  // Each byte becomes two lower-case hex digits and a space, the last one included, so 3 bytes
  // give 3 * 3 = 9 characters. The length leaves out the terminator.
  EXPECT_STREQ("7e 39 70 ", cell->text);
  EXPECT_EQ(9, cell->length);
  pc_client::free_message_params(&m);
  // Zero length and a null buffer are both dropped without a message.
  ecmgr_trans_buf empty{bytes, 0};
  xrv_ulvex_pc_client_ec_data_urc_rpt(&empty, nullptr, nullptr);
  xrv_ulvex_pc_client_ec_data_urc_rpt(nullptr, nullptr, nullptr);
  EXPECT_TRUE(drain().empty());
}

// ---- upward relay ----

TEST_F(EcTest, ConnectedDataIsPublishedAsPassthrough) {
  ctrl().mqtt_state = MQTT_CONNECTTED;
  // The id is the counter's value before it is advanced: 41 for the first upload and 42 for the
  // second.
  info()->msg_counter = 41;
  // The on-demand work timer runs, about to end.
  ASSERT_EQ(0, xrv_ulvex_pc_client_timer_start_s(&info()->online_timer, 1));
  std::vector<uint8_t> bytes = {0x01, 0xAB};
  ecmgr_trans_buf buf{bytes.data(), 2};
  ecmgr_result r = preset(nullptr);
  xrv_ulvex_pc_client_zq_trans_to_cloud_cb(&buf, &r, nullptr);
  EXPECT_EQ(0, r.result);
  // The message carries its own copy: the EC's next bytes change nothing queued.
  bytes[0] = 0xEE;
  EXPECT_EQ(0, trans({0x02}));
  // Both messages were queued before either ran, so the change to bytes[0] came before the first
  // publish.
  EXPECT_EQ(2, run_queue());
  ASSERT_EQ(2u, ctrl().publishes.size());
  EXPECT_EQ("device/" + ctrl().imei + "/passthrough", ctrl().publishes[0].topic);
  EXPECT_EQ(0u, ctrl().publishes[0].qos);
  Passthrough p = decode(ctrl().publishes[0].payload);
  // Unlike the text for the host, this hex has no separators.
  EXPECT_EQ("01ab", p.data);
  EXPECT_EQ("41", p.id);
  EXPECT_EQ("20261214090507", p.time);
  Passthrough q = decode(ctrl().publishes[1].payload);
  EXPECT_EQ("02", q.data);
  EXPECT_EQ("42", q.id);
  // Each upload restarted it for workTime: it outlives its second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The timer was started for 1 s and the sleep lasts 1.5 s, so without a restart it would have
  // expired by now.
  EXPECT_EQ(1, xrv_pal_timer_isRunning(info()->online_timer.timer)) << "the work timer was not restarted";
}

TEST_F(EcTest, WithoutNetworkTimeTheTimeFieldIsLeftOut) {
  ctrl().mqtt_state = MQTT_CONNECTTED;
  ctrl().ntp_rc = -1;
  const uint8_t bytes[] = {0x10};
  // Calls the upload step directly, without the queue. A failed time read must not stop the data,
  // it only leaves the field out.
  EXPECT_EQ(0, xrv_ulvex_pc_client_upload_ec_data_process(bytes, 1));
  ASSERT_EQ(1u, ctrl().publishes.size());
  Passthrough p = decode(ctrl().publishes[0].payload);
  EXPECT_EQ("", p.time);
  EXPECT_EQ("10", p.data);
}

TEST_F(EcTest, OfflineDataWaitsAndTheLastOfTwoIsPublishedAfterConnect) {
  ctrl().mqtt_state = MQTT_CONNECTTING;
  EXPECT_EQ(2, trans({0x01}));
  // There is room for one waiting block, so these two bytes replace the 0x01 before them.
  // ec_data_pending is therefore 1 and not 2.
  EXPECT_EQ(2, trans({0x02, 0x03}));
  EXPECT_TRUE(drain().empty()) << "not on-demand: no wake-up";
  EXPECT_EQ(1, info()->ec_data_pending);
  // A refused publish keeps it pending.
  ctrl().mqtt_state = MQTT_CONNECTTED;
  ctrl().set_result("mqtts_publish_req", -1);
  // The pending mark may be cleared only after a publish that was accepted, or the data would be
  // lost here.
  EXPECT_EQ(-1, xrv_ulvex_pc_client_upload_pending_ec_data());
  EXPECT_EQ(1, info()->ec_data_pending);
  ctrl().set_result("mqtts_publish_req", 0);
  EXPECT_EQ(0, xrv_ulvex_pc_client_upload_pending_ec_data());
  EXPECT_EQ(0, info()->ec_data_pending);
  ASSERT_EQ(2u, ctrl().publishes.size());
  // Index 0 is the refused attempt, which is recorded as well; index 1 is the one that went
  // through.
  EXPECT_EQ("0203", decode(ctrl().publishes[1].payload).data);
  EXPECT_EQ(0, xrv_ulvex_pc_client_upload_pending_ec_data()) << "nothing left";
  EXPECT_EQ(2u, ctrl().publishes.size());
}

TEST_F(EcTest, OfflineDataWakesTheConnectionInOnDemandMode) {
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND);
  // The answer is 2 as in the other modes; on-demand mode only adds the message that starts the
  // connection.
  EXPECT_EQ(2, trans({0x05}));
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_ONDEMAND_EC_NOTIFY}, drain());
}

TEST_F(EcTest, LongEventDataIsCutTo4096Bytes) {
  ctrl().mqtt_state = MQTT_CONNECTTED;
  std::vector<uint8_t> big(5000, 0x5A);
  EXPECT_EQ(0, trans(big));
  EXPECT_EQ(1, run_queue());
  ASSERT_EQ(1u, ctrl().publishes.size());
  // Each byte takes two hex digits, so 4096 bytes give 8192. The answer above is 0 all the same,
  // so the EC is not told of the cut.
  EXPECT_EQ(8192u, decode(ctrl().publishes[0].payload).data.size());
}

// ---- downward relay ----

TEST_F(EcTest, ActionDataReachesTheEcAndItsAnswerIsReported) {
  // The length counts hex digits, not bytes: 4 digits give 2 bytes. The 0 means only that the
  // message was handed to the link; the outcome arrives later through the callback.
  EXPECT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process("0a0b", 4, 77, "cmd-123"));
  ASSERT_EQ(1u, ctrl().ec_messages.size());
  CtrlLinks::EcMessage m = ctrl().ec_messages[0];
  EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x0B}), m.bytes);
  // The EC answers success with reply bytes 10 20.
  ctrl().mqtt_state = MQTT_CONNECTTED;
  uint8_t reply[] = {0x10, 0x20};
  ecmgr_trans_buf rb{reply, 2};
  ecmgr_result answer{0, &rb};
  // Plays the link's answer. It posts two messages in order: the action result, then the reply
  // bytes as an ordinary upload.
  m.cb(&answer, m.arg);
  pc_client_msg msg;
  ASSERT_TRUE(take(&msg));
  EXPECT_EQ(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, msg.msg_id);
  EXPECT_EQ(0, *static_cast<int32_t*>(msg.param1));
  EXPECT_EQ(100, *static_cast<int32_t*>(msg.param2));
  // The context carries the transaction id and the command id across the asynchronous send, so the
  // report can name its command. It belongs to the message and is released with the message's
  // parameters.
  auto* ctx = static_cast<ec_act_ctx*>(msg.param3);
  EXPECT_EQ(77u, ctx->txid);
  EXPECT_STREQ("cmd-123", ctx->cid);
  pc_client::free_message_params(&msg);
  ASSERT_TRUE(run_one());
  ASSERT_EQ(1u, ctrl().publishes.size());
  EXPECT_EQ("1020", decode(ctrl().publishes[0].payload).data);
}

TEST_F(EcTest, SilentEcGives400) {
  EXPECT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process("ff", 2, 5, "c"));
  ASSERT_EQ(1u, ctrl().ec_messages.size());
  // Result 1 with no buffer stands for an EC that never answered. There are no reply bytes, so
  // only the result message is posted.
  ecmgr_result given_up{1, nullptr};
  ctrl().ec_messages[0].cb(&given_up, ctrl().ec_messages[0].arg);
  pc_client_msg msg;
  ASSERT_TRUE(take(&msg));
  EXPECT_EQ(400, *static_cast<int32_t*>(msg.param2));
  pc_client::free_message_params(&msg);
  EXPECT_TRUE(drain().empty());
}

TEST_F(EcTest, BadLengthsAreRefusedWithNothingSent) {
  // 8172 digits are 4086 bytes, one more than the link takes in this setup.
  std::string big(2 * 4086, 'a');
  struct Row {
    const char* hex;
    int16_t len;
  };
  // In order: an odd number of digits, zero, a negative length, a length beyond the end of the
  // string, a character that is not hex, a null string, and one byte too many.
  const Row rows[] = {{"0a0", 3}, {"0a0b", 0}, {"0a0b", -4}, {"0a", 4}, {"0g", 2}, {nullptr, 2}, {big.c_str(), 8172}};
  for (const Row& row : rows) {
    EXPECT_EQ(2703, xrv_ulvex_pc_client_receive_ec_data_process(row.hex, row.len, 1, "c")) << row.len;
  }
  EXPECT_TRUE(ctrl().ec_messages.empty());
  // 4085 bytes is the largest size accepted, so the limit is checked from both sides.
  std::string fits(2 * 4085, 'a');
  EXPECT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process(fits.c_str(), 8170, 1, "c"));
  ASSERT_EQ(1u, ctrl().ec_messages.size());
  ecmgr_result done{1, nullptr};
  // The accepted request still holds its context. Running the callback moves it into a result
  // message, which the drain then takes off the queue.
  ctrl().ec_messages[0].cb(&done, ctrl().ec_messages[0].arg);
  drain();
}

// The EC link says how much one message takes (the brix protocol's limit here);
// the client neither asks which protocol the EC speaks nor wraps the bytes.
TEST_F(EcTest, TheEcLinksLimitBoundsTheData) {
  // The limit is read from the link, so 1272 bytes (2544 digits) pass and 1273 (2546 digits) do
  // not, although both are far below the 4085 of the test before.
  ctrl().ec_data_max = 1272;
  std::string fits(2 * 1272, 'b');
  EXPECT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process(fits.c_str(), static_cast<int16_t>(fits.size()), 1, "c"));
  ASSERT_EQ(1u, ctrl().ec_messages.size());
  EXPECT_EQ(std::vector<uint8_t>(1272, 0xBB), ctrl().ec_messages[0].bytes);
  std::string over(2 * 1273, 'b');
  EXPECT_EQ(2703, xrv_ulvex_pc_client_receive_ec_data_process(over.c_str(), static_cast<int16_t>(over.size()), 1, "c"));
  // Still the one message from before: the oversized data never reached the link.
  EXPECT_EQ(1u, ctrl().ec_messages.size());
  ecmgr_result done{1, nullptr};
  ctrl().ec_messages[0].cb(&done, ctrl().ec_messages[0].arg);
  drain();
  // An EC link that refuses: 2703, and the context is not leaked.
  ctrl().set_result("ecmgr_trans_data_send_async", 2404);
  // The link's own code 2404 is not passed on; the caller sees the same 2703 as for bad input.
  EXPECT_EQ(2703, xrv_ulvex_pc_client_receive_ec_data_process("00", 2, 1, "c"));
}

}  // namespace
}  // namespace pc_ctrl_test
