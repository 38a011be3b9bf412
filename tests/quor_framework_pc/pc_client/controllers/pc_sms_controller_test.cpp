// SMS wake-up and on-demand mode: the signed wake-up text, the handling of each
// new message (always deleted after a good read), the store-full case and the
// wake-up with its remembered form.
#include <mbedtls/md5.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bootstrap.h"
#include "pc_ctrl_fixture.h"
#include "pc_device_controller.h"
#include "pc_sms_controller.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_sms.h"
#include "xrv_qmi_wms.h"
#include "xrv_sim_modem.h"
#include "xrv_sim_sms_encode.h"

namespace pc_ctrl_test {
namespace {

// Fixture for the SMS tests. It starts each one in on-demand mode with a ready registration, the
// state in which a valid wake-up leads to a request at once. sign() and wake_text() build the
// message, and deliver() takes it through the callback and the client loop.
class SmsTest : public CtrlTest {
 protected:
  void SetUp() override {
    CtrlTest::SetUp();
    // The mode matters: in working mode even a correctly signed text is only deleted, as a test
    // below shows.
    store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND);
    ctrl().devmgr_reg = make_reg(1, "od.apn");
    xrv_ulvex_pc_client_ondemand_update_reg_info(&ctrl().devmgr_reg);
  }
  // The signature the platform computes for this IMEI.
  static std::string sign(const std::string& code, const std::string& time) {
    char key[17] = {0};
    EXPECT_EQ(0, xrv_ulvex_bootstrap_security_key_calculate(ctrl().imei.c_str(), key));
    // The digest covers these exact bytes, so the order code, time, key is part of the agreement
    // with the parser. The key is not sent: wake_text() carries only the code, the time and the
    // signature.
    std::string text = "code=" + code + "&time=" + time + "&key=" + key;
    unsigned char d[16];
    EXPECT_EQ(0, mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d));
    char hex[33];
    // Each step writes two digits and a terminator, which the next step overwrites. The last one,
    // at i = 15, fills positions 30 and 31 and ends the string at 32, hence the 33 bytes.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
  }
  static std::string wake_text(const std::string& code, const std::string& time, const std::string& s) {
    return "{\"code\":\"" + code + "\",\"time\":\"" + time + "\",\"sign\":\"" + s + "\"}";
  }
  static std::string upper(std::string s) {
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF, which a signed char can hold.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // Posts a new-message indication through the device manager's callback path and
  // runs it on the client loop.
  void deliver(uint32_t store_state = 1) {
    // The record comes from the platform's allocator and is not freed here, because the callback
    // takes it. Its last value, 7, is the message index that the delete call must later repeat.
    auto* rec = static_cast<sms_store_state*>(xrv_pal_malloc(sizeof(sms_store_state)));
    *rec = sms_store_state{store_state, 1, 1, 7};
    // These assertions leave only deliver(), not the test that called it, so a failure here is
    // followed by the caller's remaining checks.
    ASSERT_EQ(0, xrv_ulvex_pc_client_sms_notify_cb(rec));
    ASSERT_TRUE(run_one());
  }
};

struct ParseCase {
  const char* name;
  std::string text;
  int32_t result;
  uint32_t code;
};

TEST_F(SmsTest, WakeUpTextChecks) {
  const std::string t = "20261214120000";
  const std::string s00 = sign("00", t), s01 = sign("01", t);
  // The signature is compared on its first 32 digits without regard to case: "zz" after it does no
  // harm, but 31 digits are too few. A correct signature is not enough, as code 02 is still
  // refused. The long case gives 5 + 2 + 6 + 130 + 5 + 16 = 164 characters of signing text, above
  // the limit of 159.
  const ParseCase cases[] = {
      {"signed 00", wake_text("00", t, s00), 0, 0},
      {"signed 01", wake_text("01", t, s01), 0, 1},
      {"upper-case sign", wake_text("01", t, upper(s01)), 0, 1},
      {"trailing characters", wake_text("01", t, s01 + "zz"), 0, 1},
      {"31 digits", wake_text("01", t, s01.substr(0, 31)), -1, 0},
      {"wrong sign", wake_text("01", t, s00), -1, 0},
      {"member names without case", "{\"CODE\":\"01\",\"Time\":\"" + t + "\",\"SIGN\":\"" + s01 + "\"}", 0, 1},
      {"numeric code", "{\"code\":0,\"time\":\"" + t + "\",\"sign\":\"" + s00 + "\"}", -1, 0},
      {"missing time", "{\"code\":\"01\",\"sign\":\"" + s01 + "\"}", -1, 0},
      {"signed other code", wake_text("02", t, sign("02", t)), -1, 0},
      {"not json", "hello, this is an ordinary text", -1, 0},
      {"signing text over 159", wake_text("01", std::string(130, '1'), sign("01", std::string(130, '1'))), -1, 0},
  };
  for (const ParseCase& c : cases) {
    // No case expects 99, so an accepted text that leaves the code unwritten is noticed. For
    // refused texts the code is not checked.
    uint32_t code = 99;
    EXPECT_EQ(c.result, xrv_ulvex_sms_parse_sms(c.text.c_str(), &code)) << c.name;
    if (c.result == 0) {
      EXPECT_EQ(c.code, code) << c.name;
    }
  }
  // The longest signing text that fits is still accepted.
  std::string fit(159 - std::strlen("code=01&time=&key=") - 16, '2');
  uint32_t code = 99;
  // The fixed parts take 18 characters and the key 16, so fit holds 125 and the signing text is
  // exactly 159 long.
  EXPECT_EQ(0, xrv_ulvex_sms_parse_sms(wake_text("01", fit, sign("01", fit)).c_str(), &code));
  EXPECT_EQ(0, xrv_ulvex_sms_md5_verify(nullptr, "t", s01.c_str()));
}

TEST_F(SmsTest, SignedComeOnlineDialsAndDeletesTheMessage) {
  ctrl().sms_text = wake_text("01", "t1", sign("01", "t1"));
  deliver();
  auto deletes = ctrl().calls("sms_delete_by_index");
  ASSERT_EQ(1u, deletes.size());
  EXPECT_EQ((std::vector<long long>{1, 7, 1}), deletes[0].args);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
  ASSERT_EQ(1u, connect_copies.size());
  EXPECT_STREQ("od.apn", connect_copies[0].apn.apn_name);
  EXPECT_EQ(1, info()->sms_ctx.wakeup_flag.load());
  // The same text again wakes again: used texts are not remembered.
  deliver();
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
}

TEST_F(SmsTest, ForcedBootstrapWhileConnectedDisconnectsFirst) {
  ctrl().sms_text = wake_text("00", "t", sign("00", "t"));
  ctrl().mqtt_state = MQTT_CONNECTTED;
  deliver();
  EXPECT_EQ(1u, ctrl().count("bootstrap_force_bs"));
  EXPECT_EQ(1, info()->reset_need_bootstrap.load());
  // While the platform is connected, only the disconnect is queued. The wish for a bootstrap is
  // kept in reset_need_bootstrap, and wakeup_flag stays 0 because code 00 does not take the
  // come-online path.
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_DISCONNECT_REQ}, drain());
  EXPECT_EQ(0, info()->sms_ctx.wakeup_flag.load());
  // Idle platform with the call up: bootstrap at once.
  ctrl().mqtt_state = MQTT_IDLE;
  ctrl().cntmgr_state = CNTMGR_CONNECTED;
  deliver();
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_DQN_BOOTSTRAP_REQ}, drain());
}

TEST_F(SmsTest, NotOnDemandOrInvalidOnlyDeletes) {
  // The text is valid JSON but lacks time and signature, so it is refused after a good read. It is
  // deleted all the same, and the delete counts in this test grow by one with each delivery.
  ctrl().sms_text = "{\"code\":\"01\"}";
  deliver();
  EXPECT_EQ(1u, ctrl().count("sms_delete_by_index"));
  EXPECT_TRUE(drain().empty());
  store_cfg(XRV_ULVEX_DQN_MODE_WORKING);
  ctrl().sms_text = wake_text("01", "t", sign("01", "t"));
  deliver();
  EXPECT_EQ(2u, ctrl().count("sms_delete_by_index"));
  EXPECT_TRUE(drain().empty());
  // A UCS-2 text reaches the parser as two-byte characters and fails.
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND);
  std::string ucs2;
  // Eighty characters become 160 bytes, each character preceded by a zero byte.
  for (char c : wake_text("01", "t", sign("01", "t")).substr(0, 80)) {
    ucs2.push_back('\0');
    ucs2.push_back(c);
  }
  ctrl().sms_text = ucs2;
  deliver();
  EXPECT_EQ(3u, ctrl().count("sms_delete_by_index"));
  EXPECT_TRUE(drain().empty());
}

TEST_F(SmsTest, UnreadableMessageIsKeptAndStoreFullEmptiesTheStore) {
  // This failure stays set for the whole test. A message that could not be read is not deleted,
  // while state 2 empties the store without depending on a read. State 3 does neither, so the
  // count stays at 1.
  ctrl().set_result("sms_get_message_request", -1);
  deliver();
  EXPECT_EQ(0u, ctrl().count("sms_delete_by_index"));
  deliver(2);
  auto all = ctrl().calls("sms_delete_all");
  ASSERT_EQ(1u, all.size());
  EXPECT_EQ(std::vector<long long>{1}, all[0].args);
  deliver(3);
  EXPECT_EQ(1u, ctrl().count("sms_delete_all"));
}

TEST_F(SmsTest, WakeUpBeforeReadyIsRememberedAndCarriedOutAtReady) {
  reg_info not_ready = make_reg(0);
  xrv_ulvex_pc_client_ondemand_update_reg_info(&not_ready);
  xrv_ulvex_pc_client_ondemand_wakeup_process(XRV_ULVEX_ONDEMAND_WAKEUP_BY_TIMER);
  EXPECT_EQ(1, info()->sms_ctx.wakeup_flag.load());
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(xrv_test::diag_contains(
      "invaild devmgr ready state,can not perform PDN connect now,save wakeup flag in context"));
  reg_info ready = make_reg(1);
  xrv_ulvex_pc_client_devmgr_notify_cb(&ready);
  // The ready report only queues a timer notice, and only draining happens here, so the notice is
  // not carried out. That is why the test calls the wake-up itself next.
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY}, drain());
  // The timer notice wakes for real now.
  xrv_ulvex_pc_client_ondemand_wakeup_process(XRV_ULVEX_ONDEMAND_WAKEUP_BY_TIMER);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
}

TEST_F(SmsTest, CauseFourIsRejected) {
  // The registration is ready from SetUp, so an accepted cause would have queued a connect
  // request. The empty queue and the unset flag come from the cause alone.
  xrv_ulvex_pc_client_ondemand_wakeup_process(4);
  EXPECT_EQ(0, info()->sms_ctx.wakeup_flag.load());
  EXPECT_TRUE(drain().empty());
}

// The daemon's own SMS slots, against the simulated modem: a signed wake-up SMS
// is read and deleted, an unsigned one is deleted too, and a full store is emptied.
TEST_F(SmsTest, DaemonSlotsReadAndDeleteThroughTheSimulatedModem) {
  xrv_pal_qmi_host_reset_clients();
  xrv_pal_sms_host_reset();
  xrv_sim::Scenario sc;
  ASSERT_TRUE(sc.load_text("[sms]\nuim_capacity = 3\n"));
  xrv_sim::Modem modem(sc);
  ASSERT_TRUE(modem.start());
  ASSERT_EQ(0, xrv_pal_sms_store_state_indication_register(nullptr, nullptr));
  const pc_client_links* daemon = xrv_ulvex_pc_client_links_default();
  ctrl().install();
  // Only the three SMS slots are switched to the daemon's functions, after the double's table is
  // installed. The other slots stay with the double.
  ctrl().table().sms_get_message_request = daemon->sms_get_message_request;
  ctrl().table().sms_delete_by_index = daemon->sms_delete_by_index;
  ctrl().table().sms_delete_all = daemon->sms_delete_all;

  uint32_t index = 0;
  ASSERT_TRUE(modem.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_GW_V01,
                               xrv_sim::sms_deliver_7bit("+123", wake_text("01", "t1", sign("01", "t1")), 0), &index));
  // The index is the one the modem gave the arriving message, so reading and deleting must find
  // the real entry in the store.
  sms_store_state rec{1, 1, 1, index};
  uint32_t code = 99;
  EXPECT_EQ(0, xrv_ulvex_pc_client_process_new_sms(&rec, &code));
  EXPECT_EQ(1u, code);
  EXPECT_TRUE(modem.sms_messages(WMS_STORAGE_TYPE_UIM_V01).empty());

  ASSERT_TRUE(modem.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_GW_V01,
                               xrv_sim::sms_deliver_7bit("+123", "{\"code\":\"01\"}", 0), &index));
  rec = sms_store_state{1, 1, 1, index};
  // The result is -1 for the unsigned text, yet the store is empty afterwards: the return value
  // tells whether the wake-up was valid, not whether the message was removed.
  EXPECT_EQ(-1, xrv_ulvex_pc_client_process_new_sms(&rec, &code));
  EXPECT_TRUE(modem.sms_messages(WMS_STORAGE_TYPE_UIM_V01).empty());

  modem.sms_fill(WMS_STORAGE_TYPE_UIM_V01);
  // The refused arrival proves that the store really is full before it is emptied. The record that
  // follows has state 2 and index 0, as no single message is meant.
  ASSERT_TRUE(modem.sms_arrive(WMS_STORAGE_TYPE_UIM_V01, WMS_MESSAGE_MODE_CDMA_V01, {0x00}) == false);
  rec = sms_store_state{2, 1, 0, 0};
  xrv_ulvex_pc_client_process_full_sms(&rec);
  EXPECT_TRUE(modem.sms_messages(WMS_STORAGE_TYPE_UIM_V01).empty());

  xrv_pal_sms_host_reset();
  xrv_pal_qmi_host_reset_clients();
  modem.stop();
}

}  // namespace
}  // namespace pc_ctrl_test
