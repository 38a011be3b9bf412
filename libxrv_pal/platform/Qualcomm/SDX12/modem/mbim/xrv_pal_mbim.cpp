/*
 * Carries MBIM events between the IPC layer and the library's callers, in both directions.
 * Inbound, a caller registers a callback for one kind of message; the shared register_indication
 * puts the callback and its user pointer into a heap record, and the IPC layer gives that record
 * back to the matching handler, which copies the datagram into a typed message and calls the
 * callback. Outbound, the last two functions send a fixed sync text or a caller's string to
 * XRV_PAL_MBIM_SOCKET and need no registration first. The exported functions return 0 on success
 * and -1 on failure.
 */
#include "xrv_pal_mbim.h"

#include <cstring>
#include <string.h>

#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

#define MBIM_TAG "MBIM"

namespace {

// The IPC handler table keeps this as the user pointer of the message id's
// slot; a registration cannot be removed, so it lives as long as the process.
struct MbimRegistration {
  // Stored untyped so that one record type serves four callback signatures. The handler registered
  // with the record must cast it back to the type it came from.
  void* cb;
  void* user;
};

// A payload copied into its record: never more than the datagram brought, and
// what it did not bring reads as zero.
template <typename Record>
void copy_payload(Record* rec, const uint8_t* payload, uint32_t len) {
  // Zeroing comes first so that a short payload leaves a clear tail: 8 bytes into a 12-byte record
  // set the first 8 and leave the last 4 at zero. A null payload gives an all-zero record. Record
  // has to be a plain struct with the sender's byte layout, since raw bytes are laid over it.
  std::memset(rec, 0, sizeof *rec);
  if (payload) std::memcpy(rec, payload, len < sizeof *rec ? len : sizeof *rec);
}

// Reduces the status to a flag: 1 stays 1, while 0, 2 or an empty datagram reach the callback as
// 0. The apn pointer refers to this function's stack, so the callback must copy the text if it
// wants to keep it.
void xrv_pal_mbim_connect_status_indicate_cb(uint32_t, const uint8_t* payload, uint32_t len, void* user) {
  auto* reg = static_cast<MbimRegistration*>(user);
  xrv_pal_mbim_connect_status_msg msg;
  copy_payload(&msg, payload, len);
  // The APN is text within its 236 bytes, terminated here when the sender did not.
  char apn[XRV_PAL_MBIM_APN_LEN + 1];
  std::memcpy(apn, msg.apn, XRV_PAL_MBIM_APN_LEN);
  apn[XRV_PAL_MBIM_APN_LEN] = '\0';
  XRV_LOGI(MBIM_TAG, "mbim_connect_status_indicate_cb status=%d, apn=%s", static_cast<int>(msg.status), apn);
  reinterpret_cast<xrv_pal_mbim_connect_status_ind_cb_t>(reg->cb)(msg.status == 1 ? 1 : 0, apn, reg->user);
}

// The last byte of pin_code is overwritten with the terminator, so the callback sees at most
// XRV_PAL_MBIM_PIN_LEN - 1 characters. It gets a pointer to a local record that is wiped on its
// return and must copy what it needs before then. The log line carries the status only, not the
// PIN.
void xrv_pal_mbim_sim_pin_status_indicate_cb(uint32_t, const uint8_t* payload, uint32_t len, void* user) {
  auto* reg = static_cast<MbimRegistration*>(user);
  xrv_pal_mbim_simpin_status status;
  copy_payload(&status, payload, len);
  status.pin_code[XRV_PAL_MBIM_PIN_LEN - 1] = '\0';
  XRV_LOGI(MBIM_TAG, "mbim_sim_pin_status_indicate_cb pin_status=%d", static_cast<int>(status.pin_status));
  reinterpret_cast<xrv_pal_mbim_simpin_status_ind_cb_t>(reg->cb)(&status, reg->user);
  // The PIN does not stay in memory once the callback has it.
  explicit_bzero(&status, sizeof status);
}

void xrv_pal_mbim_sim_slot_mapping_indicate_cb(uint32_t, const uint8_t* payload, uint32_t len, void* user) {
  auto* reg = static_cast<MbimRegistration*>(user);
  xrv_pal_mbim_sim_slot_mapping_msg msg;
  copy_payload(&msg, payload, len);
  XRV_LOGI(MBIM_TAG, "mbim_sim_slot_mapping_indicate_cb opt=%d, sim_id=%d", static_cast<int>(msg.opt),
           static_cast<int>(msg.sim_id));
  reinterpret_cast<xrv_pal_mbim_sim_slot_mapping_ind_cb_t>(reg->cb)(msg.opt, msg.sim_id, reg->user);
}

void xrv_pal_mbim_open_status_indicate_cb(uint32_t, const uint8_t* payload, uint32_t len, void* user) {
  auto* reg = static_cast<MbimRegistration*>(user);
  xrv_pal_mbim_open_status_msg msg;
  copy_payload(&msg, payload, len);
  XRV_LOGI(MBIM_TAG, "mbim_open_status_indicate_cb mbim_status=%d", static_cast<int>(msg.mbim_status));
  reinterpret_cast<xrv_pal_mbim_open_status_ind_cb_t>(reg->cb)(msg.mbim_status, reg->user);
}

// The cb and handler arguments must belong together: the cast to void* hides the callback's type,
// so the compiler cannot catch a handler that casts it back to another signature.
int32_t register_indication(uint32_t msg_id, void* cb, void* user, xrv_pal_ipc_cmd_cb_t handler,
                            const char* failure_text) {
  if (!cb) {
    XRV_LOGE(MBIM_TAG, "callback is null");
    return -1;
  }
  auto* reg = static_cast<MbimRegistration*>(xrv_pal_malloc(sizeof(MbimRegistration)));
  XRV_MEM_TRACE_MALLOC(reg, sizeof(MbimRegistration));
  if (!reg) {
    XRV_LOGE(MBIM_TAG, "malloc info_p, not enough memory");
    return -1;
  }
  // Both fields are filled in before the registration, because the handler may be called with this
  // record as soon as the IPC layer knows it.
  reg->cb = cb;
  reg->user = user;
  // On success the record belongs to the handler table and is not freed here. On failure it is
  // still ours, so this is the one path that releases it.
  if (xrv_pal_ipc_msg_register_cmd(msg_id, handler, reg) != 0) {
    XRV_LOGE(MBIM_TAG, "%s", failure_text);
    XRV_MEM_TRACE_FREE(reg);
    xrv_pal_free(reg);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int32_t xrv_pal_mbim_connect_status_indication_register(xrv_pal_mbim_connect_status_ind_cb_t cb,
                                                                   void* user) {
  return register_indication(XRV_PAL_MBIM_MSG_CONNECT_STATUS, reinterpret_cast<void*>(cb), user,
                             xrv_pal_mbim_connect_status_indicate_cb, "mbim_connect_status_indication_register failed");
}

extern "C" int32_t xrv_pal_mbim_simpin_status_indication_register(xrv_pal_mbim_simpin_status_ind_cb_t cb, void* user) {
  return register_indication(XRV_PAL_MBIM_MSG_SIMPIN_STATUS, reinterpret_cast<void*>(cb), user,
                             xrv_pal_mbim_sim_pin_status_indicate_cb, "mbim_simpin_status_indication_register failed");
}

extern "C" int32_t xrv_pal_mbim_sim_slot_mapping_indication_register(xrv_pal_mbim_sim_slot_mapping_ind_cb_t cb,
                                                                     void* user) {
  return register_indication(XRV_PAL_MBIM_MSG_SIM_SLOT_MAPPING, reinterpret_cast<void*>(cb), user,
                             xrv_pal_mbim_sim_slot_mapping_indicate_cb,
                             "mbim_sim_slot_mapping_indication_register failed");
}

extern "C" int32_t xrv_pal_mbim_open_status_indication_register(xrv_pal_mbim_open_status_ind_cb_t cb, void* user) {
  return register_indication(XRV_PAL_MBIM_MSG_OPEN_STATUS, reinterpret_cast<void*>(cb), user,
                             xrv_pal_mbim_open_status_indicate_cb, "mbim_open_status_indication_register failed");
}

extern "C" int32_t xrv_pal_ulvex_mbim_status_sync(void) {
  if (xrv_pal_ipc_send_msg(XRV_PAL_MBIM_SOCKET, XRV_PAL_MBIM_SYNC_TEXT, std::strlen(XRV_PAL_MBIM_SYNC_TEXT),
                           XRV_PAL_IPC_SEND_STREAM) != 0) {
    XRV_LOGE(MBIM_TAG, "send mbim sync failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t xrv_pal_ulvex_mbim_notify_urc(const char* urc) {
  XRV_LOGI(MBIM_TAG, "entering");
  if (!urc) {
    XRV_LOGE(MBIM_TAG, "Invaild urc string");
    return -1;
  }
  char buf[XRV_PAL_MBIM_URC_MAX];
  std::memset(buf, 0, sizeof buf);
  // Bounds the text by the buffer: a shorter string is sent whole, a longer one is cut to sizeof
  // buf bytes. The terminator is not sent, and a cut text has none in buf, so the receiver has to
  // go by the length.
  size_t len = strnlen(urc, sizeof buf);
  std::memcpy(buf, urc, len);
  XRV_LOGI(MBIM_TAG, "send_length %d", static_cast<int>(len));
  if (xrv_pal_ipc_send_msg(XRV_PAL_MBIM_SOCKET, buf, static_cast<uint32_t>(len), XRV_PAL_IPC_SEND_STREAM) != 0) {
    XRV_LOGE(MBIM_TAG, "Send mbim urc failed");
    return -1;
  }
  return 0;
}
