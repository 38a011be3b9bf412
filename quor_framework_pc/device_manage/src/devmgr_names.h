// Printing device modes, events and causes: "NAME_number" inside their tables,
// the number alone outside (an injected event or cause may be anything).
#ifndef DEVMGR_NAMES_H
#define DEVMGR_NAMES_H

#include <stdint.h>

#define DEVMGR_NAME_TEXT_SIZE 64

extern "C" {
// The name tables; each value prints as "%s_%d" (name, number).
extern const char* const devmgr_device_mode_names[];
extern const char* const devmgr_event_names[];
extern const char* const devmgr_event_cause_names[];

// The name of a device mode, or "" for a value outside its table.
const char* xrv_ulvex_devmgr_device_mode_name(uint32_t mode);
}

// Fills out (DEVMGR_NAME_TEXT_SIZE bytes) and returns it.
const char* devmgr_mode_text(uint32_t mode, char* out);
const char* devmgr_event_text(uint32_t event, char* out);
const char* devmgr_cause_text(uint32_t cause, char* out);

// The three texts of one message at once, for log lines.
struct DevmgrNames {
  char mode[DEVMGR_NAME_TEXT_SIZE];
  char event[DEVMGR_NAME_TEXT_SIZE];
  char cause[DEVMGR_NAME_TEXT_SIZE];
  DevmgrNames(uint32_t m, uint32_t e, uint32_t c) {
    devmgr_mode_text(m, mode);
    devmgr_event_text(e, event);
    devmgr_cause_text(c, cause);
  }
};

#endif  // DEVMGR_NAMES_H
