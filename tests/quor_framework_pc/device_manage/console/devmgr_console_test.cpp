// AT+QXRVLDEV and AT+QXRVLPOC typed at the module's AT port: the front end
// builds the request records (and rewrites NV item 112 where the command says),
// a test owner routes the two families to the device manager as the daemon's
// dispatch does, and the device manager's answer reaches the host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devmgr_nvm.h"
#include "devmgr_test_doubles.h"
#include "xrv_pal_at_cmd.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_nv.h"
#include "xrv_sim_at_service.h"

namespace {

using devmgr_test::DevmgrTest;
using devmgr_test::eventually;
using devmgr_test::rec;

constexpr int kLong = 20000;  // generous limit of every wait

// The daemon's dispatch of the two families, with their length checks.
void owner_cb(const at_req_cmd* request, uint32_t length, uint32_t) {
  at_req_cmd copy;
  std::memset(&copy, 0, sizeof copy);
  std::memcpy(&copy, request, length < sizeof copy ? length : sizeof copy);
  if (copy.head.at_cmd_id == XRV_AT_CMD_ID_DEV && length >= XRV_AT_REQ_SIZE_DEV) {
    xrv_ulvex_devmgr_at_qxrvldev_cb(request, &copy);
  } else if (copy.head.at_cmd_id == XRV_AT_CMD_ID_POC && length >= XRV_AT_REQ_SIZE_POC) {
    xrv_ulvex_devmgr_at_qxrvlpoc_cb(request, &copy);
  } else {
    at_result r{1, nullptr, 0};
    xrv_pal_at_resp(request, &r);
  }
}

std::string text_ok(const std::string& t) { return "\r\n" + t + "\r\n\r\nOK\r\n"; }
const char kOk[] = "\r\nOK\r\n";
const char kError[] = "\r\nERROR\r\n";

class DevmgrConsoleTest : public DevmgrTest {
 protected:
  void SetUp() override {
    DevmgrTest::SetUp();
    make_queues();
    for (const char* d : {"/dev/socket", "/data/ulvex", "/etc"}) xrv_test::make_dirs(root_.at(d));
    // The host has authenticated; the module is in its IoT service mode and in
    // diagnosis mode, which these commands need.
    ulvex_auth_flag = 1;
    const uint8_t modes[3] = {2, 1, 0};
    ASSERT_EQ(xrv_pal_nvm_write(114, modes, sizeof modes), 0);
    table_ = *devmgr_test::recording_neighbours();
    // The daemon's own answers, handed to the front end.
    table_.at = xrv_ulvex_daemon_at_answers;
    xrv_ulvex_at_answer_set_send(nullptr);
    xrv_ulvex_devmgr_set_neighbours(&table_);
    ASSERT_EQ(xrv_pal_ipc_server_init(), 0);
    ASSERT_TRUE(eventually([] { return xrv_test::diag_contains("ipc server listening on"); }, kLong));
    xrv_pal_at_register_param owner{"devmgr console test owner", 0x5D12, 0, owner_cb};
    ASSERT_EQ(xrv_pal_at_register(&owner), 0);
    at_.reset(new xrv_sim::AtService());
    ASSERT_TRUE(at_->start(0));
  }
  void TearDown() override {
    at_->stop();
    ulvex_auth_flag = 0;
    DevmgrTest::TearDown();
  }
  std::string cmd(const std::string& line) { return at_->execute(line); }
  devmgr_nv_modem nv() {
    devmgr_nv_modem n;
    std::memset(&n, 0, sizeof n);
    EXPECT_EQ(xrv_pal_nvm_read(DEVMGR_NVM_MODEM_ID, reinterpret_cast<uint8_t*>(&n), sizeof n), 0);
    return n;
  }
  devmgr_neighbours table_;
  std::unique_ptr<xrv_sim::AtService> at_;
};

TEST_F(DevmgrConsoleTest, DevCommandsReachTheDeviceManagerAndTheirAnswersTheHost) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"AT+QXRVLDEV=3,1,60", kOk}, {"AT+QXRVLDEV=3,5,900", kOk},  {"AT+QXRVLDEV=4,45", kOk},
      {"AT+QXRVLDEV=6,2,25", kOk}, {"AT+QXRVLDEV=3,6,1", kError}, {"AT+QXRVLDEV=0,5", kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd(c.line), c.reply) << c.line;
  devmgr_context* x = ctx();
  EXPECT_EQ(x->enter_primary_time, 60);
  EXPECT_EQ(x->handle_pending_time, 900u);
  EXPECT_EQ(x->exc_handling_time, 45u);
  EXPECT_EQ(xrv_ulvex_devmgr_get_wait_register_time(), 25);
  EXPECT_EQ(x->device_mode, 5u);
  // The front end wrote the same values into the device manager's record.
  devmgr_nv_modem n = nv();
  EXPECT_EQ(n.durations.enter_primary_time, 60);
  EXPECT_EQ(n.durations.handle_pending_time, 900u);
  EXPECT_EQ(n.exc_handling_time, 45u);

  devmgr_set(x->user_sim_info.sim_slot, 1);
  devmgr_set(x->working_mode, 1);
  devmgr_set(x->last_event, 7);
  devmgr_set(x->last_event_cause, 73);
  EXPECT_EQ(cmd("AT+QXRVLDEV=2"), text_ok("+QXRVLDEV: \n sim slot: 1\n current device mode: 5\n last mode: 0\n "
                                          "working mode: 1 \n last event: 7\n last event cause: 73"));
  // Event injection goes to the event queue.
  EXPECT_EQ(cmd("AT+QXRVLDEV=1,2,11"), kOk);
  EXPECT_EQ(events(), std::vector<std::string>{"2/2/11"});
}

TEST_F(DevmgrConsoleTest, ApnCommandsRewriteTheRecordAndReachTheContext) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"attach.apn\",1,3,3,1,\"user\",\"secret-pw\""), kOk);
  EXPECT_EQ(cmd("AT+QXRVLDEV=12,\"inet.apn\",1,1,1,0,\"\",\"\""), kOk);
  devmgr_nv_modem n = nv();
  EXPECT_STREQ(n.iot_attach_apn.apn_name, "attach.apn");
  EXPECT_STREQ(n.iot_attach_apn.password, "secret-pw");
  EXPECT_STREQ(n.iot_internet_apn.apn_name, "inet.apn");
  EXPECT_STREQ(ctx()->iot_attach_apn.apn_name, "attach.apn");
  EXPECT_EQ(ctx()->iot_attach_apn.pdp_type, 3);
  EXPECT_STREQ(ctx()->iot_internet_apn.apn_name, "inet.apn");
  EXPECT_FALSE(xrv_test::diag_contains("secret-pw"));
}

// The front end's APN rewrites and the device manager's own field writes meet
// on NV item 112 from two threads; each holds the item's update lock, so neither
// loses the other's change.
TEST_F(DevmgrConsoleTest, FrontEndAndDeviceManagerWritersLoseNothing) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  constexpr int kRounds = 40;
  std::atomic<bool> failed{false};
  std::thread daemon([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(static_cast<uint8_t>(i % 2)) != 0) failed = true;
      if (xrv_ulvex_devmgr_write_user_radio_state_to_nvm(static_cast<uint8_t>((i + 1) % 2)) != 0) failed = true;
    }
    if (xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1) != 0) failed = true;
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::string apn = "apn" + std::to_string(i);
    EXPECT_EQ(cmd("AT+QXRVLDEV=11,\"" + apn + "\",1,3,3,0,\"\",\"\""), kOk);
  }
  daemon.join();
  EXPECT_FALSE(failed.load());
  devmgr_nv_modem n = nv();
  EXPECT_STREQ(n.iot_attach_apn.apn_name, ("apn" + std::to_string(kRounds - 1)).c_str());
  EXPECT_EQ(n.iot_mode_flag, 1);
  EXPECT_EQ(n.user_sim_info.radio_state, kRounds % 2);
}

// The front end and the device manager share item 112: every field the host's
// commands write there is what the device manager starts from, the device
// manager's own fields come through those rewrites untouched, and the stored
// file holds each at the byte that records already on modules hold it.
TEST_F(DevmgrConsoleTest, RecordTheFrontEndWritesIsTheOneTheDeviceManagerStartsFrom) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_write_user_sim_info_to_nvm(1, 1, "89049032000000000001", 7, "4321", 0), 0);
  ASSERT_EQ(xrv_ulvex_devmgr_write_iot_mode_flag_to_nvm(1), 0);
  for (const char* line : {"AT+QXRVLDEV=3,1,61", "AT+QXRVLDEV=3,2,1801", "AT+QXRVLDEV=3,3,121", "AT+QXRVLDEV=3,4,86401",
                           "AT+QXRVLDEV=3,5,601", "AT+QXRVLDEV=4,46", "AT+QXRVLDEV=5,0",
                           "AT+QXRVLDEV=11,\"attach.apn\",1,2,3,1,\"user\",\"pw1\"",
                           "AT+QXRVLPOC=5,\"inet.apn\",1,1,2,2,\"u2\",\"pw2\""}) {
    EXPECT_EQ(cmd(line), kOk) << line;
  }

  xrv_ulvex_devmgr_global_value_init();
  devmgr_context* c = ctx();
  EXPECT_EQ(c->enter_polling_time, 1801);
  EXPECT_EQ(c->exit_iot_time, 121);
  EXPECT_EQ(c->stay_apm_time, 86401u);
  EXPECT_EQ(c->handle_pending_time, 601u);
  EXPECT_EQ(c->exc_handling_time, 46u);
  EXPECT_EQ(c->iot_profile_id, 0);
  EXPECT_STREQ(c->iot_attach_apn.apn_name, "attach.apn");
  EXPECT_EQ(c->iot_attach_apn.apn_type, 1u);
  EXPECT_EQ(c->iot_attach_apn.pdp_type, 2u);
  EXPECT_EQ(c->iot_attach_apn.roam_pdp_type, 3u);
  EXPECT_EQ(c->iot_attach_apn.auth_type, 1u);
  EXPECT_STREQ(c->iot_attach_apn.username, "user");
  EXPECT_STREQ(c->iot_attach_apn.password, "pw1");
  EXPECT_STREQ(c->iot_internet_apn.apn_name, "inet.apn");
  EXPECT_EQ(c->iot_internet_apn.pdp_type, 1u);
  EXPECT_EQ(c->iot_internet_apn.roam_pdp_type, 2u);
  EXPECT_EQ(c->iot_internet_apn.auth_type, 2u);
  EXPECT_STREQ(c->iot_internet_apn.username, "u2");
  EXPECT_STREQ(c->iot_internet_apn.password, "pw2");
  EXPECT_EQ(c->user_sim_info.sim_slot, 1u);
  EXPECT_EQ(c->user_sim_info.profile_state, 1);
  EXPECT_STREQ(c->user_sim_info.sim_iccid, "89049032000000000001");
  EXPECT_EQ(c->user_sim_info.sim_state, 7);
  EXPECT_STREQ(c->user_sim_info.sim_password, "4321");
  EXPECT_EQ(c->user_sim_info.radio_state, 0);
  EXPECT_EQ(c->iot_mode_flag, 1);

  // The stored bytes, read as a module's file is.
  const std::string file = root_.read_file("/data/ulvex/ulvex_devmgr_modem");
  ASSERT_EQ(file.size(), 564u);
  auto number = [&](size_t at, size_t width) {
    uint32_t v = 0;
    for (size_t b = 0; b < width; ++b) v |= static_cast<uint32_t>(static_cast<uint8_t>(file[at + b])) << (8 * b);
    return v;
  };
  auto text = [&](size_t at, size_t size) { return std::string(file.c_str() + at, strnlen(file.c_str() + at, size)); };
  EXPECT_EQ(text(0, 8), "1.0");
  EXPECT_EQ(number(8, 4), 46u);
  EXPECT_EQ(number(12, 2), 61u);
  EXPECT_EQ(number(14, 2), 1801u);
  EXPECT_EQ(number(16, 2), 121u);
  EXPECT_EQ(number(20, 4), 86401u);
  EXPECT_EQ(number(24, 4), 601u);
  EXPECT_EQ(number(28, 1), 1u);
  EXPECT_EQ(number(29, 1), 1u);
  EXPECT_EQ(text(30, 21), "89049032000000000001");
  EXPECT_EQ(number(51, 1), 7u);
  EXPECT_EQ(text(52, 17), "4321");
  EXPECT_EQ(number(69, 1), 0u);
  EXPECT_EQ(number(91, 1), 1u);
  EXPECT_EQ(number(92, 1), 0u);
  struct Apn {
    size_t at;
    const char *name, *user, *password;
    uint32_t types;  // the four type bytes, the first lowest
  };
  for (const Apn& a :
       {Apn{93, "attach.apn", "user", "pw1", 0x01030201u}, Apn{328, "inet.apn", "u2", "pw2", 0x02020101u}}) {
    SCOPED_TRACE(a.at);
    EXPECT_EQ(text(a.at, 101), a.name);
    EXPECT_EQ(number(a.at + 101, 4), a.types);
    EXPECT_EQ(text(a.at + 105, 65), a.user);
    EXPECT_EQ(text(a.at + 170, 65), a.password);
  }
}

// The host's times reach the record and the device manager only inside their
// ranges: at either end each is taken by both; 0 (a timer that would never be
// armed: no working-mode switch, no mode-switch guard) and one past the end are
// answered ERROR with the field and its range logged, the record and the device
// manager's copy unchanged.
TEST_F(DevmgrConsoleTest, ATimeOutsideItsRangeReachesNeitherTheRecordNorTheDeviceManager) {
  ASSERT_EQ(xrv_ulvex_devmgr_nvm_init(), 0);
  xrv_ulvex_devmgr_global_value_init();
  struct Item {
    const char* op;  // the line's operation and item
    const char* name;
    uint32_t hi;
    uint32_t (*memory)(const devmgr_context&);
    uint32_t (*stored)(const devmgr_nv_modem&);
  };
  const Item items[] = {
      {"3,1", "enter_primary_time", 65535, [](const devmgr_context& c) -> uint32_t { return c.enter_primary_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.durations.enter_primary_time; }},
      {"3,2", "enter_polling_time", 65535, [](const devmgr_context& c) -> uint32_t { return c.enter_polling_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.durations.enter_polling_time; }},
      {"3,3", "exit_iot_time", 65535, [](const devmgr_context& c) -> uint32_t { return c.exit_iot_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.durations.exit_iot_time; }},
      {"3,4", "stay_airplane_mode_time", 4294967, [](const devmgr_context& c) -> uint32_t { return c.stay_apm_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.durations.stay_apm_time; }},
      {"3,5", "handle_pending_cmd_time", 4294967,
       [](const devmgr_context& c) -> uint32_t { return c.handle_pending_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.durations.handle_pending_time; }},
      {"4", "exc_handling_time", 4294967, [](const devmgr_context& c) -> uint32_t { return c.exc_handling_time; },
       [](const devmgr_nv_modem& n) -> uint32_t { return n.exc_handling_time; }},
  };
  for (const Item& item : items) {
    for (uint32_t value : {0u, 1u, item.hi, item.hi + 1}) {
      const std::string line = std::string("AT+QXRVLDEV=") + item.op + "," + std::to_string(value);
      SCOPED_TRACE(line);
      const bool taken = value >= 1 && value <= item.hi;
      const devmgr_nv_modem before = nv();
      const uint32_t held = item.memory(*ctx());
      EXPECT_EQ(cmd(line), taken ? kOk : kError);
      EXPECT_EQ(item.memory(*ctx()), taken ? value : held);
      devmgr_nv_modem after = nv();
      EXPECT_EQ(item.stored(after), taken ? value : item.stored(before));
      if (!taken) {
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the record is unchanged";
        EXPECT_TRUE(xrv_test::diag_contains("set " + std::string(item.name) + " " + std::to_string(value) +
                                            " refused: out of range (1 to " + std::to_string(item.hi) + " s)"));
      }
    }
  }
}

// The device manager's other settings the host reaches: a device mode outside
// the state machine's table (every event would be dropped in it) and a count or
// time that would be kept negative are refused; the ends are taken.
TEST_F(DevmgrConsoleTest, ASettingTheDeviceManagerCannotRunWithIsRefused) {
  struct Step {
    const char* line;
    const char* reply;
    const char* logged;  // the refusal, or empty
  };
  const Step steps[] = {
      {"AT+QXRVLDEV=0,8", kError, "set device_mode 8 refused: out of range (0 to 7)"},
      {"AT+QXRVLDEV=0,7", kOk, ""},
      {"AT+QXRVLDEV=6,1,2147483648", kError, "set attach_recovery_max_count 2147483648 refused: out of range"},
      {"AT+QXRVLDEV=6,1,2147483647", kOk, ""},
      {"AT+QXRVLDEV=6,2,2147483648", kError, "set wait_register_time 2147483648 refused: out of range"},
      {"AT+QXRVLDEV=6,2,0", kOk, ""},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.line);
    EXPECT_EQ(cmd(st.line), st.reply);
    if (*st.logged) {
      EXPECT_TRUE(xrv_test::diag_contains(st.logged));
    }
  }
  EXPECT_EQ(ctx()->device_mode, 7u);
  EXPECT_EQ(xrv_ulvex_devmgr_get_attach_recovery_max_count(), INT32_MAX);
  EXPECT_EQ(xrv_ulvex_devmgr_get_wait_register_time(), 0);
}

TEST_F(DevmgrConsoleTest, PocCommandsReachTheDeviceManager) {
  struct Case {
    const char* line;
    std::string reply;
  };
  const Case cases[] = {
      {"AT+QXRVLPOC=9", text_ok("Oem Type: 2")},
      {"AT+QXRVLPOC=5", kError},
  };
  for (const Case& c : cases) EXPECT_EQ(cmd(c.line), c.reply) << c.line;
}

}  // namespace
