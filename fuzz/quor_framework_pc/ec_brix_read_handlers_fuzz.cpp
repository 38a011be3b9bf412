// Each brix read handler with the client's records filled from the input, lengths
// beyond their arrays among them, into the dispatcher's exact 1275-byte buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ec_fuzz_support.h"

namespace {

// The first input byte picks a read handler and the rest feeds the client registered at start-up,
// whose answers supply the records. The handler's status and payload are then packed into a
// response frame, whose length field and any CRC are checked.
typedef uint32_t (*read_handler)(uint8_t*, uint16_t, uint16_t*);
const read_handler kHandlers[] = {
    xrv_ulvex_ecmgr_read_status_register,   xrv_ulvex_ecmgr_read_module_state,
    xrv_ulvex_ecmgr_read_location,          xrv_ulvex_ecmgr_read_server_config,
    xrv_ulvex_ecmgr_read_transport_config,  xrv_ulvex_ecmgr_read_device_certificate,
    xrv_ulvex_ecmgr_read_rf_config,         xrv_ulvex_ecmgr_read_gnss_config,
    xrv_ulvex_ecmgr_read_tuner_config,      xrv_ulvex_ecmgr_read_dpr_config,
    xrv_ulvex_ecmgr_read_server_connection,
};
const size_t kCount = sizeof kHandlers / sizeof kHandlers[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ecfuzz::setup(2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  // Starting again at position 0 makes each run depend on its own input alone; once the bytes run
  // out the client reads zeros, so a one-byte input still works.
  ecfuzz::client_input() = {data + 1, size - 1, 0};
  uint8_t* buf = static_cast<uint8_t*>(xrv_pal_malloc(BRIX_READ_PAYLOAD_BUF));
  uint16_t reply_len = 0;
  // With 11 handlers, a first byte of 13 gives index 2, the location read.
  const uint32_t status = kHandlers[data[0] % kCount](buf, BRIX_READ_PAYLOAD_SIZE, &reply_len);
  ecfuzz::check(status == 0 || status == 2 || status == 14);
  // The length counts only on status 0; for other statuses the frame below carries no payload.
  if (status == 0) ecfuzz::check(reply_len <= BRIX_READ_PAYLOAD_SIZE);
  // The answer goes out as a response frame.
  brix_data_info info = {1,
                         0,
                         0,
                         static_cast<uint8_t>(status),
                         static_cast<uint16_t>(status == 0 ? reply_len : 0),
                         status == 0 && reply_len ? buf : nullptr,
                         0};
  uint8_t frame[BRIX_READ_PAYLOAD_SIZE + 6] = {0};
  const uint16_t n = xrv_ulvex_brixEcProto_frame_pack(&info, frame, sizeof frame);
  if (n) ecfuzz::check_brix_frame(frame, n);
  // Freed only after packing, because info.data may point into this buffer.
  xrv_pal_free(buf);
  return 0;
}
