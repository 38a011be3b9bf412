// Profile operations: the requests that wrap one LPA call each, guarded by the
// state flag, and the runner of the next operation.
#include <chrono>
#include <cstring>
#include <thread>

#include "esimsrv_internal.h"
#include "esimsrv_context.h"
#include "esimsrv_links.h"
#include "esimsrv_nvram.h"
#include "esimsrv_tables.h"
#include "korlpa.h"
#include "xrv_pal_sim.h"

namespace {

constexpr uint32_t kCodeNotFound = 0x2109;
constexpr uint32_t kCodeAlreadyEnabled = 0x210A;
constexpr uint32_t kCodeAlreadyDisabled = 0x210D;
const char kSmdpCert[] = "/etc/smdp+.cer";

struct ClassRange {
  uint32_t first;
  uint32_t last;
  int32_t cls;
};

// The library's error codes by class; every code outside these ranges is -1.
const ClassRange kClasses[] = {
    {0x0000, 0x0000, 0}, {0x1001, 0x1001, 3}, {0x2002, 0x2008, 3}, {0x200B, 0x200E, 3}, {0x2010, 0x2012, 3},
    {0x2013, 0x2014, 2}, {0x2016, 0x2017, 2}, {0x2018, 0x2020, 3}, {0x2101, 0x210A, 3}, {0x210B, 0x210B, 1},
    {0x210C, 0x210E, 3}, {0x2201, 0x2205, 3}, {0x2301, 0x2301, 2}, {0x2302, 0x2315, 3}, {0x2317, 0x2331, 3},
    {0x8000, 0x8008, 3}, {0x8009, 0x8009, 2}, {0x800A, 0x801E, 3},
};

void pause_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

esimsrv_settings current_settings() {
  esimsrv_settings s;
  xrv_ulvex_esimsrv_settings_get(&s);
  return s;
}

// Puts the state flag back to ready when a request ends, on every path.
struct ReadyOnExit {
  ~ReadyOnExit() { xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY); }
};

// The ICCID requests' one shape.
struct IccidRequest {
  const char* name;  // for the log
  uint32_t state;    // the flag while it runs
  int32_t (*call)(const uint8_t*, uint32_t);
  const char* done_verb;  // of the line "Operation for <verb> profile <outcome>."
  uint32_t success_code;  // a failure code that counts as done (0: none)
  bool refuse_empty;      // an empty ICCID is refused (enable, disable)
  bool class_result;      // the result is the error class (delete), else -1
};

const IccidRequest kEnable = {
    "enable", ESIMSRV_STATE_ENABLE, lpaEnableProfileByIccid, "enabling", kCodeAlreadyEnabled, true, false};
const IccidRequest kDisable = {
    "disable", ESIMSRV_STATE_DISABLE, lpaDisableProfileByIccid, "disabling", kCodeAlreadyDisabled, true, false};
const IccidRequest kDelete = {"delete", ESIMSRV_STATE_DELETE, lpaDeleteProfileByIccid, "delete", 0, false, true};

// Runs one ICCID request; *code receives the library's code of a failed call
// (0 when the call was not made or succeeded).
int32_t run_iccid_request(const IccidRequest& r, const char* iccid, uint32_t* code) {
  *code = 0;
  ESIM_LOGD("%s profile request, iccid %s", r.name, iccid ? iccid : "(null)");
  if (!iccid || (r.refuse_empty && !*iccid)) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  char text[ESIMSRV_ICCID_SIZE];
  xrv_ulvex_copy_text(text, sizeof text, iccid);
  if (!esimsrv_iccid_is_hex(text)) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "iccid is not hex digits only, refused");
    return ESIMSRV_ERR_PARAM;
  }
  if (!esimsrv_state_begin(r.state)) {
    ESIM_LOGE(ESIMSRV_ERR_NOT_READY, "eSIM status not ready!");
    return ESIMSRV_ERR_NOT_READY;
  }
  ReadyOnExit ready;
  uint8_t bytes[10] = {};
  const uint32_t n = esimsrv_iccid_to_card(text, bytes);
  const int32_t ok = r.call(bytes, n);
  ESIM_LOGD("Operation for %s profile %s.", r.done_verb, ok ? "is successful" : "has failed");
  if (ok) return 0;
  *code = lpaGetErrorCode();
  if (r.class_result) {
    ESIM_LOGE(ESIMSRV_ERR_DELETE, "=> Error code: %s", lpaGetErrorCodeDescription(*code));
  } else {
    ESIM_LOGD("=> Error code: %s", lpaGetErrorCodeDescription(*code));
  }
  if (*code == kCodeNotFound) {
    ESIM_LOGD("iccid not found need to sync");
    if (xrv_ulvex_esimsrv_get_all_profiles_info() != 0) ESIM_LOGE(ESIMSRV_ERR_PARAM, "sync iccid fail");
  }
  if (r.success_code != 0 && *code == r.success_code) return 0;
  if (!r.class_result) return -1;
  // A failure without a code is still a failure.
  const int32_t cls = xrv_ulvex_esimsrv_lpa_err_class(*code);
  return cls == 0 ? -1 : cls;
}

// Calls a request; once more after the retry pause when it fails. The second
// result decides. last_code receives the code of the last call.
template <typename Call>
int32_t with_retry(Call call) {
  int32_t rc = call();
  if (rc != 0) {
    ESIM_LOGE(rc, "retry once after 500ms");
    pause_ms(current_settings().oper_retry_ms);
    rc = call();
  }
  return rc;
}

// A critical event; the operation's failure line only when it cannot be recorded.
void record_event(int32_t error, const char* failure_line) {
  if (esimsrv_links_get()->critical_log(ESIMSRV_APP_ID, error) != 0) ESIM_LOGE(error, "%s", failure_line);
}

int32_t enable_once(const char* iccid) {
  uint32_t code;
  return run_iccid_request(kEnable, iccid, &code);
}

int32_t disable_once(const char* iccid) {
  uint32_t code;
  return run_iccid_request(kDisable, iccid, &code);
}

void release_channel(const char* refusal_line) {
  if (xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "%s", refusal_line);
  }
}

void write_tables(const char* line) {
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  EsimLockGuard g(c->table_lock);
  int32_t rc = xrv_ulvex_esimsrv_nvram_write(&c->tables, ESIMSRV_NV_TABLES);
  ESIM_LOGD("%s%d", line, rc);
}

void run_download(const esimsrv_oper_args& a) {
  const esimsrv_links* l = esimsrv_links_get();
  if (l->connection_status() != CNTMGR_CONNECTED || l->working_mode() != 1 || xrv_pal_get_current_sim_slot() != 1) {
    ESIM_LOGD("download needs the IoT data connection on the eUICC, not run");
    return;
  }
  if (xrv_ulvex_esimsrv_download_profile_req(a.activation_code) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_DOWNLOAD, "profile download fail!");
  }
}

void run_switch(const esimsrv_oper_args& a) {
  esimsrv_links_get()->update_iot_apn();
  if (xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) == 0) {
    if (with_retry([&] { return enable_once(a.iccid); }) != 0) record_event(ESIMSRV_ERR_SWITCH, "profile switch fail!");
  }
  release_channel("esimsrv release mutex lock fail wehen switch profile!");
}

void run_delete(const esimsrv_oper_args& a) {
  bool deleted = false;
  if (xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) == 0) {
    if (with_retry([&] { return disable_once(a.iccid); }) != 0) {
      record_event(ESIMSRV_ERR_DISABLE, "profile disable fail!");
    }
    uint32_t code = 0;
    const int32_t rc = with_retry([&] { return run_iccid_request(kDelete, a.iccid, &code); });
    if (rc != 0) record_event(ESIMSRV_ERR_DELETE, "profile delete fail!");
    // The tables follow the card: the ICCID goes once the card deleted the
    // profile, or does not hold it.
    deleted = rc == 0 || code == kCodeNotFound;
  }
  release_channel("esimsrv release mutex lock fail wehen delete profile!");
  if (!deleted) {
    ESIM_LOGD("delete of iccid %s not done, profile tables kept", a.iccid);
    return;
  }
  esimsrv_context* c = xrv_ulvex_esimsrv_ctx_get();
  EsimLockGuard g(c->table_lock);
  xrv_ulvex_esimsrv_delete_profile_from_list(a.iccid);
  ESIM_LOGD("delete iccid is:%s", a.iccid);
  write_tables("write eismsrv nvram result:");
}

void run_token_refresh(const esimsrv_oper_args& a) {
  if (with_retry([&] { return xrv_ulvex_esimsrv_refresh_token_req(a.token); }) != 0) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "token refresh fail!");
  }
}

void run_disable(const esimsrv_oper_args& a) {
  if (xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) == 0) {
    if (with_retry([&] { return disable_once(a.iccid); }) != 0) {
      record_event(ESIMSRV_ERR_DISABLE, "profile disable fail!");
    }
  }
  release_channel("esimsrv release mutex lock fail wehen disable profile!");
}

struct OperRow {
  uint32_t oper;
  void (*run)(const esimsrv_oper_args&);
};

const OperRow kOperations[] = {
    {ESIMSRV_OPER_DOWNLOAD, run_download}, {ESIMSRV_OPER_SWITCH, run_switch},
    {ESIMSRV_OPER_DELETE, run_delete},     {ESIMSRV_OPER_TOKEN_REFRESH, run_token_refresh},
    {ESIMSRV_OPER_DISABLE, run_disable},
};

}  // namespace

extern "C" {

int32_t xrv_ulvex_esimsrv_lpa_err_class(uint32_t code) {
  for (const auto& r : kClasses) {
    if (code >= r.first && code <= r.last) return r.cls;
  }
  return -1;
}

void xrv_ulvex_esimsrv_set_download_cert_path(const char* path) {
  ESIM_LOGE(ESIMSRV_ERR_PARAM, "cert path: %s", path ? path : "(null)");
  if (path) lpaManagerES9Plus_setCertPath(path);
}

int32_t xrv_ulvex_esimsrv_external_enable_profile_req(const char* iccid) { return enable_once(iccid); }

int32_t xrv_ulvex_esimsrv_external_disable_profile_req(const char* iccid) { return disable_once(iccid); }

int32_t xrv_ulvex_esimsrv_delete_profile_req(const char* iccid) {
  uint32_t code;
  return run_iccid_request(kDelete, iccid, &code);
}

int32_t xrv_ulvex_esimsrv_download_profile_req(const char* activation_code) {
  ESIM_LOGD("entering download profile req!");
  if (!activation_code) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  if (!esimsrv_state_begin(ESIMSRV_STATE_DOWNLOAD)) {
    ESIM_LOGE(ESIMSRV_ERR_NOT_READY, "eSIM status not ready!");
    return ESIMSRV_ERR_NOT_READY;
  }
  int32_t result = -1;
  if (xrv_ulvex_esimsrv_try_acquire_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) != 0) {
    // Not attempted: a failure, so that the operation is not counted as done.
    xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
    ESIM_LOGE(ESIMSRV_ERR_DOWNLOAD, "logical channel busy, download not attempted");
  } else {
    xrv_ulvex_esimsrv_set_download_cert_path(kSmdpCert);
    uint8_t params[LPA_DOWNLOAD_PARAMS_SIZE] = {};
    int32_t installed = 0;
    const int32_t ok = lpaDownloadProfile(activation_code, params, &installed);
    ESIM_LOGD("lpaDownloadProfile API returned %s", ok ? "true" : "false");
    if (ok) {
      result = 0;
    } else {
      const uint32_t code = lpaGetErrorCode();
      ESIM_LOGE(ESIMSRV_ERR_DOWNLOAD, "=> Error code: %s", lpaGetErrorCodeDescription(code));
      const int32_t cls = xrv_ulvex_esimsrv_lpa_err_class(code);
      result = cls == 0 ? -1 : cls;  // a failure without a code is still a failure
    }
    xrv_ulvex_esimsrv_state_set(ESIMSRV_STATE_READY);
    ESIM_LOGD("installed profiles: %d", installed);
    xrv_ulvex_esimsrv_get_all_profiles_info();
  }
  if (xrv_ulvex_esimsrv_release_logical_channel_mutex_lock(ESIMSRV_CHANNEL_ESIM) != 0) {
    ESIM_LOGD("esimsrv release mutex lock fail when download profile");
  }
  write_tables("write nv result=");
  return result;
}

int32_t xrv_ulvex_esimsrv_refresh_token_req(const char* token) {
  if (!token) {
    ESIM_LOGE(ESIMSRV_ERR_PARAM, "invalid msg is NULL");
    return ESIMSRV_ERR_PARAM;
  }
  // Through NV 176's door: the service uses the token once it is stored, and a
  // token that could not be stored leaves the one in use.
  const xrv_record::Outcome o =
      xrv_record::update(esimsrv_query_door(), "token refresh", [&](ulvex_esimsrv_query_nvram& q) {
        xrv_ulvex_copy_text(q.dynamic_token, sizeof q.dynamic_token, token);
        return true;
      });
  if (!xrv_record::stored(o)) ESIM_LOGE(ESIMSRV_ERR_PARAM, "esimsrv write nvram fail");
  return 0;
}

void xrv_ulvex_esimsrv_next_oper_process(uint32_t next_oper, const esimsrv_oper_args* args) {
  ESIM_LOGD("next oper is:%u", next_oper);
  if (next_oper == ESIMSRV_OPER_NONE) return;
  esimsrv_oper_args a;
  std::memset(&a, 0, sizeof a);
  if (args) {
    xrv_ulvex_copy_text(a.activation_code, sizeof a.activation_code, args->activation_code);
    xrv_ulvex_copy_text(a.iccid, sizeof a.iccid, args->iccid);
    xrv_ulvex_copy_text(a.token, sizeof a.token, args->token);
  }
  for (const auto& r : kOperations) {
    if (r.oper == next_oper) {
      r.run(a);
      return;
    }
  }
  ESIM_LOGE(ESIMSRV_ERR_PARAM, "next action fail");
}

}  // extern "C"
