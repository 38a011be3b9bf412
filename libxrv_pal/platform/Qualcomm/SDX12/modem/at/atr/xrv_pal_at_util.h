// Small helpers shared by the front end's handlers (library-internal, C++ only).
#ifndef XRV_PAL_AT_UTIL_H
#define XRV_PAL_AT_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_params.h"

#define XRV_AT_TAG "ATR"

namespace xrv_at {

// The parameter list of one handler call; released on every path.
class ParamList {
 public:
  ParamList() = default;
  ~ParamList() { ATCmdParams_Destroy(list_); }
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;

  // Counts the parameters (commas plus one, quoted commas too) and parses the
  // text into that many; false when the text does not parse.
  bool parse(const char* text);
  uint16_t count() const { return count_; }
  const ATCmdParams* get() const { return list_; }
  // A mandatory unsigned number at index (0: the operation).
  bool number(uint16_t index, uint32_t* out) const;
  // A mandatory quoted text shorter than size, copied into out (size bytes).
  bool text(uint16_t index, uint32_t size, char* out) const;

 private:
  ATCmdParams* list_ = nullptr;
  uint16_t count_ = 0;
};

// Answers of the handlers themselves.
inline void answer_ok() { xrv_pal_at_send_ipc_response(XRV_PAL_AT_RESULT_OK, nullptr); }
inline void answer_info(const char* text) { xrv_pal_at_send_ipc_response(XRV_PAL_AT_RESULT_OK, text); }
inline void answer_error(const char* text = nullptr) { xrv_pal_at_send_ipc_response(XRV_PAL_AT_RESULT_ERROR, text); }

// NV item 114, the service and diagnosis modes.
constexpr uint32_t kServiceModeNv = 114;
constexpr size_t kServiceModeNvSize = 3;
constexpr size_t kServiceModeByte = 0;
constexpr size_t kDiagnosisModeByte = 1;
// Reads the three bytes into a zeroed record; false when the read fails.
bool read_service_modes(uint8_t record[kServiceModeNvSize]);

// Whether the command line being served has been answered, and with OK: a
// handler that forwarded a request learns from it whether the daemon took it.
bool line_answered_ok();

// A system path under this system's root, built on the heap (the handlers run on
// the small stack of "ipc thread"); empty when it does not fit.
std::string system_path(const char* abs_path);

// The command name of a line: the characters before the first '=' or '?';
// false when it has 64 characters or more (out then holds the first 63).
bool command_name(const char* line, char* out, size_t out_size, size_t* name_len);

}  // namespace xrv_at

#endif
