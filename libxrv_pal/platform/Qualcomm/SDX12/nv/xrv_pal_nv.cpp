/*
 * Keeps configuration items as files under XRV_PAL_NVM_DIR and finds each through a fixed table
 * that maps a logic id to a file name. Read, write, size and existence calls first clear temporary
 * files left by interrupted writes, then turn the id into a row index and work on that row's file.
 * A write replaces the file by rename under a per-item lock, so a read needs no lock. A caller
 * that reads a record, changes it and writes it back brackets the sequence with the separate
 * update lock, which reads and writes do not take themselves.
 */
#include "xrv_pal_nv.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"

#define NVM_TAG "NVM"

// The logic id is not the row index: id 80 sits in row 2 and id 81 in row 3. Lookups are linear,
// so gaps between ids cost nothing, but ids must stay unique because the first match wins. Row 0
// must stay first and without a file name, since xrv_pal_nvm_tab_index_get sends ids it cannot
// find there.
extern "C" const xrv_nvm_tab_entry xrv_nvm_tab[XRV_PAL_NVM_TAB_ROWS] = {
    {0, 0, nullptr, 0, XRV_PAL_NVM_POS_NONE, 0, 0},
    {1, 0, "XRV_PAL_NVM_LOGICID_ULVEX_MAIN_SWITCH", 1, 0, 0, 0},
    {80, 0, "ulvex_ec_modem", 0, 0, 0, 0},
    {81, 0, "ulvex_ecmgr_hb", 1, 0, 0, 0},
    {82, 0, "ulvex_ecmgr_retry", 1, 0, 0, 0},
    {83, 0, "ulvex_ecmgr_i2c", 1, 0, 0, 0},
    {84, 0, "ulvex_ecmgr_urc", 1, 0, 0, 0},
    {85, 0, "ulvex_pidvid", 1, 0, 0, 0},
    {86, 0, "ulvex_ecmgr_server_info", 1, 0, 0, 0},
    {96, 0, "ulvex_bootstrap_info_list_nv", 1, 0, 0, 0},
    {97, 0, "ulvex_bootstrap_info_fw_version_nv", 1, 0, 0, 0},
    {98, 0, "ulvex_bootstrap_last_retry_time_and_bs_server_nv", 1, 0, 0, 0},
    {112, 0, "ulvex_devmgr_modem", 1, 0, 0, 0},
    {113, 0, "ulvex_uicc_file_modem", 0, 0, 0, 0},
    {114, 0, "ulvex_service_diagnosis_mode", 1, 0, 0, 0},
    {115, 0, "ulvex_poc_mode_nv", 1, 0, 0, 0},
    {116, 0, "ulvex_devmgr_mbb_apn_info", 1, 0, 0, 0},
    {128, 0, "ulvex_dqn_cfg_nv", 1, 0, 0, 0},
    {129, 0, "ulvex_work_mode_nv", 1, 0, 0, 0},
    {130, 0, "ulvex_tls_cfg_nv", 1, 0, 0, 0},
    {144, 0, "ulvex_location_cellid_list", 0, 0, 0, 0},
    {145, 0, "ulvex_location_agps_cfg_nv", 0, 0, 0, 0},
    {160, 0, "ulvex_logging_config", 0, 0, 0, 0},
    {161, 0, "ulvex_logging_message", 0, 0, 0, 0},
    {162, 0, "ulvex_recovery_interval", 0, 0, 0, 0},
    {163, 0, "ulvex_recovery_table", 0, 0, 0, 0},
    {164, 0, "ulvex_recovery_level", 0, 0, 0, 0},
    {176, 0, "ulvex_esimsrv_query_nvram", 1, 0, 0, 0},
    {177, 0, "ulvex_esimsrv_last_query_msg_nvram", 0, 0, 0, 0},
    {178, 0, "ulvex_esimsrv_save_switch_iccid", 1, 0, 0, 0},
    {179, 0, "NVM_esimsrv_url", 0, 0, 0, 0},
    {180, 0, "ulvex_esimsrv_profile_check_ctrl_nv", 1, 0, 0, 0},
    {181, 0, "trust4.crt", 0, 0, 0, 0},
    {182, 0, "trust5.crt", 0, 0, 0, 0},
    {183, 0, "trust6.crt", 0, 0, 0, 0},
    {192, 0, "ulvex_cntmgr_traffic_info", 1, 0, 0, 0},
    {208, 0, "ulvex_fota_trust1.crt", 0, 0, 0, 0},
    {224, 0, "test.txt", 0, 0, 0, 0},
    {225, 0, "ulvex_flag_nv", 1, 0, 0, 0},
    {226, 0, "NVM_TLS_CA_2", 1, 0, 0, 0},
    {227, 0, "NVM_TLS_CLI_2", 1, 0, 0, 0},
    {228, 0, "XRV_PAL_NVM_BRIX_MQTT_CER_CONFIG", 1, 0, 0, 0},
    {229, 0, "XRV_PAL_NVM_BRIX_MQTT_SER_CONFIG", 1, 0, 0, 0},
    {230, 0, "XRV_PAL_NVM_BRIX_MQTT_TRANS_CONFIG", 1, 0, 0, 0},
    {231, 0, "XRV_PAL_NVM_BRIX_REBOOT_RECORD", 1, 0, 0, 0},
    {232, 0, "XRV_PAL_NVM_BRIX_EC_CMD_RECORD", 1, 0, 0, 0},
    {233, 0, "XRV_PAL_NVM_ESIMID", 0, 0, 0, 0},
    {234, 0, "XRV_PAL_NVM_BODYSAR_MODE", 0, 0, 0, 0},
    {235, 0, "XRV_PAL_NVM_BODYSAR_CLEAR_INDEX", 0, 0, 0, 0},
    {236, 0, "XRV_PAL_NVM_NV_VERSION", 0, 0, 0, 0},
    {237, 0, "XRV_PAL_NVM_LOGICID_ANTTUNER_CTRLMODE", 0, 0, 0, 0},
    {238, 0, "XRV_PAL_NVM_LOGICID_ANTTUNER_MODE", 0, 0, 0, 0},
    {239, 0, "XRV_PAL_NVM_LOGICID_ANTTUNER_VERSION", 0, 0, 0, 0},
    {240, 0, "XRV_PAL_NVM_LOGICID_ANTTUNER_TUNERCFG", 0, 0, 0, 0},
    {241, 0, "ulvex_file_logging", 0, 0, 0, 0},
    {242, 0, nullptr, 0, XRV_PAL_NVM_POS_NONE, 0, 0},
};

namespace {

// Writers of one item take turns, so that a reader never meets a mix of two records.
std::mutex g_item_locks[XRV_PAL_NVM_TAB_ROWS];
// Read-change-write editors of one item take turns (xrv_pal_nvm_update_lock).
std::recursive_mutex g_update_locks[XRV_PAL_NVM_TAB_ROWS];
// Update locks the calling thread holds (a lock taken twice counts twice).
thread_local int t_update_locks_held = 0;

// The row of an id that is really in the table, or -1.
int table_row(uint32_t logic_id) {
  for (uint32_t i = 0; i < XRV_PAL_NVM_TAB_ROWS; ++i) {
    if (xrv_nvm_tab[i].logic_id == logic_id) return static_cast<int>(i);
  }
  // An unknown id gives -1 here, not row 0 as in xrv_pal_nvm_tab_index_get, so the update lock
  // calls reject it instead of locking row 0.
  return -1;
}

// The path goes through xrv_seam::path on every call, so it must be built the same way wherever an
// item's file is opened, renamed or removed.
std::string item_path(const xrv_nvm_tab_entry& row) {
  return xrv_seam::path(std::string(XRV_PAL_NVM_DIR) + row.file_name);
}

// The temporary file lies beside the item, because rename replaces a file atomically only within
// one file system. The name is the same for every write of an item, hence the item lock in
// write_ap.
std::string temporary_path(const xrv_nvm_tab_entry& row) { return item_path(row) + ".tmp"; }

// A write killed between its temporary file and the rename leaves that file
// behind, with the item's old record whole. The layer starts, in each process,
// at its first operation on the directory: it removes the temporary file of
// every item then, before any write of this process can have one of its own
// open (every operation passes here first, and the first waits for the removal).
void remove_leftovers_once() {
  static std::mutex lock;
  // A set and not a single flag: a directory path not seen before gets its own sweep. It is
  // allocated and not destroyed, so threads still running at process exit can use it.
  static auto* started = new std::set<std::string>;  // directories already cleared
  const std::string dir = xrv_seam::path(XRV_PAL_NVM_DIR);
  // Held through the whole sweep, so a second thread cannot go on to write while its new temporary
  // file could still be unlinked here.
  std::lock_guard<std::mutex> g(lock);
  if (!started->insert(dir).second) return;
  for (const xrv_nvm_tab_entry& row : xrv_nvm_tab) {
    if (!row.file_name) continue;
    const std::string tmp = temporary_path(row);
    if (unlink(tmp.c_str()) == 0) XRV_LOGI(NVM_TAG, "Removed the leftover of an unfinished write: %s", tmp.c_str());
  }
}

// The system's words for an error number ("No space left on device"), for
// the line that says why a write failed.
std::string errno_text(int err) {
  char buf[128];
  // This needs the GNU strerror_r, which returns the text's address; that may be a static string
  // and not buf, so the return value is used.
  return std::string(strerror_r(err, buf, sizeof buf));
}

// Flushes the directory entries: syncing a file does not make a rename of it durable.
int sync_directory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = fsync(fd);
  close(fd);
  return rc;
}

// Items hold configuration with credentials: the directory is the owner's alone.
int ensure_directory(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d) {
    closedir(d);
    // An existing directory may have been created with wider permissions, so the mode is set again
    // on each write.
    chmod(dir.c_str(), 0700);
    return 0;
  }
  // EEXIST counts as success, since another thread or process may create the directory between
  // opendir and mkdir. Only the last path level is created, so a missing parent gives -1.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  chmod(dir.c_str(), 0700);
  return 0;
}

// Takes no lock: the open descriptor keeps pointing at the record that was current at open, even
// if a writer renames a new one over it. A record shorter than length still gives 0 and leaves the
// rest of buffer as it was; xrv_pal_nvm_get_nv_size tells the stored length.
int read_ap(const xrv_nvm_tab_entry& row, uint8_t* buffer, uint32_t length) {
  if (!row.file_name) {
    XRV_LOGE(NVM_TAG, "Invalid file path.");
    return -1;
  }
  int fd = open(item_path(row).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    XRV_LOGE(NVM_TAG, "Open nvm file failed.");
    return -1;
  }
  ssize_t n = read(fd, buffer, length);
  close(fd);
  if (n < 0) {
    XRV_LOGE(NVM_TAG, "Failed to read nvm file.");
    return -1;
  }
  return 0;
}

// Writes the whole record to a temporary file, syncs it and renames it over the
// item, so that a crash or power loss leaves either the old or the new record.
int write_ap(uint32_t index, const uint8_t* data, uint32_t length) {
  const xrv_nvm_tab_entry& row = xrv_nvm_tab[index];
  if (!row.file_name) {
    XRV_LOGE(NVM_TAG, "Invalid file path.");
    return 714;
  }
  const std::string dir = xrv_seam::path(XRV_PAL_NVM_DIR);
  if (ensure_directory(dir) != 0) {
    XRV_LOGE(NVM_TAG, "Open and mkdir %s failed: %s", dir.c_str(), errno_text(errno).c_str());
    return 702;
  }
  const std::string path = item_path(row);
  const std::string tmp = temporary_path(row);
  // Two writers of one item would otherwise truncate and fill the same temporary file. Held until
  // return, so the rename and the clean-up after a failure are covered too.
  std::lock_guard<std::mutex> item_lock(g_item_locks[index]);
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    XRV_LOGE(NVM_TAG, "Open %s failed: %s", path.c_str(), errno_text(errno).c_str());
    return 702;
  }
  // The mode given to open applies only to a file it creates and is narrowed by the umask; this
  // sets it in either case.
  fchmod(fd, 0600);
  // Each failure is logged with the system's reason (a full disk reads "No
  // space left on device"), taken before the clean-up can change it.
  const auto failed = [&](const std::string& why) {
    XRV_LOGE(NVM_TAG, "Write %s failed: %s", path.c_str(), why.c_str());
    if (fd >= 0) close(fd);
    unlink(tmp.c_str());
    return 704;
  };
  uint32_t done = 0;
  // write may take only part of the data: of 100 bytes it may accept 60, and the next pass then
  // sends the 40 from offset 60. An interrupted call that wrote nothing is repeated.
  while (done < length) {
    ssize_t w = write(fd, data + done, length - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return failed(w < 0 ? errno_text(errno) : std::string("no byte was written"));
    if (done == 0 && static_cast<uint32_t>(w) == length) XRV_LOGD(NVM_TAG, "Write NV file finished");
    done += static_cast<uint32_t>(w);
  }
  // The data must be on disk before the rename; otherwise a power loss could leave the item's name
  // on an incomplete file.
  if (fsync(fd) != 0) return failed(errno_text(errno));
  close(fd);
  // Marks the descriptor as closed, so that failed() does not close it again if the rename fails.
  fd = -1;
  xrv_seam_checkpoint("nvm.before_rename");
  if (rename(tmp.c_str(), path.c_str()) != 0) return failed(errno_text(errno));
  // The result is not used: the new record is already in place for every reader, and only its
  // durability depends on this call.
  sync_directory(dir);
  return 0;
}

// Opens an item's file for reading and writing, as the size and existence
// queries do: 0 and the descriptor, or their result code.
int open_item_rdwr(uint32_t logic_id, int* fd) {
  // On success the caller owns the descriptor and must close it. The row's position is not looked
  // at here, unlike in read and write. Without O_CREAT a missing file gives 702 and is not created
  // by a query.
  remove_leftovers_once();
  uint32_t index = xrv_pal_nvm_tab_index_get(logic_id);
  if (index == XRV_PAL_NVM_ID_INVALID) {
    XRV_LOGE(NVM_TAG, "Invalid logic nvm id");
    return 710;
  }
  const xrv_nvm_tab_entry& row = xrv_nvm_tab[index];
  if (!row.file_name) return 714;
  *fd = open(item_path(row).c_str(), O_RDWR | O_CLOEXEC);
  if (*fd < 0) {
    XRV_LOGE(NVM_TAG, "Open file failed, fp:%d", *fd);
    return 702;
  }
  return 0;
}

}  // namespace

// Gives the row index, not the id. XRV_PAL_NVM_ID_INVALID comes back only when that value itself
// is passed in. An id that is merely absent gives 0, and row 0 has no file, so the calls built on
// this end in an error code there.
extern "C" uint32_t xrv_pal_nvm_tab_index_get(uint32_t logic_id) {
  for (uint32_t i = 0; i < XRV_PAL_NVM_TAB_ROWS; ++i) {
    if (xrv_nvm_tab[i].logic_id == logic_id) return i;
    if (logic_id == XRV_PAL_NVM_ID_INVALID) {
      XRV_LOGE(NVM_TAG, "Invalid logic nvm id");
      return XRV_PAL_NVM_ID_INVALID;
    }
  }
  return 0;
}

extern "C" int xrv_pal_nvm_read(uint32_t logic_id, uint8_t* buffer, uint32_t length) {
  remove_leftovers_once();
  if (!buffer || length == 0) {
    XRV_LOGE(NVM_TAG, "Invalid nvm sync read parameter");
    return 7;
  }
  uint32_t index = xrv_pal_nvm_tab_index_get(logic_id);
  if (index == XRV_PAL_NVM_ID_INVALID) {
    XRV_LOGE(NVM_TAG, "Invalid nvm logic id");
    return 710;
  }
  XRV_LOGI(NVM_TAG, "nv_index is:%d.", static_cast<int>(index));
  const xrv_nvm_tab_entry& row = xrv_nvm_tab[index];
  if (row.position == XRV_PAL_NVM_POS_MODEM) {
    XRV_LOGI(NVM_TAG, "Did not support MD nvm read.");
    return -1;
  }
  if (row.position != XRV_PAL_NVM_POS_AP) {
    XRV_LOGE(NVM_TAG, "Invaild nv position.");
    return 713;
  }
  // An armed fault skips the file access and gives the same 711 as a real failure. The finer cause
  // appears only in the log.
  if (xrv_seam_nv_fault(logic_id, XRV_SEAM_NV_READ) || read_ap(row, buffer, length) != 0) {
    XRV_LOGE(NVM_TAG, "Read nvm from AP failed.");
    return 711;
  }
  XRV_LOGI(NVM_TAG, "Read nvm from AP success.");
  return 0;
}

extern "C" int xrv_pal_nvm_write(uint32_t logic_id, const uint8_t* data, uint32_t length) {
  remove_leftovers_once();
  if (!data || length == 0) {
    XRV_LOGE(NVM_TAG, "Invalid nvm sync write parameter.");
    return 7;
  }
  uint32_t index = xrv_pal_nvm_tab_index_get(logic_id);
  if (index == XRV_PAL_NVM_ID_INVALID) {
    XRV_LOGE(NVM_TAG, "Invalid logic nvm id");
    return 710;
  }
  const xrv_nvm_tab_entry& row = xrv_nvm_tab[index];
  if (row.position == XRV_PAL_NVM_POS_MODEM) {
    XRV_LOGI(NVM_TAG, "Did not support MD nvm write.");
    return -1;
  }
  if (row.position != XRV_PAL_NVM_POS_AP) {
    XRV_LOGE(NVM_TAG, "Invaild nv position.");
    return 713;
  }
  int inner;
  if (xrv_seam_nv_fault(logic_id, XRV_SEAM_NV_WRITE)) {
    XRV_LOGE(NVM_TAG, "Write %s failed: a fault armed for the test", item_path(row).c_str());
    inner = 704;
  } else {
    inner = write_ap(index, data, length);
  }
  // The caller sees 712 for every failed store; the inner code (702, 704 or 714) goes to the log
  // only.
  if (inner != 0) {
    XRV_LOGE(NVM_TAG, "xrv_pal_write_nv_md_sync write AP nvm file failed, ret is %d.", inner);
    return 712;
  }
  XRV_LOGI(NVM_TAG, "xrv_pal_write_nv_md_sync write AP nvm file success.");
  // Reached only once the new record is in place, so the backup command is not started for a
  // failed write. Only the low byte of backup counts, as in xrv_pal_nvm_tab_backup_count.
  if ((row.backup & 0xFFu) == 1) {
    XRV_LOGI(NVM_TAG, "Write nvm, trigger cust data backup.");
    xrv_seam_system("odm_upgrader backup");
  } else {
    XRV_LOGI(NVM_TAG, "Write nvm, sem is NULL or no backup, do not trigger cust data backup.");
  }
  return 0;
}

extern "C" int xrv_pal_nvm_get_nv_size(uint32_t logic_id, uint32_t* size) {
  if (!size) {
    XRV_LOGE(NVM_TAG, "Invalid nvm parameter");
    return 710;
  }
  int fd = -1;
  int rc = open_item_rdwr(logic_id, &fd);
  if (rc != 0) return rc;
  struct stat st;
  // An empty file counts as a failure, so a size handed out is above zero. *size is left untouched
  // on every error path.
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    XRV_LOGE(NVM_TAG, "Get nvm file size failed");
    close(fd);
    return 715;
  }
  *size = static_cast<uint32_t>(st.st_size);
  XRV_LOGE(NVM_TAG, "Get nvm file size success, the nv size is:%d.", static_cast<int>(st.st_size));
  close(fd);
  return 0;
}

// Existence means that the file opens for reading and writing. An empty file therefore exists
// here, while xrv_pal_nvm_get_nv_size answers 715 for it.
extern "C" int xrv_pal_nvm_check_nv_exist(uint32_t logic_id) {
  int fd = -1;
  int rc = open_item_rdwr(logic_id, &fd);
  if (rc != 0) return rc;
  close(fd);
  XRV_LOGI(NVM_TAG, "The nv_index: %d is exist", static_cast<int>(logic_id));
  return 0;
}

extern "C" int xrv_pal_nvm_read_async(void) {
  XRV_LOGI(NVM_TAG, "Current did not support async read.");
  return -1;
}

extern "C" int xrv_pal_nvm_write_async(void) {
  XRV_LOGI(NVM_TAG, "Current did not support async write.");
  return -1;
}

// Counts table rows, including the two without a file name, not the items stored on disk.
extern "C" uint32_t xrv_pal_nvm_tab_count(void) {
  XRV_LOGI(NVM_TAG, "The counts of nvm_tab element is:%d.", XRV_PAL_NVM_TAB_ROWS);
  return XRV_PAL_NVM_TAB_ROWS;
}

extern "C" uint32_t xrv_pal_nvm_tab_backup_count(void) {
  uint32_t n = 0;
  for (const xrv_nvm_tab_entry& row : xrv_nvm_tab) {
    if ((row.backup & 0xFFu) == 1) ++n;
  }
  XRV_LOGI(NVM_TAG, "The counts of nvm_tab element which need backup is:%d.", static_cast<int>(n));
  return n;
}

// Blocks until the item is free. The lock is recursive, so the owner may take it again, but each
// successful call needs its own unlock from the same thread. An unknown id gives 710 and locks
// nothing.
extern "C" int xrv_pal_nvm_update_lock(uint32_t logic_id) {
  int row = table_row(logic_id);
  if (row < 0) return 710;
  g_update_locks[row].lock();
  ++t_update_locks_held;
  return 0;
}

extern "C" int xrv_pal_nvm_update_unlock(uint32_t logic_id) {
  int row = table_row(logic_id);
  if (row < 0) return 710;
  // Call this only after a successful lock of the same id by this thread; neither the counter nor
  // the mutex checks it.
  --t_update_locks_held;
  g_update_locks[row].unlock();
  return 0;
}

// The sum over all items for the calling thread: one item locked twice and another once gives 3.
extern "C" int xrv_pal_nvm_update_locks_held(void) { return t_update_locks_held; }
