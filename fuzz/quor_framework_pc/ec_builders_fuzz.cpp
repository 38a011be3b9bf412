// The packers and builders of the module's messages, tqe and brix, with records
// and lengths from the input up to 65535 and data of exactly the length claimed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ec_fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  ecfuzz::Input in{data, size, 0};
  const bool brix = in.byte() & 1;
  xrv_seam_host_set_oem(brix ? 2 : 1);
  const uint32_t msg_id = in.byte() % 48;
  const uint16_t claimed = in.u16();
  // Data of exactly the length the record claims; its bytes from the input.
  uint8_t* bytes = claimed ? static_cast<uint8_t*>(xrv_pal_malloc(claimed)) : nullptr;
  const size_t have = in.left() < claimed ? in.left() : claimed;
  if (have) std::memcpy(bytes, data + in.at, have);
  if (claimed > have) std::memset(bytes + have, 0, claimed - have);
  in.at += have;

  ecmgr_trans_buf buf = {bytes, claimed};
  ecmgr_oob_data oob;
  std::memset(&oob, 0, sizeof oob);
  oob.qos = in.byte();
  oob.mqtt_subtoplen = in.u16();
  in.bytes(oob.mqtt_subtopic, sizeof oob.mqtt_subtopic);
  oob.data_payload = bytes;
  oob.oobdatalen = claimed;
  uint8_t record[1100];
  in.bytes(record, sizeof record);
  ecmgr_tls_hs_auth_data auth;
  std::memcpy(&auth, record, sizeof auth);

  void* msg_data = record;
  if (msg_id == ECMGR_MSG_TRANS_DATA) msg_data = brix ? static_cast<void*>(&oob) : static_cast<void*>(&buf);
  if (msg_id == ECMGR_MSG_WRITE_EC) msg_data = &buf;
  if (msg_id == ECMGR_MSG_TLS_HS_AUTH) msg_data = &auth;
  uint8_t* frame = nullptr;
  const uint16_t len = xrv_ulvex_ecmgr_data_pack(msg_id, msg_data, &frame);
  ecfuzz::check((len == 0) == (frame == nullptr));
  if (frame) {
    if (brix) {
      ecfuzz::check_brix_frame(frame, len);
      ecfuzz::check(frame[0] == 0x82);
    } else {
      ecfuzz::check_tqe_frame(frame, len);
    }
    xrv_pal_free(frame);
  }
  xrv_pal_free(bytes);
  return 0;
}
