// The SMS read's decoding of a raw-read answer, whatever the modem or a sender
// put into it: any format, any claimed length, any octets, into the caller's
// text buffer of 161 bytes.
//
// Input: octet 0 picks the format (GW point-to-point, CDMA, or octet 0 itself),
// octet 1 and 2 make the claimed length (the octets that follow when bit 7 of
// octet 2 is clear), the rest are the message octets.
#include <memory>

#include "fuzz_support.h"
#include "xrv_pal_sms.h"
#include "xrv_pal_sms_pdu.h"
#include "xrv_pal_sms_raw.h"
#include "xrv_qmi_wms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  xrv_fuzz::LogRound log;
  xrv_pal_sms_splicing_reset();
  static const uint32_t kFormats[] = {WMS_MESSAGE_FORMAT_GW_PP_V01, WMS_MESSAGE_FORMAT_CDMA_V01};
  uint32_t format = data[0] % 3 < 2 ? kFormats[data[0] % 3] : data[0];
  uint32_t octets = static_cast<uint32_t>(size - 3);
  uint32_t claimed = (data[2] & 0x80) ? (static_cast<uint32_t>(data[2] & 0x7F) << 8 | data[1]) : octets;
  // The answer's data field holds at most 255 octets; what the modem did not
  // fill reads as zero, as in the zeroed reply record.
  // An array of exactly that size (never null, even when empty).
  uint32_t held = claimed < WMS_MESSAGE_LENGTH_MAX_V01 ? claimed : WMS_MESSAGE_LENGTH_MAX_V01;
  std::unique_ptr<uint8_t[]> raw(new uint8_t[held]());
  if (held && octets) std::memcpy(raw.get(), data + 3, octets < held ? octets : held);

  std::vector<uint8_t> text(XRV_PAL_SMS_TEXT_MAX + 1, 0xA5);
  text.shrink_to_fit();
  uint32_t len = 0xA5A5A5A5u;
  int32_t rc = xrv_pal_sms_text_from_raw(format, raw.get(), claimed, text.data(), &len);
  if (rc == 0) {
    xrv_fuzz::require(len <= XRV_PAL_SMS_TEXT_MAX);
    xrv_fuzz::require(text[len] == 0);
    xrv_fuzz::require(claimed <= WMS_MESSAGE_LENGTH_MAX_V01);
  } else {
    xrv_fuzz::require(rc == -1);
    xrv_fuzz::require(len == 0xA5A5A5A5u);
    for (uint8_t b : text) xrv_fuzz::require(b == 0xA5);
  }
  return 0;
}
