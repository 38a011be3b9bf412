// The tables of the mode handlers: per device mode, and per side where the
// working mode splits it, one static table of rows {event, causes, condition,
// steps}. A handler looks its message up in the table of its side: rows are
// tested in order, the first that matches applies; a message that no row
// matches changes nothing.
#ifndef DEVMGR_SM_TABLE_H
#define DEVMGR_SM_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include "devmgr_actions.h"

constexpr uint32_t kDevmgrAnyCause = 0xFFFFFFFFu;
constexpr uint32_t kDevmgrNoCause = 0xFFFFFFFEu;

struct DevmgrCauses {
  uint32_t c[3];
};
constexpr DevmgrCauses any_cause() { return {{kDevmgrAnyCause, kDevmgrNoCause, kDevmgrNoCause}}; }
constexpr DevmgrCauses causes(uint32_t a, uint32_t b = kDevmgrNoCause, uint32_t c = kDevmgrNoCause) {
  return {{a, b, c}};
}

struct DevmgrRow {
  const char* id;  // the row's name, as the handling logs it
  uint32_t event;
  DevmgrCauses causes;
  bool (*when)(const DevmgrRun& r);  // null: no condition
  void (*steps)(DevmgrRun& r);
};

struct DevmgrSide {
  const char* name;
  // Runs for every message of the side before its rows are matched (or null).
  void (*before)(DevmgrRun& r);
  const DevmgrRow* rows;
  size_t count;
};

template <size_t N>
constexpr DevmgrSide devmgr_side(const char* name, void (*before)(DevmgrRun&), const DevmgrRow (&rows)[N]) {
  return {name, before, rows, N};
}

// The row of the side that a message takes, or null.
const DevmgrRow* devmgr_match(const DevmgrSide& side, const DevmgrRun& r);
// Runs the side's before step and the matching row.
void devmgr_dispatch(const DevmgrSide& side, devmgr_context* ctx, DevmgrSmMessage* msg);
// The IoT side of a mode: working mode 1 selects it.
bool devmgr_iot_side(const DevmgrSmMessage* msg);

// Conditions shared by the tables.
namespace devmgr_when {
bool user_sim_only(const DevmgrRun& r);
bool radio_fail_test(const DevmgrRun& r);
bool registered(const DevmgrRun& r);
bool not_registered(const DevmgrRun& r);
}  // namespace devmgr_when

// The before step of the IoT sides: the registration is read for every
// EVENT_IOT_DEVICE_STATE_CHANGE, whatever its cause.
void devmgr_read_registration_before(DevmgrRun& r);

#endif  // DEVMGR_SM_TABLE_H
