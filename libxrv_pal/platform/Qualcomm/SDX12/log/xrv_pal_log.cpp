/*
 * Builds each log line in one shared buffer and passes it to DIAG through msg_sprintf.
 * xrv_pal_log_line adds the code position and, when file logging is on, a time stamp and a synced
 * write to a size-limited file. The level wrappers check the threshold and then go through
 * xrv_pal_log, which writes no file and splits long text into chunks. xrv_pal_log_init starts
 * DIAG, reads the file switch from NVM and opens the file. Both paths hold xrv_log_mutex from the
 * first byte formatted to the last one sent.
 */
#include "xrv_pal_log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

extern "C" {
// Guards print_buf, log_print and the open file. It is a default mutex, not a recursive one, so
// code running with it held must not log through the functions here.
pthread_mutex_t xrv_log_mutex = PTHREAD_MUTEX_INITIALIZER;
char print_buf[XRV_PAL_LOG_BUF_SIZE];
// The extra byte keeps a full chunk terminated.
char log_print[XRV_PAL_LOG_CHUNK + 1];
uint8_t xrv_pal_file_logging_enable = 0;
FILE* xrv_pal_log_fd = nullptr;
}

namespace {

// Starts at the highest accepted level, so no wrapper call is filtered until a lower one is set.
std::atomic<uint32_t> g_level{XRV_PAL_LOG_TRACE};

// Holds xrv_log_mutex for one line. Cancellation is held off meanwhile: the file
// write, the sync and DIAG are cancellation points, and a thread cancelled there
// would otherwise leave the mutex locked and stop every thread's logging.
class LogLock {
 public:
  LogLock() {
    // Cancellation goes off before the lock and comes back after the unlock, so no cancellation
    // can act while the mutex is held.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_);
    pthread_mutex_lock(&xrv_log_mutex);
  }
  ~LogLock() {
    pthread_mutex_unlock(&xrv_log_mutex);
    pthread_setcancelstate(old_state_, nullptr);
  }
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;

 private:
  // Restoring the saved state, not plain "enabled", keeps cancellation off for a thread that had
  // already disabled it.
  int old_state_ = 0;
};

// One record per row of the level table, for xrv_pal_log.
const msg_const_type kLevelRecords[] = {
    {__LINE__, XRV_PAL_DIAG_SSID, 0x10, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
    {__LINE__, XRV_PAL_DIAG_SSID, 0x08, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
    {__LINE__, XRV_PAL_DIAG_SSID, 0x02, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
    {__LINE__, XRV_PAL_DIAG_SSID, 0x04, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
    {__LINE__, XRV_PAL_DIAG_SSID, 0x01, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
    {__LINE__, XRV_PAL_DIAG_SSID, 0x04, "%s", "platform/Qualcomm/SDX12/log/xrv_pal_log"},
};
const msg_const_type kOtherLevelRecord = {__LINE__, XRV_PAL_DIAG_SSID, 0x04, "%s",
                                          "platform/Qualcomm/SDX12/log/xrv_pal_log"};

// Turns an snprintf result into the characters really stored, since snprintf reports the length it
// wanted. With room 16, a result of 20 gives 15; an error gives 0. The next write then starts on
// the terminator, inside the buffer.
size_t clamp_written(int n, size_t room) {
  if (n < 0) return 0;
  return static_cast<size_t>(n) >= room ? (room ? room - 1 : 0) : static_cast<size_t>(n);
}

// Writes the line to the open log file and syncs it; called with the mutex held.
void write_file_line() {
  // Rotation comes before the write, so the line that crosses the size limit stays in the old file
  // and the next one opens the new file. Rotation can leave no file open, hence the check that
  // follows.
  xrv_pal_check_if_need_refresh_log_file();
  if (!xrv_pal_log_fd) return;
  std::fprintf(xrv_pal_log_fd, "%s\n", print_buf);
  // fsync covers only what has left the stdio buffer, so the flush must precede it.
  std::fflush(xrv_pal_log_fd);
  fsync(fileno(xrv_pal_log_fd));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int xrv_pal_log_set_level(uint32_t level) {
  // A level out of range is refused and the current one stays.
  if (level > XRV_PAL_LOG_TRACE) return -1;
  g_level.store(level, std::memory_order_relaxed);
  return 0;
}

extern "C" uint32_t xrv_pal_log_get_level(void) { return g_level.load(std::memory_order_relaxed); }

extern "C" int xrv_pal_log_should_log(uint32_t level) {
  // Lower numbers are more severe, and a level equal to the threshold passes.
  return level <= g_level.load(std::memory_order_relaxed) ? 1 : 0;
}

extern "C" int xrv_pal_log_close(void) { return 0; }

extern "C" void xrv_pal_log_line(const msg_const_type* rec, const char* tag, int with_code, int code, const char* func,
                                 int line, const char* format, ...) {
  LogLock lock;
  std::memset(print_buf, 0, sizeof print_buf);
  const char* t = tag ? tag : "";
  size_t n;
  if (xrv_pal_file_logging_enable) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &local);
    n = clamp_written(std::snprintf(print_buf, sizeof print_buf, "%s[%8s] ", stamp, t), sizeof print_buf);
  } else {
    n = clamp_written(std::snprintf(print_buf, sizeof print_buf, "[%8s] ", t), sizeof print_buf);
  }
  // At least 1, because clamp_written leaves space for the terminator; the subtraction cannot
  // wrap.
  size_t room = sizeof print_buf - n;
  size_t m;
  if (with_code) {
    m = clamp_written(std::snprintf(print_buf + n, room, "Error Code: %d, [%s:%d]-", code, func, line), room);
  } else {
    m = clamp_written(std::snprintf(print_buf + n, room, "[%s:%d]-", func, line), room);
  }
  n += m;
  room = sizeof print_buf - n;
  if (room > 1) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(print_buf + n, room, format, ap);
    va_end(ap);
  }
  if (xrv_pal_file_logging_enable) write_file_line();
  msg_sprintf(rec, print_buf);
}

extern "C" void xrv_pal_log(uint32_t level, const char* tag, const char* format, va_list args) {
  LogLock lock;
  std::memset(print_buf, 0, sizeof print_buf);
  std::memset(log_print, 0, sizeof log_print);
  const char* t = (tag && *tag) ? tag : "UNKNOWN";
  size_t n = clamp_written(std::snprintf(print_buf, sizeof print_buf, "[%8s] ", t), sizeof print_buf);
  // The text, terminator included, gets 1021 bytes less the prefix.
  if (n < 1021 && format) {
    va_list ap;
    // The copy leaves the caller's list unconsumed.
    va_copy(ap, args);
    std::vsnprintf(print_buf + n, 1021 - n, format, ap);
    va_end(ap);
  }
  const msg_const_type* rec = level < sizeof kLevelRecords / sizeof kLevelRecords[0] ? &kLevelRecords[level]
                                                                                     : &kOtherLevelRecord;
  size_t len = std::strlen(print_buf);
  // A text of two and a half chunks goes out as three records, all with the same level record.
  for (size_t off = 0; off < len; off += XRV_PAL_LOG_CHUNK) {
    std::memset(log_print, 0, sizeof log_print);
    size_t take = len - off < XRV_PAL_LOG_CHUNK ? len - off : XRV_PAL_LOG_CHUNK;
    std::memcpy(log_print, print_buf + off, take);
    msg_sprintf(rec, log_print);
  }
}

#define XRV_PAL_LOG_WRAPPER(name, level)                           \
  extern "C" void name(const char* tag, const char* format, ...) { \
    if (!xrv_pal_log_should_log(level)) return;                    \
    va_list ap;                                                    \
    va_start(ap, format);                                          \
    xrv_pal_log(level, tag, format, ap);                           \
    va_end(ap);                                                    \
  }
XRV_PAL_LOG_WRAPPER(xrv_pal_logf, XRV_PAL_LOG_FATAL)
XRV_PAL_LOG_WRAPPER(xrv_pal_loge, XRV_PAL_LOG_ERROR)
XRV_PAL_LOG_WRAPPER(xrv_pal_logw, XRV_PAL_LOG_WARNING)
XRV_PAL_LOG_WRAPPER(xrv_pal_logi, XRV_PAL_LOG_INFO)
XRV_PAL_LOG_WRAPPER(xrv_pal_logd, XRV_PAL_LOG_DEBUG)
XRV_PAL_LOG_WRAPPER(xrv_pal_logt, XRV_PAL_LOG_TRACE)
#undef XRV_PAL_LOG_WRAPPER

// Called with xrv_log_mutex held, so its notices go to standard output.
extern "C" int xrv_pal_init_log_file(void) {
  if (!xrv_pal_file_logging_enable) return std::printf("ulvex log file disable\n");
  const std::string current = xrv_seam::path(XRV_PAL_LOG_CURRENT_FILE);
  const std::string previous = xrv_seam::path(XRV_PAL_LOG_PREVIOUS_FILE);
  const std::string oldest = xrv_seam::path(XRV_PAL_LOG_OLDEST_FILE);
  // Oldest goes first, so each rename finds its target name free; the reverse order would
  // overwrite a log still to be kept.
  if (file_exists(oldest)) std::remove(oldest.c_str());
  if (file_exists(previous)) std::rename(previous.c_str(), oldest.c_str());
  if (file_exists(current)) std::rename(current.c_str(), previous.c_str());
  // The log may carry identifiers of the device and its SIM: owner only.
  int fd = open(current.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // On success the stream owns the descriptor and fclose closes it; when fdopen fails, the
  // descriptor must be closed here.
  xrv_pal_log_fd = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (fd >= 0 && !xrv_pal_log_fd) close(fd);
  if (!xrv_pal_log_fd) return std::printf("Unable to create %s ulvex log file\n", XRV_PAL_LOG_CURRENT_FILE);
  // The mode given to open applies only to a file it creates; this also covers one that already
  // existed.
  fchmod(fd, 0600);
  return std::printf("Created %s ulvex log file\n", XRV_PAL_LOG_CURRENT_FILE);
}

// Call with xrv_log_mutex held, since it may close and replace the shared stream. If the size
// can't be read, the current file stays in use.
extern "C" void xrv_pal_check_if_need_refresh_log_file(void) {
  if (!xrv_pal_log_fd) return;
  struct stat st;
  if (stat(xrv_seam::path(XRV_PAL_LOG_CURRENT_FILE).c_str(), &st) != 0) return;
  if (st.st_size > XRV_PAL_LOG_ROTATE_BYTES) {
    std::fclose(xrv_pal_log_fd);
    xrv_pal_log_fd = nullptr;
    xrv_pal_init_log_file();
  }
}

extern "C" int xrv_pal_log_init(void) {
  Diag_LSM_Init(nullptr);
  uint8_t enable = 0;
  if (xrv_pal_nvm_read(XRV_PAL_NVM_ID_FILE_LOGGING, &enable, 1) != 0) {
    std::printf("read ulvex file logging nvm fail\n");
    return -1;
  }
  // Set before the file is opened, because xrv_pal_init_log_file tests it. A line logged in
  // between finds no open file and goes to DIAG only.
  xrv_pal_file_logging_enable = enable;
  if (enable) {
    xrv_seam_system("mount -o remount rw /");
    LogLock lock;
    xrv_pal_init_log_file();
  }
  return 0;
}

extern "C" void XRV_PAL_LOG_DEBUG_HEX(const uint8_t* data, uint32_t len) {
  if (len > 128) XRV_LOGI("NET", "%s: data len too long", __func__);
  char* buf = static_cast<char*>(xrv_pal_malloc(512));
  if (!buf) {
    XRV_LOGI("NET", "%s: malloc failed!", __func__);
    return;
  }
  std::memset(buf, 0, 512);
  // Logs 30 bytes per line: 70 bytes give lines of 30, 30 and 10. Null data gives none.
  for (uint32_t off = 0; data && off < len; off += 30) {
    std::memset(buf, 0, 90);
    uint32_t run = len - off < 30 ? len - off : 30;
    // Each byte writes three characters and a terminator that the next byte overwrites; the 30th
    // ends at index 90.
    for (uint32_t i = 0; i < run; ++i) std::snprintf(buf + 3 * i, 4, "%02x ", data[off + i]);
    XRV_LOGI("NET", "str_buf:%s", buf);
  }
  xrv_pal_free(buf);
}
