// The AT+CSIM answer reader and the profile list reader of the eSIM ICCID query
// over arbitrary modem replies and card data.
#include <cstring>

#include "fuzz_support.h"
#include "xrv_fuzz_check.h"
#include "xrv_pal_at_esim_iccid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xrv_fuzz::LogRound log;
  // As modem reply text.
  std::vector<char> reply = xrv_fuzz::text(data, size);
  xrv_csim_response r;
  if (xrv_pal_csim_parse_reply(reply.data(), &r) == 0) {
    xrv_fuzz::check(r.len <= 256);
    xrv_fuzz::check(std::strstr(reply.data(), "+CSIM:") != nullptr);
  }
  // As card data, in a buffer of exactly its size.
  std::unique_ptr<uint8_t[]> card = xrv_fuzz::exact(size ? size : 1);
  if (size) std::memcpy(card.get(), data, size);
  char iccid[XRV_ICCID_TEXT_SIZE];
  std::memset(iccid, 0x55, sizeof iccid);
  const int32_t found = xrv_pal_csim_enabled_iccid(size ? card.get() : nullptr, static_cast<uint32_t>(size), iccid);
  xrv_fuzz::check(found >= -1 && found <= 1);
  xrv_fuzz::check(std::memchr(iccid, '\0', sizeof iccid) != nullptr);
  xrv_fuzz::check(found == 1 ? std::strlen(iccid) == 20 : iccid[0] == '\0');
  return 0;
}
