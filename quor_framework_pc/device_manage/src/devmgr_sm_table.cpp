// Looking a message up in a mode's table.
#include "devmgr_sm_table.h"

#include "devmgr_names.h"
#include "devmgr_retry.h"
#include "xrv_pal_log.h"

namespace {

// Unused places hold kDevmgrNoCause: causes(a) gives {a, none, none}, so a message with cause a
// matches at the first entry and one with cause b runs through all three to false.
bool cause_listed(const DevmgrCauses& list, uint32_t cause) {
  for (uint32_t c : list.c) {
    if (c == kDevmgrAnyCause || c == cause) return true;
  }
  return false;
}

}  // namespace

const DevmgrRow* devmgr_match(const DevmgrSide& side, const DevmgrRun& r) {
  for (size_t i = 0; i < side.count; ++i) {
    const DevmgrRow& row = side.rows[i];
    if (row.event != r.msg->event || !cause_listed(row.causes, r.msg->cause)) continue;
    if (row.when && !row.when(r)) continue;
    return &row;
  }
  return nullptr;
}

void devmgr_dispatch(const DevmgrSide& side, devmgr_context* ctx, DevmgrSmMessage* msg) {
  DevmgrRun r{ctx, msg, false, true};
  // Runs before matching because the registration conditions read what it puts into r; it also
  // runs when no row matches afterwards.
  if (side.before) side.before(r);
  const DevmgrRow* row = devmgr_match(side, r);
  char mode[DEVMGR_NAME_TEXT_SIZE];
  devmgr_mode_text(msg->snap.device_mode, mode);
  if (!row) {
    XRV_LOGI(DEVMGR_TAG, "%s, %s: no row for this message, nothing changes", mode, side.name);
    return;
  }
  XRV_LOGI(DEVMGR_TAG, "%s, %s: row %s", mode, side.name, row->id);
  row->steps(r);
}

bool devmgr_iot_side(const DevmgrSmMessage* msg) { return msg->snap.working_mode == DEVMGR_IOT_WORKING_MODE; }

namespace devmgr_when {
bool user_sim_only(const DevmgrRun& r) { return devmgr_get(r.ctx->poc_usage_type) == 2; }
bool radio_fail_test(const DevmgrRun& r) { return devmgr_get(r.ctx->test_flags[DEVMGR_TEST_SET_RADIO_FAIL]) != 0; }
// Not the opposite of not_registered: after a failed read both are false, so neither an
// attach-lost nor an attach-back row applies.
bool registered(const DevmgrRun& r) { return r.registration_read && r.registered; }
bool not_registered(const DevmgrRun& r) { return r.registration_read && !r.registered; }
}  // namespace devmgr_when

void devmgr_read_registration_before(DevmgrRun& r) {
  if (r.msg->event != EVENT_IOT_DEVICE_STATE_CHANGE) return;
  r.registration_read = devmgr_act::read_registration(&r.registered);
  // A change whose registration cannot be read is taken again once it can;
  // a newer change takes its place.
  if (r.registration_read) {
    devmgr_retry_done(DEVMGR_RETRY_REG_CHANGE);
  } else {
    // The cause goes along because rows such as C3 and C4 pick their steps by it, so the repeat
    // must carry the same one.
    devmgr_retry_due(DEVMGR_RETRY_REG_CHANGE, r.msg->cause, "the modem read failed");
  }
}
