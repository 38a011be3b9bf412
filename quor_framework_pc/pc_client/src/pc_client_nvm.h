// The client's stored settings: the feature switch file and five NV records
// (their layouts in xrv_ulvex_client_nv.h; the switch check and the POC record's
// read and write, which other managers use, in pc_client.h).
//
// - NV 128 `mpcclient_nv`: the cloud configuration, the client's behaviour towards
//   the platform (1160 bytes, version "1.7").
// - NV 114 `ser_mode_nv`: service and diagnosis mode (3 bytes).
// - NV 115 `poc_mode_nv`: the POC (dynamic profile download) state (9 bytes, "1.0").
// - NV 129 `mode_ctrl_nv`: the sub-manager enable flags (15 bytes, "1.0").
// - NV 225 `ulvex_flag_nv`: the download flag of the profile check (20 bytes).
//
// Records are read and written whole, little-endian as they lie in memory. Every
// read-change-write of one of them, on any thread, holds the NV item's update lock
// (`XrvNvmUpdateGuard`) from the read to the write, so that two editors never lose
// each other's change.
#ifndef PC_CLIENT_NVM_H
#define PC_CLIENT_NVM_H

#include <stddef.h>
#include <stdint.h>

#include "pc_client.h"
#include "xrv_ulvex_client_nv.h"

#ifdef __cplusplus
#include <memory>

#include "pc_client_cfg_fields.h"
#include "xrv_ulvex_record_door.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_ULVEX_MAIN_SWITCH_FILE "/etc/ulvex_main_switch_flag.cfg"

// ---- cloud configuration ----

// 0; 2703 for a null record or a failed read.
int32_t xrv_ulvex_pc_client_dqn_config_nvm_read(mpcclient_nv* cfg);
// 0; 2703 for a null record or a failed write. The caller keeps the version text.
int32_t xrv_ulvex_pc_client_dqn_config_nvm_write(const mpcclient_nv* cfg);
// At start-up: a missing record, or one of another version, is replaced by the
// initial defaults (table A). 0 when the stored record was kept, else the write's result.
int32_t xrv_ulvex_pc_client_dqn_config_nvm_init(void);
// Writes the reset defaults (table B) whatever the record holds; the write's result.
int32_t xrv_ulvex_pc_client_reset_dqn_config_nvm(void);
// The two default tables.
void xrv_ulvex_pc_client_dqn_config_init_defaults(mpcclient_nv* out);
void xrv_ulvex_pc_client_dqn_config_reset_defaults(mpcclient_nv* out);

// ---- small records: 0, or 2703 for a null record or a failed NV access ----

int32_t xrv_ulvex_pc_client_ser_diag_nvm_read(ser_mode_nv* rec);
int32_t xrv_ulvex_pc_client_ser_diag_nvm_write(const ser_mode_nv* rec);
int32_t xrv_ulvex_pc_client_mode_control_nvm_read(mode_ctrl_nv* rec);
int32_t xrv_ulvex_pc_client_mode_control_nvm_write(const mode_ctrl_nv* rec);
// 0; 7 for a null pointer; 19 when the read fails.
int32_t xrv_ulvex_pc_client_download_flag_nvm_read(uint32_t* dl_flag);
// Read-change-write of the first word: 0; 19 when the read fails (nothing written);
// 20 when the write fails.
int32_t xrv_ulvex_pc_client_download_flag_nvm_write(uint32_t dl_flag);

// Start-up validation of each record: a missing record (or, for NV 115 and 129, one
// of another version) is replaced by its default. 0 when the stored record was kept,
// else the write's result (the NV 225 init returns the platform's error unchanged,
// the others 2703).
int32_t xrv_ulvex_pc_client_ser_diag_nvm_init(void);
int32_t xrv_ulvex_pc_client_poc_nvm_init(void);
int32_t xrv_ulvex_pc_client_mode_control_nvm_init(void);
int32_t xrv_ulvex_pc_client_ulvex_flag_nvm_init(void);

#ifdef __cplusplus
}

namespace pc_client {

// The fields of the cloud configuration, in the order of the host's configuration
// dump (pc_client_cfg_fields.h): the table and its length. The record version is
// not among them.
const CfgField* cfg_fields(size_t* count);

// A heap copy of the cloud configuration (1160 bytes, too many for the small
// stacks of the callback threads), zeroed when made, wiped and freed when it goes:
// the record holds the location service's token.
struct CfgFree {
  void operator()(mpcclient_nv* p) const;
};
using CfgCopy = std::unique_ptr<mpcclient_nv, CfgFree>;

// Why a read of NV 128 gave no copy.
enum class CfgRead : uint8_t {
  kRead,
  kNoMemory,
  kUnreadable,  // the NV read failed (it logs its own line)
};

// A zeroed copy; null without memory.
CfgCopy cfg_alloc();
// NV 128 as stored now, the one reader of the record for the client's files: the
// copy, or null with why. It logs nothing of its own beyond the NV read's line,
// so each caller keeps its own lines and answers for the two failures.
CfgCopy cfg_read(CfgRead* why);
// The same for a caller that answers with the client's error numbers: the copy,
// or null with err 2701 (no memory) or 2702 (unreadable), the failure logged.
// err is 0 with a copy.
CfgCopy cfg_read_logged(int32_t* err);

// NV 128's one door for the writes of its doors (the host's AT+QXRVLSPC sets, the
// platform's config/set): under the item's update lock and only into a record of
// its version. The client keeps no working copy of NV 128 (each change reads it
// afresh) and its start keeps a stored record of its version, so a change made
// before that start is kept by it.
const xrv_record::Door<mpcclient_nv>& cfg_door();
// The same for the POC record (NV 115) and the sub-manager enable flags (NV 129),
// which the host's service mode changes together.
const xrv_record::Door<poc_mode_nv>& poc_door();
const xrv_record::Door<mode_ctrl_nv>& mode_control_door();

// The descriptors of the records the client writes (NV 128, 114, 115, 129 and
// 225), each with its table: every write of one goes through the record writer.
const xrv_record::Descriptor* const* records(size_t* count);

}  // namespace pc_client
#endif

#endif  // PC_CLIENT_NVM_H
