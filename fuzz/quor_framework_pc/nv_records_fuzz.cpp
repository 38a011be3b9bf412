// Any bytes as the records the daemon reads at start, one kind of record per
// input: the client's small records (NV 114, 115, 129, 225) and the feature
// switch file, the bootstrap cache and settings (NV 96, 97), the device
// manager's records (NV 112, 116), the TLS settings (NV 130), the location
// service's cells and A-GPS settings (NV 144, 145), the logging settings
// (NV 160), the five eSIM records (NV 176 to 180) and the EC link's four
// (NV 81 to 84). Each input writes the kind's files, runs its owners' start-up
// loads as the daemon does, then what uses the loaded values (the bootstrap's
// hand-over of a cached country, the client's DPD status, the stored fix of a
// cell, the EC settings' text, a TLS connection) and up to three host requests
// of the owners' families through the daemon's request dispatch, each answered
// exactly once. No NV item can be written: the loads' defaults and the sets
// stay in memory, and every input meets exactly the files it wrote.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bootstrap.h"
#include "bootstrap_nv_records.h"
#include "bootstrap_task.h"
#include "connection_manage.h"
#include "devmgr_nvm.h"
#include "devmgr_util.h"
#include "diagnostics_logging_internal.h"
#include "esim_fuzz_support.h"
#include "mqtts_tls.h"
#include "pc_bootstrap_controller.h"
#include "pc_client_at.h"
#include "pc_client_links.h"
#include "pc_client_nvm.h"
#include "request_dispatch_fuzz_support.h"
#include "test_at_cmd_handle_internal.h"
#include "xrv_pal_at_req_cmd.h"
#include "xrv_pal_i2c.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_sim_modem.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_at.h"
#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_location_gps.h"
#include "xrv_ulvex_location_srv.h"

namespace {

using xrv_fuzz::require;

// ---- the files ----

// One file of a kind: an NV item (or the feature switch file, id 0), the size
// of its record and the version text its owner expects at its start (none:
// null).
struct RecordFile {
  uint32_t nv_id;
  uint32_t size;
  const char* version;
};

std::string file_path(uint32_t nv_id) {
  if (nv_id == 0) return xrv_seam::path(XRV_ULVEX_MAIN_SWITCH_FILE);
  for (const xrv_nvm_tab_entry& row : xrv_nvm_tab) {
    if (row.logic_id == nv_id && row.file_name) return xrv_seam::path(std::string("/data/ulvex/") + row.file_name);
  }
  require(false);
  return std::string();
}

// The file holds exactly these bytes; missing: there is no file.
void put_file(uint32_t nv_id, const uint8_t* data, size_t size, bool missing) {
  const std::string path = file_path(nv_id);
  unlink(path.c_str());
  if (missing) return;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0);
  require(write(fd, data, size) == static_cast<ssize_t>(size));
  close(fd);
}

// The input, taken a piece at a time; once it runs out it gives zeros.
struct Input {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::vector<uint8_t> bytes(size_t k) {
    std::vector<uint8_t> out(k, 0);
    const size_t have = std::min(k, n);
    if (have) std::memcpy(out.data(), p, have);
    p += have;
    n -= have;
    return out;
  }
};

// Flags of an input (its second byte).
enum : uint8_t {
  kWhole = 1,         // each record has its own size (else a length from the input)
  kVersioned = 2,     // each record starts with the version its owner expects
  kSecondOem = 4,     // the EC settings of the OEM whose EC speaks brix
  kFirstMissing = 8,  // the kind's first file is missing
  kUse = 16,          // run the heavier use of the kind (a TLS connection)
};

// ---- what each kind runs ----

bool terminated(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void client_records(Input&, uint8_t) {
  xrv_ulvex_pc_client_ser_diag_nvm_init();
  xrv_ulvex_pc_client_mode_control_nvm_init();
  xrv_ulvex_pc_client_poc_nvm_init();
  xrv_ulvex_pc_client_ulvex_flag_nvm_init();
  mode_ctrl_nv modes;
  xrv_ulvex_pc_client_mode_control_nvm_read(&modes);
  uint32_t dl_flag = 0;
  xrv_ulvex_pc_client_download_flag_nvm_read(&dl_flag);
  poc_mode_nv poc;
  std::memset(&poc, 0, sizeof poc);
  if (xrv_ulvex_pc_client_poc_nvm_read(&poc) == 0) {
    char name[22];
    std::memset(name, 0x5A, sizeof name);
    xrv_ulvex_pc_client_get_dpd_status(poc.activate_status, poc.error_code, name);
    require(terminated(name, sizeof name));
  }
}

void feature_switch(Input&, uint8_t) {
  const std::string path = file_path(0);
  char first = 0;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool on = fd >= 0 && read(fd, &first, 1) == 1 && first == '1';
  if (fd >= 0) close(fd);
  require(xrv_ulvex_feature_main_switch_check() == (on ? 1 : 0));
  require(xrv_ulvex_get_main_switch_flag() == (on ? 1u : 0u));
}

// The bootstrap's load, then a query for the country of a cached slot: a
// country served from the cache is handed on as the bootstrap hands it to the
// client, and the IoT APNs of the cached entry are matched against an ICCID.
void bootstrap_records(Input& in, uint8_t) {
  xrv_ulvex_bootstrap_nvram_init();
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  const uint8_t pick = in.byte();
  char mcc[BOOTSTRAP_MCC_SIZE];
  std::memset(mcc, 0, sizeof mcc);
  std::memcpy(mcc, ctx->list.info_list[pick % BOOTSTRAP_LIST_SLOTS].mcc, sizeof mcc - 1);
  if (xrv_ulvex_bootstrap_need_bootstrap_request(mcc) == 0) {
    auto* info = static_cast<xrv_in_use_server_info*>(xrv_pal_malloc(sizeof(xrv_in_use_server_info)));
    require(info != nullptr);
    std::memcpy(info, &ctx->list.info_list[0].info, sizeof *info);
    xrv_ulvex_pc_client_dqn_boostrap_cb(0, info);
    xrv_pal_free(info);
  }
  const std::vector<uint8_t> iccid_bytes = in.bytes(20);
  std::string iccid(reinterpret_cast<const char*>(iccid_bytes.data()), iccid_bytes.size());
  iccid.resize(strnlen(iccid.c_str(), iccid.size()));
  apn_info apn;
  std::memset(&apn, 0, sizeof apn);
  xrv_ulvex_bootstrap_external_match_attach_apn_by_iccid_prefix(iccid.c_str(), &apn);
  xrv_ulvex_bootstrap_external_match_internet_apn_by_iccid_prefix(iccid.c_str(), &apn);
}

void devmgr_records(Input&, uint8_t) {
  xrv_ulvex_devmgr_nvm_init();
  xrv_ulvex_devmgr_global_value_init();
  devmgr_context* ctx = xrv_ulvex_devmgr_get_context();
  DevmgrContextGuard guard(devmgr_context_lock());
  require(terminated(ctx->user_sim_info.sim_iccid, sizeof ctx->user_sim_info.sim_iccid));
  require(terminated(ctx->user_sim_info.sim_password, sizeof ctx->user_sim_info.sim_password));
  for (const apn_profile* apn : {&ctx->iot_attach_apn, &ctx->iot_internet_apn, &ctx->mbb_apn}) {
    require(terminated(apn->apn_name, sizeof apn->apn_name));
    require(terminated(apn->username, sizeof apn->username));
    require(terminated(apn->password, sizeof apn->password));
  }
}

// The TLS settings as the MQTT client loads them; with kUse a connection is
// set up with them over a socket whose peer is gone.
void tls_record(Input&, uint8_t flags) {
  xrv_ulvex_mbedtls_nvm_init();
  xrv_ulvex_mbedtls_load_cert();
  xrv_ulvex_mbedtls_ctx* ctx = xrv_ulvex_mbedtls_get_ctx();
  require(terminated(ctx->cfg.ca_path, sizeof ctx->cfg.ca_path));
  require(terminated(ctx->cfg.cert_path, sizeof ctx->cfg.cert_path));
  require(terminated(ctx->cfg.key_path, sizeof ctx->cfg.key_path));
  if (!(flags & kUse)) return;
  int pair[2];
  require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  close(pair[1]);
  xrv_ulvex_mbedtls_set_peer_name(ctx, "127.0.0.1");
  xrv_ulvex_mbedtls_open(ctx, pair[0], &ctx->cfg);
  xrv_ulvex_mbedtls_free(ctx);
  close(pair[0]);
}

// The location service's loads, and the stored fix of a cell of the list.
void location_records(Input& in, uint8_t) {
  xrv_ulvex_location_srv_cellid_list_nvram_init();
  xrv_ulvex_location_srv_agps_cfg_nvram_init();
  ulvex_location_cellid_list list;
  std::memset(&list, 0, sizeof list);
  const std::string path = file_path(XRV_PAL_NVM_ID_LOCATION_CELLID_LIST);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const bool whole = read(fd, &list, sizeof list) == static_cast<ssize_t>(sizeof list);
  close(fd);
  if (!whole) return;
  const uint8_t pick = in.byte();
  locate_data out;
  std::memset(&out, 0, sizeof out);
  wqp_find_gnss_info_by_cellid(list.entries[pick % LOCATION_CELLS].cell_id,
                               static_cast<int8_t>((pick >> 4) % LOCATION_RSSI_RANGES), &out);
}

void logging_record(Input&, uint8_t) {
  xrv_ulvex_logging_config_nv_init();
  xrv_ulvex_logging_config_init();
  ulvex_logging_config cfg;
  xrv_ulvex_logging_config_snapshot(&cfg);
  require(terminated(cfg.LogURL, sizeof cfg.LogURL));
  require(terminated(cfg.Company_code, sizeof cfg.Company_code));
  require(terminated(cfg.token, sizeof cfg.token));
}

void esim_records(Input&, uint8_t) {
  xrv_ulvex_esimsrv_nvram_init();
  xrv_ulvex_esimsrv_url_init();
  esim_fuzz::check_tables();
}

// The EC link's loads for an OEM, and its settings as the host reads them.
void ec_records(Input& in, uint8_t flags) {
  xrv_ulvex_ecmgr_config_init((flags & kSecondOem) ? 2 : 1);
  const size_t size = 1 + in.byte();
  std::vector<char> out(size + 16, '\x5A');
  xrv_ulvex_ecmgr_at_query_all_cfg(out.data(), static_cast<uint32_t>(size));
  require(terminated(out.data(), size));
  for (size_t i = size; i < out.size(); ++i) require(out[i] == '\x5A');
  ecmgr_i2c_cfg i2c;
  std::memset(&i2c, 0, sizeof i2c);
  xrv_ulvex_ecmgr_config_copy(ECMGR_CFG_I2C, &i2c, sizeof i2c);
  xrv_pal_i2c_cfg bus;
  xrv_ulvex_ecmgr_i2c_config_switch(&i2c, &bus);
  // Whatever the record holds, the bus is asked for a configuration it serves.
  require(bus.i2c_controller_mode <= 1 && bus.i2c_bit_rate <= 2 && bus.i2c_address_width <= 1);
}

struct Kind {
  const char* name;
  std::vector<RecordFile> files;
  void (*run)(Input& in, uint8_t flags);
  std::vector<uint32_t> families;  // of the host requests that read these records
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind>* k = new std::vector<Kind>{
      {"client",
       {{XRV_ULVEX_SER_DIAG_NV_ID, sizeof(ser_mode_nv), nullptr},
        {XRV_ULVEX_POC_NV_ID, sizeof(poc_mode_nv), XRV_ULVEX_POC_NV_VERSION},
        {XRV_ULVEX_MODE_CTRL_NV_ID, sizeof(mode_ctrl_nv), XRV_ULVEX_MODE_CTRL_NV_VERSION},
        {XRV_ULVEX_FLAG_NV_ID, sizeof(ulvex_flag_nv), nullptr}},
       client_records,
       {XRV_AT_CMD_ID_SPC, XRV_AT_CMD_ID_POC, XRV_AT_CMD_ID_SER, XRV_AT_CMD_ID_DIAG}},
      {"feature switch", {{0, 1, nullptr}}, feature_switch, {XRV_AT_CMD_ID_SPC}},
      {"bootstrap",
       // The settings first: the cache list is longer than most inputs.
       {{XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION, sizeof(bootstrap_fw_version_nv), BOOTSTRAP_NV_VERSION},
        {XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST, sizeof(bootstrap_list_nv), BOOTSTRAP_NV_VERSION}},
       bootstrap_records,
       {XRV_AT_CMD_ID_BS}},
      {"device manager",
       {{DEVMGR_NVM_MODEM_ID, DEVMGR_NVM_MODEM_SIZE, DEVMGR_NVM_VERSION},
        {DEVMGR_NVM_MBB_APN_ID, DEVMGR_NVM_MBB_APN_SIZE, DEVMGR_NVM_VERSION},
        {XRV_ULVEX_POC_NV_ID, sizeof(poc_mode_nv), XRV_ULVEX_POC_NV_VERSION}},
       devmgr_records,
       {XRV_AT_CMD_ID_DEV, XRV_AT_CMD_ID_POC}},
      {"tls", {{XRV_PAL_NVM_ID_TLS_CFG, sizeof(xrv_ulvex_tls_cfg), nullptr}}, tls_record, {}},
      {"location",
       {{XRV_PAL_NVM_ID_LOCATION_CELLID_LIST, sizeof(ulvex_location_cellid_list), LOCATION_NV_VERSION},
        {XRV_PAL_NVM_ID_LOCATION_AGPS_CFG, sizeof(ulvex_location_agps_cfg_nv), LOCATION_NV_VERSION}},
       location_records,
       {}},
      {"logging",
       {{XRV_PAL_NVM_ID_LOGGING_CONFIG, sizeof(ulvex_logging_config), nullptr}},
       logging_record,
       {XRV_AT_CMD_ID_LOG}},
      {"esim",
       {{XRV_PAL_NVM_ID_ESIMSRV_QUERY, sizeof(ulvex_esimsrv_query_nvram), ESIMSRV_QUERY_VERSION},
        {XRV_PAL_NVM_ID_ESIMSRV_LAST_QUERY_MSG, sizeof(ulvex_esimsrv_last_query_msg_nvram), ESIMSRV_LAST_QUERY_VERSION},
        {XRV_PAL_NVM_ID_ESIMSRV_SAVE_SWITCH_ICCID, sizeof(ulvex_esimsrv_save_switch_iccid), ESIMSRV_TABLES_VERSION},
        {XRV_PAL_NVM_ID_ESIMSRV_URL, sizeof(NVM_esimsrv_url), ESIMSRV_URL_VERSION},
        {XRV_PAL_NVM_ID_ESIMSRV_PROFILE_CHECK_CTRL, sizeof(ulvex_esimsrv_profile_check_ctrl_nv),
         ESIMSRV_CHECK_VERSION}},
       esim_records,
       {XRV_AT_CMD_ID_ESIM}},
      {"ec",
       {{XRV_PAL_NVM_ID_EC_HB, sizeof(ecmgr_hb_nv), "1.0"},
        {XRV_PAL_NVM_ID_EC_RETRY, sizeof(ecmgr_retry_nv), "1.0"},
        {XRV_PAL_NVM_ID_EC_I2C, sizeof(ecmgr_i2c_nv), "1.0"},
        {XRV_PAL_NVM_ID_EC_URC, sizeof(ecmgr_urc_nv), "1.0"}},
       ec_records,
       {XRV_AT_CMD_ID_EC}},
  };
  return *k;
}

// ---- host requests ----

// One request of a family of the kind: its operation and first number from
// the input, the rest zero as the front end leaves it; a bootstrap request
// names the country of a slot of the loaded cache.
void host_request(const Kind& kind, Input& in) {
  const uint32_t family = kind.families[in.byte() % kind.families.size()];
  at_req_cmd request;
  std::memset(&request, 0, sizeof request);
  request.head.at_cmd_id = family;
  request.head.oper = in.byte();
  const std::vector<uint8_t> value = in.bytes(4);
  std::memcpy(&request.spc.value, value.data(), sizeof request.spc.value);
  if (family == XRV_AT_CMD_ID_BS) {
    const char* mcc = xrv_ulvex_bootstrap_get_ctx()->list.info_list[value[0] % BOOTSTRAP_LIST_SLOTS].mcc;
    std::memset(request.bs.value_text, 0, sizeof request.bs.value_text);
    std::memcpy(request.bs.value_text, mcc, strnlen(mcc, 3));
    std::memcpy(request.bs.mcc, mcc, strnlen(mcc, 3));
  }
  dispatch_fuzz::answers() = 0;
  xrv_ulvex_test_at_cmd_msg_callback(&request, xrv_at_req_family_size(family), 0);
  require(dispatch_fuzz::answers() == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  esim_fuzz::setup("xrv_fuzz_nv_records");
  xrv_seam_host_records_keep(0);
  mkdir(xrv_seam::path("/data/ulvex").c_str(), 0700);
  dispatch_fuzz::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 65536) return 0;
  xrv_fuzz::LogRound log;
  const Kind& kind = kinds()[data[0] % kinds().size()];
  const uint8_t flags = data[1];
  const size_t requests = kind.families.empty() ? 0 : data[2] % 4;
  Input in{data + 3, size - 3};

  for (size_t i = 0; i < kind.files.size(); ++i) {
    const RecordFile& f = kind.files[i];
    std::vector<uint8_t> bytes;
    if (flags & kWhole) {
      bytes = in.bytes(f.size);
    } else {
      const size_t len = (in.byte() | (in.byte() << 8)) % (2 * f.size + 8);
      bytes = in.bytes(std::min(len, in.n));
    }
    const char* version = f.version;
    if (f.nv_id == XRV_PAL_NVM_ID_EC_I2C && (flags & kSecondOem)) version = "1.1";
    if ((flags & kVersioned) && version && bytes.size() > std::strlen(version)) {
      std::memcpy(bytes.data(), version, std::strlen(version) + 1);
    }
    put_file(f.nv_id, bytes.data(), bytes.size(), i == 0 && (flags & kFirstMissing));
  }
  kind.run(in, flags);
  for (size_t i = 0; i < requests; ++i) host_request(kind, in);

  esim_fuzz::drain();
  dispatch_fuzz::drain_connection_requests();
  xrv_seam_host_records_clear();
  return 0;
}
