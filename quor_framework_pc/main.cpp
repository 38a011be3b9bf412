// quor_framework_pc: the service daemon. It takes no arguments, reads no
// environment and runs until the module reboots.
#include <malloc.h>

#include "pc_client.h"
#include "test_at_cmd_handle.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_thread.h"

#define MAIN_TAG "MAIN"

int main() {
  // One heap for all threads: the daemon's threads allocate little and seldom,
  // and a heap arena per thread would keep pages of its own dirty for each.
  mallopt(M_ARENA_MAX, 1);
  // Whoever watches a PC run reads the seam's journal file; records kept in
  // memory as well would only grow with every wake-lock write.
  xrv_seam_host_records_keep(0);
  xrv_pal_log_init();
  if (xrv_pal_ipc_server_init() != 0) XRV_LOGE(MAIN_TAG, "fail to init ipc server");
  // The managers' host commands and the host's filter lines reach the client's
  // records and the managers above the one they reach, whether or not the client
  // is started below: the calls are handed in before the registration below lets
  // any host line in.
  if (xrv_ulvex_pc_client_hand_in_calls() != 0) XRV_LOGE(MAIN_TAG, "client calls refused by a manager");
  // After the IPC server: its start empties the table that holds the registration.
  xrv_ulvex_test_at_cmd_msg_register();
  if (xrv_ulvex_feature_main_switch_check() == 1) {
    int32_t rc = xrv_ulvex_pc_client_init();
    if (rc != 0) XRV_LOG_CODE(XRV_PAL_LOG_ERROR, rc, MAIN_TAG, "PC client init fail");
    else XRV_LOGI(MAIN_TAG, "PC client init done");
  } else {
    XRV_LOGE(MAIN_TAG, "PC client will not init.");
  }
  // The managers run on their own threads; this one only sleeps from here on.
  for (;;) xrv_pal_thread_msleep(1000);
}
