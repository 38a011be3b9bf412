// Unsolicited results for the host: one datagram of the bare text to the modem's
// AT service, which shows it on the host's AT port. No state: any thread may
// call it, each call with a socket of its own. The log statement writes each
// line's "[function:line]-" head and " \n" end itself.
#include <cstring>

#include "xrv_pal_at_util.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_log.h"

extern "C" void xrv_pal_at_send_urc(const char* text) {
  if (!text) {
    XRV_LOGE(XRV_AT_TAG, "at urc text is NULL, nothing sent");
    return;
  }
  const size_t len = std::strlen(text);
  XRV_LOGI(XRV_AT_TAG, "at urc send_length %d", static_cast<int>(len));
  if (len == 0 ||
      xrv_pal_ipc_send_msg(XRV_PAL_AT_URC_PATH, text, static_cast<uint32_t>(len), XRV_PAL_IPC_SEND_DGRAM) != 0) {
    XRV_LOGE(XRV_AT_TAG, "send AT urc failed");
  }
}
