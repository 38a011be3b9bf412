// Registration of the daemon as owner of the host's vendor commands, the
// dispatcher of IPC message 4 and the answer path, with the rule that every host
// line gets exactly one answer.
#include <cstring>
#include <mutex>
#include <strings.h>
#include <vector>

#include "xrv_pal_at_util.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"

namespace {

// The answers of the line that this thread is dispatching. A handler or the
// daemon may answer once; the dispatcher answers ERROR for a line left without
// an answer and drops any further one. Answers sent from other threads, outside
// a dispatch, are not counted.
struct LineAnswers {
  bool active = false;
  uint32_t sent = 0;
  uint32_t result = XRV_PAL_AT_RESULT_ERROR;  // of the answer sent, once sent
};
thread_local LineAnswers t_line;

class LineScope {
 public:
  LineScope() : saved_(t_line) { t_line = LineAnswers{true, 0, XRV_PAL_AT_RESULT_ERROR}; }
  ~LineScope() { t_line = saved_; }
  LineScope(const LineScope&) = delete;
  LineScope& operator=(const LineScope&) = delete;

 private:
  LineAnswers saved_;
};

// Owner records live as long as the process; this keeps them reachable.
std::mutex g_owner_lock;
std::vector<at_info*>& owners() {
  static std::vector<at_info*>* v = new std::vector<at_info*>;
  return *v;
}

const char* form_name(uint32_t form) {
  return form == XRV_AT_FORM_READ ? "read" : form == XRV_AT_FORM_TEST ? "test" : "set";
}

int32_t send_error() { return xrv_pal_at_send_ipc_response(XRV_PAL_AT_RESULT_ERROR, nullptr); }

// Finds the row and runs the handler of the line's form; the handler's result,
// or XRV_AT_NOT_ANSWERED when there is none to run.
uint32_t run_line(at_info* owner, const char* line) {
  char name[XRV_AT_NAME_MAX + 1];
  size_t name_len = 0;
  if (!xrv_at::command_name(line, name, sizeof name, &name_len) || name_len == 0) {
    XRV_LOGE(XRV_AT_TAG, "no command name in line");
    return XRV_AT_NOT_ANSWERED;
  }
  const xrv_at_cmd_entry* row = nullptr;
  for (const xrv_at_cmd_entry& e : g_ulvex_at_table) {
    if (strcasecmp(e.name, name) == 0) {
      row = &e;
      break;
    }
  }
  if (!row) {
    XRV_LOGE(XRV_AT_TAG, "unknown command %s", name);
    return XRV_AT_NOT_ANSWERED;
  }
  const uint32_t form = xrv_pal_at_parse_command_type(line);
  const char* rest = line + name_len;
  XRV_LOGI(XRV_AT_TAG, "host command %s, %s form", row->name, form_name(form));
  if (form == XRV_AT_FORM_READ || form == XRV_AT_FORM_TEST) {
    // Nothing may follow "?" or "=?".
    const size_t mark = form == XRV_AT_FORM_READ ? 1 : 2;
    if (rest[mark] != '\0') {
      XRV_LOGE(XRV_AT_TAG, "%s: characters after the %s form", row->name, form_name(form));
      return XRV_AT_NOT_ANSWERED;
    }
    xrv_at_query_handler_t h = form == XRV_AT_FORM_READ ? row->read : row->test;
    if (!h) {
      XRV_LOGE(XRV_AT_TAG, "%s has no %s handler", row->name, form_name(form));
      return XRV_AT_NOT_ANSWERED;
    }
    return h(owner);
  }
  if (!row->set) {
    XRV_LOGE(XRV_AT_TAG, "%s has no set handler", row->name);
    return XRV_AT_NOT_ANSWERED;
  }
  if (*rest != '=') {
    XRV_LOGE(XRV_AT_TAG, "%s without '='", row->name);
    return XRV_AT_NOT_ANSWERED;
  }
  const char* params = rest + 1;
  const size_t params_len = strnlen(params, XRV_AT_PARAMS_MAX);
  if (params_len >= XRV_AT_PARAMS_MAX) {
    XRV_LOGE(XRV_AT_TAG, "%s: parameter text too long", row->name);
    return XRV_AT_NOT_ANSWERED;
  }
  char copy[XRV_AT_PARAMS_MAX];
  std::memset(copy, 0, sizeof copy);
  std::memcpy(copy, params, params_len);
  return row->set(owner, copy);
}

}  // namespace

namespace xrv_at {

bool command_name(const char* line, char* out, size_t out_size, size_t* name_len) {
  const size_t n = std::strcspn(line, "=?");
  const size_t kept = n < out_size - 1 ? n : out_size - 1;
  std::memcpy(out, line, kept);
  out[kept] = '\0';
  *name_len = n;
  return n <= XRV_AT_NAME_MAX;
}

}  // namespace xrv_at

extern "C" uint32_t xrv_pal_at_parse_command_type(const char* line) {
  if (!line) return XRV_AT_FORM_SET;
  const char* mark = line + std::strcspn(line, "=?");
  if (mark[0] == '?') return XRV_AT_FORM_READ;
  if (mark[0] == '=' && mark[1] == '?') return XRV_AT_FORM_TEST;
  return XRV_AT_FORM_SET;
}

extern "C" int32_t xrv_pal_at_dispatch_command(at_info* owner, const char* line) {
  LineScope scope;
  if (!owner || !line) {
    XRV_LOGE(XRV_AT_TAG, "dispatch without owner or line");
    return send_error();
  }
  const uint32_t result = run_line(owner, line);
  if (result == XRV_AT_NOT_ANSWERED) return send_error();
  if (t_line.sent == 0) {
    // A forwarded command whose daemon call came back without an answer (a
    // short record, a family without a manager): the host must not wait for ever.
    XRV_LOGE(XRV_AT_TAG, "command left without an answer, answering ERROR");
    send_error();
  }
  return static_cast<int32_t>(result);
}

extern "C" void xrv_pal_at_callbackInner(uint32_t msg_id, const uint8_t* payload, uint32_t length, void* user) {
  at_info* owner = static_cast<at_info*>(user);
  if (!owner || !owner->cb) {
    XRV_LOGE(XRV_AT_TAG, "at_info is NULL, msg id %u dropped", msg_id);
    return;
  }
  // The line ends at its first NUL or at the end of the payload.
  char line[XRV_PAL_IPC_PAYLOAD_MAX + 1];
  const uint32_t n = length < XRV_PAL_IPC_PAYLOAD_MAX ? length : XRV_PAL_IPC_PAYLOAD_MAX;
  if (payload && n > 0) std::memcpy(line, payload, n);
  line[n] = '\0';
  xrv_pal_at_dispatch_command(owner, line);
}

extern "C" int32_t xrv_pal_at_register(const xrv_pal_at_register_param* param) {
  if (!param || !param->name || param->id == 0 || !param->cb) {
    XRV_LOGE(XRV_AT_TAG, "input param is incorrect");
    return 7;
  }
  const size_t name_len = strnlen(param->name, XRV_PAL_AT_OWNER_NAME_MAX);
  if (name_len == 0 || name_len >= XRV_PAL_AT_OWNER_NAME_MAX) {
    XRV_LOGE(XRV_AT_TAG, "AT command name len is incorrect");
    return 7;
  }
  at_info* info = static_cast<at_info*>(xrv_pal_malloc(sizeof(at_info)));
  if (!info) {
    XRV_LOGE(XRV_AT_TAG, "at_info malloc failed.");
    return 3;
  }
  std::memset(info, 0, sizeof *info);
  std::memcpy(info->name, param->name, name_len);
  info->id = static_cast<int64_t>(static_cast<int32_t>(param->id));
  info->cb = param->cb;
  if (xrv_pal_ipc_msg_register_cmd(XRV_PAL_IPC_MSG_AT_COMMAND, xrv_pal_at_callbackInner, info) != 0) {
    XRV_LOGE(XRV_AT_TAG, "register at cmd msg failed");
    xrv_pal_free(info);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(g_owner_lock);
    owners().push_back(info);
  }
  XRV_LOGI(XRV_AT_TAG, "AT owner %s registered, id %lld", info->name, static_cast<long long>(info->id));
  return 0;
}

namespace {

// One answer datagram {u32 result; n bytes of text}. It lives on the heap:
// "ipc thread" has a small stack and the daemon's managers run on it too.
int32_t send_answer(uint32_t result, const char* text, size_t n) {
  if (t_line.active) {
    if (t_line.sent > 0) {
      XRV_LOGE(XRV_AT_TAG, "second answer to one command dropped");
      return -1;
    }
    ++t_line.sent;
    t_line.result = result;
  }
  std::vector<uint8_t> datagram(4 + n);
  std::memcpy(datagram.data(), &result, 4);  // the module's byte order, little endian
  if (n > 0) std::memcpy(datagram.data() + 4, text, n);
  if (xrv_pal_ipc_send_msg(XRV_PAL_AT_CLIENT_PATH, datagram.data(), static_cast<uint32_t>(datagram.size()),
                           XRV_PAL_IPC_SEND_DGRAM) != 0) {
    XRV_LOGE(XRV_AT_TAG, "send at answer failed, result %u", result);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int32_t xrv_pal_at_send_ipc_response(uint32_t result, const char* text) {
  return send_answer(result, text, text ? strnlen(text, XRV_PAL_AT_ANSWER_TEXT_MAX) : 0);
}

extern "C" int32_t xrv_pal_at_resp(const void*, const at_result* answer) {
  if (!answer) {
    XRV_LOGE(XRV_AT_TAG, "at_result is NULL");
    return -1;
  }
  // An ERROR may carry its explanation, as the gates' own do.
  const uint32_t result = answer->result != 0 ? XRV_PAL_AT_RESULT_ERROR : XRV_PAL_AT_RESULT_OK;
  if (answer->text && answer->len != 0) {
    // len counts the NUL: no byte beyond it is read; the text is cut to the
    // datagram's room.
    const size_t limit = answer->len < XRV_PAL_AT_ANSWER_TEXT_MAX ? answer->len : XRV_PAL_AT_ANSWER_TEXT_MAX;
    send_answer(result, answer->text, strnlen(answer->text, limit));
  } else {
    send_answer(result, nullptr, 0);
  }
  return 0;
}

extern "C" uint32_t xrv_pal_at_forward(xrv_pal_at_cmd_msg_cb_t* cb, const at_req_cmd* request, uint32_t length) {
  if (!cb || !*cb || !request) {
    XRV_LOGE(XRV_AT_TAG, "no daemon callback for request %u", request ? request->head.at_cmd_id : 0u);
    return XRV_AT_NOT_ANSWERED;
  }
  XRV_LOGI(XRV_AT_TAG, "request {%u, %u} of %u bytes to the daemon", request->head.at_cmd_id, request->head.oper,
           length);
  (*cb)(request, length, 0);
  return XRV_AT_DAEMON_ANSWERED;
}

namespace xrv_at {

bool ParamList::parse(const char* text) {
  count_ = ATCmdParams_GetTotalNumParams(text);
  uint16_t consumed = 0;
  return count_ > 0 && ATCmdParams_CreateFromStr(text, count_, &list_, &consumed) == 1 && list_;
}

bool ParamList::number(uint16_t index, uint32_t* out) const {
  return list_ && ATCmdParams_GetUINT32(list_, index, 1, out) == 1;
}

bool ParamList::text(uint16_t index, uint32_t size, char* out) const {
  return list_ && ATCmdParams_GetString(list_, index, 1, size, out) == 1;
}

std::string system_path(const char* abs_path) {
  std::string out(4096, '\0');
  if (xrv_seam_path(abs_path, &out[0], out.size()) != 0) return std::string();
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool line_answered_ok() { return t_line.active && t_line.sent > 0 && t_line.result == XRV_PAL_AT_RESULT_OK; }

bool read_service_modes(uint8_t record[kServiceModeNvSize]) {
  std::memset(record, 0, kServiceModeNvSize);
  return xrv_pal_nvm_read(kServiceModeNv, record, kServiceModeNvSize) == 0;
}

}  // namespace xrv_at
