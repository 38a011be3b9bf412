// The client controllers against the daemon's own EC link and the simulated EC:
// the client's EC callbacks answer the EC's reads, and platform data travel down
// to the EC with their result coming back to the client queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc_client.h"
#include "pc_client_internal.h"
#include "pc_client_links.h"
#include "connection_manage.h"
#include "pc_client_nvm.h"
#include "pc_ec_controller.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_qmi_dms.h"
#include "xrv_sim_ec_wire.h"
#include "xrv_test_client_fixture.h"
#include "xrv_test_ec_link.h"

namespace {

using Bytes = xrv_sim::ecwire::Bytes;

class ClientEcLinkTest : public xrv_test::EcLinkTest {
 protected:
  void SetUp() override {
    EcLinkTest::SetUp();
    seed_hb(0, 300);  // no heartbeat frames in between
    pc_client_test::forget_client();
    ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
  }
  void TearDown() override {
    stop_link();  // no callback posts after this
    drain();
    xrv_pal_free(xrv_ulvex_pc_client_get_info()->ec_data);  // the kept reply
    pc_client_test::forget_client();
    EcLinkTest::TearDown();
  }
  void drain() {
    pc_client_msg m;
    while (pc_client::take_next_message(&m, false)) pc_client::free_message_params(&m);
  }
  // Waits for the next queued message of that id; the others are freed.
  bool wait_message(uint32_t id, pc_client_msg* out, int ms = 20000) {
    return pc_client_test::wait_for(
        [&] {
          pc_client_msg m;
          while (pc_client::take_next_message(&m, false)) {
            if (m.msg_id == id) {
              *out = m;
              return true;
            }
            pc_client::free_message_params(&m);
          }
          return false;
        },
        ms);
  }
  // One tqe command of the EC and the module's reply body (status, value).
  Bytes ask(uint8_t type, uint16_t reg, const Bytes& body = {}) {
    char t[8], r[8];
    std::snprintf(t, sizeof t, "0x%02x", type);
    std::snprintf(r, sizeof r, "0x%04x", reg);
    std::vector<std::string> words{"tqe", t, r};
    if (!body.empty()) words.push_back(xrv_sim::ecwire::to_hex(body));
    for (const std::string& line : ec().console(words)) {
      if (line.rfind("ec: reply ", 0) != 0) continue;
      Bytes frame;
      if (!xrv_sim::ecwire::from_hex(line.substr(10), &frame)) return {};
      auto tqe = xrv_sim::ecwire::tqe_parse(frame, 0x39);
      return tqe.ok && tqe.reg == reg ? tqe.body : Bytes{};
    }
    return {};
  }
  std::vector<xrv_sim::EcWrite> written(uint8_t type) {
    std::vector<xrv_sim::EcWrite> out;
    for (const auto& w : ec().writes()) {
      if (w.ok && w.type == type) out.push_back(w);
    }
    return out;
  }
};

// Before the registration the EC's reads find no client; after it they are
// answered from the client's records (NV 114: service mode 2, diagnosis on).
TEST_F(ClientEcLinkTest, TheClientsRegistrationAnswersTheEcsReads) {
  const uint8_t ser[3] = {2, 1, 0};
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, ser, sizeof ser));
  start_ec();
  ASSERT_EQ(0, start_link(1));
  EXPECT_EQ(Bytes({2}), ask(0x30, 0x3060));  // nobody registered: refused
  xrv_ulvex_pc_client_register_init(1);
  EXPECT_EQ(Bytes({0, 2}), ask(0x30, 0x3060));
  EXPECT_EQ(Bytes({0, 1}), ask(0x30, 0x3061));
}

// What the connection-state answer is made of, as the matrix below sets it.
uint32_t g_register_state = 1;
int32_t g_connection_status = CNTMGR_CONNECTED;
uint32_t g_mqtt_state = 0;
int32_t register_state(uint32_t* state) {
  *state = g_register_state;
  return 0;
}
int32_t connection_status() { return g_connection_status; }
uint32_t mqtt_state() { return g_mqtt_state; }

// The EC reads the module's connection state (register 0x3050) for every
// registration state (1 home, 2 searching, 4 unknown), data call state and MQTT
// state: the client's code comes back in the EC's numbering.
TEST_F(ClientEcLinkTest, TheEcReadsTheConnectionStateMatrix) {
  pc_client_links links = *xrv_ulvex_pc_client_links_default();
  links.get_register_state = register_state;
  links.cntmgr_get_connection_status = connection_status;
  links.mqtts_get_state = mqtt_state;
  xrv_ulvex_pc_client_links_set(&links);
  start_ec();
  ASSERT_EQ(0, start_link(1));
  xrv_ulvex_pc_client_register_init(1);
  // The client's code by MQTT state while the call is up, and the EC's number for
  // each client code (0 no call, 1 connected, 2 no network, 4 idle, 5 connecting,
  // 6 disconnecting).
  const uint32_t by_mqtt[8] = {4, 1, 5, 1, 1, 1, 6, 4};
  const uint8_t ec_code[7] = {2, 6, 1, 3, 4, 5, 7};
  for (uint32_t reg : {1u, 2u, 4u}) {
    for (int32_t call : {CNTMGR_CONNECTED, CNTMGR_CONNECTING, CNTMGR_DISCONNECTED}) {
      for (uint32_t mqtt = 0; mqtt < 8; ++mqtt) {
        g_register_state = reg;
        g_connection_status = call;
        g_mqtt_state = mqtt;
        const uint32_t code = reg == 2 ? 2 : call != CNTMGR_CONNECTED ? 0 : by_mqtt[mqtt];
        EXPECT_EQ(Bytes({0, ec_code[code]}), ask(0x30, 0x3050))
            << "reg " << reg << " call " << call << " mqtt " << mqtt;
      }
    }
  }
  xrv_ulvex_pc_client_links_set(nullptr);
}

// ---- service-mode requests of the EC (register 0x4060) ----

struct TransitionRow {
  const char* name;
  uint8_t requested;   // the EC's value
  uint8_t stored;      // service mode in NV 114 before
  uint8_t poc_status;  // activate_status of NV 114's POC record (115)
  bool radio_on;       // the simulated modem's radio before
  enum Fault { kNone, kRadioRefused, kNvWriteFails, kNoClientQueue } fault;
  uint8_t status;  // the EC's answer: 0 done, 3 value refused, 4 failed
  uint8_t stored_after;
  int32_t posted;  // the one client message posted, -1 none
  bool radio_on_after;
};

// Every row of the service-mode transitions, through the EC's own write frame,
// the real EC link and command handler, the client's callback, NV, the simulated
// modem's radio and the client's reboot handler (the seam records the reboot).
TEST_F(ClientEcLinkTest, TheEcsServiceModeRequestsFollowTheTransitionRows) {
  using R = TransitionRow;
  const int32_t kAct = XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ, kDeact = XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ,
                kReboot = XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ;
  const R rows[] = {
      {"iot, already iot and activated", 2, 2, 2, false, R::kNone, 0, 2, -1, false},
      {"iot, already iot and activating", 2, 2, 1, false, R::kNone, 0, 2, -1, false},
      {"iot, iot but deactivated", 2, 2, 0, false, R::kNone, 0, 2, kAct, false},
      {"iot, iot but deactivating", 2, 2, 3, false, R::kNone, 0, 2, kAct, false},
      {"iot from default, radio off", 2, 1, 0, false, R::kNone, 0, 2, kAct, true},
      {"iot from default, radio on", 2, 1, 0, true, R::kNone, 0, 2, kAct, true},
      {"iot from factory, radio left off", 2, 0, 0, false, R::kNone, 0, 2, kAct, false},
      {"default, already default and deactivated", 1, 1, 0, true, R::kNone, 0, 1, -1, true},
      {"default, already default and deactivating", 1, 1, 3, true, R::kNone, 0, 1, -1, true},
      {"default, default but activated", 1, 1, 2, true, R::kNone, 0, 1, kDeact, true},
      {"default, default but activating", 1, 1, 1, true, R::kNone, 0, 1, kDeact, true},
      {"default from factory: reboot", 1, 0, 0, true, R::kNone, 0, 1, kReboot, true},
      {"default from iot", 1, 2, 2, true, R::kNone, 0, 1, kDeact, true},
      {"factory, already factory", 0, 0, 0, true, R::kNone, 0, 0, -1, true},
      {"factory from default, radio off: on, reboot", 0, 1, 0, false, R::kNone, 0, 0, kReboot, true},
      {"factory from iot: deactivation, no reboot", 0, 2, 2, false, R::kNone, 0, 0, kDeact, false},
      {"value 3 refused by the handler", 3, 1, 0, false, R::kNone, 3, 1, -1, false},
      {"radio refused: nothing changes", 2, 1, 0, false, R::kRadioRefused, 4, 1, -1, false},
      {"record not written: nothing posted", 1, 2, 2, true, R::kNvWriteFails, 4, 2, -1, true},
      {"stored but its follow-up lost: failure", 2, 1, 0, true, R::kNoClientQueue, 4, 2, -1, true},
  };
  start_ec();
  ASSERT_EQ(0, start_link(1));
  xrv_ulvex_pc_client_register_init(1);
  for (const R& r : rows) {
    SCOPED_TRACE(r.name);
    // Bytes 1 and 2 of the service record are not the mode's: they must survive.
    const uint8_t ser[3] = {r.stored, 1, 7};
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, ser, sizeof ser));
    poc_mode_nv poc;
    std::memset(&poc, 0, sizeof poc);
    std::memcpy(poc.version, XRV_ULVEX_POC_NV_VERSION, sizeof XRV_ULVEX_POC_NV_VERSION);
    poc.activate_status = r.poc_status;
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&poc));
    link_modem_->set_operating_mode(r.radio_on ? 0 : 1);  // online, low power
    drain();
    xrv_seam_host_records_clear();
    if (r.fault == R::kRadioRefused) {
      xrv_sim::Fault f;
      f.kind = xrv_sim::Fault::kResult;
      f.count = 1;
      link_modem_->set_fault(XRV_QMI_SVC_DMS, QMI_DMS_SET_OPERATING_MODE_REQ_V01, f);
    } else if (r.fault == R::kNvWriteFails) {
      ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, XRV_SEAM_NV_WRITE, 1));
    } else if (r.fault == R::kNoClientQueue) {
      // The EC link's threads and the client's timers may hold the queue as
      // it goes: its record outlives them.
      pc_client_test::retire_client_queue();
    }

    EXPECT_EQ(Bytes({r.status}), ask(0x40, 0x4060, {r.requested}));
    link_modem_->clear_faults();
    xrv_seam_host_nv_fail_clear();
    if (!xrv_ulvex_pc_client_get_info()->queue) {
      ASSERT_EQ(0, xrv_ulvex_pc_client_queue_init());
    }

    uint8_t after[3] = {};
    ASSERT_EQ(0, xrv_pal_nvm_read(XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE, after, sizeof after));
    EXPECT_EQ(r.stored_after, after[0]);
    EXPECT_EQ(1, after[1]);
    EXPECT_EQ(7, after[2]);
    EXPECT_EQ(r.radio_on_after, link_modem_->state().operating_mode == 0);

    // What was posted; a reboot request goes through the client's own handler.
    std::vector<uint32_t> ids;
    pc_client_msg m;
    while (pc_client::take_next_message(&m, false)) {
      ids.push_back(m.msg_id);
      if (m.msg_id == XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ) {
        xrv_ulvex_pc_client_queue_process(&m);
      } else {
        pc_client::free_message_params(&m);
      }
    }
    EXPECT_EQ(r.posted < 0 ? std::vector<uint32_t>{} : std::vector<uint32_t>{static_cast<uint32_t>(r.posted)}, ids);
    size_t reboots = 0;
    for (size_t i = 0; i < xrv_seam_host_record_count(); ++i) {
      xrv_seam_record rec;
      if (xrv_seam_host_record_get(i, &rec) == 0 && std::string(rec.kind) == "system" &&
          std::string(rec.text).rfind("reboot", 0) == 0) {
        ++reboots;
      }
    }
    EXPECT_EQ(r.posted == kReboot ? 1u : 0u, reboots);
  }
}

// Platform data "0a0b" reach the EC as the two bytes; the EC's result comes back
// as message 26 with 100, the action's txid and command id, and the EC's reply
// is kept for the platform while MQTT is down.
TEST_F(ClientEcLinkTest, PlatformDataReachTheEcAndTheResultComesBack) {
  start_ec("[ec]\nanswer.data = reply:1020\n");
  ASSERT_EQ(0, start_link(1));
  ASSERT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process("0a0b", 4, 77, "cmd-1"));
  pc_client_msg m{};
  ASSERT_TRUE(wait_message(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, &m));
  EXPECT_EQ(0, *static_cast<int32_t*>(m.param1));
  EXPECT_EQ(100, *static_cast<int32_t*>(m.param2));
  auto* ctx = static_cast<ec_act_ctx*>(m.param3);
  EXPECT_EQ(77u, ctx->txid);
  EXPECT_STREQ("cmd-1", ctx->cid);
  pc_client::free_message_params(&m);

  auto w = written(0x70);
  ASSERT_EQ(1u, w.size());
  ASSERT_GE(w[0].body.size(), 2u);
  EXPECT_EQ(Bytes({0x0A, 0x0B}), Bytes(w[0].body.end() - 2, w[0].body.end()));

  // The EC's reply is kept by the callback just after it posts the result.
  Bytes kept;
  pc_client_test::wait_for(
      [&] {
        xrv_ulvex_pc_client_info_lock();
        pc_client_info* info = xrv_ulvex_pc_client_get_info();
        kept = info->ec_data_pending && info->ec_data ? Bytes(info->ec_data, info->ec_data + info->ec_data_len)
                                                      : Bytes{};
        xrv_ulvex_pc_client_info_unlock();
        return !kept.empty();
      },
      10000);
  EXPECT_EQ(Bytes({0x10, 0x20}), kept);
}

// An EC that never answers: the result is 400, still with the txid.
TEST_F(ClientEcLinkTest, ASilentEcGives400) {
  start_ec("[ec]\nanswer.data = silent\n");
  seed_retry(0, 1);
  ASSERT_EQ(0, start_link(1));
  ASSERT_EQ(0, xrv_ulvex_pc_client_receive_ec_data_process("01", 2, 5, "c"));
  pc_client_msg m{};
  ASSERT_TRUE(wait_message(XRV_ULVEX_CLIENT_DQN_ACT_RESULT_RPT, &m, 30000));
  EXPECT_EQ(400, *static_cast<int32_t*>(m.param2));
  EXPECT_EQ(5u, static_cast<ec_act_ctx*>(m.param3)->txid);
  pc_client::free_message_params(&m);
}

}  // namespace
