/*
 * Gives each eSIM test a service with scripted surroundings and takes them down afterwards. The
 * service calls out through a table of free functions that answer from one shared Neighbours
 * object, and some of them also record the call, so a test sets answers first and reads the calls
 * later. That object outlives a single test, so set-up resets it before handing over the table,
 * then starts the modem and AT service ahead of the LPA.
 */
#include "esim_fixture.h"

#include <cstring>

#include "xrv_pal_nv.h"

namespace esim_test {

const char kCardScenario[] =
    "[slot0]\nactive = 0\n[slot1]\nactive = 1\n"
    "[euicc]\nprofiles = 3\n"
    "1.iccid = 89860000000000000011\n1.class = 1\n1.state = enabled\n1.name = prov one\n"
    "2.iccid = 8986000000000000022\n2.class = 1\n2.state = disabled\n2.name = prov two\n"
    "3.iccid = 89490000000000000033\n3.class = 2\n3.state = disabled\n3.name = user\n";

// Allocated once and never freed, so a thread still calling at process exit does not meet a
// destroyed mutex.
Neighbours& nb() {
  static Neighbours* n = new Neighbours;
  return *n;
}

namespace {

int32_t connection() { return nb().connection; }
uint32_t ntp_sync() { return nb().ntp_synced; }
// Takes the lock because now is a plain integer, unlike the atomic answers around it.
int64_t ntp_now() {
  std::lock_guard<std::mutex> g(nb().mu);
  return nb().now;
}
uint32_t working_mode() { return nb().working_mode; }
uint32_t device_mode() { return nb().device_mode; }
uint32_t usage_type() { return nb().usage_type; }
int32_t update_apn() {
  nb().add("apn update");
  return 0;
}
// The status is filled in even when poc_rc reports a failure.
int32_t poc(uint8_t* s) {
  nb().add("poc read");
  *s = nb().poc_status;
  return nb().poc_rc;
}
int32_t critical(uint32_t app, int32_t error) {
  nb().add("critical " + std::to_string(app) + " " + std::to_string(error));
  return nb().critical_rc;
}

// Filled by position: ntp_sync, working_mode, device_mode and usage_type share a signature, so
// swapping two would still compile.
const esimsrv_links kRecording = {connection, ntp_sync,   ntp_now, working_mode, device_mode,
                                  usage_type, update_apn, poc,     critical};

}  // namespace

const esimsrv_links* recording_links() { return &kRecording; }

void EsimTest::SetUp() {
  PalModemTest::SetUp();
  xrv_ulvex_esimsrv_host_shutdown();
  xrv_lpa_host_reset();
  {
    Neighbours& n = nb();
    // Held for this block only: add() takes the same non-recursive mutex.
    std::lock_guard<std::mutex> g(n.mu);
    n.calls.clear();
    n.connection = CNTMGR_CONNECTED;
    n.ntp_synced = 1;
    n.now = 1700000000;
    n.working_mode = 1;
    n.device_mode = 1;
    n.usage_type = 1;
    n.poc_rc = 0;
    n.poc_status = 2;
    n.critical_rc = 0;
  }
  xrv_ulvex_esimsrv_set_links(recording_links());
  esimsrv_settings s{};
  s.backoff_unit_ms = 1;
  s.sync_retry_ms = 10;
  s.oper_retry_ms = 10;
  s.lpa_init_retry_us = 10;
  s.connect_timeout_ms = 5000;
  s.total_timeout_ms = 10000;
  s.get_failure_pause_ms = 5;
  xrv_ulvex_esimsrv_settings_set(&s);
  start_modem(kCardScenario);
  at_.reset(new xrv_sim::AtService());
  ASSERT_TRUE(at_->start(0));
  // The port is known only once the service has started, so it is exported here, before the LPA is
  // initialised.
  setenv("XRV_PORT_AT", std::to_string(at_->port()).c_str(), 1);
  xrv_pal_at_set_recv_timeout_ms(5000);
  at_->set_reply("AT+QXRVLA2D", "\r\nOK\r\n");
  ASSERT_NE(lpaInitialize("./"), 0);
}

void EsimTest::TearDown() {
  // The service goes first, while the LPA, AT client and modem under it still exist.
  xrv_ulvex_esimsrv_host_shutdown();
  xrv_lpa_host_reset();
  xrv_pal_at_client_close();
  xrv_pal_at_set_recv_timeout_ms(0);
  if (at_) at_->stop();
  at_.reset();
  PalModemTest::TearDown();
}

Strings EsimTest::card_requests(const std::string& prefix) {
  Strings out;
  for (const auto& r : card().lpa_requests()) {
    if (r.compare(0, prefix.size(), prefix) == 0) out.push_back(r);
  }
  return out;
}

Strings EsimTest::notices() {
  Strings out;
  for (const auto& c : at_->commands()) {
    if (c.compare(0, 12, "AT+QXRVLA2D=") == 0) out.push_back(c);
  }
  return out;
}

void EsimTest::ready_service() {
  ASSERT_EQ(xrv_ulvex_esimsrv_nvram_init(), 0);
  ASSERT_EQ(xrv_ulvex_esimsrv_url_init(), 0);
  xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
}

Strings EsimTest::provisioning() {
  EsimLockGuard g(ctx()->table_lock);
  Strings out;
  // Empty slots are kept, so an index in the result is the slot number; strnlen stops at 21 bytes
  // if a terminator is absent.
  for (const auto& s : ctx()->tables.provisioning_iccid) out.push_back(std::string(s, ::strnlen(s, 21)));
  return out;
}

Strings EsimTest::test_slots() {
  EsimLockGuard g(ctx()->table_lock);
  Strings out;
  for (const auto& s : ctx()->tables.test_iccid) out.push_back(std::string(s, ::strnlen(s, 21)));
  return out;
}

void EsimTest::set_provisioning(const Strings& slots) {
  EsimLockGuard g(ctx()->table_lock);
  for (size_t i = 0; i < ESIMSRV_PROVISIONING_SLOTS; ++i) {
    // Slots beyond the given list are emptied, and surplus entries are ignored.
    xrv_ulvex_copy_text(ctx()->tables.provisioning_iccid[i], 21, i < slots.size() ? slots[i].c_str() : "");
  }
}

ulvex_esimsrv_save_switch_iccid EsimTest::stored_tables() {
  ulvex_esimsrv_save_switch_iccid rec;
  std::memset(&rec, 0, sizeof rec);
  EXPECT_EQ(xrv_pal_nvm_read(XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, reinterpret_cast<uint8_t*>(&rec), sizeof rec),
            0);
  return rec;
}

void EsimTest::lpa_fault(const std::string& function, uint32_t code, int count) {
  xrv_sim::LpaFault f;
  f.code = code;
  f.count = count;
  card().set_lpa_fault(function, f);
}

void EsimTest::lpa_delay(const std::string& function, uint32_t ms, int count) {
  xrv_sim::LpaFault f;
  // With fail off the call is only late, not refused.
  f.fail = false;
  f.delay_ms = ms;
  f.count = count;
  card().set_lpa_fault(function, f);
}

}  // namespace esim_test
