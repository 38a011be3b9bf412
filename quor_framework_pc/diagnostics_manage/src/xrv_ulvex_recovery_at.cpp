// AT+QXRVLRECO on the IPC thread: inject an abnormal event, change the
// intervals or clear the recovery state, read the three tables. The clear and
// the injected events go to "logging_th"; recovery_mutex is released before a
// post or an answer.
#include <cstdio>
#include <cstring>
#include <memory>

#include "diagnostics_logging.h"
#include "diagnostics_logging_internal.h"
#include "diagnostics_neighbours.h"
#include "diagnostics_recovery.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

// Room for the longest table text: every field at its widest.
constexpr size_t kTableTextSize = 4096;
constexpr const char* kAnswerPrefix = "recovery_info: ";

const xrv_ulvex_at_answers& at() { return *xrv_ulvex_diagnostics_at_answers(); }

int32_t answer(const at_req_cmd* handle, bool ok) {
  return ok ? xrv_ulvex_at_ok(at(), handle) : xrv_ulvex_at_error(at(), handle);
}

uint32_t injected_error_id(uint32_t p1, uint32_t p2) {
  if (p1 == 1) return 2000;
  if (p1 == 2) return p2 == 1 ? 2102 : 2201;
  return p2 == 1 ? 2200 : 2100;
}

// The tables are the engine's once its start-up has loaded them; before that
// (the feature switched off, a start-up that stopped early) the host's queries
// are refused, where they would answer zeros.
bool tables_loaded(const char* what) {
  if (xrv_ulvex_recovery_tables_loaded()) return true;
  XRV_LOGE(RECOVERY_TAG, "recovery not started, %s refused", what);
  return false;
}

// How the host's settings log a refused value: "set <field> <value> refused: <why>".
constexpr xrv_field::Voice kVoice = {RECOVERY_TAG, "set ", xrv_field::Style::kSetting};

// Changes the interval table through NV 162's door: refused before the engine's
// start-up has loaded the tables, where a change would be stored from a zeroed
// table and lost at the next start.
template <class Change>
bool change_intervals(Change change) {
  return xrv_record::stored(
      xrv_record::update(recovery_interval_door(), "interval change", [&](recovery_timer_interval& t) {
        change(t);
        return true;
      }));
}

bool store_preset(const uint32_t (&preset)[RECOVERY_LEVELS][RECOVERY_COLUMNS]) {
  return change_intervals([&](recovery_timer_interval& t) { std::memcpy(t.minutes, preset, sizeof preset); });
}

}  // namespace

extern "C" int32_t xrv_ulvex_recovery_at_abnormal(const at_req_cmd* handle, const at_req_cmd_reco* request) {
  if (!request) return answer(handle, false);
  const uint32_t error_id = injected_error_id(request->value1, request->value2);
  XRV_LOGI(RECOVERY_TAG, "at abnormal event %u", (unsigned)error_id);
  if (xrv_uvlex_send_req_to_logging(LOGGING_MSG_ABNORMAL_EVENT, error_id) != 0) {
    XRV_LOGE(RECOVERY_TAG, "at abnormal event not posted");
    return answer(handle, false);
  }
  return answer(handle, true);
}

extern "C" int32_t xrv_ulvex_recovery_at_set_config(const at_req_cmd* handle, const at_req_cmd_reco* request) {
  if (!request || !xrv_field::accept_number(kVoice, recovery_fields::kRow, request->value1)) {
    XRV_LOGE(RECOVERY_TAG, "at Parameter error");
    return answer(handle, false);
  }
  const uint32_t row = request->value1, column = request->value2, minutes = request->value3;
  if (row == 0 && column == 0) return answer(handle, store_preset(recovery_short_preset));
  if (row == 0 && column == 1) return answer(handle, store_preset(recovery_normal_preset));
  if (row == 0 && column == 2) {
    if (xrv_uvlex_send_req_to_logging(LOGGING_MSG_CLEAR_CONFIG, 0) != 0) {
      XRV_LOGE(RECOVERY_TAG, "clean fail");
      return answer(handle, false);
    }
    return answer(handle, true);
  }
  // A column the table does not have changes nothing: it is refused, never
  // answered as a success. A wait is at most what the timer takes.
  if (!xrv_field::accept_number(kVoice, recovery_fields::kColumn, column) ||
      !xrv_field::accept_number(kVoice, recovery_fields::kMinutes, minutes)) {
    XRV_LOGE(RECOVERY_TAG, "at Parameter error");
    return answer(handle, false);
  }
  const xrv_field::Field cell = recovery_fields::interval(row, column);
  return answer(handle,
                change_intervals([&](recovery_timer_interval& t) { xrv_field::put_number(&t, cell, minutes); }));
}

extern "C" int32_t xrv_ulvex_recovery_at_read_config(const at_req_cmd* handle) {
  static_assert(kTableTextSize + 16 <= 8188, "the answer path carries at most 8188 characters");
  if (!tables_loaded("tables query")) return answer(handle, false);
  // The answer is built on the heap: "ipc thread" has a small stack, and the
  // front end's frames already lie below this entry's.
  const size_t prefix = std::strlen(kAnswerPrefix);
  std::unique_ptr<char, void (*)(void*)> reply(static_cast<char*>(xrv_pal_malloc(kTableTextSize + prefix)),
                                               xrv_pal_free);
  if (!reply) {
    XRV_LOGE(RECOVERY_TAG, "malloc fail");
    return answer(handle, false);
  }
  std::memcpy(reply.get(), kAnswerPrefix, prefix);
  char* text = reply.get() + prefix;
  xrv_ulvex_recovery_format_tables(text, kTableTextSize);
  XRV_LOGI(RECOVERY_TAG, "recovery_info: %s", text);
  return xrv_ulvex_at_ok(at(), handle, reply.get());
}

namespace {

int32_t op_abnormal(const at_req_cmd* request, const at_req_cmd* copy) {
  return xrv_ulvex_recovery_at_abnormal(request, &copy->reco);
}
int32_t op_set_config(const at_req_cmd* request, const at_req_cmd* copy) {
  return xrv_ulvex_recovery_at_set_config(request, &copy->reco);
}
int32_t op_read_config(const at_req_cmd* request, const at_req_cmd*) {
  return xrv_ulvex_recovery_at_read_config(request);
}

}  // namespace

extern "C" diagnostics_at_operation xrv_ulvex_recovery_at_operation(uint32_t oper) {
  switch (oper) {
    case 0:
      return op_abnormal;
    case 1:
      return op_set_config;
    case 255:
      return op_read_config;
    default:
      return nullptr;
  }
}
