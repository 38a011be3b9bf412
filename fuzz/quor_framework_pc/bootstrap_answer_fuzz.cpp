// Arbitrary bootstrap answers: delivered in pieces to the HTTP write function,
// parsed into a cache entry, their APN texts split. Every text field of the
// record must end inside its field, the gathered answer must stay within its
// buffer, and the validity must be a 32-bit time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bootstrap_exchange.h"
#include "bootstrap_nv_records.h"
#include "xrv_pal_log.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

template <size_t N>
void ends_inside(const char (&field)[N]) {
  check(std::memchr(field, '\0', N) != nullptr);
}

void check_record(const xrv_in_use_server_info& i) {
  ends_inside(i.company);
  ends_inside(i.model);
  ends_inside(i.sn);
  ends_inside(i.protocol);
  ends_inside(i.encryptKey);
  ends_inside(i.username);
  ends_inside(i.password);
  ends_inside(i.host);
  ends_inside(i.logger_url);
  ends_inside(i.locate_url);
  ends_inside(i.service_url);
  ends_inside(i.logger_token);
  ends_inside(i.locate_token);
  ends_inside(i.service_token);
  ends_inside(i.pecUrl);
  ends_inside(i.mno_url);
  ends_inside(i.mno_token);
  check(i.cache_time >= 0 && i.cache_time <= static_cast<int64_t>(UINT32_MAX));
  for (const bootstrap_apns_entry& a : i.apns) {
    ends_inside(a.apn_type);
    ends_inside(a.verification_method);
    ends_inside(a.ip_type);
    ends_inside(a.apn);
    ends_inside(a.username);
    ends_inside(a.password);
    ends_inside(a.apn_text);
    for (const auto& p : a.iccid) ends_inside(p);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing is logged at this level: the log sink stays empty.
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const size_t piece = (data[0] & 0x3f) + 1;
  const int64_t now = 1700000000 + static_cast<int64_t>(data[0]) * 86400;
  const char* body = reinterpret_cast<const char*>(data + 1);
  const size_t body_len = size - 1;

  // The answer as the HTTP client delivers it, in pieces.
  std::unique_ptr<curl_resp_buffer> buffer(new curl_resp_buffer);
  std::memset(buffer.get(), 0, sizeof *buffer);
  std::vector<char> chunk;
  for (size_t done = 0; done < body_len;) {
    size_t n = std::min(piece, body_len - done);
    chunk.assign(body + done, body + done + n);  // exactly n bytes: a read past them is caught
    size_t taken = xrv_ulvex_bootstrap_callback(chunk.data(), 1, n, buffer.get());
    done += n;
    if (taken != n) {
      check(buffer->success == 0 && done > BOOTSTRAP_ANSWER_MAX);
      break;
    }
    check(buffer->len == done && buffer->data[buffer->len] == '\0');
  }
  check(buffer->len <= BOOTSTRAP_ANSWER_MAX + 1);
  check((buffer->success == 1) == (body_len > 0 && body_len <= BOOTSTRAP_ANSWER_MAX));

  if (buffer->success) {
    std::unique_ptr<bootstrap_info_list_entry> entry(new bootstrap_info_list_entry);
    std::memset(entry.get(), 0, sizeof *entry);
    bootstrap_parse_answer(buffer->data, now, entry.get());
    check(entry->mcc[0] == '\0');
    check_record(entry->info);
  }

  // Any bytes as an APN text, NULs included.
  std::unique_ptr<bootstrap_info_list_entry> split(new bootstrap_info_list_entry);
  std::memset(split.get(), 0x7f, sizeof *split);
  bootstrap_apns_entry& apn = split->info.apns[data[0] & 3];
  std::memcpy(apn.apn_text, body, std::min(body_len, sizeof apn.apn_text));
  xrv_ulvex_bootstrap_prase_apns_info(split.get(), data[0] & 3);
  ends_inside(apn.apn);
  ends_inside(apn.ip_type);
  ends_inside(apn.verification_method);
  ends_inside(apn.username);
  ends_inside(apn.password);
  ends_inside(apn.apn_type);
  ends_inside(apn.apn_text);
  return 0;
}
