// Any datagram on the IPC socket, as the module's MBIM service would send its
// status reports (ids 0 to 3): received by the real IPC server, decoded by the
// MBIM status link and handed to the device manager's indications, whose events
// then take the event thread's step towards the business queue. Whatever the
// bytes, the user's PIN kept is the text the host sent, cut to 16 characters
// and terminated; an APN handed on is terminated within its fields; every
// datagram is dealt with before the next one is read.
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devmgr_fuzz_support.h"
#include "xrv_pal_ipc.h"
#include "xrv_pal_mbim.h"

namespace {

// A message id of this target's own, sent after each datagram with a number
// of its own: once its handler has seen that number, the IPC thread is done
// with the datagram before it.
constexpr uint32_t kMarkId = 0x5EED0001u;

xrv_fuzz::Watch& marks() {
  static xrv_fuzz::Watch* w = new xrv_fuzz::Watch;
  return *w;
}

void on_mark(uint32_t, const uint8_t* payload, uint32_t len, void*) {
  if (len != sizeof(uint64_t)) return;
  marks().change([&](uint64_t& last) { std::memcpy(&last, payload, sizeof last); });
}

int g_sender = -1;
sockaddr_un g_server{};

bool send_datagram(const void* data, size_t len) {
  return sendto(g_sender, data, len, 0, reinterpret_cast<const sockaddr*>(&g_server), sizeof g_server) ==
         static_cast<ssize_t>(len);
}

// Sends a mark and waits until the IPC thread has handled it; false when it
// does not within a while (the server is stuck, or not serving yet).
bool round_trip(int wait_ms) {
  static uint64_t number = 0;
  uint8_t mark[sizeof kMarkId + sizeof number];
  ++number;
  std::memcpy(mark, &kMarkId, sizeof kMarkId);
  std::memcpy(mark + sizeof kMarkId, &number, sizeof number);
  if (!send_datagram(mark, sizeof mark)) {
    xrv_pal_thread_msleep(10);
    return false;
  }
  return marks().wait_for(wait_ms, [&](uint64_t last) { return last == number; });
}

void start_once() {
  static bool started = false;
  if (started) return;
  started = true;
  devmgr_fuzz::require(xrv_pal_ipc_server_init() == 0);
  devmgr_fuzz::require(xrv_pal_ipc_msg_register_cmd(kMarkId, on_mark, nullptr) == 0);
  // The device manager's four MBIM indications, as its registration makes them.
  devmgr_fuzz::require(
      xrv_pal_mbim_open_status_indication_register(xrv_ulvex_devmgr_mbim_open_status_ind_cb, nullptr) == 0);
  devmgr_fuzz::require(
      xrv_pal_mbim_sim_slot_mapping_indication_register(xrv_ulvex_devmgr_mbim_sim_slot_mapping_ind_cb, nullptr) == 0);
  devmgr_fuzz::require(
      xrv_pal_mbim_simpin_status_indication_register(xrv_ulvex_devmgr_mbim_sim_pin_status_ind_cb, nullptr) == 0);
  devmgr_fuzz::require(
      xrv_pal_mbim_connect_status_indication_register(xrv_ulvex_devmgr_mbim_connect_status_ind_cb, nullptr) == 0);
  g_server.sun_family = AF_UNIX;
  devmgr_fuzz::require(xrv_seam_path(XRV_PAL_IPC_SERVER_PATH, g_server.sun_path, sizeof g_server.sun_path) == 0);
  g_sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  devmgr_fuzz::require(g_sender >= 0);
  int big = 1 << 20;
  setsockopt(g_sender, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  // The server binds its socket on its own thread: the first mark that comes
  // through says it serves.
  bool serving = false;
  for (int i = 0; i < 300 && !serving; ++i) serving = round_trip(100);
  devmgr_fuzz::require(serving);
}

bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// The messages an input left on both queues: the event thread's step for each
// event, then the business messages checked and released.
void take_queued() {
  const uint32_t no_wait = 0;
  devmgr_event_msg m;
  uint32_t len = sizeof m;
  while (xrv_pal_mq_get(devmgr_runtime().event_queue.load(), &m, &len, &no_wait) == 0) {
    xrv_ulvex_devmgr_event_proccess(&m);
    len = sizeof m;
  }
  len = sizeof m;
  while (xrv_pal_mq_get(devmgr_runtime().queue.load(), &m, &len, &no_wait) == 0) {
    if (m.data) {
      devmgr_fuzz::require(m.event == EVENT_MBB_CONNECTED);
      const auto* apn = static_cast<const apn_profile*>(m.data);
      devmgr_fuzz::require(terminated(apn->apn_name, sizeof apn->apn_name));
      devmgr_fuzz::require(terminated(apn->username, sizeof apn->username));
      devmgr_fuzz::require(terminated(apn->password, sizeof apn->password));
      devmgr_wipe_free(m.data, kDevmgrBusinessDataSize);
    }
    len = sizeof m;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  start_once();
  devmgr_fuzz::pace_log();
  // Byte 0: the neighbours' answers and the state the indications meet.
  const uint8_t knobs = data[0];
  devmgr_fuzz::knobs() = {knobs, 0};
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  devmgr_set(ctx->poc_activate_status, knobs & 3);
  devmgr_set(ctx->working_mode, (knobs >> 2) & 3);
  devmgr_set(ctx->device_mode, (knobs >> 4) % 8);
  xrv_ulvex_devmgr_set_iot_switch_flag((knobs >> 6) & 1);
  char pin_before[sizeof ctx->user_sim_info.sim_password];
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    std::memcpy(pin_before, ctx->user_sim_info.sim_password, sizeof pin_before);
  }

  // The rest is the datagram as it goes on the socket; with bit 7 set its id is
  // one of the MBIM service's four, so that most inputs reach a decoder.
  std::vector<uint8_t> dgram(data + 1, data + size);
  uint32_t id = 0;
  if (dgram.size() >= sizeof id) {
    std::memcpy(&id, dgram.data(), sizeof id);
    if (knobs & 0x80) {
      id %= 4;
      std::memcpy(dgram.data(), &id, sizeof id);
    }
  }
  // The mark's id is this target's own: an input with it would be taken for
  // a mark.
  if (dgram.size() >= sizeof id && id == kMarkId) return 0;
  if (!send_datagram(dgram.data(), dgram.size())) {
    devmgr_fuzz::require(errno == EMSGSIZE);  // more than a datagram holds
    return 0;
  }
  devmgr_fuzz::require(round_trip(30000));

  // The PIN as the server hands it on: the first 1020 bytes after the id, what
  // is missing read as zero.
  const size_t payload = dgram.size() > 4 ? std::min<size_t>(dgram.size() - 4, XRV_PAL_IPC_PAYLOAD_MAX) : 0;
  {
    DevmgrContextGuard guard(devmgr_context_lock());
    const char* pin = ctx->user_sim_info.sim_password;
    devmgr_fuzz::require(terminated(pin, sizeof ctx->user_sim_info.sim_password));
    if (dgram.size() >= 4 && id == XRV_PAL_IPC_MSG_MBIM_SIMPIN_STATUS) {
      const uint8_t pin_status = payload > 0 ? dgram[4] : 0;
      char sent[XRV_PAL_MBIM_PIN_LEN] = {};
      if (payload > 1) std::memcpy(sent, dgram.data() + 5, std::min<size_t>(payload - 1, sizeof sent));
      const std::string expected = pin_status == 2 ? std::string() : std::string(sent, strnlen(sent, 16));
      if (pin_status <= 3) {
        devmgr_fuzz::require(expected == pin);
      } else {
        devmgr_fuzz::require(std::memcmp(pin_before, pin, sizeof pin_before) == 0);
      }
    }
  }
  take_queued();
  devmgr_fuzz::settle();
  return 0;
}
