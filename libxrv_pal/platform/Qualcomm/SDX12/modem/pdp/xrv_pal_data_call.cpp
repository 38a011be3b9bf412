#include "xrv_pal_data_call.h"

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "xrv_pal_log.h"
#include "xrv_pal_pdp_utils.h"
#include "xrv_pal_profile.h"
#include "xrv_pal_qmi.h"
#include "xrv_pal_qmi_clients.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_sem.h"
#include "xrv_qmi_wds.h"

namespace {

constexpr const char* kTag = "PDP";
constexpr uint32_t kRequestTimeoutMs = 10000;
constexpr uint32_t kStartTimeoutMs = 20000;
constexpr uint32_t kMtu = 1340;

enum { kV4 = 0, kV6 = 1 };

// The data sessions of one IP family. A family has its own client, so its
// reports never end the other family's waits.
struct Family {
  const char* connect_sem_name;
  const char* release_sem_name;
  xrv_pal_sem_t* connect_sem;  // exists while a start waits for "connected"
  xrv_pal_sem_t* release_sem;  // exists while a stop waits for "disconnected"
  bool starting;               // a start of the call waits for its report
  bool releasing;              // a stop of ours waits for its report
  bool live;                   // the call's session is connected
  uint32_t handle;             // packet data handle of the call's session
  uint8_t profile;             // the call's profile index, reported on a drop
  uint8_t handle_profile;      // the profile the handle's session runs on
};

// The module's limits of a start and a stop and of the interface checks.
constexpr xrv_pal_data_call_limits kDefaultLimits = {60000, 60000, 14, 5000};

struct CallState {
  std::mutex lock;  // guards everything here; never held across a wait or a callback
  Family fam[2] = {{"sem_data_call", "sem_data_rls", nullptr, nullptr, false, false, false, 0, 0, 0},
                   {"sem_data_call6", "sem_data_rls6", nullptr, nullptr, false, false, false, 0, 0, 0}};
  xrv_pal_data_conn_deact_ind_cb_t cb = nullptr;
  void* user = nullptr;
  xrv_pal_data_call_limits limits = kDefaultLimits;
};

CallState& state() {
  static CallState* s = new CallState;  // indications may come while the process exits
  return *s;
}

// 1 while any stop of ours waits for its disconnection.
std::atomic<uint8_t> g_release_in_process{0};

void update_release_flag(CallState& s) {
  g_release_in_process.store(s.fam[kV4].releasing || s.fam[kV6].releasing ? 1 : 0);
}

xrv_pal_data_call_limits limits() {
  CallState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.limits;
}

// The family whose client sent a report; the report's own IP family when the
// handle is neither client (a client made again after a modem restart).
int family_of(qmi_client_type handle, uint32_t ip_family) {
  if (handle && handle == xrv_pal_qmi_client_slot(XRV_PAL_QMI_CLIENT_WDS_V4).handle.load()) return kV4;
  if (handle && handle == xrv_pal_qmi_client_slot(XRV_PAL_QMI_CLIENT_WDS_V6).handle.load()) return kV6;
  if (ip_family == WDS_IP_FAMILY_IPV4_V01) return kV4;
  if (ip_family == WDS_IP_FAMILY_IPV6_V01) return kV6;
  return -1;
}

// A fresh semaphore in *slot (the caller holds the lock).
int make_sem(xrv_pal_sem_t** slot, const char* name) {
  if (*slot) xrv_pal_sem_deinit(slot);
  int rc = xrv_pal_sem_init(slot, name, 1, 0);
  if (rc != 0) *slot = nullptr;
  return rc;
}

void drop_sem(xrv_pal_sem_t** slot) {
  if (*slot) xrv_pal_sem_deinit(slot);
  *slot = nullptr;
}

// Waits on the family's semaphore without the lock (only the waiter removes it).
int wait_sem(xrv_pal_sem_t* sem, uint32_t ms) {
  if (!sem) return -1;
  return xrv_pal_sem_wait(sem, &ms);
}

int lookup_endpoint(int* ep_type, int* ep_id, int* mux_id) {
  XRV_LOGI(kTag, "rmnetString: %s", XRV_PAL_DATA_IFACE);
  *ep_type = *ep_id = *mux_id = -1;
  int conn = qmi_linux_get_conn_id_by_name_ex(XRV_PAL_DATA_IFACE, ep_type, ep_id, mux_id);
  if (conn == -1) {
    XRV_LOGE(kTag, "bind data port fail");
    return -1;
  }
  XRV_LOGI(kTag, "conn_id %d ep_type %d epid %d mux_id %d", conn, *ep_type, *ep_id, *mux_id);
  return 0;
}

int bind_mux(qmi_client_type client, int ep_type, int ep_id, int mux_id) {
  if (mux_id <= 0) return 0;
  wds_bind_mux_data_port_req_msg_v01 req;
  wds_bind_mux_data_port_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  if (ep_id != -1) {
    req.ep_id_valid = 1;
    req.ep_id.ep_type = static_cast<uint32_t>(ep_type);
    req.ep_id.iface_id = static_cast<uint32_t>(ep_id);
  }
  req.mux_id_valid = 1;
  req.mux_id = static_cast<uint8_t>(mux_id);
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01, "QMI_WDS_BIND_MUX_DATA_PORT_REQ_V01", req,
                               resp, kRequestTimeoutMs) != 0) {
    XRV_LOGE(kTag, "wds_bind_mux_data_port fail");
    XRV_LOGE(kTag, "bind data port fail");
    return -1;
  }
  return 0;
}

int set_ip_family(qmi_client_type client, uint32_t family, uint32_t pref) {
  XRV_LOGI(kTag, "set IP family to %d", static_cast<int>(family));
  wds_set_client_ip_family_pref_req_msg_v01 req;
  wds_set_client_ip_family_pref_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.ip_preference = pref;
  if (xrv_pal_qmi_send_checked(client, QMI_WDS_SET_CLIENT_IP_FAMILY_PREF_REQ_V01,
                               "QMI_WDS_SET_CLIENT_IP_FAMILY_PREF_REQ_V01", req, resp, kRequestTimeoutMs) != 0) {
    XRV_LOGE(kTag, "Unable to set IP family to %d", static_cast<int>(pref));
    XRV_LOGE(kTag, "fail to set IP family");
    return -1;
  }
  return 0;
}

// Starts one data session. 0 started (*reused: the modem already runs the
// call's session of this family, whose handle is known), -1 failed.
int start_session(uint32_t profile_index, uint32_t family, uint32_t* handle_out, bool* reused) {
  XRV_LOGI(kTag, "entering");
  *reused = false;
  if (profile_index < 1 || profile_index > XRV_PAL_MAX_PROFILES) {
    XRV_LOGE(kTag, "invaild profile_id = %d! ", static_cast<int>(profile_index));
    return -1;
  }
  int f = family == 1 ? kV6 : kV4;
  uint32_t pref = f == kV6 ? WDS_IP_FAMILY_IPV6_V01 : WDS_IP_FAMILY_IPV4_V01;
  qmi_client_type client = xrv_pal_qmi_get_wds_client(static_cast<uint32_t>(f));
  if (!client) {
    XRV_LOGE(kTag, "Fail to get wds client");
    return -1;
  }
  int ep_type = -1, ep_id = -1, mux_id = -1;
  if (lookup_endpoint(&ep_type, &ep_id, &mux_id) != 0 || bind_mux(client, ep_type, ep_id, mux_id) != 0) return -1;
  XRV_LOGI(kTag, "Start session profile %d IP %d wdsClient %p", static_cast<int>(profile_index),
           static_cast<int>(family), reinterpret_cast<void*>(static_cast<intptr_t>(client)));
  if (set_ip_family(client, family, pref) != 0) return -1;

  wds_start_network_interface_req_msg_v01 req;
  wds_start_network_interface_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.ip_family_preference_valid = 1;
  req.ip_family_preference = pref;
  req.technology_preference_valid = 1;
  req.technology_preference = 1;
  req.profile_index_valid = 1;
  req.profile_index = static_cast<uint8_t>(profile_index);
  req.enable_autoconnect_valid = 1;
  req.enable_autoconnect = 0;
  if (ep_type == WDS_DATA_EP_TYPE_BAM_DMUX_V01) {
    req.call_type_valid = 1;
    req.call_type = 1;
  }
  int rc = qmi_client_send_msg_sync(client, QMI_WDS_START_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                    sizeof resp, kStartTimeoutMs);
  if (xrv_pal_qmi_check_response("QMI_WDS_START_NETWORK_INTERFACE_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                 static_cast<int>(resp.resp.error)) == 0) {
    // A session without a handle could never be stopped: it is no start.
    if (resp.pkt_data_handle == 0) {
      XRV_LOGE(kTag, "start network interface answered without a session handle");
      return -1;
    }
    XRV_LOGI(kTag, "Start data session successfully.");
    *handle_out = resp.pkt_data_handle;
    return 0;
  }
  XRV_LOGE(kTag, "start network interface fail");
  if (rc != QMI_NO_ERR) return -1;
  if (resp.resp.error == QMI_ERR_NO_EFFECT_V01) {
    XRV_LOGE(kTag, "the data session is already started");
    // Only a session of ours whose handle we hold can be used (and released).
    CallState& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Family& fam = s.fam[f];
    if (fam.live && fam.handle && fam.handle_profile == profile_index) {
      *handle_out = fam.handle;
      *reused = true;
      return 0;
    }
    return -1;
  }
  if (resp.resp.error == QMI_ERR_CALL_FAILED_V01) {
    if (resp.call_end_reason_valid) {
      XRV_LOGE(kTag, "Data call fail end reason: %d,", static_cast<int>(resp.call_end_reason));
    }
    if (resp.verbose_call_end_reason_valid) {
      XRV_LOGE(kTag, "Data call fail end reason type: %d,verbose :%d,",
               static_cast<int>(resp.verbose_call_end_reason.call_end_reason_type),
               static_cast<int>(resp.verbose_call_end_reason.call_end_reason));
    }
  }
  return -1;
}

// Stops the family's session and waits for its disconnection. 0 when it was seen
// to disconnect.
int stop_family(int f, uint32_t handle) {
  CallState& s = state();
  xrv_pal_sem_t* sem = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    Family& fam = s.fam[f];
    bool made = fam.release_sem != nullptr;
    int rc = make_sem(&fam.release_sem, fam.release_sem_name);
    if (!made) {
      if (f == kV4) {
        XRV_LOGI(kTag, "data release sem init, ret=%d.", rc);
      } else {
        XRV_LOGI(kTag, "sim sem init, ret=%d.", rc);
      }
    }
    sem = fam.release_sem;
    fam.releasing = true;
    update_release_flag(s);
  }
  qmi_client_type client = xrv_pal_qmi_get_wds_client(static_cast<uint32_t>(f));
  wds_stop_network_interface_req_msg_v01 req;
  wds_stop_network_interface_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  req.pkt_data_handle = handle;
  int rc = client ? qmi_client_send_msg_sync(client, QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01, &req, sizeof req, &resp,
                                             sizeof resp, kStartTimeoutMs)
                  : QMI_INTERNAL_ERR;
  int result = 0;
  if (xrv_pal_qmi_check_response("QMI_WDS_STOP_NETWORK_INTERFACE_REQ_V01", rc, static_cast<int>(resp.resp.result),
                                 static_cast<int>(resp.resp.error)) != 0) {
    XRV_LOGE(kTag, "data connection_release failed for QMI");
    result = -1;
  } else {
    int w = wait_sem(sem, limits().release_wait_ms);
    if (w != 0) {
      XRV_LOGI(kTag, "[platform]: Wait sim sem failed, ret=%d.", w);
      result = -1;
    }
  }
  // Whatever the outcome, the stop is over: a later disconnection of this family
  // is the network's, and must reach the deactivation callback.
  std::lock_guard<std::mutex> g(s.lock);
  Family& fam = s.fam[f];
  drop_sem(&fam.release_sem);
  fam.releasing = false;
  fam.live = false;
  if (fam.handle == handle) fam.handle = 0;
  update_release_flag(s);
  return result;
}

// Starts the family's session on the profile, waits for it to connect and reads
// its runtime settings into info. A session that started but cannot be used is
// stopped again. 0 when the family is up.
int run_family(int f, uint32_t profile_index, xrv_pal_data_conn_info* info) {
  CallState& s = state();
  xrv_pal_sem_t* sem = nullptr;
  {
    std::lock_guard<std::mutex> g(s.lock);
    Family& fam = s.fam[f];
    int rc = make_sem(&fam.connect_sem, fam.connect_sem_name);
    XRV_LOGI(kTag, "data call sem init, ret=%d.", rc);
    sem = fam.connect_sem;
    fam.starting = true;
    fam.profile = static_cast<uint8_t>(profile_index);
  }
  uint32_t handle = 0;
  bool reused = false;
  int started = start_session(profile_index, f == kV6 ? 1 : 0, &handle, &reused);
  if (started == 0 && !reused) wait_sem(sem, limits().connect_wait_ms);
  {
    std::lock_guard<std::mutex> g(s.lock);
    Family& fam = s.fam[f];
    drop_sem(&fam.connect_sem);
    fam.starting = false;
    if (started == 0) {
      fam.handle = handle;
      fam.handle_profile = static_cast<uint8_t>(profile_index);
    }
  }
  if (started != 0) {
    XRV_LOGE(kTag, "%s", f == kV6 ? "start ipv6 data call fail" : "start ipv4 data call fail");
    return -1;
  }
  if (xrv_pal_qmi_wds_get_runtime_setting(profile_index, f == kV6 ? 1 : 0, info) != 0) {
    XRV_LOGE(kTag, "fail to get PDN runtime setting");
    stop_family(f, handle);
    return -1;
  }
  {
    // A session counted up is live, whether its connected report came or only
    // its runtime settings showed it up: its later drop is the caller's call's.
    std::lock_guard<std::mutex> g(s.lock);
    s.fam[f].live = true;
  }
  if (f == kV6) {
    info->ipv6_pkt_handle = handle;
  } else {
    info->ipv4_pkt_handle = handle;
  }
  return 0;
}

void rollback(const xrv_pal_data_conn_info* info) {
  if (info->ipv4_pkt_handle) stop_family(kV4, info->ipv4_pkt_handle);
  if (info->ipv6_pkt_handle) stop_family(kV6, info->ipv6_pkt_handle);
}

int check_interface(char* addr, size_t size) {
  int rc = xrv_seam_iface_up(XRV_PAL_DATA_IFACE, addr, size);
  switch (rc) {
    case XRV_SEAM_IFACE_NO_SOCKET:
      XRV_LOGE(kTag, "Unable to open the network device");
      return -1;
    case XRV_SEAM_IFACE_NO_FLAGS:
      XRV_LOGE(kTag, "Unable to obtain the interface flag");
      return -1;
    case XRV_SEAM_IFACE_UP:
      break;
    case XRV_SEAM_IFACE_NO_ADDRS:
      XRV_LOGI(kTag, "interface %s exist", XRV_PAL_DATA_IFACE);
      XRV_LOGE(kTag, "getifaddrs() failed: %s", std::strerror(errno));
      return -1;
    default:
      XRV_LOGE(kTag, "interface %s not exist", XRV_PAL_DATA_IFACE);
      return -1;
  }
  XRV_LOGI(kTag, "interface %s exist", XRV_PAL_DATA_IFACE);
  if (addr[0] == '\0') {
    XRV_LOGE(kTag, "Interface %s has no valid IPv4/IPv6 address", XRV_PAL_DATA_IFACE);
    return -1;
  }
  return 0;
}

int wait_interface(char* addr, size_t size) {
  xrv_pal_data_call_limits l = limits();
  for (uint32_t i = 1; i <= l.iface_checks; ++i) {
    if (check_interface(addr, size) == 0) return 0;
    XRV_LOGI(kTag, "wait %s setup", XRV_PAL_DATA_IFACE);
    if (i < l.iface_checks) std::this_thread::sleep_for(std::chrono::milliseconds(l.iface_interval_ms));
  }
  return -1;
}

void run_command(const char* fmt_kind) {
  char cmd[256];
  if (std::strcmp(fmt_kind, "route") == 0) {
    std::snprintf(cmd, sizeof cmd, "route add default dev %s", XRV_PAL_DATA_IFACE);
  } else if (std::strcmp(fmt_kind, "route6") == 0) {
    std::snprintf(cmd, sizeof cmd, "ip -6 route add default dev %s", XRV_PAL_DATA_IFACE);
  } else {
    std::snprintf(cmd, sizeof cmd, "ip link set %s mtu %u", XRV_PAL_DATA_IFACE, kMtu);
  }
  xrv_seam_system(cmd);
}

bool zero16(const uint8_t* a) {
  static const uint8_t kZero[16] = {};
  return std::memcmp(a, kZero, 16) == 0;
}

// Puts the real servers of a pair on top of the resolver file; an address the
// call did not deliver (all zero) is never written as a server.
void insert_servers(const char* primary, bool primary_real, const char* secondary, bool secondary_real) {
  if (primary_real && secondary_real) {
    xrv_pal_insert_dns_addr_top(primary, secondary);
  } else if (primary_real || secondary_real) {
    const char* only = primary_real ? primary : secondary;
    xrv_pal_insert_dns_addr_top(only, only);
  }
}

// The family's session ended without a stop of ours being seen through
// (f < 0: a report of neither client): a stop waiting for it is over, a start
// waiting for it fails at once, and a call's live session is reported lost to
// the deactivation callback with the reason given. only_session, when not 0:
// nothing but a stop or the live session of that handle ended (a start made
// since is not it).
void session_ended(int f, uint32_t reason, uint32_t only_session = 0) {
  CallState& s = state();
  xrv_pal_data_conn_deact_ind_cb_t cb = nullptr;
  xrv_pal_data_conn_deact_ind report;
  std::memset(&report, 0, sizeof report);
  {
    std::lock_guard<std::mutex> g(s.lock);
    Family* fam = f < 0 ? nullptr : &s.fam[f];
    if (fam && fam->releasing) {
      XRV_LOGI(kTag, "wds manual disconnected event");
      if (fam->release_sem) xrv_pal_sem_post(fam->release_sem);
      fam->releasing = false;
      update_release_flag(s);
      return;
    }
    if (only_session && (!fam || fam->starting || !fam->live || fam->handle != only_session)) return;
    XRV_LOGI(kTag, "wds abnormal disconnected event");
    if (fam && fam->starting) {
      // The session being set up ended before it was usable: end the wait at
      // once; the start then fails on its runtime settings.
      fam->live = false;
      if (fam->connect_sem) xrv_pal_sem_post(fam->connect_sem);
      return;
    }
    report.reserved = 0;
    report.call_id = -1;
    if (fam && fam->live) {
      report.call_id = static_cast<int8_t>(fam->profile);
      fam->live = false;
      fam->handle = 0;
    }
    report.network_error_code = reason;
    cb = s.cb;
  }
  if (cb) cb(&report);
}

}  // namespace

extern "C" int32_t xrv_pal_qmi_wds_client_init(uint32_t index) {
  if (index > 1) return -1;
  return xrv_pal_qmi_client_create(index == 1 ? XRV_PAL_QMI_CLIENT_WDS_V6 : XRV_PAL_QMI_CLIENT_WDS_V4,
                                   xrv_pal_wds_qmi_ind_cb);
}

extern "C" qmi_client_type xrv_pal_qmi_get_wds_client(uint32_t index) {
  if (index > 1) return 0;
  return xrv_pal_qmi_client_get(index == 1 ? XRV_PAL_QMI_CLIENT_WDS_V6 : XRV_PAL_QMI_CLIENT_WDS_V4,
                                xrv_pal_wds_qmi_ind_cb);
}

extern "C" void xrv_pal_data_call_set_limits(const xrv_pal_data_call_limits* l) {
  CallState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.limits = l ? *l : kDefaultLimits;
  if (s.limits.iface_checks == 0) s.limits.iface_checks = 1;
}

extern "C" void xrv_pal_data_call_host_reset(void) {
  CallState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.cb = nullptr;
  s.user = nullptr;
  s.limits = kDefaultLimits;
  for (Family& f : s.fam) {
    f.starting = f.releasing = f.live = false;
    f.handle = 0;
    f.profile = f.handle_profile = 0;
  }
  update_release_flag(s);
}

extern "C" int32_t xrv_pal_data_connection_deactivated_regisetr(xrv_pal_data_conn_deact_ind_cb_t cb, void* user) {
  if (!cb) {
    XRV_LOGE(kTag, "data_connection_deact_ind_cb is invalid");
    return -1;
  }
  CallState& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.cb = cb;
  s.user = user;
  return 0;
}

extern "C" int32_t xrv_pal_qmi_wds_start_data_session(uint32_t profile_index, uint32_t family, uint32_t* ipv4_handle,
                                                      uint32_t* ipv6_handle) {
  if (!ipv4_handle || !ipv6_handle) return -1;
  uint32_t handle = 0;
  bool reused = false;
  if (start_session(profile_index, family, &handle, &reused) != 0) return -1;
  *(family == 1 ? ipv6_handle : ipv4_handle) = handle;
  return 0;
}

extern "C" int32_t xrv_pal_check_network_interface(void) {
  char addr[INET6_ADDRSTRLEN] = {0};
  return check_interface(addr, sizeof addr);
}

extern "C" void xrv_pal_wds_qmi_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_len,
                                       void*) {
  XRV_LOGI(kTag, "Network pal qmi indication process");
  if (msg_id != QMI_WDS_PKT_SRVC_STATUS_IND_V01) {
    XRV_LOGE(kTag, "It is not QMI_WDS_PKT_SRVC_STATUS_IND_V01 indication");
    return;
  }
  wds_pkt_srvc_status_ind_msg_v01 ind;
  std::memset(&ind, 0, sizeof ind);
  int rc = qmi_client_message_decode(handle, QMI_IDL_INDICATION, msg_id, ind_buf, ind_len, &ind, sizeof ind);
  if (rc != 0) {
    XRV_LOGE(kTag, "Error in decoding QMI_WDS_PKT_SRVC_STATUS_IND_V01, rc=%i", rc);
    return;
  }
  int conn_state = xrv_pal_qmi_wds_convert_connect_state(ind.status.connection_status);
  uint32_t ip_family = ind.ip_family_valid ? ind.ip_family : 0;
  XRV_LOGI(kTag, "newState:%d, ip_family:ipv%d", conn_state, static_cast<int>(ip_family));
  XRV_LOGI(kTag, "receive new connect state: %d", conn_state);
  int f = family_of(handle, ip_family);
  CallState& s = state();
  if (conn_state == XRV_PAL_CONNECT_STATE_CONNECTED) {
    XRV_LOGI(kTag, "wds connected event,post sem");
    std::lock_guard<std::mutex> g(s.lock);
    if (f < 0) return;
    Family& fam = s.fam[f];
    if (fam.starting) fam.live = true;
    if (fam.connect_sem) xrv_pal_sem_post(fam.connect_sem);
    return;
  }
  if (conn_state != XRV_PAL_CONNECT_STATE_DISCONNECTED) {
    XRV_LOGI(kTag, "wds other event");
    return;
  }
  session_ended(f, ind.call_end_reason_valid           ? ind.call_end_reason
                   : ind.verbose_call_end_reason_valid ? ind.verbose_call_end_reason.call_end_reason
                                                       : 0);
}

extern "C" int xrv_pal_wds_service_restarted(qmi_client_type handle) {
  // The family's session lived in the service that ended: the modem is asked
  // whether it still has it, and a session it no longer has ended as one the
  // network ends, the call reported lost.
  int f = family_of(handle, 0);
  if (f < 0) return 0;
  CallState& s = state();
  uint32_t session = 0;
  {
    // A start under way is left to its own wait and its runtime settings.
    std::lock_guard<std::mutex> g(s.lock);
    const Family& fam = s.fam[f];
    if (fam.starting || (!fam.live && !fam.releasing)) {
      XRV_LOGI(kTag, "WDS service serves again: no ipv%d data session to look for", f == kV6 ? 6 : 4);
      return 0;
    }
    session = fam.handle;
  }
  wds_get_pkt_srvc_status_req_msg_v01 req;
  wds_get_pkt_srvc_status_resp_msg_v01 resp;
  std::memset(&req, 0, sizeof req);
  std::memset(&resp, 0, sizeof resp);
  if (xrv_pal_qmi_send_checked(handle, QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01, "QMI_WDS_GET_PKT_SRVC_STATUS_REQ_V01", req,
                               resp, kRequestTimeoutMs) != 0) {
    return -1;
  }
  if (resp.connection_status == WDS_CONNECTION_STATUS_CONNECTED_V01) {
    XRV_LOGI(kTag, "WDS service serves again: the modem keeps the ipv%d data session", f == kV6 ? 6 : 4);
    return 0;
  }
  XRV_LOGI(kTag, "WDS service serves again: the ipv%d data session ended with it", f == kV6 ? 6 : 4);
  session_ended(f, 0, session);
  return 0;
}

extern "C" int32_t xrv_pal_data_conn_sync(const apn_profile* profile, xrv_pal_data_conn_info* info) {
  XRV_LOGI(kTag, "entering");
  if (!profile || !info) {
    XRV_LOGE(kTag, "act data_call failed for param");
    return -1;
  }
  uint32_t type = profile->pdp_type;
  if (type < XRV_PAL_PDP_IPV4 || type > XRV_PAL_PDP_IPV4V6) {
    XRV_LOGE(kTag, "invalid pdp_type %u", type);
    return -1;
  }
  uint32_t index = 0;
  if (xrv_pal_profile_find_or_create(profile, &index) != 0) {
    XRV_LOGE(kTag, "Fail to find or create a profile");
    return -1;
  }
  XRV_LOGI(kTag, "start data call in profile index: %d", static_cast<int>(index));
  std::memset(info, 0, sizeof *info);

  bool v4_ok = false;
  if (type == XRV_PAL_PDP_IPV4 || type == XRV_PAL_PDP_IPV4V6) {
    v4_ok = run_family(kV4, index, info) == 0;
    if (!v4_ok && type == XRV_PAL_PDP_IPV4) return -1;
  }
  if (type == XRV_PAL_PDP_IPV6 || type == XRV_PAL_PDP_IPV4V6) {
    bool v6_ok = run_family(kV6, index, info) == 0;
    if (!v6_ok && type == XRV_PAL_PDP_IPV6) return -1;
    if (!v6_ok && !v4_ok) {
      XRV_LOGE(kTag, "ipv4 & ipv6 data call fail");
      return -1;
    }
  }

  info->profile_index = static_cast<uint8_t>(index);
  char if_addr[INET6_ADDRSTRLEN] = {0};
  if (wait_interface(if_addr, sizeof if_addr) != 0) {
    XRV_LOGE(kTag, "fail to setup interface");
    rollback(info);
    return -1;
  }
  XRV_LOGI(kTag, "Interface %s has IP address: %s", XRV_PAL_DATA_IFACE, if_addr);
  if (type == XRV_PAL_PDP_IPV4) {
    run_command("route");
  } else if (type == XRV_PAL_PDP_IPV6) {
    run_command("route6");
  } else {
    run_command("route6");
    run_command("route");
  }
  run_command("mtu");
  XRV_LOGI(kTag, "act data_call success! apn:%s, pdp_type %d,interface_name: %s",
           std::string(info->apn_name, strnlen(info->apn_name, sizeof info->apn_name)).c_str(), info->pdp_type,
           XRV_PAL_DATA_IFACE);

  char v4[32] = {0}, v4_dns1[32] = {0}, v4_dns2[32] = {0};
  char v6[64] = {0}, v6_dns1[64] = {0}, v6_dns2[64] = {0};
  xrv_pal_covert_ip_to_str(info->ipv4_addr, v4, sizeof v4);
  in_addr a4;
  if (inet_pton(AF_INET, v4, &a4) != 1) {
    XRV_LOGE(kTag, "fail to pton addres");
    rollback(info);
    return -1;
  }
  info->ipv4_addr = a4.s_addr;
  xrv_pal_covert_ip_to_str(info->ipv4_dns_primary, v4_dns1, sizeof v4_dns1);
  xrv_pal_covert_ip_to_str(info->ipv4_dns_secondary, v4_dns2, sizeof v4_dns2);
  xrv_pal_covert_ipv6_to_str(info->ipv6_addr, v6, sizeof v6);
  in6_addr a6;
  if (inet_pton(AF_INET6, v6, &a6) != 1) {
    XRV_LOGE(kTag, "fail to pton addres");
    rollback(info);
    return -1;
  }
  std::memcpy(info->ipv6_addr, &a6, sizeof info->ipv6_addr);
  xrv_pal_covert_ipv6_to_str(info->ipv6_dns_primary, v6_dns1, sizeof v6_dns1);
  xrv_pal_covert_ipv6_to_str(info->ipv6_dns_secondary, v6_dns2, sizeof v6_dns2);
  XRV_LOGI(kTag, "v4 addr= %s", v4);
  XRV_LOGI(kTag, "v4 p dns addr= %s", v4_dns1);
  XRV_LOGI(kTag, "v4 s dns addr= %s", v4_dns2);
  XRV_LOGI(kTag, "v6 addr= %s", v6);
  XRV_LOGI(kTag, "v6 p dns=%s", v6_dns1);
  XRV_LOGI(kTag, "v6 s dns= %s", v6_dns2);
  // IPv6 servers first, then IPv4 on top of them: the IPv4 servers come first.
  insert_servers(v6_dns1, !zero16(info->ipv6_dns_primary), v6_dns2, !zero16(info->ipv6_dns_secondary));
  insert_servers(v4_dns1, info->ipv4_dns_primary != 0, v4_dns2, info->ipv4_dns_secondary != 0);
  return 0;
}

extern "C" int32_t xrv_pal_data_conn_release(const xrv_pal_data_conn_info* info) {
  if (!info) {
    XRV_LOGE(kTag, "[platform] data connection_release failed for param");
    return -1;
  }
  int result = -1;
  bool any = false;
  bool failed = false;
  if (info->ipv4_pkt_handle) {
    XRV_LOGI(kTag, "start release IPV4");
    any = true;
    failed |= stop_family(kV4, info->ipv4_pkt_handle) != 0;
  }
  if (info->ipv6_pkt_handle) {
    XRV_LOGI(kTag, "start release IPV6");
    any = true;
    failed |= stop_family(kV6, info->ipv6_pkt_handle) != 0;
  }
  if (any && !failed) result = 0;
  XRV_LOGI(kTag, "[platform] data connection_release successfully");
  return result;
}
