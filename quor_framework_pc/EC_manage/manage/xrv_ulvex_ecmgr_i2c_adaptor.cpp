// The EC link's only path to the bus: every transfer under one mutex with one
// repetition at the link layer, and the EC's interrupt turned into a semaphore
// that the protocol's read operation waits on. For the brix protocol it also
// keeps the level of the interrupt line, which the brix write consults.
#include <atomic>
#include <cstring>
#include <mutex>

#include "xrv_pal_i2c.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_thread.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// A transfer the platform asks to repeat at the link layer.
const int32_t kLinkRetry = 1411;

// The bus operations: always both, so that the protocol operations call them
// without asking; without an open device (before the start, after the teardown)
// every transfer fails.
const ecmgr_i2c_opts kBusOps = {xrv_ulvex_ecmgr_i2c_read, xrv_ulvex_ecmgr_i2c_write};

struct Adaptor {
  std::mutex bus;  // one transfer at a time
  xrv_pal_i2c_handle* device = nullptr;
  ecmgr_i2c_opts opts = kBusOps;
  XrvStopSignal stopping;
};

// The interrupt line: the semaphore the reader waits on, and for brix the level.
// Each interrupt announces one frame, and each announced frame is released once
// (its response written, or at once when none is due); the line counts as high
// only when every announced frame has been released, so that the release of one
// frame never hides the next.
struct Interrupt {
  std::mutex lock;
  std::atomic<uint8_t> tracking{0};
  std::atomic<uint8_t> level{ECMGR_INT_LEVEL_NONE};
  uint32_t announced = 0;
  xrv_pal_sem_t* sem = nullptr;
  const char* name = ECMGR_INT_SEM;
};

Adaptor& adaptor() {
  static Adaptor* a = new Adaptor();  // outlives detached threads at exit
  return *a;
}

Interrupt& irq() {
  static Interrupt* i = new Interrupt();
  return *i;
}

const char* level_name(uint8_t level) {
  return level == ECMGR_INT_LEVEL_HIGH ? "high" : level == ECMGR_INT_LEVEL_LOW ? "low" : "invalid";
}

}  // namespace

extern "C" void xrv_ulvex_ecmgr_i2c_config_switch(const ecmgr_i2c_cfg* src, xrv_pal_i2c_cfg* dst) {
  if (!src || !dst) return;
  dst->i2c_controller_mode = src->mode == 2 ? 1 : 0;
  dst->i2c_bit_rate = src->speed == 1 ? 0 : src->speed == 2 ? 1 : 2;
  dst->i2c_slave_address = src->address;
  dst->i2c_address_width = src->addr_type == 0 ? 0 : 1;
  ECMGR_LOGD("Convert the i2c configuration success");
}

extern "C" int32_t xrv_ulvex_ecmgr_i2c_int_init(void) {
  Interrupt& i = irq();
  {
    std::lock_guard<std::mutex> g(i.lock);
    i.level = ECMGR_INT_LEVEL_NONE;
    i.announced = 0;
  }
  int rc = xrv_pal_sem_init(&i.sem, i.name, 1, 0);
  if (rc != 0) {
    ECMGR_LOGE("%s init failed.ret: %d", i.name, rc);
    i.sem = nullptr;
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_i2c_int_deinit(void) {
  Interrupt& i = irq();
  if (!i.sem) return;
  int rc = xrv_pal_sem_deinit(&i.sem);
  if (rc != 0) ECMGR_LOGE("%s init failed.ret: %d", i.name, rc);
  i.sem = nullptr;
}

// On the platform's "i2c_irq_th": a low level means the EC has a frame for us.
extern "C" void xrv_ulvex_ecmgr_i2c_int_cb(uint32_t level) {
  Interrupt& i = irq();
  if (level != 0) {
    xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
    return;
  }
  if (i.tracking) {
    std::lock_guard<std::mutex> g(i.lock);
    ++i.announced;
    i.level = ECMGR_INT_LEVEL_LOW;
  }
  if (i.sem) xrv_pal_sem_post(i.sem);
}

// A failed wait waits again: it must not send the reader to the bus without a
// frame. A wait that fails keeps failing as a rule, so the next one comes after
// a pause that doubles while they fail, each failure said once; the semaphore
// keeps the interrupts posted meanwhile.
extern "C" void xrv_ulvex_ecmgr_i2c_int_wait(void) {
  Interrupt& i = irq();
  ECMGR_LOGD("read ec data wait...");
  XrvReadBackoff backoff;
  XrvStopSignal& stopping = adaptor().stopping;
  while (!stopping.raised()) {
    int rc = i.sem ? xrv_pal_sem_wait(i.sem, nullptr) : -1;
    if (rc == 0) return;
    const uint32_t pause = backoff.failed();
    ECMGR_LOGE("%s wait failed.ret: %d, next wait in %u ms", i.name, rc, static_cast<unsigned>(pause));
    xrv_pal_pause_unless(pause, stopping);
  }
}

extern "C" void xrv_ulvex_ecmgr_i2c_int_mode_set(uint8_t on) { irq().tracking = on ? 1 : 0; }

extern "C" void xrv_ulvex_ecmgr_i2c_int_sta_set(uint8_t level) {
  Interrupt& i = irq();
  if (!i.tracking) return;
  std::lock_guard<std::mutex> g(i.lock);
  if (level == ECMGR_INT_LEVEL_HIGH && i.announced > 0 && --i.announced > 0) {
    ECMGR_LOGD("interrupt status stays low: %u frames announced", static_cast<unsigned>(i.announced));
    return;
  }
  i.level = level;
}

extern "C" uint8_t xrv_ulvex_ecmgr_i2c_int_sta_get(void) {
  Interrupt& i = irq();
  uint8_t level = i.tracking ? i.level.load() : ECMGR_INT_LEVEL_NONE;
  ECMGR_LOGD("interrupt status: %s", level_name(level));
  return level;
}

extern "C" void xrv_ulvex_ecmgr_i2c_int_freeze(void) { irq().lock.lock(); }

extern "C" void xrv_ulvex_ecmgr_i2c_int_thaw(void) { irq().lock.unlock(); }

namespace {

// One transfer under the bus mutex, repeated once when the platform asks for a
// repetition at the link layer; the platform's result.
template <typename Transfer>
int32_t transfer(const char* what, Transfer&& once) {
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> g(a.bus);
  int32_t rc = once(a.device);
  if (rc == kLinkRetry) {
    ECMGR_LOGW("need to retry the %s at the link layer...", what);
    rc = once(a.device);
    if (rc == kLinkRetry) ECMGR_LOGE("the maximum number of retransmissions at the link layer has been reached.");
  }
  return rc;
}

}  // namespace

extern "C" int32_t xrv_ulvex_ecmgr_i2c_read(uint8_t* buf, uint16_t len) {
  if (adaptor().stopping.raised()) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  int32_t rc = transfer("read", [&](xrv_pal_i2c_handle* h) { return xrv_pal_i2c_readBuff(h, buf, len); });
  if (rc != 0) {
    ECMGR_LOGE("read ec data failed! ret: %d", static_cast<int>(rc));
    return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_i2c_write(const uint8_t* buf, uint16_t len) {
  int32_t rc = transfer("write", [&](xrv_pal_i2c_handle* h) { return xrv_pal_i2c_writeBuff(h, buf, len); });
  if (rc != 0) {
    ECMGR_LOGE("write ec data failed! ret: %d", static_cast<int>(rc));
    return XRV_ULVEX_ECMGR_ERR_I2C_WRITE;
  }
  return 0;
}

extern "C" ecmgr_i2c_opts* xrv_ulvex_ecmgr_i2c_opts_get(void) { return &adaptor().opts; }

extern "C" int32_t xrv_ulvex_ecmgr_i2c_init(void) {
  ecmgr_i2c_cfg cfg;
  std::memset(&cfg, 0, sizeof cfg);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_I2C, &cfg, sizeof cfg);
  ECMGR_LOGI("get i2c cfg: mode(%d), rate(%d), dev_addr(0x%x), addr_type(%d)", static_cast<int>(cfg.mode),
             static_cast<int>(cfg.speed), static_cast<unsigned>(cfg.address), static_cast<int>(cfg.addr_type));
  xrv_pal_i2c_cfg pal;
  std::memset(&pal, 0, sizeof pal);
  xrv_ulvex_ecmgr_i2c_config_switch(&cfg, &pal);
  Adaptor& a = adaptor();
  a.stopping.clear();
  xrv_pal_i2c_handle* h = xrv_pal_i2c_open(&pal, xrv_ulvex_ecmgr_i2c_int_cb);
  if (!h) return XRV_ULVEX_ECMGR_ERR_OS;
  std::lock_guard<std::mutex> g(a.bus);
  a.device = h;
  a.opts = kBusOps;
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_i2c_adaptor_init(void) {
  int32_t rc = xrv_ulvex_ecmgr_i2c_int_init();
  if (rc != 0) {
    ECMGR_LOGE("i2c interrupt init failed.");
    xrv_ulvex_ecmgr_critical_event(rc);
    return rc;
  }
  rc = xrv_ulvex_ecmgr_i2c_init();
  if (rc != 0) {
    ECMGR_LOGE("i2c init failed.");
    xrv_ulvex_ecmgr_critical_event(rc);
    xrv_ulvex_ecmgr_i2c_int_deinit();
    return rc;
  }
  return 0;
}

extern "C" void xrv_ulvex_ecmgr_i2c_stop(void) {
  adaptor().stopping.raise();
  Interrupt& i = irq();
  if (i.sem) xrv_pal_sem_post(i.sem);
}

extern "C" void xrv_ulvex_ecmgr_i2c_adaptor_deinit(void) {
  Adaptor& a = adaptor();
  xrv_pal_i2c_handle* h;
  {
    std::lock_guard<std::mutex> g(a.bus);
    h = a.device;
    a.device = nullptr;
  }
  if (h) xrv_pal_i2c_close(h);
  xrv_ulvex_ecmgr_i2c_int_deinit();
  irq().tracking = 0;
  irq().level = ECMGR_INT_LEVEL_NONE;
  a.stopping.clear();
}
