/* Preloaded into the daemon by scripts/measure.sh --soak: malloc's own account
 * of its heap on request, where gdb cannot call into the process (some virtual
 * machines refuse gdb's inferior calls). A thread of its own, named
 * "malloc-probe", looks every 200 ms for <dir>/ask (dir from XRV_MALLOC_PROBE);
 * when it is there it writes malloc_info's XML to <dir>/malloc_info.xml and
 * renames ask to <dir>/done. The daemon has one malloc arena, so the probe's
 * own few allocations share the heap it reports. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char probe_dir[512];

static void* probe_main(void* unused) {
  (void)unused;
  char ask[600], done[600], out[600], part[600];
  snprintf(ask, sizeof ask, "%s/ask", probe_dir);
  snprintf(done, sizeof done, "%s/done", probe_dir);
  snprintf(out, sizeof out, "%s/malloc_info.xml", probe_dir);
  snprintf(part, sizeof part, "%s/malloc_info.xml.part", probe_dir);
  for (;;) {
    usleep(200 * 1000);
    if (access(ask, F_OK) != 0) continue;
    FILE* f = fopen(part, "w");
    if (f) {
      malloc_info(0, f);
      fclose(f);
      rename(part, out);
    }
    rename(ask, done);
  }
  return NULL;
}

__attribute__((constructor)) static void probe_start(void) {
  const char* dir = getenv("XRV_MALLOC_PROBE");
  if (!dir || !*dir || strlen(dir) >= sizeof probe_dir) return;
  strcpy(probe_dir, dir);
  pthread_t t;
  if (pthread_create(&t, NULL, probe_main, NULL) == 0) {
    pthread_setname_np(t, "malloc-probe");
    pthread_detach(t);
  }
}
