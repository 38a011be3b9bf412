// The device manager's context and its build at start-up.
#include "devmgr_util.h"

#include <atomic>
#include <cstring>

#include "devmgr_internal.h"
#include "devmgr_neighbours.h"
#include "devmgr_nvm.h"
#include "xrv_pal_log.h"
#include "xrv_ulvex_text.h"

namespace {

// Holds the device manager's one context record and fills it at start-up. The build clears the
// record, then takes settings and the user's SIM state from the NV modem record, or built-in
// defaults when that read fails. The client's POC state follows, and with usage type 2 the MBB APN
// from its own NV item. Afterwards other threads use single words through devmgr_get and
// devmgr_set, and texts and APN records under the lock handed out here. As a static object the
// record is all zero until the build runs.
devmgr_context g_context;
// Kept outside the context, so the build's memset leaves it as it was.
std::atomic<uint8_t> g_iot_switch_flag{0};

// Clearing the target first leaves zero in whatever is not assigned below, with no remains of an
// earlier profile.
void apn_from_nv(apn_profile* out, const apn_info& in) {
  std::memset(out, 0, sizeof *out);
  xrv_ulvex_copy_text(out->apn_name, sizeof out->apn_name, in.apn_name, 100);
  out->apn_type = in.apn_type;
  out->pdp_type = in.pdp_type;
  out->roam_pdp_type = in.roam_pdp_type;
  out->auth_type = in.auth_type;
  xrv_ulvex_copy_text(out->username, sizeof out->username, in.username, 64);
  xrv_ulvex_copy_text(out->password, sizeof out->password, in.password, 64);
}

void fallback_iot_apn(apn_profile* out) {
  std::memset(out, 0, sizeof *out);
  xrv_ulvex_copy_text(out->apn_name, sizeof out->apn_name, DEVMGR_DEFAULT_IOT_APN, 100);
  out->apn_type = 1;
  // IPv4 and IPv6 as the NV default has it: with no PDP type no IoT call could
  // come up.
  out->pdp_type = XRV_PAL_PDP_IPV4V6;
}

// Needs a zeroed context: 20 of the 21 ICCID bytes and 16 of the 17 PIN bytes are copied, so the
// last byte of each stays the terminator even when the stored text fills its field.
void take_from_nv(devmgr_context* ctx, const devmgr_nv_modem& rec) {
  ctx->exc_handling_time = rec.exc_handling_time;
  ctx->enter_primary_time = rec.durations.enter_primary_time;
  ctx->enter_polling_time = rec.durations.enter_polling_time;
  ctx->exit_iot_time = rec.durations.exit_iot_time;
  ctx->stay_apm_time = rec.durations.stay_apm_time;
  ctx->handle_pending_time = rec.durations.handle_pending_time;
  devmgr_user_sim_info& sim = ctx->user_sim_info;
  sim.sim_slot = rec.user_sim_info.sim_slot;
  sim.profile_state = rec.user_sim_info.profile_state;
  sim.sim_state = rec.user_sim_info.sim_state;
  sim.radio_state = rec.user_sim_info.radio_state;
  std::memcpy(sim.sim_iccid, rec.user_sim_info.sim_iccid, 20);
  std::memcpy(sim.sim_password, rec.user_sim_info.sim_password, 16);
  ctx->iot_mode_flag = rec.iot_mode_flag;
  ctx->iot_profile_id = rec.iot_profile_id;
  apn_from_nv(&ctx->iot_attach_apn, rec.iot_attach_apn);
  apn_from_nv(&ctx->iot_internet_apn, rec.iot_internet_apn);
}

// Sets only what must differ from zero or be explicit; sim_state, the ICCID and the PIN keep the
// zeros of the caller's memset. The 86400 of stay_apm_time would not fit the 16-bit fields beside
// it, which end at 65535.
void take_fallback(devmgr_context* ctx) {
  ctx->exc_handling_time = 15;
  ctx->enter_primary_time = 120;
  ctx->enter_polling_time = 9600;
  ctx->exit_iot_time = 120;
  ctx->stay_apm_time = 86400;
  ctx->handle_pending_time = 600;
  ctx->user_sim_info.sim_slot = 0;
  ctx->user_sim_info.profile_state = 0;
  ctx->user_sim_info.radio_state = 1;
  ctx->iot_mode_flag = 0;
  ctx->iot_profile_id = 1;
  fallback_iot_apn(&ctx->iot_attach_apn);
  fallback_iot_apn(&ctx->iot_internet_apn);
}

// The password is left out of the line on purpose of secrecy; keep it so when adding fields.
void log_apn(const char* which, const apn_profile& apn) {
  XRV_LOGI(DEVMGR_TAG, "%s: name: %s, type: %u, pdp: %u, roam pdp: %u, auth: %u, user: %s", which, apn.apn_name,
           apn.apn_type, apn.pdp_type, apn.roam_pdp_type, apn.auth_type, apn.username);
}

// Reads the fields directly, so the caller holds the context lock. The PIN is not logged.
void log_context(const devmgr_context& ctx) {
  XRV_LOGI(DEVMGR_TAG, "iot_mode_flag: %d, iot_profile_id: %d, exc_handling_time: %u", ctx.iot_mode_flag,
           ctx.iot_profile_id, ctx.exc_handling_time);
  XRV_LOGI(DEVMGR_TAG, "user sim info: slot: %u, profile state: %d, iccid: %s, sim state: %d, radio state: %d",
           ctx.user_sim_info.sim_slot, ctx.user_sim_info.profile_state, ctx.user_sim_info.sim_iccid,
           ctx.user_sim_info.sim_state, ctx.user_sim_info.radio_state);
  XRV_LOGI(DEVMGR_TAG, "timer info: primary: %d, polling: %d, exit_iot: %d, stay_apm: %d, pending: %d",
           ctx.enter_primary_time, ctx.enter_polling_time, ctx.exit_iot_time, static_cast<int>(ctx.stay_apm_time),
           static_cast<int>(ctx.handle_pending_time));
  log_apn("iot attach apn", ctx.iot_attach_apn);
  log_apn("iot internet apn", ctx.iot_internet_apn);
}

// Runs with the context lock held and must not take it again, as std::mutex is not recursive. A
// failed init is only logged and the read is still tried.
void load_mbb_apn(devmgr_context* ctx) {
  if (xrv_ulvex_devmgr_mbb_apn_nvm_init() != 0) XRV_LOGE(DEVMGR_TAG, "fatal error,init MBB APN nvm fail");
  devmgr_nv_mbb_apn rec;
  std::memset(&rec, 0, sizeof rec);
  if (xrv_ulvex_devmgr_mbb_apn_nvm_read(reinterpret_cast<uint8_t*>(&rec)) != 0) {
    XRV_LOGE(DEVMGR_TAG, "failed for read nvm");
    // A failed read may have filled part of the record; clearing it gives an empty profile instead
    // of a mixed one.
    std::memset(&rec, 0, sizeof rec);
  }
  ctx->mbb_apn = rec.profile;
  // The record's fields are terminated whatever the stored bytes hold.
  ctx->mbb_apn.apn_name[sizeof ctx->mbb_apn.apn_name - 1] = '\0';
  ctx->mbb_apn.username[sizeof ctx->mbb_apn.username - 1] = '\0';
  ctx->mbb_apn.password[sizeof ctx->mbb_apn.password - 1] = '\0';
  log_apn("mbb apn", ctx->mbb_apn);
}

}  // namespace

// Built at the first call, which C++ makes thread-safe, so it is ready however early a caller
// comes.
std::mutex& devmgr_context_lock() {
  static std::mutex lock;
  return lock;
}

// Takes the lock itself: a caller already holding it would deadlock.
void devmgr_context_get_apn(const apn_profile* field, apn_profile* out) {
  DevmgrContextGuard guard(devmgr_context_lock());
  std::memcpy(out, field, sizeof *out);
}

void devmgr_context_set_apn(apn_profile* field, const apn_profile* in) {
  DevmgrContextGuard guard(devmgr_context_lock());
  std::memcpy(field, in, sizeof *field);
}

extern "C" {

devmgr_context* xrv_ulvex_devmgr_get_context(void) { return &g_context; }

void xrv_ulvex_devmgr_global_value_init(void) {
  // The host's fault-injection switches set before start-up stay in force, so
  // that the start-up failure test can fire.
  uint8_t test_flags[DEVMGR_TEST_FLAG_COUNT];
  devmgr_context* ctx = &g_context;
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    // Saved before the memset and put back after it, since the flags live inside the record being
    // cleared.
    std::memcpy(test_flags, ctx->test_flags, sizeof test_flags);
    devmgr_reg_info_clear();
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->test_flags, test_flags, sizeof test_flags);

    devmgr_nv_modem rec;
    std::memset(&rec, 0, sizeof rec);
    if (xrv_ulvex_devmgr_read_all_cfg_from_nvm(reinterpret_cast<uint8_t*>(&rec)) == 0) {
      take_from_nv(ctx, rec);
    } else {
      XRV_LOGE(DEVMGR_TAG, "read nvm fail, write default info");
      take_fallback(ctx);
    }
    std::memset(&rec, 0, sizeof rec);  // it may hold the user's PIN
    log_context(*ctx);
  }

  // The lock is released before the neighbour is called, so its code never runs under it.
  devmgr_poc_state poc{};
  if (devmgr_neighbours_get()->poc_read(&poc) == 0) {
    devmgr_set(ctx->poc_activate_status, poc.activate_status);
    devmgr_set(ctx->poc_usage_type, poc.usage_type);
    XRV_LOGI(DEVMGR_TAG, "[POC] Read POC NVM: %d,%d", poc.activate_status, poc.usage_type);
    // Only usage type 2 loads the MBB APN; otherwise mbb_apn stays zeroed.
    if (poc.usage_type == 2) {
      DevmgrContextGuard guard(devmgr_context_lock());
      load_mbb_apn(ctx);
    }
  } else {
    devmgr_set(ctx->poc_activate_status, 0);
    devmgr_set(ctx->poc_usage_type, 0);
    XRV_LOGI(DEVMGR_TAG, "[POC] Read POC NVM fail,set to default value");
  }
  // Replaces the value from either source, so a fallback of 120 ends as 30; the timer line logged
  // above shows the earlier number.
  devmgr_set(ctx->enter_primary_time, 30);
}

uint8_t xrv_ulvex_devmgr_get_poc_usage_type(void) { return devmgr_get(g_context.poc_usage_type); }

void xrv_ulvex_devmgr_set_iot_switch_flag(uint8_t value) { g_iot_switch_flag.store(value); }

uint8_t xrv_ulvex_devmgr_get_iot_switch_flag(void) { return g_iot_switch_flag.load(); }

}  // extern "C"
