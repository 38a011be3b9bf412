// The common frame of the set handlers that hand their work to a daemon manager
// (library-internal, C++ only). Every such command goes the same way:
//   diagnosis gate -> blank text refused -> count (commas plus one, quoted commas
//   too) and parse -> the operation number (a mandatory unsigned number) -> the
//   operation's row of the command's table -> a zeroed request of the family ->
//   the daemon's callback (request, family size, 0), which answers the host.
// A row either names where each parameter after the operation goes in the
// request, or hands the whole command to a step of its own (an operation that
// reads NV first, or one of the shared request builders).
#ifndef XRV_PAL_AT_FRAME_H
#define XRV_PAL_AT_FRAME_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "xrv_pal_at_util.h"

namespace xrv_at {

enum class FieldKind : uint8_t {
  kNone,    // no parameter here
  kNumber,  // a mandatory unsigned number, stored as u32; refused above limit
  kText,    // a mandatory quoted text shorter than size, stored NUL-filled to size
  kFixed,   // no parameter: limit is stored as u32 (a form that asks for a default)
};

struct Field {
  FieldKind kind;
  uint16_t offset;  // in the request record
  uint16_t size;    // kText: the room the text takes, its NUL included
  uint32_t limit;   // kNumber: the largest accepted value; kFixed: the value
};

constexpr Field kNoField{FieldKind::kNone, 0, 0, 0};
constexpr Field number_at(uint16_t offset, uint32_t limit = UINT32_MAX) {
  return Field{FieldKind::kNumber, offset, 4, limit};
}
constexpr Field text_at(uint16_t offset, uint16_t size) { return Field{FieldKind::kText, offset, size, 0}; }
constexpr Field fixed_at(uint16_t offset, uint32_t value) { return Field{FieldKind::kFixed, offset, 4, value}; }

// A step that takes the whole command over once its operation is known; it
// checks the parameter count itself. Result as a set handler's.
using OpStep = uint32_t (*)(at_info* owner, const ParamList& list, const char* params);

constexpr size_t kMaxFields = 3;

// One form of an operation: op with exactly count parameters (the operation
// included) becomes head {family, oper} with fields filled from parameters 1, 2
// and 3. With a step, count is 0 and the step serves every form of the op.
struct OpRow {
  uint32_t op;
  uint16_t count;
  uint32_t oper;
  Field fields[kMaxFields];
  OpStep step;
  const char* who;  // the request-building step's name, for the log
};

struct Family {
  const char* command;  // "AT+QXRVLSPC"
  uint32_t id;          // head.at_cmd_id
  uint32_t size;        // the family's record size
  const OpRow* rows;
  size_t row_count;
};

// Every field of every row lies inside the family's record.
template <size_t N>
constexpr bool rows_fit(const OpRow (&rows)[N], uint32_t size) {
  for (size_t r = 0; r < N; ++r) {
    for (size_t f = 0; f < kMaxFields; ++f) {
      const Field& fl = rows[r].fields[f];
      if (fl.kind != FieldKind::kNone && fl.offset + fl.size > size) return false;
    }
  }
  return true;
}

// Logs why the parameter at index does not fit the field it goes to, in words
// that name what is wrong without the parameter's text (a password, a token or a
// code may stand there): an empty place, a quoted text where a number goes or a
// number where a text goes, a negative number, a number above its limit, a text
// with its length and the most it may have. who names the refusing step.
void log_param_refused(const char* who, const ATCmdParams* list, uint16_t index, const Field& expected);

// The set handler of a family: the whole frame. 0 the dispatcher answers ERROR,
// 1 answered here (the gate), 3 the daemon answered.
uint32_t run_daemon_command(const Family& family, at_info* owner, const char* params);

// The diagnosis gate of the frame: true when the command may go on; false when
// the gate has answered it (ERROR).
bool diag_gate_open(const char* command);

// A request record that is zeroed when built and wiped when it goes out of scope
// (it may hold a password, a token or an activation code).
struct WipedRequest {
  at_req_cmd req;
  WipedRequest() { std::memset(&req, 0, sizeof req); }
  ~WipedRequest();
  WipedRequest(const WipedRequest&) = delete;
  WipedRequest& operator=(const WipedRequest&) = delete;
};

// Clears n bytes so that the compiler keeps the clearing.
void wipe(void* p, size_t n);

}  // namespace xrv_at

#endif
