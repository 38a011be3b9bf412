/*
 * Creates, cancels and identifies detached POSIX threads behind a heap handle, and sleeps for a
 * number of milliseconds. Creation passes a block on the creator's stack to a trampoline, which
 * copies what it needs, names itself, posts a semaphore and only then runs the caller's entry
 * function. The creator waits for that post before it returns, so the block and the handle outlive
 * the trampoline's use of them. The handle belongs to the caller until a successful delete frees
 * it; the thread's own end does not free it.
 */
#include "xrv_pal_thread.h"

#include <cerrno>
#include <semaphore.h>
#include <cstring>
#include <ctime>

#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

#define THREAD_TAG "THREAD"

// Builds with a sanitizer need several times the firmware build's stack for the
// same calls (the instrumentation's own frames and red zones): every thread
// gets that many times the stack its creator asks for.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define XRV_PAL_SANITIZER_STACK_FACTOR 4
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define XRV_PAL_SANITIZER_STACK_FACTOR 4
#endif
#endif
#ifndef XRV_PAL_SANITIZER_STACK_FACTOR
#define XRV_PAL_SANITIZER_STACK_FACTOR 1
#endif

namespace {

// What the creator hands to the new thread. The creator waits until the thread
// has read it, so that the handle may be deleted as soon as create returns.
struct StartBlock {
  xrv_pal_thread_t* info;
  // Starts at 0 and is posted once by the new thread, on its early exit too, or the creator would
  // wait forever.
  sem_t taken;
  // Points into the creator's stack buffer, so it may be read only before the post.
  const char* name;
};

// The kernel keeps 15 characters of a thread's name: enough to tell the
// managers' threads apart in ps, top and /proc/<pid>/task/*/comm.
void name_this_thread(const char* name) {
  if (!name) return;
  // 15 characters and the terminator. pthread_setname_np refuses a longer name instead of
  // shortening it, so "abcdefghijklmnopqrst" is cut to "abcdefghijklmno" first.
  char kernel_name[16];
  std::strncpy(kernel_name, name, sizeof kernel_name - 1);
  kernel_name[sizeof kernel_name - 1] = '\0';
  pthread_setname_np(pthread_self(), kernel_name);
}

void* xrv_pal_thread_callbackInner(void* arg) {
  auto* start = static_cast<StartBlock*>(arg);
  xrv_pal_thread_t* info = start ? start->info : nullptr;
  if (!info) {
    XRV_LOGE(THREAD_TAG, "thread_info is NULL");
    if (start) sem_post(&start->taken);
    return nullptr;
  }
  int local = 0;
  info->stackaddr = &local;
  // Entry and argument are copied to locals because, after the post, the creator may return and
  // its caller may free the handle.
  xrv_pal_thread_entry_t entry = info->callback;
  void* entry_arg = info->arg;
  name_this_thread(start->name);
  sem_post(&start->taken);
  // From here on the handle belongs to the creator alone.
  XRV_LOGI(THREAD_TAG, "thread_callback_in thread_info->stackaddr is %p", static_cast<void*>(&local));
  if (!entry) {
    XRV_LOGE(THREAD_TAG, "thread_info->callback is NULL");
    return nullptr;
  }
  entry(entry_arg);
  return nullptr;
}

void wait_taken(sem_t* taken) {
  // A signal handler can interrupt the wait before the post has come, so EINTR means wait again.
  while (sem_wait(taken) != 0 && errno == EINTR) {
  }
}

// Builds the attribute object; returns 0 or the failure code of the step.
int xrv_pal_thread_setAttr(pthread_attr_t* pattr, const xrv_pal_thread_attr* attr) {
  if (pthread_attr_init(pattr) != 0) {
    XRV_LOGE(THREAD_TAG, "The attr_init failed");
    return 503;
  }
  if (attr->stack_size == 0 || attr->stack_size < XRV_PAL_THREAD_STACK_MIN) {
    XRV_LOGE(THREAD_TAG, "The stack size is less than PTHREAD_STACK_MIN bytes.");
    pthread_attr_destroy(pattr);
    return 505;
  }
  // The minimum is checked against the size asked for, before scaling: 16384 passes and becomes
  // 65536 where the factor is 4.
  const size_t stack_size = static_cast<size_t>(attr->stack_size) * XRV_PAL_SANITIZER_STACK_FACTOR;
  if (pthread_attr_setstacksize(pattr, stack_size) != 0) {
    pthread_attr_destroy(pattr);
    XRV_LOGE(THREAD_TAG, "The setstacksize failed");
    return -1;
  }
  int policy = SCHED_OTHER;
  pthread_attr_getschedpolicy(pattr, &policy);
  if (policy == SCHED_OTHER) {
    XRV_LOGD(THREAD_TAG, "The current scheduling policy does not support priority");
  } else {
    struct sched_param sp;
    std::memset(&sp, 0, sizeof sp);
    sp.sched_priority = static_cast<int>(attr->priority);
    if (pthread_attr_setschedparam(pattr, &sp) != 0) {
      pthread_attr_destroy(pattr);
      XRV_LOGE(THREAD_TAG, "The setschedparam failed");
      return 504;
    }
  }
  // On success the attribute object stays initialised and the caller must destroy it; each failure
  // after the init destroys it here.
  if (pthread_attr_setdetachstate(pattr, PTHREAD_CREATE_DETACHED) != 0) {
    pthread_attr_destroy(pattr);
    XRV_LOGE(THREAD_TAG, "The setdetachstate failed");
    return -1;
  }
  return 0;
}

void free_handle(xrv_pal_thread_t* info) {
  // The id's storage goes first, since its pointer is read from the handle.
  XRV_MEM_TRACE_FREE(info->thread_id);
  xrv_pal_free(info->thread_id);
  XRV_MEM_TRACE_FREE(info);
  xrv_pal_free(info);
}

}  // namespace

// Returns 0, 7 for a null thread or name, 22 for a name over 128 characters, 5 when the handle
// can't be allocated, and -1 for later failures. The 503 to 505 codes of the attribute step reach
// only the log. The caller's pointer is written on success alone.
extern "C" int xrv_pal_thread_create(xrv_pal_thread_t** thread, const char* name, const xrv_pal_thread_attr* attr,
                                     xrv_pal_thread_entry_t entry, void* arg) {
  if (!thread || !name) {
    XRV_LOGE(THREAD_TAG, "the th or name or attr is NULL!");
    return 7;
  }
  if (std::strlen(name) > XRV_PAL_THREAD_NAME_MAX) {
    XRV_LOGE(THREAD_TAG, "the name is too long!");
    return 22;
  }
  char th_name[XRV_PAL_THREAD_NAME_MAX + 1];
  std::strncpy(th_name, name, sizeof th_name - 1);
  th_name[sizeof th_name - 1] = '\0';

  auto* info = static_cast<xrv_pal_thread_t*>(xrv_pal_calloc(1, sizeof(xrv_pal_thread_t)));
  XRV_MEM_TRACE_MALLOC(info, sizeof(xrv_pal_thread_t));
  if (!info) {
    XRV_LOGE(THREAD_TAG, "malloc thread_info failed.");
    return 5;
  }
  info->thread_id = static_cast<pthread_t*>(xrv_pal_malloc(sizeof(pthread_t)));
  XRV_MEM_TRACE_MALLOC(info->thread_id, sizeof(pthread_t));
  if (!info->thread_id) {
    XRV_MEM_TRACE_FREE(info);
    xrv_pal_free(info);
    XRV_LOGE(THREAD_TAG, "malloc thread_id failed.");
    return -1;
  }
  info->callback = entry;
  info->arg = arg;

  StartBlock start{info, {}, th_name};
  sem_init(&start.taken, 0, 0);
  int code = 0;
  if (!attr) {
    code = pthread_create(info->thread_id, nullptr, xrv_pal_thread_callbackInner, &start);
    // Default attributes make a joinable thread, so it is detached afterwards; if that fails the
    // thread still runs and creation still counts as a success.
    if (code == 0 && pthread_detach(*info->thread_id) != 0) {
      XRV_LOGW(THREAD_TAG, "The pthread_detach failed.");
    }
  } else {
    pthread_attr_t pattr;
    code = xrv_pal_thread_setAttr(&pattr, attr);
    if (code == 0) {
      code = pthread_create(info->thread_id, &pattr, xrv_pal_thread_callbackInner, &start);
      pthread_attr_destroy(&pattr);
    }
  }
  // Only a thread that was really started will post; waiting after a failure would never end.
  if (code == 0) wait_taken(&start.taken);
  sem_destroy(&start.taken);
  if (code != 0) {
    XRV_LOGE(THREAD_TAG, "%s thread create failed ret: %d", th_name, code);
    free_handle(info);
    return -1;
  }
  XRV_LOGI(THREAD_TAG, "%s thread create success, thread_id: 0x%x", th_name, static_cast<unsigned>(*info->thread_id));
  *thread = info;
  return 0;
}

extern "C" int xrv_pal_thread_delete(xrv_pal_thread_t** thread) {
  if (!thread || !*thread || !(*thread)->thread_id) {
    XRV_LOGE(THREAD_TAG, "th is incorrect");
    return 7;
  }
  xrv_pal_thread_t* info = *thread;
  unsigned id = static_cast<unsigned>(*info->thread_id);
  XRV_LOGI(THREAD_TAG, "delete thread_id: 0x%x", id);
  // This only requests cancellation and does not wait, so the thread may still be running when
  // delete returns. On failure the handle and the caller's pointer stay as they were.
  if (pthread_cancel(*info->thread_id) != 0) {
    XRV_LOGE(THREAD_TAG, "delete thread_id: 0x%x failed.", id);
    return 502;
  }
  XRV_LOGI(THREAD_TAG, "delete thread_id: 0x%x success.", id);
  free_handle(info);
  *thread = nullptr;
  return 0;
}

extern "C" int xrv_pal_thread_msleep(uint32_t ms) {
  // Whole seconds and nanoseconds apart, so that no product overflows.
  struct timespec req;
  req.tv_sec = static_cast<time_t>(ms / 1000u);
  // For 2500 ms this gives 2 s and 500000000 ns; the remainder is at most 999 ms, which keeps the
  // field below one second.
  req.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  struct timespec rem;
  while (nanosleep(&req, &rem) != 0) {
    if (errno != EINTR) return -1;
    // Continues with the time left, so signals don't restart the full sleep.
    req = rem;
  }
  return 0;
}

extern "C" int xrv_pal_thread_suspend(xrv_pal_thread_t*) { return 10; }
extern "C" int xrv_pal_thread_resume(xrv_pal_thread_t*) { return 10; }

extern "C" uint64_t xrv_pal_thread_id(xrv_pal_thread_t* thread) {
  if (!thread || !thread->thread_id) {
    XRV_LOGE(THREAD_TAG, "the th is NULL");
    return 0;
  }
  // Keeps the low 32 bits, the same value that create and delete log; 0 is returned for a missing
  // handle.
  uint32_t id = static_cast<uint32_t>(*thread->thread_id);
  XRV_LOGI(THREAD_TAG, "get thread_id: 0x%x", id);
  return id;
}
