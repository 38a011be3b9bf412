// NV items: the system's persistent records, one file per logic id under
// "/data/ulvex/". The record layouts belong to the subsystems that own them.
#ifndef XRV_PAL_NV_H
#define XRV_PAL_NV_H

#include "xrv_pal_api.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_PAL_NVM_DIR "/data/ulvex/"
#define XRV_PAL_NVM_TAB_ROWS 56
#define XRV_PAL_NVM_ID_INVALID 242

// Logic ids the system's code passes as constants.
enum {
  XRV_PAL_NVM_ID_EC_HB = 81,
  XRV_PAL_NVM_ID_EC_RETRY = 82,
  XRV_PAL_NVM_ID_EC_I2C = 83,
  XRV_PAL_NVM_ID_EC_URC = 84,
  XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST = 96,
  XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION = 97,
  XRV_PAL_NVM_ID_BOOTSTRAP_LAST_RETRY = 98,
  XRV_PAL_NVM_ID_DEVMGR_MODEM = 112,
  XRV_PAL_NVM_ID_SERVICE_DIAGNOSIS_MODE = 114,
  XRV_PAL_NVM_ID_POC_MODE = 115,
  XRV_PAL_NVM_ID_DEVMGR_MBB_APN_INFO = 116,
  XRV_PAL_NVM_ID_DQN_CFG = 128,
  XRV_PAL_NVM_ID_WORK_MODE = 129,
  XRV_PAL_NVM_ID_TLS_CFG = 130,
  XRV_PAL_NVM_ID_LOCATION_CELLID_LIST = 144,
  XRV_PAL_NVM_ID_LOCATION_AGPS_CFG = 145,
  XRV_PAL_NVM_ID_LOGGING_CONFIG = 160,
  XRV_PAL_NVM_ID_LOGGING_MESSAGE = 161,
  XRV_PAL_NVM_ID_RECOVERY_INTERVAL = 162,
  XRV_PAL_NVM_ID_RECOVERY_TABLE = 163,
  XRV_PAL_NVM_ID_RECOVERY_LEVEL = 164,
  XRV_PAL_NVM_ID_ESIMSRV_QUERY = 176,
  XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG = 177,
  XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID = 178,
  XRV_PAL_NVM_ID_ESIMSRV_URL = 179,
  XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL = 180,
  XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO = 192,
  XRV_PAL_NVM_ID_FLAG = 225,
  XRV_PAL_NVM_ID_FILE_LOGGING = 241,
};

// Storage positions of a row.
enum {
  XRV_PAL_NVM_POS_AP = 0,     // a file on the application processor's flash
  XRV_PAL_NVM_POS_MODEM = 1,  // the modem's NV: not served
  XRV_PAL_NVM_POS_NONE = 2,
};

typedef struct {
  uint32_t logic_id;
  uint32_t reserved0;
  const char* file_name;
  uint32_t backup;
  uint32_t position;
  uint32_t reserved1;
  uint32_t reserved2;
} xrv_nvm_tab_entry;

XRV_PAL_API extern const xrv_nvm_tab_entry xrv_nvm_tab[XRV_PAL_NVM_TAB_ROWS];

XRV_PAL_API uint32_t xrv_pal_nvm_tab_index_get(uint32_t logic_id);
XRV_PAL_API int xrv_pal_nvm_read(uint32_t logic_id, uint8_t* buffer, uint32_t length);
XRV_PAL_API int xrv_pal_nvm_write(uint32_t logic_id, const uint8_t* data, uint32_t length);
XRV_PAL_API int xrv_pal_nvm_get_nv_size(uint32_t logic_id, uint32_t* size);
XRV_PAL_API int xrv_pal_nvm_check_nv_exist(uint32_t logic_id);
XRV_PAL_API int xrv_pal_nvm_read_async(void);
XRV_PAL_API int xrv_pal_nvm_write_async(void);
XRV_PAL_API uint32_t xrv_pal_nvm_tab_count(void);
XRV_PAL_API uint32_t xrv_pal_nvm_tab_backup_count(void);

// The update lock of an item: whoever reads a record to change and write it back
// holds it from the read to the write, on whatever thread, so that two editors of
// one record never lose each other's change. Recursive; reads and writes alone
// need it not. Returns 0, or 710 for an id outside the table.
XRV_PAL_API int xrv_pal_nvm_update_lock(uint32_t logic_id);
XRV_PAL_API int xrv_pal_nvm_update_unlock(uint32_t logic_id);
// How many update locks the calling thread holds now (one taken twice counts
// twice): a thread about to wait for another asks, since that other may need one.
XRV_PAL_API int xrv_pal_nvm_update_locks_held(void);

#ifdef __cplusplus
}

// Holds an item's update lock for a scope.
class XrvNvmUpdateGuard {
 public:
  explicit XrvNvmUpdateGuard(uint32_t logic_id) : logic_id_(logic_id), held_(xrv_pal_nvm_update_lock(logic_id) == 0) {}
  ~XrvNvmUpdateGuard() {
    if (held_) xrv_pal_nvm_update_unlock(logic_id_);
  }
  XrvNvmUpdateGuard(const XrvNvmUpdateGuard&) = delete;
  XrvNvmUpdateGuard& operator=(const XrvNvmUpdateGuard&) = delete;
  bool held() const { return held_; }

 private:
  uint32_t logic_id_;
  bool held_;
};
#endif

#endif
