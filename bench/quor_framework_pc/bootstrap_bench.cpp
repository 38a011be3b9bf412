// The bootstrap's costs: the cache decision for a country held in the cache,
// one exchange against the local platform beside a bare HTTPS GET of the same
// URL (the ratio shows what parsing and storing add), and the store of the
// 20840-byte cache list.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "bootstrap.h"
#include "bootstrap_internal.h"
#include "bootstrap_exchange.h"
#include "bootstrap_links.h"
#include "bootstrap_nv_records.h"
#include "bootstrap_task.h"
#include "xrv_local_platform.h"
#include "xrv_pal_log.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

int32_t connected() { return CNTMGR_CONNECTED; }
int64_t clock_now() { return static_cast<int64_t>(std::time(nullptr)); }
void quiet_esim(uint32_t) {}
void quiet_logging(uint32_t, uint32_t, const char*) {}
void quiet_result(int32_t, xrv_in_use_server_info*) {}
int32_t quiet_success(const at_req_cmd*, const char*) { return 0; }
int32_t quiet_exception(const at_req_cmd*) { return 0; }
// Static storage keeps this table valid for as long as the library may hold its address. The
// initialisers are positional, so their order must follow the members of bootstrap_links.
const bootstrap_links kQuiet = {connected,  clock_now,     quiet_result,
                                quiet_esim, quiet_logging, {quiet_success, quiet_exception}};

// Zeroes the whole entry first, so the fields not set here hold no stack bytes when the list is
// stored.
bootstrap_info_list_entry entry_for(const char* mcc, int64_t cache_time) {
  bootstrap_info_list_entry e;
  std::memset(&e, 0, sizeof e);
  std::snprintf(e.mcc, sizeof e.mcc, "%s", mcc);
  e.info.cache_time = cache_time;
  std::snprintf(e.info.host, sizeof e.info.host, "broker-%s", mcc);
  return e;
}

// A cache of five countries, the asked one in the given slot.
void fill_cache(const char* asked, int slot) {
  // k advances only when a filler country is used, so the asked one displaces none: with slot 4
  // the list begins 208, 234, 262, 310, then the asked country. The names in others must number at
  // least BOOTSTRAP_CACHE_SLOTS - 1. Each cache_time is one day ahead of the clock that kQuiet
  // supplies.
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  bootstrap_list_default(&ctx->list);
  const char* others[] = {"208", "234", "262", "310", "505"};
  int k = 0;
  for (int i = 0; i < BOOTSTRAP_CACHE_SLOTS; ++i) {
    ctx->list.info_list[i] = entry_for(i == slot ? asked : others[k++], clock_now() + 86400);
  }
  ctx->settings.bootstrap_flag = 1;
}

void BM_DecisionCacheHitInFront(benchmark::State& state) {
  xrv_test::TempRoot root;
  bootstrap_links_set(&kQuiet);
  fill_cache("460", 0);
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_bootstrap_need_bootstrap_request("460"));
  bootstrap_links_set(nullptr);
}
BENCHMARK(BM_DecisionCacheHitInFront);

// Two countries asked in turn: each hit moves its entry (3472 bytes) to the front.
void BM_DecisionCacheHitMoved(benchmark::State& state) {
  xrv_test::TempRoot root;
  bootstrap_links_set(&kQuiet);
  fill_cache("460", 4);
  // 460 starts in slot 4 and 208 in slot 0, so 460 has to be asked first. From then on n & 1
  // alternates the two, and the country asked is never the one the previous hit put in front.
  const char* turn[] = {"460", "208"};
  size_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(xrv_ulvex_bootstrap_need_bootstrap_request(turn[n++ & 1]));
  bootstrap_links_set(nullptr);
}
BENCHMARK(BM_DecisionCacheHitMoved);

void BM_StoreCacheList(benchmark::State& state) {
  xrv_test::TempRoot root;
  bootstrap_list_nv list;
  bootstrap_list_default(&list);
  for (int i = 0; i < BOOTSTRAP_CACHE_SLOTS; ++i) list.info_list[i] = entry_for("460", 1);
  for (auto _ : state) {
    if (bootstrap_nv_store_list(&list) != 0) {
      state.SkipWithError("store failed");
      break;
    }
  }
  // Counts the size of the list in memory per store, not the bytes that reach storage.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sizeof list));
}
BENCHMARK(BM_StoreCacheList)->Unit(benchmark::kMicrosecond);

// ---- Against the local platform ----

struct Platform {
  // Shared by both HTTPS benchmarks. platform stays null if the server could not start, and
  // callers must test it before using the rest; url is empty until prepare_exchange fills it.
  std::unique_ptr<xrv_test::TempRoot> root;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::string url;  // the bootstrap request of the device
  std::string ca;
};

Platform* platform() {
  // The initialiser runs once, so a failed start is not retried. The object is never deleted,
  // which keeps one server and its root alive across all repeated runs of the benchmarks.
  static Platform* p = [] {
    auto* np = new Platform;
    np->root.reset(new xrv_test::TempRoot());
    try {
      xrv::sim::LocalPlatformOptions options;
      options.root = np->root->path();
      np->platform.reset(new xrv::sim::LocalPlatform(options));
    } catch (const std::exception&) {
      return np;
    }
    setenv("XRV_PORT_HTTPS", std::to_string(np->platform->https().port).c_str(), 1);
    np->ca = np->root->at("/etc/aws-ca_bootstrap.pem");
    return np;
  }();
  return p;
}

void prepare_exchange(Platform* p) {
  bootstrap_links_set(&kQuiet);
  // Set on each call, because the platform is built only once while the other benchmarks work
  // under roots of their own.
  xrv_seam_host_set_root(p->root->path().c_str());
  bootstrap_global_ver* ctx = xrv_ulvex_bootstrap_get_ctx();
  {
    // The inner scope releases the guard before the initialisation calls below.
    BootstrapCacheGuard lock;
    std::snprintf(ctx->imei, sizeof ctx->imei, "864508030000001");
  }
  xrv_ulvex_bootstrap_server_url_init();
  xrv_ulvex_bootstrap_nvram_init();
  char key[BOOTSTRAP_KEY_SIZE] = {};
  xrv_ulvex_bootstrap_key_calculate("864508030000001", key);
  char url[BOOTSTRAP_REQUEST_URL_SIZE];
  // Needs the server URL set up above and a key calculated from the same IMEI. Country 460 matches
  // the one BM_Exchange asks for, so both benchmarks request the same thing.
  bootstrap_request_url(ctx->bootstrap_server_url, "864508030000001", key, "460", url, sizeof url);
  p->url = url;
}

// Returning the full byte count tells libcurl the data was consumed; a smaller number would abort
// the transfer with a write error.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_Exchange(benchmark::State& state) {
  Platform* p = platform();
  if (!p->platform) {
    state.SkipWithError("local platform did not start");
    return;
  }
  uint32_t level = xrv_pal_log_get_level();
  xrv_pal_log_set_level(XRV_PAL_LOG_ERROR);
  prepare_exchange(p);
  for (auto _ : state) {
    if (xrv_ulvex_bootstrap_start_req_by_mcc("460") != 0) {
      // Leaves by break, not return, so that the log level and links are still restored.
      state.SkipWithError("exchange failed");
      break;
    }
  }
  xrv_pal_log_set_level(level);
  bootstrap_links_set(nullptr);
}
BENCHMARK(BM_Exchange)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The same GET with the same TLS set-up, nothing parsed or stored.
void BM_BareHttpsGet(benchmark::State& state) {
  Platform* p = platform();
  if (!p->platform) {
    state.SkipWithError("local platform did not start");
    return;
  }
  prepare_exchange(p);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  for (auto _ : state) {
    // A new handle per iteration means no connection is reused: every GET pays for its own TCP
    // connection and TLS handshake.
    CURL* h = curl_easy_init();
    curl_easy_setopt(h, CURLOPT_URL, p->url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_CAINFO, p->ca.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
    long status = 0;
    // libcurl reports CURLE_OK for a completed transfer even when the server answers 404, so the
    // status is checked as well.
    if (curl_easy_perform(h) != CURLE_OK || curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
        status != 200) {
      curl_easy_cleanup(h);
      state.SkipWithError("GET failed");
      break;
    }
    curl_easy_cleanup(h);
  }
  // libcurl does not copy the header list, so it may be freed only after the last handle using it
  // is cleaned up.
  curl_slist_free_all(headers);
  bootstrap_links_set(nullptr);
}
BENCHMARK(BM_BareHttpsGet)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
