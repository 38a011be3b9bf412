// Any text with any declared length as platform data for the EC: the request is
// taken exactly when the length is even, positive, within the text and one frame
// and the text hexadecimal,
// the EC gets exactly the decoded bytes, nothing is read past the text, and the
// request context is freed on every path.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../libxrv_pal/fuzz_support.h"
#include "pc_client_links.h"
#include "pc_ec_controller.h"

namespace {

std::vector<uint8_t> g_sent;
bool g_called = false;

int32_t record_send(const uint8_t* data, uint16_t len, ecmgr_msg_result_cb cb, void* arg) {
  g_sent.assign(data, data + len);
  g_called = true;
  // The EC never answers: the link gives up, the callback frees the context.
  ecmgr_result given_up{1, nullptr};
  cb(&given_up, arg);
  return 0;
}

uint16_t tqe_max() { return 4085; }

pc_client_links g_links;

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  g_links = *xrv_ulvex_pc_client_links_default();
  g_links.ecmgr_trans_data_send_async = record_send;
  g_links.ecmgr_trans_data_max = tqe_max;
  xrv_ulvex_pc_client_links_set(&g_links);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  xrv_fuzz::LogRound log;
  int16_t len;
  std::memcpy(&len, data, sizeof len);
  std::vector<char> text = xrv_fuzz::text(data + 2, size - 2);
  g_sent.clear();
  g_called = false;
  int32_t rc = xrv_ulvex_pc_client_receive_ec_data_process(text.data(), len, 42, "fuzz-cid");
  const size_t text_len = std::strlen(text.data());
  bool valid = len > 0 && len % 2 == 0 && static_cast<size_t>(len) <= text_len && len / 2 <= 4085;
  for (int i = 0; valid && i < len; ++i) valid = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
  xrv_fuzz::require(rc == (valid ? 0 : 2703));
  xrv_fuzz::require(g_called == valid);
  if (valid) {
    xrv_fuzz::require(g_sent.size() == static_cast<size_t>(len / 2));
    for (size_t i = 0; i < g_sent.size(); ++i) {
      xrv_fuzz::require(g_sent[i] == ((nibble(text[2 * i]) << 4) | nibble(text[2 * i + 1])));
    }
  }
  return 0;
}
