// The tqe protocol's operations and handlers. Everything here runs on the EC
// receive thread, one frame at a time, except the write operation (send thread)
// and the packers (the sender's thread).
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"

#include <cstring>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_sim.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"
#include "xrv_ulvex_text.h"

namespace {

// Returns the reply descriptor to pack, or null when nothing is to be sent. The answer handlers
// share the type, but their return value is ignored.
typedef tqe_data_info* (*tqe_handler)(const tqe_data_info*);

// data_type becomes the handle operation's *out_type and picks its branch: a command row's result
// is packed as a reply, a response row completes a pending request. name serves the log alone.
struct CtrlRow {
  uint32_t ctrl_code;
  uint32_t data_type;
  char name[16];
  tqe_handler handler;
};

// A command row may have no handler: such a command gets no reply. A response row must have one,
// since the handle operation calls it without a null check.
const CtrlRow tqe_ctrl_code_table[] = {
    {TQE_READ_MODEM, ECMGR_DATA_TYPE_CMD, "cmd", xrv_ulvex_ecmgr_read_modem_handle},
    {TQE_WRITE_MODEM, ECMGR_DATA_TYPE_CMD, "cmd", xrv_ulvex_ecmgr_write_modem_handle},
    {TQE_CONTROL_MODEM, ECMGR_DATA_TYPE_CMD, "cmd", xrv_ulvex_ecmgr_contrl_modem_handle},
    {TQE_KEY_NEGO, ECMGR_DATA_TYPE_CMD, "cmd", nullptr},
    {TQE_TRANS_DATA, ECMGR_DATA_TYPE_CMD, "cmd", xrv_ulvex_ecmgr_trans_data_handle},
    {0x80, ECMGR_DATA_TYPE_RESPONSE, "respons", xrv_ulvex_ecmgr_read_ec_rsp},
    {0x90, ECMGR_DATA_TYPE_RESPONSE, "respons", xrv_ulvex_ecmgr_write_ec_rsp},
    {0xA0, ECMGR_DATA_TYPE_RESPONSE, "respons", xrv_ulvex_ecmgr_contrl_ec_rsp},
    {0xE0, ECMGR_DATA_TYPE_RESPONSE, "respons", xrv_ulvex_ecmgr_secKeyNego_rsp},
    {0xF0, ECMGR_DATA_TYPE_RESPONSE, "respons", xrv_ulvex_ecmgr_TransparentDataTrans_rsp},
};

// Each answer code is its request with the top bit set, 0x10 giving 0x90. The table is searched in
// both directions, and 0xFF, which is in neither column, stands for no match.
const uint8_t tqe_req_rsp_map[][2] = {
    {0x00, 0x80}, {0x10, 0x90}, {0x20, 0xA0}, {0x30, 0xB0}, {0x40, 0xC0}, {0x50, 0xD0}, {0x60, 0xE0}, {0x70, 0xF0},
};

struct ErrorByteRow {
  int32_t error;
  uint8_t byte;
};
// An error that is not listed here is reported to the EC with the length byte, the default set in
// xrv_ulvex_ecmgr_universal_error_rsp.
const ErrorByteRow kErrorBytes[] = {
    {TQE_ERR_START, TQE_ERROR_BYTE_START},      {TQE_ERR_ADDRESS, TQE_ERROR_BYTE_ADDRESS},
    {TQE_ERR_LEN_FIELD, TQE_ERROR_BYTE_LENGTH}, {TQE_ERR_CHECKSUM, TQE_ERROR_BYTE_CHECKSUM},
    {TQE_ERR_END, TQE_ERROR_BYTE_END},
};

// Writes the register's value and returns its size in bytes. 0 means failure, so a register cannot
// report an empty value.
typedef uint16_t (*read_reg_handler)(uint8_t* value, uint16_t size);
struct ReadRegRow {
  uint16_t reg;
  read_reg_handler handler;
};
// A register with a null handler gets the same status 1 as one missing from the table; the two
// differ in their log line. The lookup does not stop at a match, so of two rows with one register
// the later would win.
const ReadRegRow tqe_read_modem_reg_table[] = {
    {0x3000, xrv_ulvex_ecmgr_read_modem_imei},
    {0x3001, xrv_ulvex_ecmgr_read_modem_eid},
    {0x3002, xrv_ulvex_ecmgr_read_modem_fw_verison_tqe},
    {0x3003, nullptr},
    {0x3004, xrv_ulvex_ecmgr_read_modem_pidVid},
    {0x3005, nullptr},
    {0x3020, nullptr},
    {0x3021, nullptr},
    {0x3022, nullptr},
    {0x3030, nullptr},
    {0x3031, nullptr},
    {0x3032, nullptr},
    {0x3050, xrv_ulvex_ecmgr_read_modem_connection_state},
    {0x3051, xrv_ulvex_ecmgr_read_modem_module_mode},
    {0x3060, xrv_ulvex_ecmgr_read_modem_mode},
    {0x3061, xrv_ulvex_ecmgr_read_modem_diag_sta},
    {0x30A0, nullptr},
    {0x30C0, nullptr},
};

// The returned byte goes to the EC unchanged as the status of the reply.
typedef uint8_t (*write_reg_handler)(const uint8_t* body, uint16_t len);
struct WriteRegRow {
  uint16_t reg;
  write_reg_handler handler;
};
// Every row needs a handler: unlike the control table below, this one is used without a null
// check.
const WriteRegRow tqe_write_modem_regs[] = {
    {0x4060, xrv_ulvex_ecmgr_write_modem_mode},
    {0x4061, xrv_ulvex_ecmgr_write_modem_diag},
    {0x4062, xrv_ulvex_ecmgr_write_modem_profile_check},
};
// A null handler is allowed here and answers with status 1, as an unknown register does.
const WriteRegRow tqe_control_modem_reg_table[] = {
    {0x5000, nullptr},
    {0x5001, xrv_ulvex_ecmgr_control_modem_conn_status},
    {0x5002, nullptr},
    {0x5020, nullptr},
    {TQE_PROFILE_CHECK_REG, xrv_ulvex_ecmgr_write_modem_profile_check2},
};

// The one-byte setters: register, highest allowed value, event.
struct SetterRow {
  uint16_t reg;
  uint8_t max_value;
  uint32_t event;
};
// A register routed through one_byte_setter must have a row here, because the row is used without
// a null check once the length is right.
const SetterRow kSetters[] = {
    {0x4060, 2, ECMGR_EVENT_MODEM_CTRL_SET},
    {0x4061, 1, ECMGR_EVENT_MODEM_DIAG_SET},
    {0x5001, 1, ECMGR_EVENT_SERVER_CONN_SET},
};

// The last branch serves 0x5001, the one remaining register of kSetters; a new setter would be
// logged as a connect state unless it gets a branch of its own.
void log_value_error(uint16_t reg, uint8_t value) {
  if (reg == 0x4060) {
    ECMGR_LOGE("modem service mode: %x is error.", value);
  } else if (reg == 0x4061) {
    ECMGR_LOGE("diagnosis mode: %x is error.", value);
  } else {
    ECMGR_LOGE("connect state: %x is error.", value);
  }
}

void log_setter_result(uint16_t reg, uint8_t status) {
  if (reg == 0x4060) {
    ECMGR_LOGI("write modem mode result: 0x%02x", status);
  } else if (reg == 0x4061) {
    ECMGR_LOGI("write modem diag result: 0x%02x", status);
  } else {
    ECMGR_LOGI("control modem connection result: 0x%02x", status);
  }
}

// Connection state of the client -> the code register 0x3050 sends.
const uint8_t kConnCodes[][2] = {{2, 1}, {0, 2}, {3, 3}, {4, 4}, {5, 5}, {1, 6}, {6, 7}};

// One descriptor serves every reply, so a reply must be packed before the next handler runs.
// Handling one frame at a time on one thread guarantees that.
tqe_data_info g_ctx;    // the reply descriptor
// Static because the descriptor keeps its address, not its value, and is packed after the function
// that set it has returned.
uint8_t g_error_byte;   // the universal error response's byte
// A handler puts the address of its status byte in g_ctx first and settles the value later; the
// packer then sees the final value.
uint8_t g_read_status;  // the status bytes of the command handlers
uint8_t g_write_status;
uint8_t g_control_status;
uint8_t g_trans_status;
// Holds a read register's value until the reply is packed; g_ctx.data points here, so the
// descriptor's data is not to be freed.
uint8_t g_value[TQE_VALUE_BUF_SIZE];
uint8_t* g_rx = nullptr;  // the receive buffer, kept for the process

const CtrlRow* ctrl_row(uint8_t code) {
  for (const CtrlRow& r : tqe_ctrl_code_table) {
    if (r.ctrl_code == code) return &r;
  }
  return nullptr;
}

// Stores the pointers without copying what they point to, so extra and data must stay valid until
// hand_over has packed the descriptor. A handler's local variables would not.
void fill_ctx(uint8_t code, uint16_t reg, const uint8_t* extra, const uint8_t* data, uint16_t len) {
  std::memset(&g_ctx, 0, sizeof g_ctx);
  g_ctx.frame_type = code;
  g_ctx.reg_id = reg;
  g_ctx.extra_byte = extra;
  g_ctx.data = data;
  g_ctx.data_len = len;
}

// A reply frame sized exactly for its descriptor, handed over to the link.
int32_t hand_over(const tqe_data_info* rsp, void** out_data, uint16_t* out_len) {
  // The ten bytes are what the frame needs besides its data: an IMEI value of 16 bytes gets a
  // buffer of 26. The size is narrowed to 16 bits for the packer, so data_len must stay below
  // 65526.
  const uint32_t size = static_cast<uint32_t>(rsp->data_len) + 10;
  auto* buf = static_cast<uint8_t*>(xrv_pal_malloc(size));
  XRV_MEM_TRACE_MALLOC(buf, size);
  if (!buf) {
    ECMGR_LOGE("p_rsp_buf malloc failed!");
    return 3;
  }
  uint16_t n = xrv_ulvex_ecProto_frame_pack(rsp, buf, static_cast<uint16_t>(size));
  // A frame that could not be packed returns 0 like a good one, with *out_data still null. Callers
  // must therefore test the pointer, not just the return code.
  if (n == 0) {
    XRV_MEM_TRACE_FREE(buf);
    xrv_pal_free(buf);
    return 0;
  }
  *out_data = buf;
  *out_len = n;
  return 0;
}

// Reports a getter's event with its preset value; true when a callback answered.
bool ask_client(uint32_t event, void* value) {
  // The result is preset to 1, so a callback that leaves it alone counts as a failure. The
  // caller's variable travels as p_data, for the callback to write the answer into.
  ecmgr_result result = {1, value};
  if (xrv_ulvex_ecmgr_event_report(event, nullptr, &result) != 0) return false;
  return result.result == 0;
}

// Common body of the one-byte registers. It returns 0 when the client accepted the value, 2 for a
// wrong length, 3 for a value above the row's maximum and 4 when the client refused or did not
// answer. Register 0x4061 with the byte 2 gives 3, as its maximum is 1.
uint8_t one_byte_setter(uint16_t reg, const uint8_t* body, uint16_t len) {
  const SetterRow* row = nullptr;
  for (const SetterRow& r : kSetters) {
    if (r.reg == reg) row = &r;
  }
  uint8_t status;
  // Tested before the value, so that body[0] is not read from a null or empty body.
  if (len != 1 || !body) {
    ECMGR_LOGE("data_len: %d is error.", static_cast<int>(len));
    status = 2;
  } else if (body[0] > row->max_value) {
    log_value_error(reg, body[0]);
    status = 3;
  } else {
    // The client gets the address of this local copy, which is gone once the call returns; a
    // callback that needs the value later must copy it.
    uint8_t value = body[0];
    ecmgr_result result = {1, nullptr};
    int rc = xrv_ulvex_ecmgr_event_report(row->event, &value, &result);
    status = rc == 0 && result.result == 0 ? 0 : 4;
  }
  log_setter_result(reg, status);
  return status;
}

// A value writer writes only when the buffer is larger than its value.
bool room_for(uint16_t size, uint16_t value_len) {
  // The comparison is strict: a value of 16 bytes needs a buffer of at least 17.
  if (size > value_len) return true;
  ECMGR_LOGE("data size is too small.");
  return false;
}

// Turns a packed decimal byte into its number: 0x25 gives 2 * 10 + 5 = 25. Nibbles above 9 are not
// refused, so 0x1F also gives 25.
uint8_t bcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 0x0F)); }

// Lays out a request's payload as register (low byte first), head, data, and builds the frame
// around it in the same buffer. Returns the frame's length, or 0 when no buffer could be had. The
// caller's bytes are copied, so they need not outlive the call.
uint16_t pack_request(uint8_t type, uint16_t reg, const uint8_t* head, uint16_t head_len, const uint8_t* data,
                      uint16_t data_len, uint8_t** frame, const char* fail_text) {
  // Sizes in 32 bits and checked before anything is allocated.
  const uint32_t payload = 2u + head_len + data_len;
  // Ten bytes of transparent data with their two-byte length head make a payload of 2 + 2 + 10 =
  // 14, to which the frame overhead is added.
  const uint32_t size = payload + TQE_FRAME_OVERHEAD;
  uint8_t* buf = ecmgr::frame_alloc(size, TQE_FRAME_MAX, fail_text);
  if (!buf) return 0;
  // The payload is written at its final place, behind the five head bytes. That puts the register
  // at bytes 5 and 6, where xrv_ulvex_ecmgr_reg_id_get looks for it.
  uint8_t* p = buf + 5;
  p[0] = static_cast<uint8_t>(reg & 0xFF);
  p[1] = static_cast<uint8_t>(reg >> 8);
  if (head_len) std::memcpy(p + 2, head, head_len);
  if (data_len) std::memcpy(p + 2 + head_len, data, data_len);
  // Source and destination overlap here: p already lies inside buf, so createFrame must cope with
  // a payload that is in place.
  uint16_t n = xrv_ulvex_ecProto_createFrame(type, p, static_cast<uint16_t>(payload), buf, static_cast<uint16_t>(size));
  return ecmgr::frame_hand_over(buf, n, frame, fail_text);
}

// The EC serves a frame from its first byte until the module has read it: a
// frame left after its refused head would be all the EC ever presents again.
// So the frame is read out and dropped: as long as its head says when it is a
// frame of this protocol, else as long as the longest frame. A head of idle bus
// (all ones) is no frame: an interrupt with nothing behind it leaves nothing to
// read out.
void drain_refused_frame(ecmgr_i2c_opts* bus) {
  bool idle = true;
  // The whole head must be 0xFF to count as idle; a single differing byte makes it a frame to be
  // read out.
  for (int i = 0; i < TQE_HEAD_LEN; ++i) idle = idle && g_rx[i] == 0xFF;
  if (idle) return;
  const uint16_t len = static_cast<uint16_t>(g_rx[3] | (g_rx[4] << 8));
  // The address is not tested here: a well-formed frame for another address is read out at exactly
  // its own length.
  const bool framed = g_rx[0] == TQE_START_BYTE && len >= TQE_FRAME_MIN && len <= TQE_FRAME_MAX;
  const uint16_t n = framed ? len : static_cast<uint16_t>(TQE_FRAME_MAX);
  // This overwrites g_rx, head included, so whatever is needed from the head must be taken before.
  // A failure is only logged, as the caller returns 0 either way.
  if (bus->read(g_rx, n) != 0) {
    ECMGR_LOGE("read ec data failed");
    return;
  }
  ECMGR_LOGD("refused frame dropped, %d bytes read", static_cast<int>(n));
}

}  // namespace

// ---- operations ----

extern "C" uint16_t xrv_ulvex_ecmgr_data_read_method(uint8_t** frame) {
  // Cleared first so that an early return leaves no stale pointer. Later failures return 0 with
  // the pointer already set, so the caller must go by the length. The buffer belongs to this
  // module: it is not to be freed, and the next call overwrites it.
  if (frame) *frame = nullptr;
  // The wait comes first: a read that fails before it would be called again at once.
  xrv_ulvex_ecmgr_i2c_int_wait();
  // Allocated on the first call and reused afterwards; if the allocation fails, the next call
  // tries again.
  if (!g_rx) {
    g_rx = static_cast<uint8_t*>(xrv_pal_malloc(TQE_RX_BUF_SIZE));
    XRV_MEM_TRACE_MALLOC(g_rx, TQE_RX_BUF_SIZE);
    if (!g_rx) {
      ECMGR_LOGE("p_buf malloc failed!");
      return 0;
    }
  }
  if (frame) *frame = g_rx;
  // Keeps bytes of the previous, perhaps longer, frame from standing behind a shorter one.
  std::memset(g_rx, 0, TQE_RX_BUF_SIZE);
  ecmgr_i2c_opts* bus = xrv_ulvex_ecmgr_i2c_opts_get();
  // The head is read alone first, because the length of the full read is in it.
  if (bus->read(g_rx, TQE_HEAD_LEN) != 0) {
    ECMGR_LOGE("read interrupt data failed");
    return 0;
  }
  // The head is reported before it is tested.
  const bool urc = xrv_ulvex_ecmgr_config_urc_on() != 0;
  if (urc) {
    // The event's data points into g_rx, which the next bus read overwrites; a client that wants
    // to keep the bytes must copy them during the callback.
    ecmgr_trans_buf raw = {g_rx, TQE_HEAD_LEN};
    xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_RAW_DATA, &raw, nullptr);
  }
  if (g_rx[0] != TQE_START_BYTE || g_rx[1] != static_cast<uint8_t>(xrv_ulvex_ecmgr_config_dev_addr() & 0xFF)) {
    ECMGR_LOGE("interrupt data is error");
    drain_refused_frame(bus);
    return 0;
  }
  // The length has its low byte first: 0x2A then 0x01 is 0x012A, 298 bytes.
  const uint16_t len = static_cast<uint16_t>(g_rx[3] | (g_rx[4] << 8));
  // Tested before the second read, which would otherwise fetch as many bytes as the EC's length
  // field asks for, up to 65535, into the fixed buffer.
  if (len > TQE_FRAME_MAX) {
    XRV_LOG(XRV_PAL_LOG_WARNING, ECMGR_TAG, "data_len: %d is too large", static_cast<int>(len));
    drain_refused_frame(bus);
    return 0;
  }
  // The whole frame again from its start byte.
  if (bus->read(g_rx, len) != 0) {
    ECMGR_LOGE("read ec data failed");
    return 0;
  }
  // With raw reporting on, a good frame thus produces two events: its head, then the complete
  // frame with the head again.
  if (urc) {
    ecmgr_trans_buf raw = {g_rx, len};
    xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_RAW_DATA, &raw, nullptr);
  }
  // Start byte, address and upper length limit are what has been tested so far; the checksum and
  // the rest are left to the handle operation.
  return len;
}

// The data type is ignored: a tqe frame goes out whatever its kind, without the interrupt line
// test of the brix write.
extern "C" int32_t xrv_ulvex_ecmgr_data_write_method(uint8_t, const uint8_t* frame, uint16_t len) {
  ecmgr_i2c_opts* bus = xrv_ulvex_ecmgr_i2c_opts_get();
  int32_t rc = bus->write(frame, len);
  // The heartbeat's own status read never postpones the next heartbeat.
  if (rc == 0 && frame && len >= 7 && frame[2] != TQE_READ_EC &&
      static_cast<uint16_t>(frame[5] | (frame[6] << 8)) != TQE_EC_STATUS_REG) {
    // Reached after a successful write whose type and register both differ from those of the
    // status read. The test needs at least seven bytes because the register ends at byte 6.
    xrv_ulvex_ecmgr_heartbeat_restart();
  }
  return rc;
}

// Analyses one frame and either runs a command and packs its reply, or matches an answer to its
// request. *out_data differs accordingly: a heap frame of *out_len bytes for a reply, the pending
// ecmgr_send_data for an answer. *out_type tells the caller which, and either pointer may be null.
extern "C" int32_t xrv_ulvex_ecmgr_data_handle_method(const uint8_t* frame, uint16_t len, uint8_t* out_type,
                                                      void** out_data, uint16_t* out_len) {
  if (!out_type || !out_data || !out_len) return 7;
  *out_type = ECMGR_HANDLE_NONE;
  *out_data = nullptr;
  *out_len = 0;
  // The outputs are cleared before this test, so a refused frame leaves them as none, null and 0.
  if (!frame || len == 0) {
    ECMGR_LOGE("input param invalid");
    return 7;
  }
  tqe_data_info info;
  // The error path below uses frame_type and reg_id after a failed analysis; whatever the analysis
  // did not fill then reads as 0 rather than as stack contents.
  std::memset(&info, 0, sizeof info);
  int32_t rc = xrv_ulvex_ecProto_frame_analysis(frame, len, &info);
  if (rc != 0) {
    ECMGR_LOGE("ec data analysis failed!");
    tqe_data_info* rsp = xrv_ulvex_ecmgr_universal_error_rsp(info.frame_type, info.reg_id, rc);
    // No error reply exists for a code that is not a request. A damaged answer, say 0x90,
    // therefore ends here with the analysis error instead of being answered.
    if (!rsp) return rc;
    *out_type = ECMGR_HANDLE_REPLY;
    // Once an error reply is packed the call returns 0, so the analysis error itself does not
    // reach the caller.
    return hand_over(rsp, out_data, out_len);
  }
  // Traffic from the EC restarts the heartbeat, as the module's own writes do. Answers to a status
  // read and frames naming the status register are left out.
  if (info.frame_type != (TQE_READ_EC | TQE_ANSWER_BIT) && info.reg_id != TQE_EC_STATUS_REG) {
    xrv_ulvex_ecmgr_heartbeat_restart();
  }
  const CtrlRow* row = ctrl_row(info.frame_type);
  // An unknown code is not treated as an error: 0 is returned, the type stays none and the EC gets
  // no reply.
  if (!row) {
    ECMGR_LOGE("ec_data.ctrl_code: 0x%x can not handle", info.frame_type);
    return 0;
  }
  *out_type = static_cast<uint8_t>(row->data_type);
  ECMGR_LOGI("ec data type: %s", row->name);
  if (row->data_type == ECMGR_DATA_TYPE_CMD) {
    tqe_data_info* rsp = row->handler ? row->handler(&info) : nullptr;
    // Without a reply the type still says command, and *out_data stays null.
    if (!rsp) return 0;
    return hand_over(rsp, out_data, out_len);
  }
  // An answer: the pending request it completes is taken first, so that the
  // answer handler's result reaches that request's sender. The module sends
  // transparent data for one register only, so a transparent-data answer that
  // names another register still completes it (as a failure) instead of leaving
  // it to be resent until its retries run out.
  const uint16_t key_reg =
      info.frame_type == (TQE_TRANS_DATA | TQE_ANSWER_BIT) ? static_cast<uint16_t>(TQE_TRANS_DATA_REG) : info.reg_id;
  // The pending frame must match in both type and register: an answer 0x90 looks for a 0x10
  // request with the same register. When none matches, pending is null and the answer handler
  // still runs.
  ecmgr_send_data* pending = xrv_ulvex_ecmgr_data_find2(xrv_ulvex_ecmgr_rsp_type_to_req(info.frame_type), key_reg,
                                                        xrv_ulvex_ecmgr_frame_type_get, xrv_ulvex_ecmgr_reg_id_get);
  row->handler(&info);
  *out_data = pending;
  return 0;
}

extern "C" uint8_t xrv_ulvex_ecmgr_rsp_type_to_req(uint8_t response) {
  for (const auto& pair : tqe_req_rsp_map) {
    if (pair[1] == response) return pair[0];
  }
  return 0xFF;
}

// Gives 0xFF for an unknown code and also for one that is already an answer; the universal error
// response relies on this to stay silent.
extern "C" uint8_t xrv_ulvex_ecmgr_req_type_to_rsp(uint8_t request) {
  for (const auto& pair : tqe_req_rsp_map) {
    if (pair[0] == request) return pair[1];
  }
  return 0xFF;
}

// Nothing calls it yet (the handlers here fill g_ctx in place); it stays the reply descriptor's accessor.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_tqe_ctx_get(void) { return &g_ctx; }

// The key of a pending tqe frame, read from byte 2. The null value lies outside the range of a
// byte, so it matches no type.
extern "C" uint32_t xrv_ulvex_ecmgr_frame_type_get(const uint8_t* frame) { return frame ? frame[2] : 0xFFFFFFFFu; }

// The second key, low byte first: 0x60 then 0x40 is register 0x4060. No length is passed, so the
// frame must have at least seven bytes. The null value exceeds 16 bits and matches no register.
extern "C" uint32_t xrv_ulvex_ecmgr_reg_id_get(const uint8_t* frame) {
  return frame ? static_cast<uint32_t>(frame[5] | (frame[6] << 8)) : 0xFFFFFFFFu;
}

// Builds an error reply of one byte and no data, addressed with the answer code of the failed
// request. Returns null when that code has no answer.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_universal_error_rsp(uint8_t ctrl_code, uint16_t reg_id, int32_t error) {
  g_error_byte = TQE_ERROR_BYTE_LENGTH;
  for (const ErrorByteRow& r : kErrorBytes) {
    if (r.error == error) g_error_byte = r.byte;
  }
  ECMGR_LOGE("universal_error: 0x%x", g_error_byte);
  const uint8_t rsp = xrv_ulvex_ecmgr_req_type_to_rsp(ctrl_code);
  if (rsp == 0xFF) {
    ECMGR_LOGE("can not get rsp_code");
    return nullptr;
  }
  fill_ctx(rsp, reg_id, &g_error_byte, nullptr, 0);
  return &g_ctx;
}

// ---- EC commands ----

extern "C" tqe_data_info* xrv_ulvex_ecmgr_read_modem_handle(const tqe_data_info* cmd) {
  // Value and length start empty, and the length is set only after a getter succeeded, so a failed
  // read sends its status alone. Status 0 means a value follows, 1 an unsupported register, 2 a
  // failed getter.
  std::memset(g_value, 0, sizeof g_value);
  g_read_status = 0;
  fill_ctx(TQE_READ_MODEM | TQE_ANSWER_BIT, cmd->reg_id, &g_read_status, g_value, 0);
  XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "commandid: 0x%02x", cmd->reg_id);
  const ReadRegRow* row = nullptr;
  for (const ReadRegRow& r : tqe_read_modem_reg_table) {
    if (r.reg == cmd->reg_id) row = &r;
  }
  if (!row) {
    g_read_status = 1;
    ECMGR_LOGE("commandid: 0x%04x is not support.", cmd->reg_id);
  } else if (!row->handler) {
    g_read_status = 1;
    ECMGR_LOGW("commandid: 0x%02x is not support.", cmd->reg_id);
  } else {
    uint16_t n = row->handler(g_value, sizeof g_value);
    if (n == 0) {
      g_read_status = 2;
      ECMGR_LOGE("commandid: 0x%02x handle failed.", cmd->reg_id);
    } else {
      g_ctx.data_len = n;
    }
  }
  return &g_ctx;
}

extern "C" tqe_data_info* xrv_ulvex_ecmgr_write_modem_handle(const tqe_data_info* cmd) {
  g_write_status = 0;
  fill_ctx(TQE_WRITE_MODEM | TQE_ANSWER_BIT, cmd->reg_id, &g_write_status, nullptr, 0);
  const WriteRegRow* row = nullptr;
  for (const WriteRegRow& r : tqe_write_modem_regs) {
    if (r.reg == cmd->reg_id) row = &r;
  }
  // An unknown register gives status 1; otherwise the handler's own status is sent, such as 3 for
  // a value out of range.
  g_write_status = row ? row->handler(cmd->data, cmd->data_len) : 1;
  return &g_ctx;
}

extern "C" tqe_data_info* xrv_ulvex_ecmgr_contrl_modem_handle(const tqe_data_info* cmd) {
  g_control_status = 0;
  fill_ctx(TQE_CONTROL_MODEM | TQE_ANSWER_BIT, cmd->reg_id, &g_control_status, nullptr, 0);
  const WriteRegRow* row = nullptr;
  for (const WriteRegRow& r : tqe_control_modem_reg_table) {
    if (r.reg == cmd->reg_id) row = &r;
  }
  if (!row) {
    g_control_status = 1;
  } else if (!row->handler) {
    g_control_status = 1;
    ECMGR_LOGW("commandid: 0x%02x is not support.", cmd->reg_id);
  } else {
    g_control_status = row->handler(cmd->data, cmd->data_len);
  }
  return &g_ctx;
}

// Passes transparent data from the EC to the client. A wrong register or an unanswered event
// returns null, so the EC gets no reply at all, while a bad length is answered with status 1.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_trans_data_handle(const tqe_data_info* cmd) {
  g_trans_status = 0;
  if (cmd->reg_id != TQE_TRANS_DATA_REG) {
    ECMGR_LOGE("commandid is error");
    return nullptr;
  }
  fill_ctx(TQE_TRANS_DATA | TQE_ANSWER_BIT, TQE_TRANS_DATA_REG, &g_trans_status, nullptr, 0);
  // Three bytes are the minimum: the two length bytes and one byte of data.
  if (cmd->data_len < 3 || cmd->data_len > TQE_FRAME_MAX || !cmd->data) {
    ECMGR_LOGE("data_len: %d is error.", static_cast<int>(cmd->data_len));
    g_trans_status = 1;
    return &g_ctx;
  }
  const uint16_t n = static_cast<uint16_t>(cmd->data[0] | (cmd->data[1] << 8));
  // The inner length must cover exactly what follows it: 12 bytes of data need n = 10, sent as
  // 0x0A 0x00.
  if (n < 1 || n > TQE_FRAME_MAX || n != cmd->data_len - 2) {
    XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "trans data len is error.");
    g_trans_status = 1;
    return &g_ctx;
  }
  // Points past the length bytes into the command's own data without copying, so the client must
  // finish with it or copy it during the callback.
  ecmgr_trans_buf data = {const_cast<uint8_t*>(cmd->data + 2), n};
  ecmgr_result result = {1, nullptr};
  if (xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_TRANS_DATA, &data, &result) != 0) return nullptr;
  XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "trans data to cloud result: %d", static_cast<int>(result.result));
  // Client result 1 is sent as 4, 2 as 2, and every other value as 0. As the result is preset to
  // 1, a callback that does not set it yields 4.
  g_trans_status = result.result == 1 ? 4 : result.result == 2 ? 2 : 0;
  return &g_ctx;
}

// ---- read registers ----

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_imei(uint8_t* value, uint16_t size) {
  if (!room_for(size, 16)) return 0;
  char imei[128];
  std::memset(imei, 0, sizeof imei);
  if (xrv_pal_get_imei(imei) != 0) {
    ECMGR_LOGE("get imei failed.");
    return 0;
  }
  // Exactly 15 characters are accepted; any other length fails the read and the EC sees status 2.
  if (std::strlen(imei) != 15) {
    ECMGR_LOGE("imei len is error");
    return 0;
  }
  // The leading byte is the number of characters that follow, 15, so the whole value takes 16
  // bytes.
  value[0] = 0x0F;
  std::memcpy(value + 1, imei, 15);
  return 16;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_eid(uint8_t* value, uint16_t size) {
  if (!room_for(size, 17)) return 0;
  char eid[128];
  std::memset(eid, 0, sizeof eid);
  if (xrv_pal_get_eid(eid) != 0) {
    ECMGR_LOGE("get eid failed.");
    return 0;
  }
  uint8_t bytes[64];
  // At most 127 characters are counted, which is 63 pairs at most and fits the 64 bytes above.
  const size_t text_len = strnlen(eid, sizeof eid - 1);
  uint16_t n = text_len / 2 <= sizeof bytes ? xrv_ulvex_ecmgr_data2bcd(eid, static_cast<uint16_t>(text_len), bytes) : 0;
  // Only 32 hex digits pass. They become 16 bytes, sent behind their count 0x10, 17 bytes in all.
  if (n != 16) {
    ECMGR_LOGE("eid len is error");
    return 0;
  }
  value[0] = 0x10;
  std::memcpy(value + 1, bytes, 16);
  return 17;
}

// The platform writes the whole version text (up to its 532-byte size).
extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_fw_verison_tqe(uint8_t* value, uint16_t size) {
  if (!room_for(size, 23)) return 0;
  char version[XRV_PAL_FIRMWARE_VERSION_SIZE];
  std::memset(version, 0, sizeof version);
  if (xrv_pal_get_firmware_version(version) != 0) {
    ECMGR_LOGE("get firmware version failed.");
    return 0;
  }
  const size_t len = strnlen(version, sizeof version - 1);
  // The copy below takes 22 characters whatever the text's length, so a shorter version is
  // refused. No terminator is sent.
  if (len < 22) {
    ECMGR_LOGE("firmware version len is error");
    return 0;
  }
  value[0] = static_cast<uint8_t>(len & 0xFF);
  std::memcpy(value + 1, version, 22);
  return 23;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_pidVid(uint8_t* value, uint16_t size) {
  if (!room_for(size, 4)) return 0;
  // One byte more than the platform's size, and zeroed, so the text stays terminated even if the
  // platform fills all of its size.
  char text[XRV_PAL_PIDVID_SIZE + 1];
  std::memset(text, 0, sizeof text);
  if (xrv_pal_get_pidvid(text) != 0) {
    ECMGR_LOGE("get pidvid failed.");
    return 0;
  }
  uint8_t bytes[XRV_PAL_PIDVID_SIZE];
  uint16_t n = xrv_ulvex_ecmgr_data2bcd(text, static_cast<uint16_t>(strnlen(text, XRV_PAL_PIDVID_SIZE - 1)), bytes);
  // Eight hex digits are required: "12345678" is sent as 0x12 0x34 0x56 0x78. Unlike the IMEI and
  // EID values, this one has no leading count.
  if (n != 4) {
    ECMGR_LOGE("pidvid len is error");
    return 0;
  }
  std::memcpy(value, bytes, 4);
  return 4;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_connection_state(uint8_t* value, uint16_t size) {
  if (!room_for(size, 1)) return 0;
  uint32_t state = 0xFF;
  if (!ask_client(ECMGR_EVENT_SERVER_CONN_GET, &state)) return 0;
  // A state missing from kConnCodes is sent as 1, the same code as state 2. State 0 gives 2 and
  // state 1 gives 6, so the codes are not the states shifted by one.
  uint8_t code = 1;
  for (const auto& row : kConnCodes) {
    if (row[0] == state) code = row[1];
  }
  value[0] = code;
  return 1;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_module_mode(uint8_t* value, uint16_t size) {
  if (!room_for(size, 2)) return 0;
  uint8_t mode[2] = {0xFF, 0xFF};
  // Both bytes must have been replaced by the client: one left at 0xFF makes the read fail, even
  // when the callback reported success.
  if (!ask_client(ECMGR_EVENT_MODULE_MODE_GET, mode) || mode[0] == 0xFF || mode[1] == 0xFF) return 0;
  // Out-of-range answers are folded into known ones: the first byte becomes 0 when above 2, the
  // second 1 unless it is 2. An answer of {5, 0} is sent as {0, 1}.
  value[0] = mode[0] <= 2 ? mode[0] : 0;
  value[1] = mode[1] == 2 ? 2 : 1;
  return 2;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_mode(uint8_t* value, uint16_t size) {
  if (!room_for(size, 1)) return 0;
  uint8_t mode = 0xFF;
  if (!ask_client(ECMGR_EVENT_MODEM_MODE_GET, &mode)) return 0;
  // A callback that reports success without writing leaves 0xFF, which is sent as mode 0 rather
  // than as a failure.
  value[0] = mode <= 2 ? mode : 0;
  return 1;
}

extern "C" uint16_t xrv_ulvex_ecmgr_read_modem_diag_sta(uint8_t* value, uint16_t size) {
  if (!room_for(size, 1)) return 0;
  uint8_t diag = 0xFF;
  if (!ask_client(ECMGR_EVENT_MODEM_DIAG_GET, &diag)) return 0;
  value[0] = diag == 1 ? 1 : 0;
  return 1;
}

// ---- write and control registers ----

extern "C" uint8_t xrv_ulvex_ecmgr_write_modem_mode(const uint8_t* body, uint16_t len) {
  return one_byte_setter(0x4060, body, len);
}

extern "C" uint8_t xrv_ulvex_ecmgr_write_modem_diag(const uint8_t* body, uint16_t len) {
  return one_byte_setter(0x4061, body, len);
}

extern "C" uint8_t xrv_ulvex_ecmgr_control_modem_conn_status(const uint8_t* body, uint16_t len) {
  return one_byte_setter(0x5001, body, len);
}

// Answers with the status of an unsupported register and raises no event; the profile check that
// reaches the client is the control register's, below.
extern "C" uint8_t xrv_ulvex_ecmgr_write_modem_profile_check(const uint8_t*, uint16_t) {
  ECMGR_LOGI("write modem profile check result: 0x%02x", 1);
  return 1;
}

// The body is neither read nor checked for length. The client's success gives 0, and a refusal or
// a missing answer gives 4.
extern "C" uint8_t xrv_ulvex_ecmgr_write_modem_profile_check2(const uint8_t*, uint16_t) {
  XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "profile check...");
  ecmgr_result result = {1, nullptr};
  int rc = xrv_ulvex_ecmgr_event_report(ECMGR_EVENT_PROFILE_CHECK, nullptr, &result);
  return rc == 0 && result.result == 0 ? 0 : 4;
}

// Packs two hex digits into each byte, high nibble first: "4A" becomes 0x4A. The caller must
// provide length / 2 bytes at out. 0 means failure or empty text, and after a bad digit the bytes
// before it have already been written.
extern "C" uint16_t xrv_ulvex_ecmgr_data2bcd(const char* text, uint16_t length, uint8_t* out) {
  if (!text || !out) return 0;
  // An odd length is refused because the loop reads digits in pairs and would take its last one
  // from beyond the text.
  if (length % 2) {
    ECMGR_LOGE("data_buf_len is error.");
    return 0;
  }
  for (uint16_t i = 0; i < length; i += 2) {
    const int hi = xrv_ulvex_hex_value(text[i]);
    const int lo = xrv_ulvex_hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) {
      ECMGR_LOGE("data_buf is error.");
      return 0;
    }
    out[i / 2] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return static_cast<uint16_t>(length / 2);
}

// ---- the module's requests ----

extern "C" uint16_t xrv_ulvex_ecmgr_transData_pack(const void* data, uint8_t** frame) {
  const auto* msg = static_cast<const ecmgr_trans_buf*>(data);
  // A null data pointer is accepted when the length is 0; the frame then carries the register and
  // a zero length.
  if (!msg || !frame || (msg->len && !msg->data)) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  // The data's own length goes ahead of it, low byte first: 300 bytes give 0x2C 0x01. The EC's
  // transparent data uses the same layout.
  const uint8_t head[2] = {static_cast<uint8_t>(msg->len & 0xFF), static_cast<uint8_t>(msg->len >> 8)};
  return pack_request(TQE_TRANS_DATA, TQE_TRANS_DATA_REG, head, 2, msg->data, msg->len, frame,
                      "transData pack failed.");
}

extern "C" uint16_t xrv_ulvex_ecmgr_data_ReadEcSta_pack(const void*, uint8_t** frame) {
  // The message argument is unused: the request consists of the status register alone.
  if (!frame) return 0;
  return pack_request(TQE_READ_EC, TQE_EC_STATUS_REG, nullptr, 0, nullptr, 0, frame, "read EC cmd pack failed.");
}

extern "C" uint16_t xrv_ulvex_ecmgr_writeEc_pack(const void* data, uint8_t** frame) {
  const auto* msg = static_cast<const ecmgr_trans_buf*>(data);
  if (!msg || !frame || (msg->len && !msg->data)) {
    ECMGR_LOGE("input param is error");
    return 0;
  }
  // The bytes follow the register directly, without the length head that transparent data carries.
  return pack_request(TQE_WRITE_EC, TQE_EC_UPGRADE_NOTICE_REG, nullptr, 0, msg->data, msg->len, frame,
                      "transData pack failed.");
}

// ---- the EC's answers ----

extern "C" tqe_data_info* xrv_ulvex_ecmgr_read_ec_rsp(const tqe_data_info* answer) {
  if (answer->reg_id != TQE_EC_STATUS_REG) {
    ECMGR_LOGE("commandid: 0x%04x is not support.", answer->reg_id);
    return nullptr;
  }
  // An answer without a result byte is treated as 0xFF, a failure.
  const uint8_t result = answer->extra_byte ? *answer->extra_byte : 0xFF;
  XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "result: 0x%02x, data_len: %d", result, static_cast<int>(answer->data_len));
  xrv_ulvex_ecmgr_read_ec_status_rsp(result, answer->data, answer->data_len);
  return nullptr;
}

extern "C" void xrv_ulvex_ecmgr_read_ec_status_rsp(uint8_t result, const uint8_t* data, uint16_t len) {
  // Message 4 gets its result only from an answer with result 0 and a well-formed body.
  if (result != 0) return;
  // The first byte counts the eight that follow it, hence nine in all: six for date and time, then
  // charger and battery.
  if (!data || len != 9 || data[0] != 8) {
    ECMGR_LOGE("data len: %d, data[0]: %d  isr error.", static_cast<int>(len), data && len ? data[0] : 0);
    return;
  }
  ecmgr_power_status status;
  // Date and time arrive as packed decimal, so 0x25 is year 25 without its century. The charger
  // and battery bytes are taken as they are.
  status.year = bcd(data[1]);
  status.month = bcd(data[2]);
  status.day = bcd(data[3]);
  status.hour = bcd(data[4]);
  status.minute = bcd(data[5]);
  status.second = bcd(data[6]);
  status.charging_sta = data[7];
  status.battery_sta = data[8];
  ECMGR_LOGD("ec status: %02d-%02d-%02d %02d:%02d:%02d, ac: %d, battery: %d", status.year, status.month, status.day,
             status.hour, status.minute, status.second, status.charging_sta, status.battery_sta);
  // The result points to a local variable, so the receiver must use or copy it before the call
  // below returns.
  ecmgr_result res = {0, &status};
  xrv_ulvex_ecmgr_msg_rsp_handle(4, &res);
}

// Only logs the outcome and delivers no result to a message. The request is still completed, as
// the handle operation has already taken it from the pending ones.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_write_ec_rsp(const tqe_data_info* answer) {
  const uint8_t result = answer->extra_byte ? *answer->extra_byte : 0xFF;
  ECMGR_LOGI("result: 0x%02x", result);
  if (answer->reg_id == TQE_EC_REBOOT_NOTICE_REG) {
    xrv_ulvex_ecmgr_write_ec_modem_reboot_notify_rsp(result);
  } else if (answer->reg_id == TQE_EC_UPGRADE_NOTICE_REG) {
    xrv_ulvex_ecmgr_write_ec_modem_upgrade_notify_rsp(result);
  } else {
    ECMGR_LOGE("commandid: 0x%04x is not support.", answer->reg_id);
  }
  return nullptr;
}

extern "C" void xrv_ulvex_ecmgr_write_ec_modem_reboot_notify_rsp(uint8_t result) {
  ECMGR_LOGI("result: 0x%02x", result);
}

extern "C" void xrv_ulvex_ecmgr_write_ec_modem_upgrade_notify_rsp(uint8_t result) {
  ECMGR_LOGI("result: 0x%02x", result);
}

// No control answer is supported, but a matching pending request was already taken before this
// runs, so it is completed all the same.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_contrl_ec_rsp(const tqe_data_info* answer) {
  ECMGR_LOGE("commandid: 0x%04x is not support.", answer->reg_id);
  return nullptr;
}

extern "C" tqe_data_info* xrv_ulvex_ecmgr_secKeyNego_rsp(const tqe_data_info* answer) {
  ECMGR_LOGE("commandid: 0x%04x is not support.", answer->reg_id);
  return nullptr;
}

// Every transparent-data answer delivers a result to the send it answers.
extern "C" tqe_data_info* xrv_ulvex_ecmgr_TransparentDataTrans_rsp(const tqe_data_info* answer) {
  // Failure is the preset; the two good branches set 0, and every error branch falls through to
  // the delivery at the end with 1.
  ecmgr_result result = {1, nullptr};
  ecmgr_trans_buf reply = {nullptr, 0};
  const uint8_t code = answer->extra_byte ? *answer->extra_byte : 0xFF;
  XRV_LOG(XRV_PAL_LOG_INFO, ECMGR_TAG, "commandid: 0x%04x, result: 0x%02x, data_len: %d", answer->reg_id, code,
          static_cast<int>(answer->data_len));
  if (answer->reg_id != TQE_TRANS_DATA_REG) {
    ECMGR_LOGE("commandid is error");
  } else if (code != 0) {
    ECMGR_LOGE("Transparent Data Transmission Result failed.");
  } else if (answer->data_len == 0 || !answer->data) {
    // An answer without data is a success: the sender gets result 0 and a null p_data.
    ECMGR_LOGI("there is no trans data.");
    result.result = 0;
  } else if (answer->data_len >= 2 && answer->data_len <= TQE_FRAME_MAX) {
    const uint16_t m = static_cast<uint16_t>(answer->data[0] | (answer->data[1] << 8));
    // As with received commands, the inner length must match exactly: 7 bytes of data need m = 5.
    if (m >= 1 && m <= TQE_FRAME_MAX && m == answer->data_len - 2) {
      result.result = 0;
      reply.data = const_cast<uint8_t*>(answer->data + 2);
      reply.len = m;
      // reply is a local variable whose data points into the answer, so both are valid only during
      // the delivery below.
      result.p_data = &reply;
    } else {
      // A reply whose length field disagrees with its bytes is garbled: the
      // sender learns that the EC's answer failed, not that it succeeded.
      ECMGR_LOGE("trans data len is error.");
    }
  } else {
    // Reached with a single byte, too short for the length field, or with more than the longest
    // frame.
    ECMGR_LOGE("data_len: %d is error.", static_cast<int>(answer->data_len));
  }
  // Runs on every path, since the sender of message 2 would otherwise learn nothing from a garbled
  // or refused answer.
  xrv_ulvex_ecmgr_msg_rsp_handle(2, &result);
  return nullptr;
}
