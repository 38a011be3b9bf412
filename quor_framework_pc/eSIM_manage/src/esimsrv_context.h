// The eSIM service's context: the images of its five NV records, the queue and
// timer handles, the state flag, the next operation with its argument, and the
// four locks that guard them. One record for the whole process.
#ifndef ESIMSRV_CONTEXT_H
#define ESIMSRV_CONTEXT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "esimsrv_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mq.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_text.h"

#define ESIMSRV_TAG "ESIM_MGR"
#define ESIMSRV_LOG_PREFIX "[esimsrv_log]: "

// Log lines of the service: the prefix, and the error number on error lines.
#define ESIM_LOGD(fmt, ...) XRV_LOG(XRV_PAL_LOG_DEBUG, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX fmt, ##__VA_ARGS__)
#define ESIM_LOGI(fmt, ...) XRV_LOG(XRV_PAL_LOG_INFO, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX fmt, ##__VA_ARGS__)
#define ESIM_LOGE(code, fmt, ...) \
  XRV_LOG_CODE(XRV_PAL_LOG_ERROR, code, ESIMSRV_TAG, ESIMSRV_LOG_PREFIX fmt, ##__VA_ARGS__)

#define ESIMSRV_APP_ID 4u  // ESIM_MGR in the critical log

// ---- NV records (byte images; integers little-endian) ----

#define ESIMSRV_QUERY_VERSION "1.1"
#define ESIMSRV_LAST_QUERY_VERSION "1.0"
#define ESIMSRV_TABLES_VERSION "1.1"
#define ESIMSRV_URL_VERSION "1.1"
#define ESIMSRV_CHECK_VERSION "1.0"
#define ESIMSRV_URL_SIZE 257
#define ESIMSRV_PROVISIONING_SLOTS 5
#define ESIMSRV_TEST_SLOTS 2
#define ESIMSRV_DEFAULT_PERIOD_MS 86400000LL

// NV 176: the query record.
typedef struct __attribute__((packed)) {
  char version[8];
  uint32_t firstquery_check_flag;  // 0 the static token is sent, 1 the dynamic one
  char static_token[ESIMSRV_TOKEN_SIZE];
  char dynamic_token[ESIMSRV_TOKEN_SIZE];
  uint8_t reserved[2];
  int64_t timeout;  // query period, ms
} ulvex_esimsrv_query_nvram;

// NV 177: the values of the next request and the time of the last one.
typedef struct __attribute__((packed)) {
  char version[8];
  int64_t last_query_time;  // Unix seconds; 0 for none
  char mcc[ESIMSRV_MCC_SIZE];
  char eid[ESIMSRV_EID_SIZE];
  char iccid[ESIMSRV_ICCID_SIZE];
  uint8_t reserved[6];
} ulvex_esimsrv_last_query_msg_nvram;

// NV 178: the profile tables.
typedef struct __attribute__((packed)) {
  char version[6];
  char provisioning_iccid[ESIMSRV_PROVISIONING_SLOTS][ESIMSRV_ICCID_SIZE];
  char test_iccid[ESIMSRV_TEST_SLOTS][ESIMSRV_ICCID_SIZE];
} ulvex_esimsrv_save_switch_iccid;

// NV 179: where and how the status query goes.
typedef struct __attribute__((packed)) {
  char version[8];
  uint32_t oem_type;  // 1: CA file "/etc/dqn.cer", 2: "/etc/tarvix.cer"
  char query_url[ESIMSRV_URL_SIZE];
  uint8_t reserved[3];
} NVM_esimsrv_url;

// NV 180: the period check, 1 on, 0 off.
typedef struct __attribute__((packed)) {
  char version[8];
  uint32_t status;
} ulvex_esimsrv_profile_check_ctrl_nv;

static_assert(sizeof(ulvex_esimsrv_query_nvram) == 144, "NV 176 size");
static_assert(offsetof(ulvex_esimsrv_query_nvram, firstquery_check_flag) == 8 &&
                  offsetof(ulvex_esimsrv_query_nvram, static_token) == 12 &&
                  offsetof(ulvex_esimsrv_query_nvram, dynamic_token) == 73 &&
                  offsetof(ulvex_esimsrv_query_nvram, reserved) == 134 &&
                  offsetof(ulvex_esimsrv_query_nvram, timeout) == 136,
              "NV 176 offsets");
static_assert(sizeof(ulvex_esimsrv_last_query_msg_nvram) == 80, "NV 177 size");
static_assert(offsetof(ulvex_esimsrv_last_query_msg_nvram, last_query_time) == 8 &&
                  offsetof(ulvex_esimsrv_last_query_msg_nvram, mcc) == 16 &&
                  offsetof(ulvex_esimsrv_last_query_msg_nvram, eid) == 20 &&
                  offsetof(ulvex_esimsrv_last_query_msg_nvram, iccid) == 53 &&
                  offsetof(ulvex_esimsrv_last_query_msg_nvram, reserved) == 74,
              "NV 177 offsets");
static_assert(sizeof(ulvex_esimsrv_save_switch_iccid) == 153, "NV 178 size");
static_assert(offsetof(ulvex_esimsrv_save_switch_iccid, provisioning_iccid) == 6 &&
                  offsetof(ulvex_esimsrv_save_switch_iccid, test_iccid) == 111,
              "NV 178 offsets");
static_assert(sizeof(NVM_esimsrv_url) == 272, "NV 179 size");
static_assert(offsetof(NVM_esimsrv_url, oem_type) == 8 && offsetof(NVM_esimsrv_url, query_url) == 12 &&
                  offsetof(NVM_esimsrv_url, reserved) == 269,
              "NV 179 offsets");
static_assert(sizeof(ulvex_esimsrv_profile_check_ctrl_nv) == 12 &&
                  offsetof(ulvex_esimsrv_profile_check_ctrl_nv, status) == 8,
              "NV 180 layout");

// ---- the queue message ----

enum {
  ESIMSRV_MSG_DATACALL_UP = 0,
  ESIMSRV_MSG_QUERY_STATUS = 1,
  ESIMSRV_MSG_NEXT_OPER = 2,
  ESIMSRV_MSG_PROFILE_CHECK_CTRL = 6,
};

// {u32 id; data (a heap block of the platform allocator, freed by the handler);
// two zero words}: 16 bytes on the module, 24 with 64-bit pointers.
typedef struct {
  uint32_t msg_id;
  void* data;
  uint32_t reserved[2];
} esimsrv_msg;

static_assert(sizeof(esimsrv_msg) == (sizeof(void*) == 4 ? 16 : 24), "queue message: id, pointer, two words");

#define ESIMSRV_QUEUE_NAME "esimsrv_mq"
#define ESIMSRV_QUEUE_DEPTH 50
#define ESIMSRV_TIMER_NAME "esimsrv_timer"
#define ESIMSRV_THREAD_NAME "esim_mgr"
#define ESIMSRV_WAKE_LOCK "esim_mgr"
#define ESIMSRV_THREAD_STACK 40960

// ---- the context ----

typedef std::recursive_mutex esimsrv_lock;
typedef std::lock_guard<std::recursive_mutex> EsimLockGuard;

struct esimsrv_context {
  NVM_esimsrv_url url;  // under settings_lock
  xrv_pal_mq_t* queue;
  char queue_name[16];
  xrv_pal_timer_t* timer;
  char timer_name[16];
  std::atomic<uint32_t> state;
  // The next operation and its argument, under oper_lock.
  uint32_t next_oper;
  char activation_code[ESIMSRV_ACTIVATION_CODE_SIZE];
  char oper_iccid[ESIMSRV_ICCID_SIZE];
  char pending_token[ESIMSRV_TOKEN_SIZE];
  ulvex_esimsrv_query_nvram query;                // under settings_lock
  ulvex_esimsrv_last_query_msg_nvram last_query;  // request values under values_lock
  ulvex_esimsrv_save_switch_iccid tables;         // under table_lock
  ulvex_esimsrv_profile_check_ctrl_nv check;      // status read and written whole (one word)
  esimsrv_lock settings_lock;
  esimsrv_lock values_lock;
  esimsrv_lock table_lock;
  esimsrv_lock oper_lock;
  // The status service knows the device by the token of the bootstrap's settings
  // of the current country: whether they came since the data call came up, and
  // whether a query waits for them.
  std::atomic<bool> bs_settings_seen{false};
  std::atomic<bool> query_waits_for_bs{false};
};

esimsrv_context* xrv_ulvex_esimsrv_ctx_get(void);

// One compare-and-exchange of the state flag from ready to value: true when
// this caller now runs its operation.
bool esimsrv_state_begin(uint32_t value);

// The length of a text within a field of size bytes (the field may lack its NUL).
size_t esimsrv_text_len(const char* field, size_t size);

#endif  // ESIMSRV_CONTEXT_H
