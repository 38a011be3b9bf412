// The common frame of the set handlers whose operations the daemon's managers
// carry out.
#include "xrv_pal_at_frame.h"

#include <strings.h>

#include <cstring>

#include "xrv_pal_log.h"

namespace xrv_at {

void wipe(void* p, size_t n) { explicit_bzero(p, n); }

WipedRequest::~WipedRequest() { wipe(&req, sizeof req); }

// When the check refuses, it has already sent ERROR to the host, so the caller must report the
// command as answered or the host would get a second answer.
bool diag_gate_open(const char* command) {
  if (xrv_ulvex_check_diag_mode()) return true;
  XRV_LOGE(XRV_AT_TAG, "%s: refused by the diagnosis gate", command);
  return false;
}

void log_param_refused(const char* who, const ATCmdParams* list, uint16_t index, const Field& expected) {
  const unsigned n = index;
  // An index past the end leaves r null and is logged as missing, like a parameter of type NONE.
  const ATParamData* r = list && index < list->count ? &list->params[index] : nullptr;
  if (!r || r->type == AT_PARAM_DATA_TYPE_NONE) {
    XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: missing", who, n);
    return;
  }
  if (r->type == AT_PARAM_DATA_TYPE_OMITTED) {
    XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: empty", who, n);
    return;
  }
  const bool text = ATParseUtil_IsParamDataTypeAStringType(r->type) != 0;
  const bool number = ATParseUtil_IsParamDataTypeANumericType(r->type) != 0;
  const bool negative = r->type == AT_PARAM_DATA_TYPE_NEGATIVE16 || r->type == AT_PARAM_DATA_TYPE_NEGATIVE32;
  if (expected.kind == FieldKind::kNumber) {
    if (text) {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: a quoted text where a number goes", who, n);
    } else if (negative) {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: a negative number where one of 0 or more goes", who, n);
    } else if (number && r->u32_val > expected.limit) {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: %u above its limit %u", who, n, static_cast<unsigned>(r->u32_val),
               static_cast<unsigned>(expected.limit));
    } else {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: not a number", who, n);
    }
    return;
  }
  if (expected.kind == FieldKind::kText) {
    if (number || negative) {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: a number where a quoted text goes", who, n);
    } else if (text && r->str && strnlen(r->str, r->str_size) + 1 > expected.size) {
      // The size includes the NUL, so a field of 8 takes at most 7 characters, and a text of 8 is
      // logged here.
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: %zu characters (at most %u)", who, n,
               strnlen(r->str, r->str_size), static_cast<unsigned>(expected.size - 1));
    } else {
      XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused: not a quoted text", who, n);
    }
    return;
  }
  XRV_LOGE(XRV_AT_TAG, "%s: parameter %u refused", who, n);
}

namespace {

// Fills one field from parameter index; false when the parameter does not fit.
bool take(const ParamList& list, uint16_t index, const Field& f, uint8_t* record) {
  switch (f.kind) {
    case FieldKind::kNone:
      return true;
    case FieldKind::kFixed:
      // Copied bytewise, so the offset in the table needs no particular alignment.
      std::memcpy(record + f.offset, &f.limit, sizeof f.limit);
      return true;
    case FieldKind::kNumber: {
      uint32_t v = 0;
      // The limit itself is accepted; only larger values are refused.
      if (!list.number(index, &v) || v > f.limit) return false;
      std::memcpy(record + f.offset, &v, sizeof v);
      return true;
    }
    case FieldKind::kText:
      return list.text(index, f.size, reinterpret_cast<char*>(record + f.offset));
  }
  return false;
}

// The request of one form, filled and handed on. Kept out of the frame so that
// the steps (which build records of their own) do not carry it on the small
// stack of "ipc thread".
__attribute__((noinline)) uint32_t forward_form(const Family& family, const OpRow& form, const ParamList& list,
                                                at_info* owner) {
  // Starts zeroed, so places without a field go out as 0. Its destructor wipes it on every return,
  // including a refusal after some fields were already filled.
  WipedRequest r;
  uint8_t* record = reinterpret_cast<uint8_t*>(&r.req);
  for (size_t f = 0; f < kMaxFields; ++f) {
    // Parameter 0 is the operation number, so fields[0] takes parameter 1 and fields[2] parameter
    // 3.
    const uint16_t index = static_cast<uint16_t>(f + 1);
    if (!take(list, index, form.fields[f], record)) {
      log_param_refused(form.who, list.get(), index, form.fields[f]);
      return XRV_AT_NOT_ANSWERED;
    }
  }
  r.req.head.at_cmd_id = family.id;
  r.req.head.oper = form.oper;
  // Hands on the family's record size, not the size of the whole request type; rows_fit is the
  // compile-time check that a table's fields stay within it.
  return xrv_pal_at_forward(&owner->cb, &r.req, family.size);
}

}  // namespace

uint32_t run_daemon_command(const Family& family, at_info* owner, const char* params) {
  if (!owner) return XRV_AT_NOT_ANSWERED;
  // Comes before any look at the parameters, so behind a closed gate even a malformed command gets
  // the gate's answer.
  if (!diag_gate_open(family.command)) return XRV_AT_ANSWERED;
  if (!params || ATParseUtil_ParseAndVerifyNoParams(params)) {
    XRV_LOGE(XRV_AT_TAG, "%s: no parameters", family.command);
    return XRV_AT_NOT_ANSWERED;
  }
  ParamList list;
  if (!list.parse(params)) {
    XRV_LOGE(XRV_AT_TAG, "%s: parameters do not parse", family.command);
    return XRV_AT_NOT_ANSWERED;
  }
  // Only the count is logged: the text may carry a password, token or code.
  XRV_LOGI(XRV_AT_TAG, "%s set form, %u parameters", family.command, static_cast<unsigned>(list.count()));
  uint32_t op = 0;
  if (!list.number(0, &op)) {
    XRV_LOGE(XRV_AT_TAG, "%s: operation not a number", family.command);
    return XRV_AT_NOT_ANSWERED;
  }
  // Two results are kept apart: who is set once the operation is known, form only when the
  // parameter count fits too. That separates an unknown operation from a wrong count in the log.
  const OpRow* form = nullptr;
  const char* who = nullptr;
  for (size_t i = 0; i < family.row_count; ++i) {
    const OpRow& row = family.rows[i];
    if (row.op != op) continue;
    // A step ends the search whatever the count, so a row for the same operation placed after it
    // is never reached.
    if (row.step) return row.step(owner, list, params);
    who = row.who;
    // One operation may have several rows that differ in count. With rows of 2 and 3 parameters
    // for operation 4, "4,7" takes the first, while "4" alone matches neither and is refused
    // below.
    if (row.count == list.count()) {
      form = &row;
      break;
    }
  }
  if (!who) {
    XRV_LOGE(XRV_AT_TAG, "%s: operation %u not served", family.command, static_cast<unsigned>(op));
    return XRV_AT_NOT_ANSWERED;
  }
  if (!form) {
    XRV_LOGE(XRV_AT_TAG, "%s: num_params invalid", who);
    return XRV_AT_NOT_ANSWERED;
  }
  return forward_form(family, *form, list, owner);
}

}  // namespace xrv_at
