// The service-mode and diagnosis-mode procedures that the EC's mode requests and
// the host's POC debug command share.
#ifndef PC_EC_CONTROLLER_MODE_H
#define PC_EC_CONTROLLER_MODE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Applies a requested service mode: the radio on first when leaving default mode,
// the new byte written, then message 0, 1 or 19 posted. 0 when applied or nothing
// had to change (also for a value outside 0-2); 2703 on an NV, radio or post
// failure.
int32_t xrv_ulvex_pc_client_ec_service_mode_notify(uint8_t mode);
// Applies a requested diagnosis mode: 0 applied or unchanged, 2703 NV failure.
int32_t xrv_ulvex_pc_client_ec_diagnosis_mode_notify(uint8_t mode);
// Byte 0 of NV 114, 0 when it cannot be read.
int32_t xrv_ulvex_pc_client_ec_get_service_mode(void);

#ifdef __cplusplus
}
#endif

#endif  // PC_EC_CONTROLLER_MODE_H
