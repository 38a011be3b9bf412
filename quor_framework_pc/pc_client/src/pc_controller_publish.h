// What the controllers' publications share: the message id taken from the
// client's counter, the network time text, and the encode-and-publish step.
#ifndef PC_CONTROLLER_PUBLISH_H
#define PC_CONTROLLER_PUBLISH_H

#include <stdint.h>

#include "xrv_pb.h"

#ifdef __cplusplus
extern "C" {
#endif

// The next message id as text (at most seven digits) from the shared counter.
void xrv_ulvex_pc_ctrl_next_msg_id(char out[8]);
// "%d%02d%02d%02d%02d%02d" of the network time: 0, or -1 when only the module's
// clock is known (out is then empty).
int32_t xrv_ulvex_pc_ctrl_time_text(char out[32]);
// Encodes the record and publishes it on topic (QoS 0, no retain): -1 too large
// (over 9216 bytes) or not encodable, 3 no memory, else the publish result.
int32_t xrv_ulvex_pc_ctrl_publish(const char* topic, const xrv_pb_desc* desc, const void* record);

#ifdef __cplusplus
}
#endif

#endif  // PC_CONTROLLER_PUBLISH_H
