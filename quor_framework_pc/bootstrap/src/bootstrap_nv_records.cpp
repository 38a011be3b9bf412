// NV 96 and NV 97: load at start, the cache order, the fetch decision and the
// forced bootstrap.
#include "bootstrap_nv_records.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "bootstrap_links.h"
#include "bootstrap_task.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_pal_nv.h"

namespace {

// The bootstrap's start has loaded the working copies of NV 96 and NV 97, and
// set the working service URL.
std::atomic<bool> g_records_loaded{false};
std::atomic<bool> g_url_loaded{false};

int32_t records_loaded() { return g_records_loaded.load() ? 1 : 0; }
int32_t url_loaded() { return g_url_loaded.load() ? 1 : 0; }

void take_list(const bootstrap_list_nv& list) { xrv_ulvex_bootstrap_get_ctx()->list = list; }
void take_settings(const bootstrap_fw_version_nv& settings) { xrv_ulvex_bootstrap_get_ctx()->settings = settings; }
void take_url(const bootstrap_url_nv& stored) {
  char* working = xrv_ulvex_bootstrap_get_ctx()->bootstrap_server_url;
  std::memset(working, 0, BOOTSTRAP_SERVER_URL_SIZE);
  std::memcpy(working, stored.url, ::strnlen(stored.url, sizeof stored.url));
}

// NV 98 is written whole and never read back: one that is not there yet is an
// empty record.
int32_t read_url(bootstrap_url_nv* out) {
  std::memset(out, 0, sizeof *out);
  return 0;
}

// Every slot in use of a list keeps the payload security the device can honour.
const char* list_security(const void* record) {
  const auto* list = static_cast<const bootstrap_list_nv*>(record);
  for (const bootstrap_info_list_entry& e : list->info_list) {
    if (e.mcc[0] == '\0') continue;
    if (const char* problem = server_info::security_problem(e.info)) return problem;
  }
  return nullptr;
}

void default_list(void* out) { bootstrap_list_default(static_cast<bootstrap_list_nv*>(out)); }
void default_settings(void* out) { bootstrap_settings_default(static_cast<bootstrap_fw_version_nv*>(out)); }
void default_url(void* out) { std::memset(out, 0, sizeof(bootstrap_url_nv)); }

constexpr uint32_t kSlotsAt = static_cast<uint32_t>(offsetof(bootstrap_list_nv, info_list));
constexpr uint32_t kSlotSize = static_cast<uint32_t>(sizeof(bootstrap_info_list_entry));
constexpr uint32_t kApnsAt =
    static_cast<uint32_t>(offsetof(bootstrap_info_list_entry, info) + offsetof(xrv_in_use_server_info, apns));

// Every slot of the list, the sixth too (it stays all zeros): its MCC and its
// server-info record, and each of its APN entries. A slot is one answer of the
// service: one that a stored field spoils is freed whole at load.
const xrv_record::Group kListGroups[] = {
    {bootstrap_fields::kSlotFields.data(), bootstrap_fields::kSlotFields.size(), kSlotsAt, BOOTSTRAP_LIST_SLOTS,
     kSlotSize, "slot", 0, 1, 0, nullptr, 0, 0, true},
    {server_info::kApnFields, sizeof server_info::kApnFields / sizeof server_info::kApnFields[0], kSlotsAt + kApnsAt,
     BOOTSTRAP_APN_ENTRY_COUNT, static_cast<uint32_t>(sizeof(bootstrap_apns_entry)), "apn", xrv_record::kNoKey,
     BOOTSTRAP_LIST_SLOTS, kSlotSize, "slot",
     kSlotsAt + static_cast<uint32_t>(offsetof(bootstrap_info_list_entry, mcc)), BOOTSTRAP_MCC_SIZE, true},
};
const xrv_record::Group kSettingsGroups[] = {xrv_record::table(bootstrap_fields::kSettings)};
constexpr xrv_field::Field kUrlFields[] = {
    {xrv_field::url("bootstrap url", BOOTSTRAP_URL_NV_SIZE - 1, 0, true), XRV_FIELD_AT(bootstrap_url_nv, url)},
};
static_assert(xrv_field::all_fit(kUrlFields), "the rule fits its field");
const xrv_record::Group kUrlGroups[] = {xrv_record::table(kUrlFields)};

const xrv_record::Descriptor kListRecord = {BOOTSTRAP_TAG,
                                            "bootstrap cache list",
                                            XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST,
                                            sizeof(bootstrap_list_nv),
                                            false,
                                            BOOTSTRAP_NV_VERSION,
                                            BOOTSTRAP_NV_VERSION_SIZE,
                                            nullptr,
                                            kListGroups,
                                            2,
                                            nullptr,
                                            0,
                                            list_security,
                                            default_list,
                                            true};
const xrv_record::Descriptor kSettingsRecord = {BOOTSTRAP_TAG,
                                                "bootstrap settings",
                                                XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION,
                                                sizeof(bootstrap_fw_version_nv),
                                                false,
                                                BOOTSTRAP_NV_VERSION,
                                                BOOTSTRAP_NV_VERSION_SIZE,
                                                nullptr,
                                                kSettingsGroups,
                                                1,
                                                nullptr,
                                                0,
                                                nullptr,
                                                default_settings,
                                                true};
const xrv_record::Descriptor kUrlRecord = {BOOTSTRAP_TAG,
                                           "bootstrap url",
                                           XRV_PAL_NVM_ID_BOOTSTRAP_LAST_RETRY,
                                           sizeof(bootstrap_url_nv),
                                           false,
                                           nullptr,
                                           0,
                                           nullptr,
                                           kUrlGroups,
                                           1,
                                           nullptr,
                                           0,
                                           nullptr,
                                           default_url};

bool loaded_whole(xrv_record::Loaded l) {
  return l == xrv_record::Loaded::kAsStored || l == xrv_record::Loaded::kMended;
}

// Frees a heap block of the platform on every path.
struct PalBlock {
  explicit PalBlock(uint32_t size) : p(xrv_pal_malloc(size)) {}
  ~PalBlock() { xrv_pal_free(p); }
  PalBlock(const PalBlock&) = delete;
  PalBlock& operator=(const PalBlock&) = delete;
  void* p;
};

// Every text of a cached country ends within its field, whatever the file
// holds: a cached entry is handed on as a fresh answer is, and its readers
// (the client's managers, the host's dumps, the APN selection) take its texts
// for terminated ones.
template <size_t N>
void end_text(char (&field)[N]) {
  field[N - 1] = '\0';
}

void end_texts(bootstrap_info_list_entry* entry) {
  end_text(entry->mcc);
  xrv_in_use_server_info& i = entry->info;
  end_text(i.company);
  end_text(i.model);
  end_text(i.sn);
  end_text(i.protocol);
  end_text(i.encryptKey);
  end_text(i.username);
  end_text(i.password);
  end_text(i.host);
  end_text(i.logger_url);
  end_text(i.locate_url);
  end_text(i.service_url);
  end_text(i.logger_token);
  end_text(i.locate_token);
  end_text(i.service_token);
  end_text(i.pecUrl);
  end_text(i.mno_url);
  end_text(i.mno_token);
  for (bootstrap_apns_entry& apn : i.apns) {
    end_text(apn.apn_type);
    end_text(apn.verification_method);
    end_text(apn.ip_type);
    end_text(apn.apn);
    end_text(apn.username);
    end_text(apn.password);
    for (auto& prefix : apn.iccid) end_text(prefix);
    end_text(apn.apn_text);
  }
}

}  // namespace

extern "C" {

void bootstrap_list_default(bootstrap_list_nv* list) {
  std::memset(list, 0, sizeof *list);
  std::memcpy(list->version, BOOTSTRAP_NV_VERSION, sizeof BOOTSTRAP_NV_VERSION);
}

void bootstrap_settings_default(bootstrap_fw_version_nv* settings) {
  std::memset(settings, 0, sizeof *settings);
  std::memcpy(settings->version, BOOTSTRAP_NV_VERSION, sizeof BOOTSTRAP_NV_VERSION);
  settings->bootstrap_flag = 0;
  settings->last_retry_time = BOOTSTRAP_DEFAULT_RETRY_TIME;
}

int32_t bootstrap_nv_read_list(bootstrap_list_nv* list) {
  std::memset(list, 0, sizeof *list);
  const int32_t rc = xrv_record::read(kListRecord, list);
  if (rc == 0) {
    for (bootstrap_info_list_entry& entry : list->info_list) end_texts(&entry);
  }
  return rc;
}

int32_t bootstrap_nv_read_settings(bootstrap_fw_version_nv* settings) {
  std::memset(settings, 0, sizeof *settings);
  return xrv_record::read(kSettingsRecord, settings);
}

int32_t bootstrap_nv_store_list(const bootstrap_list_nv* list) { return xrv_record::store(kListRecord, *list); }

int32_t bootstrap_nv_store_settings(const bootstrap_fw_version_nv* settings) {
  return xrv_record::store(kSettingsRecord, *settings);
}

int32_t xrv_ulvex_bootstrap_nvram_init(void) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  bootstrap_fw_version_nv default_settings;
  bootstrap_settings_default(&default_settings);

  PalBlock stored(sizeof(bootstrap_list_nv));
  PalBlock empty(sizeof(bootstrap_list_nv));
  if (!stored.p || !empty.p) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: no memory for the NV work buffers");
    bootstrap_links_get()->critical_log(BOOTSTRAP_LOGGING_APP_ID, BOOTSTRAP_ERR_NO_MEMORY, nullptr);
    return 3;
  }
  auto* stored_list = static_cast<bootstrap_list_nv*>(stored.p);
  auto* empty_list = static_cast<bootstrap_list_nv*>(empty.p);
  bootstrap_list_default(empty_list);

  BootstrapCacheGuard lock;
  {
    XrvNvmUpdateGuard nv97(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION);
    // A record that holds is taken as stored; one with a field its table
    // refuses (a retry interval of 0, say) was mended and written back.
    bootstrap_fw_version_nv read{};
    if (loaded_whole(xrv_record::load(kSettingsRecord, &read))) {
      ctx->settings = read;
    } else {
      XRV_LOGW(BOOTSTRAP_TAG, "[bootstrap]: settings record missing or of another version, default stored");
      if (bootstrap_nv_store_settings(&default_settings) != 0) XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: nv init fail!");
      ctx->settings = default_settings;
    }
  }

  // A cached country with a field its table refuses (a host with a port, an
  // MCC of two digits) is freed whole: the next request of that country asks
  // the service afresh, where a field of its own default would leave an answer
  // the service never gave.
  XrvNvmUpdateGuard nv96(XRV_PAL_NVM_ID_BOOTSTRAP_INFO_LIST);
  if (loaded_whole(xrv_record::load(kListRecord, stored_list))) {
    for (bootstrap_info_list_entry& entry : stored_list->info_list) end_texts(&entry);
    ctx->list = *stored_list;
    g_records_loaded.store(true);
    return 0;
  }
  XRV_LOGW(BOOTSTRAP_TAG, "[bootstrap]: cache list missing or of another version, empty list stored");
  int32_t rc = bootstrap_nv_store_list(empty_list);
  if (rc != 0) XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: nv init fail!");
  ctx->list = *empty_list;
  // Loaded only once NV holds what the working copies hold: a host change
  // written into a list of another version would be gone at the next start.
  if (rc == 0) g_records_loaded.store(true);
  return rc;
}

}  // extern "C"

const xrv_record::Door<bootstrap_list_nv>& bootstrap_list_door() {
  static const xrv_record::Door<bootstrap_list_nv> kDoor = {&kListRecord,           "bootstrap", records_loaded,
                                                            bootstrap_nv_read_list, take_list,   bootstrap_cache_lock,
                                                            bootstrap_cache_unlock};
  return kDoor;
}

const xrv_record::Door<bootstrap_fw_version_nv>& bootstrap_settings_door() {
  static const xrv_record::Door<bootstrap_fw_version_nv> kDoor = {
      &kSettingsRecord, "bootstrap",          records_loaded,        bootstrap_nv_read_settings,
      take_settings,    bootstrap_cache_lock, bootstrap_cache_unlock};
  return kDoor;
}

const xrv_record::Door<bootstrap_url_nv>& bootstrap_url_door() {
  static const xrv_record::Door<bootstrap_url_nv> kDoor = {
      &kUrlRecord, "bootstrap", url_loaded, read_url, take_url, bootstrap_cache_lock, bootstrap_cache_unlock};
  return kDoor;
}

const xrv_record::Descriptor* const* bootstrap_records(size_t* count) {
  static const xrv_record::Descriptor* const kAll[] = {&kListRecord, &kSettingsRecord, &kUrlRecord};
  *count = sizeof kAll / sizeof kAll[0];
  return kAll;
}

extern "C" {

void bootstrap_url_loaded(void) { g_url_loaded.store(true); }

int32_t bootstrap_list_find(const bootstrap_list_nv* list, const char* mcc) {
  if (!list || !mcc || mcc[0] == '\0') return -1;
  for (int32_t i = 0; i < BOOTSTRAP_CACHE_SLOTS; ++i) {
    const char* slot_mcc = list->info_list[i].mcc;
    if (::strnlen(slot_mcc, BOOTSTRAP_MCC_SIZE) < BOOTSTRAP_MCC_SIZE && std::strcmp(slot_mcc, mcc) == 0) return i;
  }
  return -1;
}

int32_t bootstrap_list_move_to_front(bootstrap_list_nv* list, const char* mcc, const bootstrap_info_list_entry* entry) {
  if (!list || !mcc || !entry) return -1;
  // Copy first: entry may lie in the list itself.
  bootstrap_info_list_entry moved = *entry;
  int32_t found = bootstrap_list_find(list, mcc);
  // Without a slot of that MCC the least recently used one (slot 4) is given up.
  int32_t last = found >= 0 ? found : BOOTSTRAP_CACHE_SLOTS - 1;
  for (int32_t k = last; k > 0; --k) list->info_list[k] = list->info_list[k - 1];
  list->info_list[0] = moved;
  return 0;
}

int32_t xrv_ulvex_bootstrap_in_use_info_move_to_front(const char* mcc, const bootstrap_info_list_entry* entry) {
  if (!mcc) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: mcc is NULL");
    return -1;
  }
  BootstrapCacheGuard lock;
  return bootstrap_list_move_to_front(&xrv_ulvex_bootstrap_get_ctx()->list, mcc, entry);
}

int32_t xrv_ulvex_bootstrap_need_bootstrap_request(const char* mcc) {
  int64_t now = bootstrap_links_get()->network_time();
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  BootstrapCacheGuard lock;
  if (ctx->settings.bootstrap_flag == 0) {
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: bootstrap forced, cache not used");
    return 1;
  }
  int32_t slot = bootstrap_list_find(&ctx->list, mcc);
  if (slot < 0) {
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: mcc %s not cached", mcc ? mcc : "");
    return 1;
  }
  bootstrap_list_move_to_front(&ctx->list, mcc, &ctx->list.info_list[slot]);
  if (static_cast<uint64_t>(ctx->list.info_list[0].info.cache_time) > static_cast<uint64_t>(now)) return 0;
  XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: cached settings of mcc %s expired", mcc);
  return 1;
}

int32_t xrv_ulvex_bootstrap_external_pc_client_forece_bs(void) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  BootstrapCacheGuard lock;
  XrvNvmUpdateGuard nv97(XRV_PAL_NVM_ID_BOOTSTRAP_FW_VERSION);
  bootstrap_fw_version_nv settings;
  if (bootstrap_nv_read_settings(&settings) != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: read settings record failed");
    return -1;
  }
  if (settings.bootstrap_flag != 0) {
    XRV_LOGI(BOOTSTRAP_TAG, "[bootstrap]: have to reset bootstrap flag!");
    settings.bootstrap_flag = 0;
  }
  int32_t rc = bootstrap_nv_store_settings(&settings);
  if (rc != 0) {
    XRV_LOGE(BOOTSTRAP_TAG, "[bootstrap]: store settings record failed: %d", rc);
    return rc;
  }
  ctx->settings = settings;
  ++ctx->forces_asked;
  return 0;
}

int32_t xrv_ulvex_bootstrap_external_pc_client_force_pending(void) {
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  BootstrapCacheGuard lock;
  return ctx->forces_asked != ctx->forces_served ? 1 : 0;
}

}  // extern "C"
