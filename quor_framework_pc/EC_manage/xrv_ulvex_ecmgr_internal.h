// What the EC link's own parts share besides the public header: the send queue's
// message, the result records behind the message result slots, the pending list's
// lock, the teardown, and the settings that tests shorten.
#ifndef XRV_ULVEX_ECMGR_INTERNAL_H
#define XRV_ULVEX_ECMGR_INTERNAL_H

#include <stdint.h>

#include "xrv_pal_i2c.h"
#include "xrv_ulvex_ecmgr.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ECMGR_PENDING_CAPACITY 10
#define ECMGR_RETRY_SLOTS 10
#define ECMGR_SEND_QUEUE_LEN 50
#define ECMGR_THREAD_PRIORITY 1
#define ECMGR_THREAD_STACK 16384
#define ECMGR_SEND_THREAD "ecmgr_send"
#define ECMGR_READ_THREAD "ecmgr_recive"
#define ECMGR_SEND_QUEUE "ec_send_mq"
#define ECMGR_WAKE_LOCK "ecmgr"
#define ECMGR_HB_TIMER "ec_hb_timer"
#define ECMGR_INT_SEM "i2c_int_sem"

// The message of the send queue. send_cnt is 1 for a frame's first send and n
// for its n-th (a resend, which carries its own copy of the frame); refused
// counts the times the protocol refused to write it for now; token names the
// send's result record (0: none); a resend names its retry slot (1 to 10) and
// the slot's arming.
typedef struct {
  uint16_t send_cnt;
  uint16_t refused;
  uint32_t token;
  uint32_t slot;
  uint32_t arming;
  ecmgr_send_data data;
} ecmgr_send_msg;

// ---- settings (tests shorten them) ----

// The length in milliseconds of one second of the configured periods (retry,
// heartbeat); 1000 by default.
void xrv_ulvex_ecmgr_second_ms_set(uint32_t ms);
uint32_t xrv_ulvex_ecmgr_second_ms(void);
// A write the protocol refuses for now (2403) is tried again after delay_ms, at
// most max_tries times, then dropped with a critical event. Defaults 20 ms, 250.
void xrv_ulvex_ecmgr_refused_retry_set(uint32_t delay_ms, uint32_t max_tries);

// ---- neighbours ----

// A critical event of the EC link (application EC_SRV, detail none).
void xrv_ulvex_ecmgr_critical_event(int32_t error);
// An application-data record of a frame read (1000) or written (2000).
void xrv_ulvex_ecmgr_app_data_record(uint32_t type, const uint8_t* data, uint16_t len);

// ---- manager ----

uint8_t xrv_ulvex_ecmgr_oem(void);
int32_t xrv_ulvex_ecmgr_task_init(void);
void xrv_ulvex_ecmgr_task_deinit(void);
int32_t xrv_ulvex_ecmgr_heartbeat_timer_init(void);
void xrv_ulvex_ecmgr_heartbeat_timeout(void* arg);
void xrv_ulvex_ecmgr_power_status_result_cb(ecmgr_result* result, void* arg);
// Stops the threads and timers, closes the bus and clears every state, so that
// xrv_ulvex_ecmgr_init can start the link again. The daemon never tears the link
// down; a failed start and the tests do.
void xrv_ulvex_ecmgr_deinit(void);

// ---- result records (one per send of message 1 or 3) ----

uint32_t xrv_ulvex_ecmgr_msg_record_open(uint32_t msg_id, const uint8_t* frame, uint16_t len,
                                         ecmgr_msg_result_cb cb, void* arg);
// Forgets a record whose frame was never queued; its callback is not called.
void xrv_ulvex_ecmgr_msg_record_drop(uint32_t token);
// The frame of the record has been matched by an answer of the EC.
void xrv_ulvex_ecmgr_msg_record_answered(uint32_t token);
// Ends the record with {1, NULL} unless it already got its result.
void xrv_ulvex_ecmgr_msg_record_fail(uint32_t token);
uint32_t xrv_ulvex_ecmgr_msg_record_count(void);
void xrv_ulvex_ecmgr_msg_records_clear(void);

// ---- pending list ----

int32_t xrv_ulvex_ecmgr_data_list_init(void);
void xrv_ulvex_ecmgr_data_list_deinit(void);
uint32_t xrv_ulvex_ecmgr_data_count(void);

// ---- send task ----

int32_t xrv_ulvex_ecmgr_send_task_init(void);
void xrv_ulvex_ecmgr_send_task_delete(void);
int32_t xrv_ulvex_ecmgr_send_to_ec(const ecmgr_send_msg* msg);
// Queues a frame for its first send, tied to a result record.
int32_t xrv_ulvex_ecmgr_send_put(const ecmgr_send_data* frame, uint32_t token);
void xrv_ulvex_ecmgr_send_retry_timeout(void* slot);
// Arms a retry for a pending entry; 0, 2404 when every slot is busy, -1 when
// the timer does not start.
int32_t xrv_ulvex_ecmgr_send_timer_start(ecmgr_send_data* entry, uint32_t period_ms, uint8_t retry_cnt_max);
uint32_t xrv_ulvex_ecmgr_retry_slots_busy(void);

// ---- receive task ----

int32_t xrv_ulvex_ecmgr_read_task_create(void);
void xrv_ulvex_ecmgr_read_task_delete(void);

// ---- I2C and interrupt ----

void xrv_ulvex_ecmgr_i2c_config_switch(const ecmgr_i2c_cfg* src, xrv_pal_i2c_cfg* dst);
int32_t xrv_ulvex_ecmgr_i2c_init(void);
int32_t xrv_ulvex_ecmgr_i2c_read(uint8_t* buf, uint16_t len);
int32_t xrv_ulvex_ecmgr_i2c_write(const uint8_t* buf, uint16_t len);
int32_t xrv_ulvex_ecmgr_i2c_int_init(void);
void xrv_ulvex_ecmgr_i2c_int_deinit(void);
void xrv_ulvex_ecmgr_i2c_int_cb(uint32_t level);
void xrv_ulvex_ecmgr_i2c_adaptor_deinit(void);
// Wakes the reader for the teardown; reads fail from then on.
void xrv_ulvex_ecmgr_i2c_stop(void);

// ---- configuration ----

void xrv_ulvex_ecmgr_config_hb_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_retry_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_i2c_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_urc_update(uint8_t oem);
void xrv_ulvex_ecmgr_config_clear(void);

#ifdef __cplusplus
}

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "xrv_pal_thread.h"

namespace ecmgr {

// The end of one of the link's threads, which the teardown waits for (the
// platform's threads are detached).
struct ThreadEnd {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool ready = false;
  void started() {
    std::lock_guard<std::mutex> g(m);
    running = true;
    ready = false;
  }
  // The thread has set itself up (or given up doing so).
  void set_ready() {
    std::lock_guard<std::mutex> g(m);
    ready = true;
    cv.notify_all();
  }
  bool wait_ready(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return ready || !running; });
  }
  void ended() {
    std::lock_guard<std::mutex> g(m);
    running = false;
    cv.notify_all();
  }
  bool wait_end(int ms) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, std::chrono::milliseconds(ms), [this] { return !running; });
  }
};

// Frees the handle of a thread that has ended by itself.
void free_thread_handle(xrv_pal_thread_t** thread);

// The lock of the pending list and the retry slots: one lock over both, so that
// an answer (clear, then delete) and a give-up (fail, then delete) of one frame
// never meet.
std::mutex& pending_lock();
// Under pending_lock():
ecmgr_send_data* data_find_locked(const ecmgr_send_data* d);
ecmgr_send_data* data_save_locked(const ecmgr_send_data* d, uint32_t token);
// Unlinks the entry d points at (or, with by_bytes, the oldest with d's bytes
// when d is no entry); frees its frame when free_frame is set; its token.
bool data_remove_locked(const ecmgr_send_data* d, bool free_frame, uint32_t* token, bool by_bytes = false);
// Whether the entry is still in the list and not taken by an answer or a give-up.
bool data_open_locked(const ecmgr_send_data* entry);
// Takes the entry for the give-up, so that no answer can match it any more.
bool data_claim_locked(const ecmgr_send_data* entry);
// Whether an open entry holds these bytes.
bool data_pending_bytes_locked(const uint8_t* frame, uint16_t len);
uint64_t now_ms();

}  // namespace ecmgr
#endif

#endif
