// The frames sent to the EC that still wait for an answer (the pending list), the
// rows of the EC's makers (the OEM types) with the protocol operations of each,
// and the packing of outgoing messages into frames of the OEM's protocol.
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "xrv_pal_devinfo.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_ecmgr_data_handle_brix.h"
#include "xrv_ulvex_ecmgr_data_handle_tqe.h"
#include "xrv_ulvex_ecmgr_at.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"
#include "xrv_ulvex_links.h"

namespace {

// One pending frame; the entry owns the frame buffer. A claimed entry has been
// taken by an answer or by its give-up and is only waiting to be deleted.
struct Entry {
  Entry* next;
  Entry* prev;
  ecmgr_send_data d;
  uint32_t token;
  bool claimed;
};

struct PendingList {
  std::mutex lock;
  Entry head;
  uint32_t count = 0;
  uint32_t capacity = 0;
};

PendingList& list() {
  static PendingList* l = [] {
    auto* p = new PendingList();  // outlives detached threads at exit
    p->head.next = p->head.prev = &p->head;
    return p;
  }();
  return *l;
}

bool same_bytes(const ecmgr_send_data& a, const ecmgr_send_data* b) {
  return a.len == b->len && a.data && b->data && std::memcmp(a.data, b->data, a.len) == 0;
}

Entry* entry_of(const ecmgr_send_data* d) {
  PendingList& l = list();
  for (Entry* e = l.head.next; e != &l.head; e = e->next) {
    if (&e->d == d) return e;
  }
  return nullptr;
}

Entry* oldest_with_bytes(const ecmgr_send_data* d) {
  PendingList& l = list();
  for (Entry* e = l.head.next; e != &l.head; e = e->next) {
    if (same_bytes(e->d, d)) return e;
  }
  return nullptr;
}

void unlink_entry(Entry* e) {
  PendingList& l = list();
  e->prev->next = e->next;
  e->next->prev = e->prev;
  if (l.count > 0) --l.count;
}

void free_frame(uint8_t* frame) {
  if (!frame) return;
  XRV_MEM_TRACE_FREE(frame);
  xrv_pal_free(frame);
}

// The packer of each message id, per protocol.
constexpr ecmgr_pack_row kTqePackers[] = {
    {ECMGR_MSG_TRANS_DATA, xrv_ulvex_ecmgr_transData_pack},
    {ECMGR_MSG_READ_EC_STATUS, xrv_ulvex_ecmgr_data_ReadEcSta_pack},
    {ECMGR_MSG_WRITE_EC, xrv_ulvex_ecmgr_writeEc_pack},
};

constexpr ecmgr_pack_row kBrixPackers[] = {
    {ECMGR_MSG_TRANS_DATA, xrv_ulvex_ecmgr_event_oob_data_recv},
    {ECMGR_MSG_DEVICE_RESET, xrv_ulvex_ecmgr_event_device_reset},
    {ECMGR_MSG_FIRMWARE_LOAD_FAIL, xrv_ulvex_ecmgr_event_firmware_load_fail},
    {ECMGR_MSG_SERVER_CONFIG_LOAD_FAIL, xrv_ulvex_ecmgr_event_server_config_load_fail},
    {ECMGR_MSG_OOB_SERVER_CONNECT_STATUS, xrv_ulvex_ecmgr_event_oob_server_connect_status},
    {ECMGR_MSG_TLS_HS_NOTIFY, xrv_ulvex_ecmgr_event_tls_hs_notify},
    {ECMGR_MSG_TLS_HS_AUTH, xrv_ulvex_ecmgr_event_tls_hs_auth},
    {ECMGR_MSG_ENTER_POWER_SAVING_MODE, xrv_ulvex_ecmgr_event_enter_power_saving_mode},
    {ECMGR_MSG_ENTER_OTA_FW_UPDATE_MODE, xrv_ulvex_ecmgr_event_enter_ota_fw_update_mode},
    {ECMGR_MSG_ENTER_OTA_FW_UPDATE_CMPLT, xrv_ulvex_ecmgr_event_enter_ota_fw_update_cmplt},
    {ECMGR_MSG_NET_PROFILE_STA_CHANGE, xrv_ulvex_ecmgr_event_net_profile_sta_change},
    {ECMGR_MSG_LOC_ACQ_FAILED, xrv_ulvex_ecmgr_event_loc_acq_failed},
    {ECMGR_MSG_LOC_READY, xrv_ulvex_ecmgr_event_loc_ready},
};

template <size_t N>
constexpr uint32_t count_of(const ecmgr_pack_row (&)[N]) {
  return static_cast<uint32_t>(N);
}

// The most platform data one message 1 carries: a tqe frame holds its framing,
// the register (2 bytes) and the data's length (2 bytes) besides; a brix frame
// its head, its CRC byte, the QoS byte and the empty sub-topic's end.
constexpr uint16_t kTqeTransDataMax = TQE_FRAME_MAX - TQE_FRAME_OVERHEAD - 2 - 2;
constexpr uint16_t kBrixTransDataMax = BRIX_PACK_MAX - BRIX_HEAD_LEN - 1 - 1 - 1;
static_assert(kTqeTransDataMax == 4085 && kBrixTransDataMax == 1272, "platform data limits of the two protocols");

constexpr ecmgr_data_opts kTqeOps = {.read = xrv_ulvex_ecmgr_data_read_method,
                                     .write = xrv_ulvex_ecmgr_data_write_method,
                                     .handle = xrv_ulvex_ecmgr_data_handle_method};
constexpr ecmgr_data_opts kBrixOps = {.read = xrv_ulvex_ecmgr_data_read_method2,
                                      .write = xrv_ulvex_ecmgr_data_write_method2,
                                      .handle = xrv_ulvex_ecmgr_data_handle_method2};

// The makers: OEM type 1 speaks tqe, 2 brix. Each row names its fields (the
// compiler holds them to the order of ecmgr_maker, where each is described).
constexpr ecmgr_maker kTqe = {.protocol = ECMGR_PROTOCOL_TQE,
                              .ops = kTqeOps,
                              .packers = kTqePackers,
                              .packer_count = count_of(kTqePackers),
                              .int_mode = 0,
                              .hb_enable = 1,
                              .i2c_address = 0x39,
                              .cfg_version = "1.0",
                              .i2c_cfg_version = "1.0",
                              .trans_data_max = kTqeTransDataMax,
                              .trans_send = xrv_ulvex_ecmgr_trans_send_tqe,
                              .at_trans = xrv_ulvex_ecmgr_at_trans_tqe,
                              .at_trans_readable = true};
constexpr ecmgr_maker kBrix = {.protocol = ECMGR_PROTOCOL_BRIX,
                               .ops = kBrixOps,
                               .packers = kBrixPackers,
                               .packer_count = count_of(kBrixPackers),
                               .int_mode = 1,
                               .hb_enable = 0,
                               .i2c_address = 0x20,
                               .cfg_version = "1.0",
                               .i2c_cfg_version = "1.1",
                               .trans_data_max = kBrixTransDataMax,
                               .trans_send = xrv_ulvex_ecmgr_trans_send_brix,
                               .at_trans = xrv_ulvex_ecmgr_at_trans_brix,
                               .at_trans_readable = false};
// Any other OEM type: no protocol, nothing packed; its tasks run the tqe
// operations and its platform data goes the tqe way.
constexpr ecmgr_maker kUnknown = {.protocol = ECMGR_PROTOCOL_NONE,
                                  .ops = kTqeOps,
                                  .packers = nullptr,
                                  .packer_count = 0,
                                  .int_mode = 0,
                                  .hb_enable = 0,
                                  .i2c_address = 0x39,
                                  .cfg_version = "null",
                                  .i2c_cfg_version = "null",
                                  .trans_data_max = kTqeTransDataMax,
                                  .trans_send = xrv_ulvex_ecmgr_trans_send_tqe,
                                  .at_trans = xrv_ulvex_ecmgr_at_trans_none,
                                  .at_trans_readable = true};

struct MakerRow {
  uint32_t oem;
  const ecmgr_maker* maker;
};
constexpr MakerRow kMakers[] = {{1, &kTqe}, {2, &kBrix}};

// The operations in force: always a whole table (the tqe one until the start
// chooses by the OEM type), so that the send and receive tasks call them without
// asking.
ecmgr_data_opts g_opts = kTqeOps;

}  // namespace

namespace ecmgr {

std::mutex& pending_lock() { return list().lock; }

std::mutex& answer_gate() {
  static std::mutex* gate = new std::mutex;  // outlives detached threads at exit
  return *gate;
}

uint64_t now_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

uint8_t* frame_alloc(uint32_t size, uint32_t max, const char* fail_text) {
  if (size > max) {
    ECMGR_LOGE("%s", fail_text);
    return nullptr;
  }
  auto* buf = static_cast<uint8_t*>(xrv_pal_malloc(size));
  XRV_MEM_TRACE_MALLOC(buf, size);
  if (!buf) ECMGR_LOGE("malloc failed.");
  return buf;
}

uint16_t frame_hand_over(uint8_t* buf, uint16_t n, uint8_t** frame, const char* fail_text) {
  if (n == 0) {
    ECMGR_LOGE("%s", fail_text);
    free_frame(buf);
    return 0;
  }
  *frame = buf;
  return n;
}

ecmgr_send_data* data_find_locked(const ecmgr_send_data* d) {
  if (!d || !d->data) return nullptr;
  Entry* e = oldest_with_bytes(d);
  if (e) {
    ECMGR_LIST_LOGD("findout");
    return &e->d;
  }
  ECMGR_LIST_LOGW("can not find");
  return nullptr;
}

ecmgr_send_data* data_save_locked(const ecmgr_send_data* d, uint32_t token) {
  if (!d) return nullptr;
  PendingList& l = list();
  if (l.count >= l.capacity) {
    ECMGR_LIST_LOGW("list is full");
    return nullptr;
  }
  auto* e = static_cast<Entry*>(xrv_pal_malloc(sizeof(Entry)));
  if (!e) {
    ECMGR_LIST_LOGW("list_node malloc failed.");
    return nullptr;
  }
  e->d = *d;
  e->token = token;
  e->claimed = false;
  e->next = &l.head;
  e->prev = l.head.prev;
  l.head.prev->next = e;
  l.head.prev = e;
  ++l.count;
  ECMGR_LIST_LOGD("save success");
  return &e->d;
}

bool data_remove_locked(const ecmgr_send_data* d, bool free_it, uint32_t* token, bool by_bytes) {
  if (token) *token = 0;
  if (!d) return false;
  Entry* e = entry_of(d);
  if (!e && by_bytes) e = oldest_with_bytes(d);
  if (!e) return false;
  unlink_entry(e);
  if (token) *token = e->token;
  if (free_it) free_frame(e->d.data);
  xrv_pal_free(e);
  ECMGR_LIST_LOGD("delete success");
  return true;
}

bool data_open_locked(const ecmgr_send_data* entry) {
  Entry* e = entry_of(entry);
  return e && !e->claimed;
}

bool data_claim_locked(const ecmgr_send_data* entry) {
  Entry* e = entry_of(entry);
  if (!e || e->claimed) return false;
  e->claimed = true;
  return true;
}

bool data_pending_bytes_locked(const uint8_t* frame, uint16_t len) {
  ecmgr_send_data probe = {0, len, const_cast<uint8_t*>(frame)};
  PendingList& l = list();
  for (Entry* e = l.head.next; e != &l.head; e = e->next) {
    if (!e->claimed && same_bytes(e->d, &probe)) return true;
  }
  return false;
}

}  // namespace ecmgr

extern "C" int32_t xrv_ulvex_ecmgr_data_list_init(void) {
  PendingList& l = list();
  std::lock_guard<std::mutex> g(l.lock);
  l.capacity = ECMGR_PENDING_CAPACITY;
  if (l.count == 0) l.head.next = l.head.prev = &l.head;
  ECMGR_LIST_LOGD("data list init %s.", "success");
  return 0;
}

// Teardown frees the frames too: nothing else refers to them once the send task
// and its timers are gone. Their sends fail.
extern "C" void xrv_ulvex_ecmgr_data_list_deinit(void) {
  PendingList& l = list();
  std::vector<uint32_t> tokens;
  {
    std::lock_guard<std::mutex> g(l.lock);
    while (l.head.next != &l.head) {
      Entry* e = l.head.next;
      unlink_entry(e);
      tokens.push_back(e->token);
      free_frame(e->d.data);
      xrv_pal_free(e);
    }
    l.count = 0;
  }
  for (uint32_t t : tokens) xrv_ulvex_ecmgr_msg_record_fail(t);
  ECMGR_LIST_LOGD("data list deinit success.");
}

extern "C" uint32_t xrv_ulvex_ecmgr_data_count(void) {
  PendingList& l = list();
  std::lock_guard<std::mutex> g(l.lock);
  return l.count;
}

extern "C" ecmgr_send_data* xrv_ulvex_ecmgr_data_save(const ecmgr_send_data* d) {
  ecmgr_send_data* saved;
  {
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    saved = ecmgr::data_save_locked(d, 0);
  }
  if (d && !saved) xrv_ulvex_ecmgr_critical_event(XRV_ULVEX_ECMGR_ERR_OS);
  return saved;
}

extern "C" ecmgr_send_data* xrv_ulvex_ecmgr_data_find(const ecmgr_send_data* d) {
  std::lock_guard<std::mutex> g(ecmgr::pending_lock());
  return ecmgr::data_find_locked(d);
}

// An answer takes the oldest open entry it matches: from then on no other answer
// and no give-up can complete that frame, and the send it belongs to is marked
// for the answer's result.
extern "C" ecmgr_send_data* xrv_ulvex_ecmgr_data_find2(uint32_t key1, uint32_t key2, ecmgr_key_fn fn1,
                                                       ecmgr_key_fn fn2) {
  if (!fn1) {
    ECMGR_LIST_LOGW("can not find");
    return nullptr;
  }
  PendingList& l = list();
  // A resend already found pending is written before its answer is taken.
  std::lock_guard<std::mutex> gate(ecmgr::answer_gate());
  std::lock_guard<std::mutex> g(l.lock);
  for (Entry* e = l.head.next; e != &l.head; e = e->next) {
    if (e->claimed || !e->d.data) continue;
    if (fn1(e->d.data) != key1) continue;
    if (fn2 && fn2(e->d.data) != key2) continue;
    e->claimed = true;
    xrv_ulvex_ecmgr_msg_record_answered(e->token);
    if (fn2) {
      ECMGR_LIST_LOGD("cmd1: 0x%02x, cmd2: 0x%04x findout", static_cast<unsigned>(key1), static_cast<unsigned>(key2));
    } else {
      ECMGR_LIST_LOGD("cmd1: 0x%02x findout", static_cast<unsigned>(key1));
    }
    return &e->d;
  }
  ECMGR_LIST_LOGW("can not find");
  return nullptr;
}

extern "C" void xrv_ulvex_ecmgr_data_del(const ecmgr_send_data* d) {
  uint32_t token = 0;
  {
    std::lock_guard<std::mutex> g(ecmgr::pending_lock());
    if (!ecmgr::data_remove_locked(d, true, &token, true)) return;
  }
  // A send whose frame leaves the list without its result gets {1, NULL}.
  xrv_ulvex_ecmgr_msg_record_fail(token);
}

// A table with an empty slot is refused whole: the one in force stays.
extern "C" int32_t xrv_ulvex_ecmgr_data_opts_register(const ecmgr_data_opts* ops) {
  if (!ops) return XRV_ULVEX_ECMGR_ERR_INVALID;
  if (xrv_ulvex_links_complete(ECMGR_TAG, "ecmgr_data_opts", ops) != 0) return XRV_ULVEX_ECMGR_ERR_INVALID;
  g_opts = *ops;
  ECMGR_LOGD("the operations of EC data was registered successfully.");
  return 0;
}

extern "C" ecmgr_data_opts* xrv_ulvex_ecmgr_data_opts_get(void) { return &g_opts; }

extern "C" const ecmgr_maker* xrv_ulvex_ecmgr_maker_of(uint32_t oem) {
  for (const MakerRow& row : kMakers) {
    if (row.oem == oem) return row.maker;
  }
  return &kUnknown;
}

extern "C" const ecmgr_maker* xrv_ulvex_ecmgr_maker_now(void) {
  return xrv_ulvex_ecmgr_maker_of(static_cast<uint32_t>(xrv_pal_get_current_oem()));
}

extern "C" uint32_t xrv_ulvex_ecmgr_protocol_of(uint32_t oem) { return xrv_ulvex_ecmgr_maker_of(oem)->protocol; }

extern "C" int32_t xrv_ulvex_ecmgr_data_manage_init(uint8_t oem) {
  int32_t rc = xrv_ulvex_ecmgr_data_list_init();
  if (rc != 0) {
    ECMGR_LOGE("list init failed.");
    xrv_ulvex_ecmgr_critical_event(rc);
    return rc;
  }
  rc = xrv_ulvex_ecmgr_i2c_adaptor_init();
  if (rc != 0) {
    ECMGR_LOGE("i2c adapt init failed.");
    xrv_ulvex_ecmgr_critical_event(rc);
    xrv_ulvex_ecmgr_data_list_deinit();
    return rc;
  }
  // Both tables of operations are used whole from here on.
  const ecmgr_maker* maker = xrv_ulvex_ecmgr_maker_of(oem);
  rc = xrv_ulvex_links_complete(ECMGR_TAG, "ecmgr_i2c_opts", xrv_ulvex_ecmgr_i2c_opts_get()) == 0
           ? xrv_ulvex_ecmgr_data_opts_register(&maker->ops)
           : XRV_ULVEX_ECMGR_ERR_INVALID;
  if (rc != 0) {
    xrv_ulvex_ecmgr_i2c_adaptor_deinit();
    xrv_ulvex_ecmgr_data_list_deinit();
    return rc;
  }
  xrv_ulvex_ecmgr_i2c_int_mode_set(maker->int_mode);
  return 0;
}

extern "C" uint16_t xrv_ulvex_ecmgr_data_pack(uint32_t msg_id, void* data, uint8_t** frame) {
  if (!frame) return 0;
  *frame = nullptr;
  // A maker without a protocol packs nothing, silently.
  const ecmgr_maker* maker = xrv_ulvex_ecmgr_maker_now();
  if (maker->packer_count == 0) return 0;
  const ecmgr_pack_row* rows = maker->packers;
  const uint32_t count = maker->packer_count;
  for (uint32_t i = 0; i < count; ++i) {
    if (rows[i].msg_id != msg_id) continue;
    uint8_t* out = nullptr;
    uint16_t len = rows[i].pack(data, &out);
    if (len == 0 || !out) {
      if (out) free_frame(out);
      return 0;
    }
    *frame = out;
    return len;
  }
  ECMGR_LOGE("invalid msg_id: 0x%02x", static_cast<unsigned>(msg_id));
  return 0;
}
