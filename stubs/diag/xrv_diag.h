// Stand-in for the modem's diagnostic log channel on a PC build.
// Declares the two calls the log facility makes and the message-constant record
// it hands over, plus a sink that tests read back.
#ifndef XRV_DIAG_H
#define XRV_DIAG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  uint16_t line;      // source line of the log statement
  uint16_t ss_id;     // diagnostic subsystem id
  uint32_t ss_mask;   // legacy message mask chosen by the line's level
  const char* fmt;    // always "%s"
  const char* fname;  // source unit, relative to its deliverable's tree
} msg_const_type;

int Diag_LSM_Init(void* param);
void msg_sprintf(const msg_const_type* const_blk, ...);

// Sink access for tests and the simulator (PC build only).
typedef struct {
  uint16_t line;
  uint16_t ss_id;
  uint32_t ss_mask;
  const char* fname;
} xrv_diag_entry;

size_t xrv_diag_sink_count(void);
// Copies entry i (0 = oldest kept) into *out and its text, cut to text_size - 1
// characters, into text; returns the text's full length, or -1 when i is out of range.
int xrv_diag_sink_get(size_t i, xrv_diag_entry* out, char* text, size_t text_size);
void xrv_diag_sink_clear(void);
// 1 when any kept message contains needle.
int xrv_diag_sink_contains(const char* needle);
int Diag_LSM_Init_count(void);
// How many lines the memory sink keeps (oldest dropped first); 0 keeps none.
// XRV_DIAG_KEEP sets it for a process when the channel starts (0 to 20000);
// without it the sink keeps the newest XRV_DIAG_KEEP_DEFAULT lines.
#define XRV_DIAG_KEEP_DEFAULT 1000
void xrv_diag_sink_keep(size_t lines);

#ifdef __cplusplus
}
#endif

#endif
