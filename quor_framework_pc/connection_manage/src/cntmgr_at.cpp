// AT+QXRVLCNT: the host establishes, releases or redials the daemon's data call and
// reads the manager's state, connection, retry figures, IoT traffic and
// synchronised time. Every operation runs on the IPC thread inside the front
// end's call and never waits for a data call: a request is answered as soon as
// the manager has accepted or refused it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_ulvex_at_answer.h"

namespace {

constexpr size_t kAnswerSize = 256;  // the connection text is cut at 255 characters
constexpr uint32_t kHostReserved0 = 3;
constexpr uint32_t kHostReserved1 = 5;
constexpr int32_t kErrNotSynchronised = 11;

enum SendValue : uint32_t { kEstablish = 1, kRelease = 2, kRedial = 3 };

int32_t invalid() {
  CNTMGR_LOG(XRV_PAL_LOG_ERROR, "The input parameter is incorrect.");
  return 7;
}

// The request's text, terminated within its field.
void text_of(const at_req_cmd* copy, char* out, size_t size) {
  size_t n = strnlen(copy->cnt.text, sizeof copy->cnt.text);
  if (n >= size) n = size - 1;
  std::memcpy(out, copy->cnt.text, n);
  out[n] = '\0';
}

// The host's connect request: the APN name alone, asking for IPv4v6 so that the
// call comes up with whichever family the network grants (the data call refuses
// a request without a PDP type before dialling).
cntmgr_connection_req host_request(const at_req_cmd* copy) {
  cntmgr_connection_req req;
  std::memset(&req, 0, sizeof req);
  req.reserved[0] = kHostReserved0;
  req.reserved[1] = kHostReserved1;
  text_of(copy, req.profile.apn_name, sizeof req.profile.apn_name);
  req.profile.pdp_type = XRV_PAL_PDP_IPV4V6;
  return req;
}

int32_t refuse(const at_req_cmd* request, int32_t result) {
  xrv_ulvex_at_cmd_exception_response(request);
  return result;
}

bool registered_for_host() {
  uint32_t reg = 0;
  if (cntmgr::registered(&reg)) return true;
  CNTMGR_LOGW("register state: %u, can not start data call", reg);
  return false;
}

struct Operation {
  uint32_t oper;
  int32_t (*run)(const at_req_cmd* request, const at_req_cmd* copy);
};

int32_t op_send(const at_req_cmd* r, const at_req_cmd* c) { return xrv_ulvex_cntmgr_external_at_send_req(r, c); }
int32_t op_state(const at_req_cmd* r, const at_req_cmd*) { return xrv_ulvex_cntmgr_external_at_get_state(r); }
int32_t op_info(const at_req_cmd* r, const at_req_cmd*) { return xrv_ulvex_cntmgr_external_at_get_connect_info(r); }
int32_t op_retry(const at_req_cmd* r, const at_req_cmd*) { return xrv_ulvex_cntmgr_external_at_get_retry_params(r); }
int32_t op_traffic(const at_req_cmd* r, const at_req_cmd*) { return xrv_ulvex_cntmgr_external_at_get_traffic_info(r); }
int32_t op_time(const at_req_cmd* r, const at_req_cmd* c) {
  return xrv_ulvex_cntmgr_external_at_modific_utc_time(r, c);
}

const Operation kOperations[] = {
    {0, op_send}, {1, op_state}, {2, op_info}, {3, op_retry}, {4, op_traffic}, {5, op_time},
};

}  // namespace

extern "C" {

int32_t xrv_ulvex_cntmgr_at_handle(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request || !copy) return invalid();
  for (const Operation& op : kOperations) {
    if (op.oper == copy->head.oper) return op.run(request, copy);
  }
  CNTMGR_LOGE("oper code invalid: %u", copy->head.oper);
  return refuse(request, -1);
}

int32_t xrv_ulvex_cntmgr_external_at_send_req(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request || !copy) return invalid();
  int32_t rc;
  switch (copy->cnt.value) {
    case kRelease:
      rc = xrv_ulvex_cntmgr_release_connection_req(xrv_ulvex_pc_client_conmgr_release_con_cb);
      break;
    case kEstablish:
    case kRedial: {
      if (!registered_for_host()) return refuse(request, XRV_ULVEX_CNTMGR_ERR_NOT_REGISTERED);
      cntmgr_connection_req req = host_request(copy);
      rc = copy->cnt.value == kEstablish ? xrv_ulvex_cntmgr_establish_connection_req(&req)
                                         : xrv_ulvex_cntmgr_redial_connection_req(&req);
      break;
    }
    default:
      // The host's command must not wait for the AT service's time-out.
      CNTMGR_LOGE("connect operation value %u invalid", copy->cnt.value);
      return refuse(request, 7);
  }
  if (rc != 0) return refuse(request, XRV_ULVEX_CNTMGR_ERR_GIVE_UP);
  xrv_ulvex_at_cmd_success_response(request, nullptr);
  return 0;
}

int32_t xrv_ulvex_cntmgr_external_at_get_state(const at_req_cmd* request) {
  if (!request) return invalid();
  char text[kAnswerSize];
  std::snprintf(text, sizeof text, "CNTMGR status: %s",
                xrv_ulvex_cntmgr_state_name(xrv_ulvex_cntmgr_get_connection_status()));
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

int32_t xrv_ulvex_cntmgr_external_at_get_connect_info(const at_req_cmd* request) {
  if (!request) return invalid();
  xrv_pal_data_conn_info info = cntmgr::conn_info_snapshot();
  const uint8_t* v4 = reinterpret_cast<const uint8_t*>(&info.ipv4_addr);
  const uint8_t* a = info.ipv6_addr;
  char text[kAnswerSize];
  std::snprintf(text, sizeof text,
                "\nid: %u\napn_name: %.*s\npdp type: %u\ninterface id: %u\nipv4 addr: %u.%u.%u.%u\nipv6 addr: "
                "%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x\n",
                info.profile_index, static_cast<int>(strnlen(info.apn_name, sizeof info.apn_name)), info.apn_name,
                info.pdp_type, info.interface_id, v4[0], v4[1], v4[2], v4[3], a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

// "retry period" shows first_attempt and "timeout" the retry period, as the host's
// tools read them.
int32_t xrv_ulvex_cntmgr_external_at_get_retry_params(const at_req_cmd* request) {
  if (!request) return invalid();
  cntmgr::RetryFigures f = cntmgr::retry_figures();
  char text[kAnswerSize];
  std::snprintf(text, sizeof text, "\nretry count: %u\nretry period: %u\nretry max: %u\ntimeout: %u", f.retry_count,
                f.first_attempt, f.retry_max, f.retry_period_ms);
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

int32_t xrv_ulvex_cntmgr_external_at_get_traffic_info(const at_req_cmd* request) {
  if (!request) return invalid();
  cntmgr_traffic_query q;
  std::memset(&q, 0, sizeof q);
  int32_t rc = xrv_ulvex_cntmgr_get_iot_traffic_req(&q);
  char text[kAnswerSize];
  if (rc == 0) {
    std::snprintf(text, sizeof text, "\nrx: %d\ntx: %d\nstart time:%.*s\nend time:%.*s\n", q.rx, q.tx,
                  static_cast<int>(strnlen(q.start_time, sizeof q.start_time)), q.start_time,
                  static_cast<int>(strnlen(q.end_time, sizeof q.end_time)), q.end_time);
  } else if (rc == -1) {
    std::snprintf(text, sizeof text, "\nrx:\ntx:\nstart time:\nend time:\n");
  } else {
    CNTMGR_LOGE("nts get iot traffic req failed");
    return refuse(request, -1);
  }
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

int32_t xrv_ulvex_cntmgr_external_at_modific_utc_time(const at_req_cmd* request, const at_req_cmd* copy) {
  if (!request || !copy) return invalid();
  pc_client_utc_time* rec = xrv_ulvex_cntmgr_get_utc_time_record();
  char text[kAnswerSize];
  switch (copy->cnt.value) {
    case 0: {
      uint32_t tx = rec->txTm.load();
      cntmgr_date_time d;
      xrv_ulvex_cntmgr_transform_timestamps(&tx, &d);
      std::snprintf(text, sizeof text, "\n Get utc time: %04u-%02u-%02u %02u:%02u:%02u\n vlaue:%lu\n", d.calendar.year,
                    d.calendar.month, d.calendar.day, d.calendar.hour, d.calendar.minute, d.calendar.second,
                    static_cast<unsigned long>(tx));
      break;
    }
    case 1: {
      if (xrv_ulvex_cntmgr_get_ntp_sync_flag() != 1) return refuse(request, kErrNotSynchronised);
      char number[sizeof copy->cnt.text + 1];
      text_of(copy, number, sizeof number);
      // Only the record's time changes; the system clock stays as it is.
      uint32_t value = static_cast<uint32_t>(std::strtoll(number, nullptr, 10));
      rec->txTm = value;
      std::snprintf(text, sizeof text, "\n Set utc vlaue:%lu\n", static_cast<unsigned long>(value));
      break;
    }
    default:
      text[0] = '\0';
      break;
  }
  xrv_ulvex_at_cmd_success_response(request, text);
  return 0;
}

}  // extern "C"
