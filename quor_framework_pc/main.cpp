// quor_framework_pc: the service daemon. It takes no arguments and runs until the
// module reboots.
#include "xrv_pal_log.h"
#include "xrv_pal_thread.h"

#define MAIN_TAG "MAIN"

int main() {
  xrv_pal_log_init();
  XRV_LOGI(MAIN_TAG, "quor_framework_pc started");
  for (;;) xrv_pal_thread_msleep(1000);
}
