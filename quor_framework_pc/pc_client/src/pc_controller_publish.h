// The controllers' publications take their message id, time stamp and
// encode-and-publish step from platform messaging (pc_mqtts_controller.h); only the
// network time is read through the controllers' own links.
#ifndef PC_CONTROLLER_PUBLISH_H
#define PC_CONTROLLER_PUBLISH_H

#include <stdint.h>

#include "pc_mqtts_controller.h"

#ifdef __cplusplus
extern "C" {
#endif

// "%d%02d%02d%02d%02d%02d" of the network time: 0, or -1 when only the module's
// clock is known (out is then empty).
int32_t xrv_ulvex_pc_ctrl_time_text(char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]);
// Encodes the record and publishes it through the controllers' MQTT link (QoS 0,
// no retain): as xrv_ulvex_pc_client_dqn_publish.
int32_t xrv_ulvex_pc_ctrl_publish(const char* topic, const xrv_pb_desc* desc, const void* record);

#ifdef __cplusplus
}
#endif

#endif  // PC_CONTROLLER_PUBLISH_H
