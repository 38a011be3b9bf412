// The EC link's only path to the bus: every transfer under one mutex with one
// repetition at the link layer, and the EC's interrupt turned into a semaphore
// that the protocol's read operation waits on. For the brix protocol it also
// keeps the level of the interrupt line, which the brix write consults.
//
// A device that fails its transfers is closed and opened again, on the link's
// back-off: an EC that went away and came back (the module's EC service
// restarted, the device node gone and there again) is reached again, where
// every later transfer failed on a handle that led nowhere.
//
// The EC presents one frame at a time and announces it once: a frame whose
// interrupt nobody heard (it came while the device was closed for its reopen)
// or whose read failed is still waiting, and every later frame of the EC, the
// answers to the module's commands among them, waits behind it. The reader is
// woken to look for such a frame once the reopen is due, so that the link never
// goes deaf with the EC's line held.
#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "xrv_pal_i2c.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_sem.h"
#include "xrv_pal_thread.h"
#include "xrv_pal_timer.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// A transfer the platform asks to repeat at the link layer.
const int32_t kLinkRetry = 1411;
// A transfer the platform refuses for its parameters (or for want of a device):
// the device is not to blame.
const int32_t kBadTransfer = 1402;
const char kReopenTimer[] = "ec_reopen_timer";

// The bus operations: always both, so that the protocol operations call them
// without asking; without an open device (before the start, after the teardown)
// every transfer fails.
const ecmgr_i2c_opts kBusOps = {xrv_ulvex_ecmgr_i2c_read, xrv_ulvex_ecmgr_i2c_write};

struct Adaptor {
  std::mutex bus;  // one transfer at a time
  xrv_pal_i2c_handle* device = nullptr;
  ecmgr_i2c_opts opts = kBusOps;
  XrvStopSignal stopping;
  // The device's failures and their back-off, under bus: the settings it was
  // opened with, for each reopen; it failed since its last good transfer; a
  // frame the EC announced may be unread (a read failed, or the device was
  // closed, with no interrupt thread to hear the EC, for a reopen), which only
  // a good read or the reader's wake-up settles; the reopen timer armed, or its
  // callback reopening the device (which is closed meanwhile). Each reopen
  // waits for the back-off's next pause, which starts again with the next good
  // transfer.
  xrv_pal_i2c_cfg cfg{};
  bool failing = false;
  bool unread = false;
  bool armed = false;
  bool reopening = false;
  XrvReadBackoff backoff;
  // The timer of the reopens; its callback runs on a timer thread of its own,
  // whose stack takes the platform's open, and holds none of the link's threads.
  xrv_pal_timer_t* reopen_timer = nullptr;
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

// Arms the reopen for the back-off's next pause. Under bus.
void arm_reopen_locked(Adaptor& a) {
  if (a.armed || a.reopening || !a.reopen_timer || a.stopping.raised()) return;
  const uint32_t pause = a.backoff.failed();
  const int rc = xrv_pal_timer_start(a.reopen_timer, pause, 0);
  a.armed = rc == 0;
  if (rc != 0) {
    ECMGR_LOGE("%s start failed, cause: %d", kReopenTimer, rc);
  } else {
    ECMGR_LOGW("ec i2c device failing (failure %u), reopen in %u ms", static_cast<unsigned>(a.backoff.failures()),
               static_cast<unsigned>(pause));
  }
}

// The reader is woken as the EC's interrupt would wake it: a frame the EC still
// presents is read (for brix, with the line counted low until it is released),
// and an idle bus reads as no frame.
void look_for_unread_frame() {
  ECMGR_LOGI("a frame of the EC may be unread, the reader looks for it");
  xrv_ulvex_ecmgr_i2c_int_cb(0);
}

// The reopen, on the timer's thread: the failed device is closed and opened
// again with the settings of the start. Neither the bus mutex nor the interrupt
// state is held meanwhile (closing ends the interrupt thread, whose callback
// takes the latter); a transfer meanwhile finds no device and fails. A device
// that does not open is tried again after the next pause; one that opens is
// shown good only by its next transfer. Once it is open, or when a good
// transfer came first and no reopen is due, a frame the EC announced that may
// be unread has the reader look for it once.
void reopen_timeout(void*) {
  Adaptor& a = adaptor();
  xrv_seam_checkpoint("ecmgr.reopen_due");
  xrv_pal_i2c_handle* old = nullptr;
  xrv_pal_i2c_cfg cfg;
  bool read_again = false;
  bool reopen = false;
  {
    std::lock_guard<std::mutex> g(a.bus);
    a.armed = false;
    if (a.stopping.raised()) return;
    if (!a.failing) {
      read_again = a.unread;
      a.unread = false;
    } else {
      reopen = true;
      a.reopening = true;
      // No interrupt is heard from here until the device is open again.
      a.unread = true;
      old = a.device;
      a.device = nullptr;
      cfg = a.cfg;
    }
  }
  if (!reopen) {
    if (read_again) look_for_unread_frame();
    return;
  }
  if (old) xrv_pal_i2c_close(old);
  xrv_seam_checkpoint("ecmgr.device_closed");
  xrv_pal_i2c_handle* h = xrv_pal_i2c_open(&cfg, xrv_ulvex_ecmgr_i2c_int_cb);
  xrv_pal_i2c_handle* unused = nullptr;
  {
    std::lock_guard<std::mutex> g(a.bus);
    a.reopening = false;
    if (h && a.stopping.raised()) std::swap(h, unused);  // the link is being taken down
    a.device = h;
    if (h) {
      ECMGR_LOGI("ec i2c device reopened");
      read_again = a.unread;
      a.unread = false;
    } else {
      ECMGR_LOGE("ec i2c device reopen failed");
      a.unread = true;
      arm_reopen_locked(a);
    }
  }
  if (unused) xrv_pal_i2c_close(unused);
  if (read_again) look_for_unread_frame();
}

// One transfer under the bus mutex, repeated once when the platform asks for a
// repetition at the link layer; the platform's result. A transfer that fails
// tells the device's back-off, which has the device reopened after its pause
// unless a good transfer comes first; the failed transfer is not repeated.
template <typename Transfer>
int32_t transfer(const char* what, bool read, Transfer&& once) {
  Adaptor& a = adaptor();
  std::lock_guard<std::mutex> g(a.bus);
  if (!a.device) {
    ECMGR_LOGE("ec i2c device is not open, %s failed", what);
    if (a.failing && read) a.unread = true;
    return kBadTransfer;
  }
  int32_t rc = once(a.device);
  if (rc == kLinkRetry) {
    ECMGR_LOGW("need to retry the %s at the link layer...", what);
    rc = once(a.device);
    if (rc == kLinkRetry) ECMGR_LOGE("the maximum number of retransmissions at the link layer has been reached.");
  }
  if (rc == 0) {
    if (a.failing) ECMGR_LOGI("ec i2c device serves again");
    a.failing = false;
    // A good write leaves a frame whose read failed where it is.
    if (read) a.unread = false;
    a.backoff.served();
  } else if (rc != kBadTransfer) {
    a.failing = true;
    a.unread = a.unread || read;
    arm_reopen_locked(a);
  }
  return rc;
}

}  // namespace

extern "C" int32_t xrv_ulvex_ecmgr_i2c_read(uint8_t* buf, uint16_t len) {
  if (adaptor().stopping.raised()) return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  int32_t rc = transfer("read", true, [&](xrv_pal_i2c_handle* h) { return xrv_pal_i2c_readBuff(h, buf, len); });
  if (rc != 0) {
    ECMGR_LOGE("read ec data failed! ret: %d", static_cast<int>(rc));
    return XRV_ULVEX_ECMGR_ERR_I2C_READ;
  }
  return 0;
}

extern "C" int32_t xrv_ulvex_ecmgr_i2c_write(const uint8_t* buf, uint16_t len) {
  int32_t rc = transfer("write", false, [&](xrv_pal_i2c_handle* h) { return xrv_pal_i2c_writeBuff(h, buf, len); });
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
  // A timer an earlier teardown had to keep (its callback still ran) serves again.
  if (!a.reopen_timer && xrv_pal_timer_create(reopen_timeout, nullptr, kReopenTimer, &a.reopen_timer) != 0) {
    ECMGR_LOGE("%s create failed", kReopenTimer);
    a.reopen_timer = nullptr;
    return XRV_ULVEX_ECMGR_ERR_OS;
  }
  xrv_pal_i2c_handle* h = xrv_pal_i2c_open(&pal, xrv_ulvex_ecmgr_i2c_int_cb);
  if (!h) return XRV_ULVEX_ECMGR_ERR_OS;
  std::lock_guard<std::mutex> g(a.bus);
  a.device = h;
  a.opts = kBusOps;
  a.cfg = pal;
  a.failing = false;
  a.unread = false;
  a.backoff.served();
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
  // A reopen under way ends first (it opens nothing once the link stops); a
  // timer whose callback does not end in time is kept for the next start.
  a.stopping.raise();
  if (ecmgr::delete_timer_settled(&a.reopen_timer, kReopenTimer)) a.reopen_timer = nullptr;
  xrv_pal_i2c_handle* h;
  {
    std::lock_guard<std::mutex> g(a.bus);
    h = a.device;
    a.device = nullptr;
    a.failing = false;
    a.unread = false;
    a.armed = false;
    a.backoff.served();
  }
  if (h) xrv_pal_i2c_close(h);
  xrv_ulvex_ecmgr_i2c_int_deinit();
  irq().tracking = 0;
  irq().level = ECMGR_INT_LEVEL_NONE;
  a.stopping.clear();
}
