// The one log of the system. Every module of both deliverables writes through the
// log statement below: a level, an eight-column module tag, the calling function
// and line, and a formatted message. Each line goes to the DIAG channel and, when
// file logging is on, to a rotating log file.
#ifndef XRV_PAL_LOG_H
#define XRV_PAL_LOG_H

#include "xrv_pal_api.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include "xrv_diag.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  XRV_PAL_LOG_FATAL = 0,
  XRV_PAL_LOG_ERROR = 1,
  XRV_PAL_LOG_WARNING = 2,
  XRV_PAL_LOG_INFO = 3,
  XRV_PAL_LOG_DEBUG = 4,
  XRV_PAL_LOG_TRACE = 5,
};

#define XRV_PAL_DIAG_SSID 65
#define XRV_PAL_LOG_BUF_SIZE 1024
#define XRV_PAL_LOG_CHUNK 512
#define XRV_PAL_LOG_ROTATE_BYTES 1048576L

#define XRV_PAL_LOG_CURRENT_FILE "/ulvex_current_log.txt"
#define XRV_PAL_LOG_PREVIOUS_FILE "/ulvex_previous_log.txt"
#define XRV_PAL_LOG_OLDEST_FILE "/ulvex_oldest_log.txt"

// Objects shared with the daemon's log statements.
XRV_PAL_API extern pthread_mutex_t xrv_log_mutex;
XRV_PAL_API extern char print_buf[XRV_PAL_LOG_BUF_SIZE];
XRV_PAL_API extern uint8_t xrv_pal_file_logging_enable;
XRV_PAL_API extern FILE* xrv_pal_log_fd;

XRV_PAL_API int xrv_pal_log_init(void);
// Always 0 and does nothing: the log file stays open for the life of the process.
// Nothing calls it yet; kept as the exported counterpart of xrv_pal_log_init.
XRV_PAL_API int xrv_pal_log_close(void);
XRV_PAL_API int xrv_pal_log_set_level(uint32_t level);
XRV_PAL_API uint32_t xrv_pal_log_get_level(void);
XRV_PAL_API int xrv_pal_log_should_log(uint32_t level);
XRV_PAL_API int xrv_pal_init_log_file(void);
XRV_PAL_API void xrv_pal_check_if_need_refresh_log_file(void);

XRV_PAL_API void xrv_pal_log(uint32_t level, const char* tag, const char* format, va_list args);
XRV_PAL_API void xrv_pal_logf(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void xrv_pal_loge(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void xrv_pal_logw(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void xrv_pal_logi(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void xrv_pal_logd(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void xrv_pal_logt(const char* tag, const char* format, ...) __attribute__((format(printf, 2, 3)));
XRV_PAL_API void XRV_PAL_LOG_DEBUG_HEX(const uint8_t* data, uint32_t len);

// The body of a log statement once its level passed: builds the line in
// print_buf under xrv_log_mutex, writes it to the log file when file logging is
// on, and hands it to DIAG with the statement's own record. with_code selects the
// "Error Code: %d, " form.
XRV_PAL_API void xrv_pal_log_line(const msg_const_type* rec, const char* tag, int with_code, int code, const char* func,
                                  int line, const char* format, ...) __attribute__((format(printf, 7, 8)));

#ifdef __cplusplus
}
#endif

// DIAG legacy mask of a level: fatal 0x10, error 0x08, warning 0x02, info 0x04,
// debug 0x01, trace 0x04; anything else 0x04.
#define XRV_PAL_DIAG_MASK(level) \
  ((level) == 0   ? 0x10u        \
   : (level) == 1 ? 0x08u        \
   : (level) == 2 ? 0x02u        \
   : (level) == 3 ? 0x04u        \
   : (level) == 4 ? 0x01u        \
                  : 0x04u)

#ifdef __cplusplus
// The source unit of a statement, relative to its deliverable's tree.
constexpr const char* xrv_log_unit(const char* path) {
  const char* best = path;
  for (const char* p = path; *p; ++p) {
    const char* a = "libxrv_pal/";
    const char* b = "quor_framework_pc/";
    const char* q = p;
    while (*a && *q == *a) {
      ++q;
      ++a;
    }
    if (!*a) best = q;
    q = p;
    while (*b && *q == *b) {
      ++q;
      ++b;
    }
    if (!*b) best = q;
  }
  return best;
}
#define XRV_LOG_UNIT_ xrv_log_unit(__FILE__)
#else
#define XRV_LOG_UNIT_ __FILE__
#endif

// The log statement. The level test comes first: a line that is filtered out
// formats nothing and takes no lock. Each statement owns its DIAG record.
// Message formats end with " \n", as every line of the library does. The
// format is a string literal, which the ending joins: one that is not (a choice
// between two, cond ? "a" : "b") would take the ending on its last branch only,
// so the empty literal before it makes such a statement fail to compile; a
// choice goes in as an argument ("%s", cond ? "a" : "b").
#define XRV_LOG_STMT_(level, tag, with_code, code, fmt, ...)                                                        \
  do {                                                                                                              \
    if (xrv_pal_log_should_log(level)) {                                                                            \
      static const msg_const_type xrv_log_rec_ = {__LINE__, XRV_PAL_DIAG_SSID, XRV_PAL_DIAG_MASK(level), "%s",      \
                                                  XRV_LOG_UNIT_};                                                   \
      xrv_pal_log_line(&xrv_log_rec_, (tag), (with_code), (code), __func__, __LINE__, "" fmt " \n", ##__VA_ARGS__); \
    }                                                                                                               \
  } while (0)

#define XRV_LOG(level, tag, fmt, ...) XRV_LOG_STMT_(level, tag, 0, 0, fmt, ##__VA_ARGS__)
// The error-code variant, used by the daemon's modules.
#define XRV_LOG_CODE(level, code, tag, fmt, ...) XRV_LOG_STMT_(level, tag, 1, code, fmt, ##__VA_ARGS__)

#define XRV_LOGF(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_FATAL, tag, fmt, ##__VA_ARGS__)
#define XRV_LOGE(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_ERROR, tag, fmt, ##__VA_ARGS__)
#define XRV_LOGW(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_WARNING, tag, fmt, ##__VA_ARGS__)
#define XRV_LOGI(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_INFO, tag, fmt, ##__VA_ARGS__)
#define XRV_LOGD(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_DEBUG, tag, fmt, ##__VA_ARGS__)
#define XRV_LOGT(tag, fmt, ...) XRV_LOG(XRV_PAL_LOG_TRACE, tag, fmt, ##__VA_ARGS__)

// Allocation trace: "malloc %p %d" right after an allocation (also a failed one),
// "free %p" right before a release; tag "MEM", level 3, no " \n" ending.
#define XRV_MEM_TRACE_MALLOC(ptr, size)                                                                      \
  do {                                                                                                       \
    if (xrv_pal_log_should_log(XRV_PAL_LOG_INFO)) {                                                          \
      static const msg_const_type xrv_log_rec_ = {__LINE__, XRV_PAL_DIAG_SSID, XRV_PAL_DIAG_MASK(3), "%s",   \
                                                  XRV_LOG_UNIT_};                                            \
      xrv_pal_log_line(&xrv_log_rec_, "MEM", 0, 0, __func__, __LINE__, "malloc %p %d\n", (const void*)(ptr), \
                       (int)(size));                                                                         \
    }                                                                                                        \
  } while (0)
#define XRV_MEM_TRACE_FREE(ptr)                                                                            \
  do {                                                                                                     \
    if (xrv_pal_log_should_log(XRV_PAL_LOG_INFO)) {                                                        \
      static const msg_const_type xrv_log_rec_ = {__LINE__, XRV_PAL_DIAG_SSID, XRV_PAL_DIAG_MASK(3), "%s", \
                                                  XRV_LOG_UNIT_};                                          \
      xrv_pal_log_line(&xrv_log_rec_, "MEM", 0, 0, __func__, __LINE__, "free %p\n", (const void*)(ptr));   \
    }                                                                                                      \
  } while (0)

#endif
