// Device-manager state handling and the POC flow: what a ready notice posts, the
// on-demand offline timer, the switch times, the POC result table with its NV
// records and reboots, activation and the service-mode transitions.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "devmgr_internal.h"
#include "devmgr_host.h"
#include "devmgr_runtime.h"
#include "devmgr_util.h"
#include "pc_client_nvm.h"
#include "pc_ctrl_fixture.h"
#include "pc_connection_controller.h"
#include "pc_device_controller.h"
#include "pc_ec_controller_mode.h"
#include "pc_sms_controller.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_queue_post.h"

namespace pc_ctrl_test {
namespace {

class DeviceTest : public CtrlTest {
 protected:
  void SetUp() override {
    CtrlTest::SetUp();
    xrv_ulvex_pc_client_poc_set_reboot_delay_ms(20);
    xrv_ulvex_pc_client_poc_set_enable_reboot_delay_ms(40);
  }
  void TearDown() override {
    xrv_seam_host_nv_fail_clear();
    // A reboot armed by a test has run before the next test starts.
    EXPECT_TRUE(pc_client_test::wait_for([] { return xrv_ulvex_pc_client_poc_reboot_pending() == 0; }));
    xrv_ulvex_pc_client_poc_set_reboot_delay_ms(0);
    xrv_ulvex_pc_client_poc_set_enable_reboot_delay_ms(0);
    CtrlTest::TearDown();
  }
  static poc_mode_nv poc() {
    poc_mode_nv p;
    std::memset(&p, 0, sizeof p);
    EXPECT_EQ(0, xrv_ulvex_pc_client_poc_nvm_read(&p));
    return p;
  }
  static void set_poc(uint8_t status, uint8_t usage, uint8_t error) {
    poc_mode_nv p = poc();
    p.activate_status = status;
    p.usage_type = usage;
    p.error_code = error;
    ASSERT_EQ(0, xrv_ulvex_pc_client_poc_nvm_write(&p));
  }
  static mode_ctrl_nv mode() {
    mode_ctrl_nv m;
    std::memset(&m, 0, sizeof m);
    EXPECT_EQ(0, xrv_ulvex_pc_client_mode_control_nvm_read(&m));
    return m;
  }
  static void set_enables(uint8_t v) {
    mode_ctrl_nv m = mode();
    std::memset(m.enable, v, sizeof m.enable);
    ASSERT_EQ(0, xrv_ulvex_pc_client_mode_control_nvm_write(&m));
  }
  static uint32_t dl_flag() {
    uint32_t f = 99;
    EXPECT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_read(&f));
    return f;
  }
  static void set_ser(uint8_t service, uint8_t diag = 0) {
    ser_mode_nv s = {service, diag, 0};
    ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_SER_DIAG_NV_ID, reinterpret_cast<const uint8_t*>(&s), sizeof s));
  }
  static ser_mode_nv ser() {
    ser_mode_nv s{};
    EXPECT_EQ(0, xrv_pal_nvm_read(XRV_ULVEX_SER_DIAG_NV_ID, reinterpret_cast<uint8_t*>(&s), sizeof s));
    return s;
  }
  static bool rebooted() {
    return pc_client_test::wait_for([] { return ctrl().count("reboot_module") > 0; });
  }
};

// ---- posts made while the client's queue is full ----

// The EC's or the host's thread changes a record and posts the client message
// that follows; meanwhile the client thread handles a message that takes the
// same record's update lock (message 16 takes NV 114's, messages 0 and 1 NV
// 115's and 129's) before it reads its queue again. With the queue full the
// post waits for room, and the records' locks must then be free: a post that
// held one would wait for ever on a client thread that waits for it.
class FullQueueTest : public DeviceTest {
 protected:
  // Fills the client's queue; how many messages it took.
  static int fill() {
    int n = 0;
    while (xrv_ulvex_pc_client_try_send_queue_message(900, nullptr, nullptr, nullptr) == 0) ++n;
    return n;
  }
  // Runs change on a thread of its own until it waits for room in the queue;
  // then takes the update locks of the records, as the client thread's next
  // message would; then empties the queue. The ids that came after the fillers,
  // or a failure when the locks were not free while the post waited.
  std::vector<uint32_t> post_while_full(const std::function<void()>& change, std::vector<uint32_t> records) {
    const int held = fill();
    EXPECT_GE(held, XRV_ULVEX_PC_CLIENT_QUEUE_SIZE);
    std::atomic<int> tid{0};
    std::atomic<bool> done{false};
    std::thread poster([&] {
      tid = xrv_test::thread_id();
      change();
      done = true;
    });
    EXPECT_TRUE(pc_client_test::wait_for([&] { return tid.load() && xrv_test::waits_in_queue_post(tid.load()); }))
        << "the change did not post";
    std::atomic<bool> locked{false};
    std::thread client([&] {
      for (uint32_t id : records) xrv_pal_nvm_update_lock(id);
      locked = true;
      for (auto it = records.rbegin(); it != records.rend(); ++it) xrv_pal_nvm_update_unlock(*it);
    });
    EXPECT_TRUE(pc_client_test::wait_for([&] { return locked.load(); }, 10000))
        << "a record's update lock is held by the post waiting for room";
    std::vector<uint32_t> ids = drain();
    poster.join();
    client.join();
    for (uint32_t id : drain()) ids.push_back(id);
    EXPECT_TRUE(done.load());
    EXPECT_EQ(static_cast<size_t>(held) + 1, ids.size());
    return std::vector<uint32_t>(ids.begin() + std::min(static_cast<size_t>(held), ids.size()), ids.end());
  }
};

TEST_F(FullQueueTest, AServiceModeChangeWaitsForRoomWithTheServiceRecordFree) {
  set_ser(1);
  set_poc(0, 0, 0);
  ctrl().radio_state = 1;
  int32_t rc = -1;
  auto after = post_while_full([&] { rc = xrv_ulvex_pc_client_ec_service_mode_notify(2); }, {XRV_ULVEX_SER_DIAG_NV_ID});
  EXPECT_EQ(0, rc);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ}, after);
  EXPECT_EQ(2, ser().ulvex_service_mode);
}

TEST_F(FullQueueTest, AFailedPocResultWaitsForRoomWithThePocRecordsFree) {
  set_poc(1, 1, 0);
  set_enables(1);
  auto after = post_while_full([] { xrv_ulvex_pc_client_devmgr_poc_notify_cb(0); },
                               {XRV_ULVEX_POC_NV_ID, XRV_ULVEX_MODE_CTRL_NV_ID});
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL}, after);
  EXPECT_EQ(1, poc().error_code) << "the failure is recorded before the SIM reset is asked for";
}

// The host sets the POC status (AT+QXRVLPOC=3): the device manager changes the
// POC record under its update lock and asks the client for the flow that
// follows (message 16). The client thread takes that lock for the POC messages
// it handles, so the request waits for room with the lock released.
TEST_F(FullQueueTest, APocStatusSetByTheHostWaitsForRoomWithThePocRecordFree) {
  xrv_test::ClientCallsHandedIn handed;
  set_poc(0, 0, 0);
  at_req_cmd set;
  std::memset(&set, 0, sizeof set);
  set.head = {XRV_AT_CMD_ID_POC, 3};
  set.poc.value1 = 1;  // activating
  set.poc.value2 = 1;
  int32_t rc = -1;
  auto after = post_while_full([&] { rc = xrv_ulvex_devmgr_at_qxrvlpoc_cb(&set, &set); }, {XRV_ULVEX_POC_NV_ID});
  EXPECT_EQ(0, rc);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_POC_DEBUG_AT}, after);
  EXPECT_EQ(1, poc().activate_status);
}

// The ring of the client and the device manager: the client thread posts the end
// of a platform command to the device manager's event queue, the event thread
// forwards it to the business queue, and the business thread tells the client
// its ready state. With all three queues full each waits for the next; the last
// post of the ring fails at once (the notice is dropped, and logged), its thread
// reads on and the others get their room.
TEST_F(FullQueueTest, TheRingOfTheClientAndTheDeviceManagerComesUndone) {
  ASSERT_EQ(0, xrv_ulvex_devmgr_create_event_queue());
  ASSERT_EQ(0, xrv_ulvex_devmgr_create_queue());
  devmgr_set(xrv_ulvex_devmgr_get_context()->poc_activate_status, 2);  // the business queue takes posts
  xrv_pal_mq_t* event_queue = devmgr_runtime().event_queue.load();
  xrv_pal_mq_t* business_queue = devmgr_runtime().queue.load();
  const uint32_t no_wait = 0;
  devmgr_event_msg filler = {2, 200, 0, nullptr};
  while (xrv_pal_mq_put(event_queue, &filler, sizeof filler, &no_wait) == 0) {
  }
  while (xrv_pal_mq_put(business_queue, &filler, sizeof filler, &no_wait) == 0) {
  }
  fill();
  auto read_one = [](xrv_pal_mq_t* q) {
    devmgr_event_msg m;
    uint32_t size = sizeof m;
    xrv_pal_mq_get(q, &m, &size, nullptr);
  };
  std::atomic<int> client_tid{0}, event_tid{0};
  std::atomic<int> client_rc{-1}, event_rc{-1};
  std::thread client([&] {
    pc_client::mark_client_thread();
    client_tid = xrv_test::thread_id();
    client_rc =
        xrv_ulvex_devmgr_event_send_event_task(255, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_WM_DQN_CMD_END, nullptr);
  });
  ASSERT_TRUE(
      pc_client_test::wait_for([&] { return client_tid.load() && xrv_test::waits_in_queue_post(client_tid.load()); }));
  std::thread event([&] {
    xrv_ulvex_queue_reader_set(event_queue);
    event_tid = xrv_test::thread_id();
    event_rc = xrv_ulvex_devmgr_event_send(0, EVENT_WORKING_MODE_SWITCH, EVENT_CAUSE_WM_DQN_CMD_END, nullptr);
    read_one(event_queue);
  });
  ASSERT_TRUE(
      pc_client_test::wait_for([&] { return event_tid.load() && xrv_test::waits_in_queue_post(event_tid.load()); }));
  std::atomic<bool> told{false};
  std::thread business([&] {
    xrv_ulvex_queue_reader_set(business_queue);
    reg_info not_ready = make_reg(0);
    xrv_ulvex_pc_client_devmgr_notify_cb(&not_ready);
    told = true;
    read_one(business_queue);
  });
  const bool undone = pc_client_test::wait_for([&] { return told.load(); }, 10000);
  if (!undone) drain();  // room for the waiting notice, so that the test ends
  business.join();
  event.join();
  client.join();
  ASSERT_TRUE(undone) << "the ring of waiting posts stayed closed";
  EXPECT_EQ(0, event_rc.load());
  EXPECT_EQ(0, client_rc.load());
  EXPECT_TRUE(xrv_test::diag_contains("pc_client queue: message 4 not queued"));
  EXPECT_TRUE(xrv_test::diag_contains("the queue's reader waits for this thread"));
  EXPECT_TRUE(xrv_test::diag_contains("send pc client queue fail."));
  EXPECT_EQ(0, xrv_ulvex_devmgr_host_shutdown());
}

// ---- ready notices ----

TEST_F(DeviceTest, NotReadyReleasesReadyDialsUnlessAlreadyUp) {
  reg_info r0 = make_reg(0);
  xrv_ulvex_pc_client_devmgr_notify_cb(&r0);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_RELEASE_REQ}, drain());

  reg_info r1 = make_reg(1, "ready.apn");
  ctrl().cntmgr_state = CNTMGR_DISCONNECTED;
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
  ASSERT_EQ(1u, connect_copies.size());
  EXPECT_STREQ("ready.apn", connect_copies[0].apn.apn_name);
  for (int32_t busy : {CNTMGR_CONNECTING, CNTMGR_CONNECTED}) {
    ctrl().cntmgr_state = busy;
    xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
    EXPECT_TRUE(drain().empty()) << busy;
  }
  // The client keeps the record for on-demand calls.
  reg_info kept;
  xrv_ulvex_pc_client_ondemand_get_reg_info(&kept);
  EXPECT_EQ(0, std::memcmp(&kept, &r1, sizeof kept));
}

// The network lost and found again within a moment: the ready notice comes
// while the release the not-ready one queued has not run, so the call still
// looks up. The dial queues behind the release, or the module would stay
// without a data call (the device manager tells each ready state once).
TEST_F(DeviceTest, AReadyNoticeBeforeTheQueuedReleaseRanDialsAfterIt) {
  reg_info r0 = make_reg(0);
  reg_info r1 = make_reg(1, "ready.apn");
  for (int32_t up : {CNTMGR_CONNECTED, CNTMGR_CONNECTING}) {
    ctrl().cntmgr_state = up;
    xrv_ulvex_pc_client_devmgr_notify_cb(&r0);
    xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
    EXPECT_EQ((std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_RELEASE_REQ, XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}), drain())
        << up;
    // Once dialled again, a repeated ready notice leaves the call alone.
    xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
    EXPECT_TRUE(drain().empty()) << up;
  }
}

// The device manager tells each ready state once. A notice whose message the
// client's queue refuses (full, and the poster holds a lock the reader may need)
// is handed back to the device manager, which tells it again; told again with
// room in the queue, it queues what it would have queued the first time.
TEST_F(FullQueueTest, ANoticeWhoseMessageIsRefusedIsHandedBackAndTakenWhenToldAgain) {
  // The notice, made while the queue is full and refuses a waiting post.
  auto refused = [](const reg_info& r) {
    fill();
    reg_info copy = r;
    xrv_ulvex_queue_lock_taken();
    xrv_ulvex_pc_client_devmgr_notify_cb(&copy);
    xrv_ulvex_queue_lock_released();
  };
  auto without_fillers = [](std::vector<uint32_t> ids) {
    ids.erase(std::remove(ids.begin(), ids.end(), 900u), ids.end());
    return ids;
  };
  struct Case {
    const char* name;
    uint32_t ready;
    int32_t call;        // the data call's state
    bool ondemand;       // on-demand, a wake-up waiting for ready
    bool release_first;  // a not-ready notice queued its release just before
    uint32_t queued;     // what the notice told again queues
  };
  const Case cases[] = {
      {"not ready", 0, CNTMGR_CONNECTED, false, false, XRV_ULVEX_CLIENT_PDN_RELEASE_REQ},
      {"ready", 1, CNTMGR_DISCONNECTED, false, false, XRV_ULVEX_CLIENT_PDN_CONNECT_REQ},
      {"ready, on demand", 1, CNTMGR_DISCONNECTED, true, false, XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY},
      // The release has not run, the call still looks up: told again, the
      // notice still dials behind it.
      {"ready behind a release", 1, CNTMGR_CONNECTED, false, true, XRV_ULVEX_CLIENT_PDN_CONNECT_REQ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctrl().clear();
    ctrl().cntmgr_state = c.call;
    store_cfg(c.ondemand ? XRV_ULVEX_DQN_MODE_ONDEMAND : XRV_ULVEX_DQN_MODE_WORKING, 3600);
    info()->sms_ctx.wakeup_flag.store(c.ondemand ? 1 : 0);
    std::vector<uint32_t> before;
    if (c.release_first) {
      reg_info r0 = make_reg(0);
      xrv_ulvex_pc_client_devmgr_notify_cb(&r0);
      before.push_back(XRV_ULVEX_CLIENT_PDN_RELEASE_REQ);
    }
    const reg_info r = make_reg(c.ready, "again.apn");
    refused(r);
    ASSERT_EQ(1u, ctrl().count("devmgr_ready_not_delivered"));
    EXPECT_EQ((std::vector<long long>{c.ready}), ctrl().calls("devmgr_ready_not_delivered")[0].args);
    EXPECT_EQ(before, without_fillers(drain()));
    // Told again, with room.
    reg_info again = r;
    xrv_ulvex_pc_client_devmgr_notify_cb(&again);
    EXPECT_EQ(std::vector<uint32_t>{c.queued}, drain());
    EXPECT_EQ(1u, ctrl().count("devmgr_ready_not_delivered")) << "a notice taken is not handed back";
  }
  ASSERT_FALSE(connect_copies.empty());
  EXPECT_STREQ("again.apn", connect_copies.back().apn.apn_name);
  info()->sms_ctx.wakeup_flag.store(0);
}

TEST_F(DeviceTest, ReadyThenDataCallThenBootstrapThroughTheClientLoop) {
  reg_info r1 = make_reg(1, "loop.apn");
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(1, run_queue());
  ASSERT_EQ(1u, ctrl().count("cntmgr_establish"));
  xrv_pal_data_conn_info up;
  std::memset(&up, 0, sizeof up);
  up.pdp_type = 1;
  ctrl().cntmgr_state = CNTMGR_CONNECTED;
  xrv_ulvex_pc_client_conmgr_establish_cb(1, &up);
  EXPECT_EQ(1, run_queue());
  EXPECT_EQ(1u, links().count("bootstrap_external_query_req"));
}

TEST_F(DeviceTest, OnDemandArmsTheOfflineTimerInsteadOfDialling) {
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND, 3600);
  reg_info r1 = make_reg(1);
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_TRUE(drain().empty());
  EXPECT_EQ(1u, xrv_pal_timer_isRunning(info()->offline_timer.timer));
  // A wake-up that came before ready is carried out now.
  info()->sms_ctx.wakeup_flag.store(1);
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_ONDEMAND_TIMER_NOTIFY}, drain());
  // The device manager in APM mode: no on-demand, the call is asked for.
  info()->sms_ctx.wakeup_flag.store(0);
  ctrl().device_mode = 2;
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
}

TEST_F(DeviceTest, OfflineTimeTooLargeForMillisecondsStillArms) {
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND, 0x7FFFFFFF);
  reg_info r1 = make_reg(1);
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(1u, xrv_pal_timer_isRunning(info()->offline_timer.timer));
}

TEST_F(DeviceTest, UnreadableConfigurationCountsAsNotOnDemand) {
  store_cfg(XRV_ULVEX_DQN_MODE_ONDEMAND);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 5));
  reg_info r1 = make_reg(1);
  xrv_ulvex_pc_client_devmgr_notify_cb(&r1);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_PDN_CONNECT_REQ}, drain());
}

TEST_F(DeviceTest, SwitchTimesFromTheCloudConfiguration) {
  mpcclient_nv cfg;
  ASSERT_EQ(0, xrv_ulvex_pc_client_dqn_config_nvm_read(&cfg));
  cfg.Mbbcfg1 = 0x10000 + 15;  // only the lower 16 bits count
  cfg.Mbbcfg2 = 2;
  cfg.Mbbcfg3 = 3;
  cfg.Apmcfg1 = 0x12345;
  cfg.Apmcfg2 = 10;
  // Times the record's rows refuse, as a record an older version wrote holds
  // them: the writer stores none of them.
  EXPECT_NE(0, xrv_ulvex_pc_client_dqn_config_nvm_write(&cfg));
  ASSERT_EQ(0, xrv_pal_nvm_write(XRV_ULVEX_DQN_CFG_NV_ID, reinterpret_cast<const uint8_t*>(&cfg), sizeof cfg));
  EXPECT_EQ(0, xrv_ulvex_pc_client_dqn_reset_devmgr_timer());
  auto calls = ctrl().calls("devmgr_set_wm_switch_time");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ((std::vector<long long>{3, 15, 2, 0x12345, 10}), calls[0].args);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_DQN_CFG_NV_ID, XRV_SEAM_NV_READ, 1));
  EXPECT_EQ(2702, xrv_ulvex_pc_client_dqn_reset_devmgr_timer());
}

// ---- POC results ----

struct PocCase {
  uint32_t result;
  uint8_t status_before;
  uint8_t status_after, usage_after, error_after;
  uint32_t dl_after;  // 0: untouched (stays 0)
  bool reboot;
  bool reset_sim;
};

class PocResultTest : public DeviceTest, public ::testing::WithParamInterface<PocCase> {};

TEST_P(PocResultTest, AppliesTheRow) {
  const PocCase& c = GetParam();
  set_poc(c.status_before, 9, 7);
  ASSERT_EQ(0, xrv_ulvex_pc_client_download_flag_nvm_write(0));
  set_enables(1);
  xrv_ulvex_pc_client_devmgr_poc_notify_cb(c.result);
  poc_mode_nv p = poc();
  EXPECT_EQ(c.status_after, p.activate_status);
  EXPECT_EQ(c.usage_after, p.usage_type);
  EXPECT_EQ(c.error_after, p.error_code);
  EXPECT_EQ(c.dl_after, dl_flag());
  std::vector<uint32_t> ids = drain();
  EXPECT_EQ(c.reset_sim, ids == std::vector<uint32_t>{XRV_ULVEX_CLIENT_RECO_MBB_AFTER_DPD_FAIL});
  if (c.reboot) {
    EXPECT_TRUE(rebooted());
  } else {
    EXPECT_EQ(0u, ctrl().count("reboot_module"));
  }
  EXPECT_EQ(c.result == 4 ? 0 : 1, mode().enable[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PocResultTest,
    ::testing::Values(PocCase{0, 1, 1, 9, 1, 0, false, true}, PocCase{1, 1, 2, 1, 0, 0, true, false},
                      PocCase{2, 1, 2, 2, 0, 0, true, false}, PocCase{3, 3, 3, 9, 1, 0, false, true},
                      PocCase{4, 3, 0, 0, 0, 0, true, false}, PocCase{5, 0, 1, 9, 7, 2, true, false},
                      PocCase{6, 2, 3, 9, 7, 2, true, false}, PocCase{7, 1, 2, 1, 0, 2, true, false},
                      PocCase{8, 1, 2, 2, 0, 2, true, false}, PocCase{7, 2, 2, 9, 7, 2, false, false},
                      PocCase{8, 0, 0, 9, 7, 2, false, false}, PocCase{9, 1, 1, 9, 7, 2, false, false},
                      PocCase{12, 1, 1, 9, 7, 0, false, false}),
    [](const ::testing::TestParamInfo<PocCase>& i) {
      return "result" + std::to_string(i.param.result) + "_from" + std::to_string(i.param.status_before);
    });

TEST_F(DeviceTest, RebootWaitsForTheCallbackToReturn) {
  xrv_ulvex_pc_client_poc_set_reboot_delay_ms(300);
  set_poc(1, 0, 0);
  xrv_ulvex_pc_client_devmgr_poc_notify_cb(1);
  // The host's command is answered after the callback: no reboot has run yet.
  EXPECT_EQ(0u, ctrl().count("reboot_module"));
  EXPECT_TRUE(rebooted());
}

TEST_F(DeviceTest, DeactivatedWithUnwritableModeRecordChangesNothing) {
  set_poc(3, 1, 0);
  set_enables(1);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_MODE_CTRL_NV_ID, XRV_SEAM_NV_WRITE, 1));
  xrv_ulvex_pc_client_devmgr_poc_notify_cb(4);
  EXPECT_EQ(3, poc().activate_status);
  EXPECT_FALSE(pc_client_test::wait_for([] { return ctrl().count("reboot_module") > 0; }, 200));
}

TEST_F(DeviceTest, FailedPocWriteMeansNoReboot) {
  set_poc(1, 0, 0);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_WRITE, 1));
  xrv_ulvex_pc_client_devmgr_poc_notify_cb(1);
  EXPECT_EQ(1, poc().activate_status);
  EXPECT_FALSE(pc_client_test::wait_for([] { return ctrl().count("reboot_module") > 0; }, 200));
}

// ---- activation and deactivation ----

TEST_F(DeviceTest, ActivationAsksTheDeviceManagerOrEnablesAndReboots) {
  set_enables(1);
  EXPECT_EQ(0, xrv_ulvex_pc_client_devmgr_poc_activate_process());
  EXPECT_EQ(1, poc().activate_status);
  EXPECT_EQ(1u, ctrl().count("devmgr_poc_activate_req"));
  EXPECT_EQ(1u, ctrl().count("devmgr_sync_global_dpd_info"));
  ctrl().set_result("devmgr_poc_activate_req", -1);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_devmgr_poc_activate_process());

  ctrl().clear();
  set_enables(0);
  EXPECT_EQ(0, xrv_ulvex_pc_client_devmgr_poc_activate_process());
  EXPECT_EQ(0u, ctrl().count("devmgr_poc_activate_req"));
  mode_ctrl_nv m = mode();
  for (uint8_t e : m.enable) EXPECT_EQ(1, e);
  EXPECT_TRUE(rebooted());
}

TEST_F(DeviceTest, DeactivationStoresStatusThreeAndAsksTheDeviceManager) {
  set_poc(2, 1, 1);
  EXPECT_EQ(0, xrv_ulvex_pc_client_devmgr_poc_deactivate_process());
  poc_mode_nv p = poc();
  EXPECT_EQ(3, p.activate_status);
  EXPECT_EQ(0, p.error_code);
  EXPECT_EQ(1u, ctrl().count("devmgr_poc_deactivate_req"));
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_POC_NV_ID, XRV_SEAM_NV_READ, 1));
  EXPECT_EQ(2702, xrv_ulvex_pc_client_devmgr_poc_deactivate_process());
  // The device manager refusing the request fails the deactivation.
  ctrl().set_result("devmgr_poc_deactivate_req", 1);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_devmgr_poc_deactivate_process());
}

// ---- service-mode transitions ----

struct ModeCase {
  uint8_t requested, stored, poc_status;
  uint8_t radio_before;
  uint8_t stored_after;
  int32_t posted;  // -1: nothing
  bool radio_switched_on;
};

class ServiceModeTest : public DeviceTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ServiceModeTest, Transition) {
  const ModeCase& c = GetParam();
  set_ser(c.stored);
  set_poc(c.poc_status, 0, 0);
  ctrl().radio_state = c.radio_before;
  EXPECT_EQ(0, xrv_ulvex_pc_client_ec_service_mode_notify(c.requested));
  EXPECT_EQ(c.stored_after, ser().ulvex_service_mode);
  std::vector<uint32_t> ids = drain();
  if (c.posted < 0) {
    EXPECT_TRUE(ids.empty());
  } else {
    EXPECT_EQ(std::vector<uint32_t>{static_cast<uint32_t>(c.posted)}, ids);
  }
  EXPECT_EQ(c.radio_switched_on ? 1u : 0u, ctrl().count("set_radio_state"));
}

INSTANTIATE_TEST_SUITE_P(Rows, ServiceModeTest,
                         ::testing::Values(ModeCase{2, 1, 0, 0, 2, XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ, true},
                                           ModeCase{2, 2, 2, 1, 2, -1, false},
                                           ModeCase{2, 2, 3, 1, 2, XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ, false},
                                           ModeCase{1, 2, 2, 1, 1, XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ, false},
                                           ModeCase{1, 1, 0, 1, 1, -1, false},
                                           ModeCase{1, 1, 2, 1, 1, XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ, false},
                                           ModeCase{1, 0, 0, 1, 1, XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ, false},
                                           ModeCase{0, 1, 0, 0, 0, XRV_ULVEX_CLIENT_IOT_DPD_REBOOT_REQ, true},
                                           ModeCase{0, 2, 2, 1, 0, XRV_ULVEX_CLIENT_IOT_DEACTIVATE_REQ, false},
                                           ModeCase{0, 0, 0, 1, 0, -1, false}, ModeCase{5, 1, 0, 0, 1, -1, false}),
                         [](const ::testing::TestParamInfo<ModeCase>& i) {
                           return "to" + std::to_string(i.param.requested) + "_from" + std::to_string(i.param.stored) +
                                  "_poc" + std::to_string(i.param.poc_status) + "_radio" +
                                  std::to_string(i.param.radio_before);
                         });

TEST_F(DeviceTest, ServiceModeFailuresAnswerTheEcFailure) {
  set_ser(1);
  ctrl().radio_state = 0;
  ctrl().set_result("set_radio_state", -1);
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ec_service_mode_notify(2));
  EXPECT_EQ(1, ser().ulvex_service_mode) << "a failed radio switch changes nothing";
  ctrl().set_result("set_radio_state", 0);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_SER_DIAG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ec_service_mode_notify(2));
  EXPECT_TRUE(drain().empty()) << "nothing posted after a failed write";
}

TEST_F(DeviceTest, DiagnosisMode) {
  set_ser(2, 1);
  EXPECT_EQ(0, xrv_ulvex_pc_client_ec_diagnosis_mode_notify(1));
  EXPECT_EQ(0, xrv_ulvex_pc_client_ec_diagnosis_mode_notify(0));
  EXPECT_EQ(0, ser().ulvex_diagnosis_mode);
  EXPECT_EQ(2, ser().ulvex_service_mode);
  EXPECT_EQ(0, xrv_ulvex_pc_client_ec_diagnosis_mode_notify(7));
  EXPECT_EQ(0, ser().ulvex_diagnosis_mode);
  ASSERT_EQ(0, xrv_seam_host_nv_fail(XRV_ULVEX_SER_DIAG_NV_ID, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(2703, xrv_ulvex_pc_client_ec_diagnosis_mode_notify(1));
}

TEST_F(DeviceTest, PocDebugMessageRunsTheServiceModeChange) {
  set_ser(1);
  set_poc(0, 0, 0);
  xrv_ulvex_pc_client_post_poc_debug(2);
  ASSERT_TRUE(run_one());
  EXPECT_EQ(2, ser().ulvex_service_mode);
  EXPECT_EQ(std::vector<uint32_t>{XRV_ULVEX_CLIENT_IOT_ACTIVATE_REQ}, drain());
  xrv_ulvex_pc_client_post_poc_debug(0);
  ASSERT_TRUE(run_one());
  EXPECT_EQ(2, ser().ulvex_service_mode) << "the POC debug command takes 1 and 2 only";
}

}  // namespace
}  // namespace pc_ctrl_test
