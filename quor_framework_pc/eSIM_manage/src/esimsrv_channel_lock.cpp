// The UICC logical-channel lock: a one-byte owner, taken and released without
// waiting. The test of the owner and its change are one atomic step; the notice
// to the host's filter driver goes out after a take and before a release,
// outside that step and holding nothing the "ipc thread" may wait for (its
// answer passes through that thread).
#include <atomic>
#include <cstdio>
#include <cstring>

#include "esimsrv_context.h"
#include "xrv_pal_at_client.h"

namespace {

std::atomic<uint8_t> g_owner{ESIMSRV_CHANNEL_FREE};

#define LOCK_LOG(fmt, ...) XRV_LOGI(ESIMSRV_TAG, "[logical_mutex]: " fmt, ##__VA_ARGS__)
#define LOCK_LOGE(fmt, ...) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, 0, ESIMSRV_TAG, "[logical_mutex]: " fmt, ##__VA_ARGS__)

constexpr size_t kNoticeSize = 256;

}  // namespace

extern "C" {

uint8_t xrv_ulvex_esimsrv_logical_channel_owner_get(void) { return g_owner.load(); }

void xrv_ulvex_esimsrv_logical_channel_owner_set(uint8_t owner) { g_owner.store(owner); }

int32_t xrv_ulvex_esimsrv_send_logical_channel_mutex_indicate_message(int32_t state) {
  char cmd[kNoticeSize] = {};
  char answer[kNoticeSize] = {};
  uint32_t answer_len = 0;
  std::snprintf(cmd, sizeof cmd, "AT+QXRVLA2D=6,%d\r\n", state);
  XRV_LOGI(ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "AT cmd is %s", cmd);
  if (xrv_pal_at_send(cmd, static_cast<uint32_t>(std::strlen(cmd) + 1), answer, sizeof answer, &answer_len) != 0) {
    XRV_LOGE(ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "AT cmd send failed");
    return -1;
  }
  answer[sizeof answer - 1] = '\0';
  if (std::strstr(answer, "OK") || std::strstr(answer, "ok")) return 0;
  XRV_LOGE(ESIMSRV_TAG, ESIMSRV_LOG_PREFIX "AT cmd response ERROR");
  return -1;
}

int32_t xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(uint8_t source) {
  uint8_t owner = ESIMSRV_CHANNEL_FREE;
  LOCK_LOG("try acquire by source %u, owner %u", source, g_owner.load());
  if (source == ESIMSRV_CHANNEL_FREE) {
    LOCK_LOGE("acquire logical_channel_mutex failed");
    return -1;
  }
  if (!g_owner.compare_exchange_strong(owner, source)) {
    if (owner == source) {
      LOCK_LOG("The current source is the same as the request source,reture success");
      return 0;
    }
    LOCK_LOGE("acquire logical_channel_mutex failed");
    return -1;
  }
  // The host learns of a take once the owner names the new holder; the
  // notice's outcome does not change the take.
  if (source != ESIMSRV_CHANNEL_HOST) xrv_ulvex_esimsrv_send_logical_channel_mutex_indicate_message(1);
  return 0;
}

int32_t xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(uint8_t source) {
  LOCK_LOG("release by source %u, owner %u", source, g_owner.load());
  // Only the holder's own thread frees its hold, so the owner cannot change
  // between this test and the store below.
  if (source == ESIMSRV_CHANNEL_FREE || g_owner.load() != source) {
    LOCK_LOGE("release logical_channel_mutex soucre error");
    return -1;
  }
  if (source != ESIMSRV_CHANNEL_HOST) xrv_ulvex_esimsrv_send_logical_channel_mutex_indicate_message(0);
  uint8_t expected = source;
  if (!g_owner.compare_exchange_strong(expected, ESIMSRV_CHANNEL_FREE)) {
    LOCK_LOGE("release logical_channel_mutex soucre error");
    return -1;
  }
  return 0;
}

}  // extern "C"
