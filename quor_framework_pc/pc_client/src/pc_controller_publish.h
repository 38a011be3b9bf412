// The steps every publication of the client shares, whoever publishes: platform
// messaging's answers and reports and the controllers' EC data and positions.
// The message id, the time stamp, the topic under the device's prefix and the
// encode-and-publish step, each reaching the network time and the MQTT client
// through the client's table of outside calls. They stand below the controllers
// and platform messaging, and include none of them.
#ifndef PC_CONTROLLER_PUBLISH_H
#define PC_CONTROLLER_PUBLISH_H

#include <stdint.h>

#include "xrv_pb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XRV_ULVEX_DQN_TAG "DQN_VORNAS"
#define XRV_ULVEX_DQN_TOPIC_LEN 101               // topic texts: at most 100 characters
#define XRV_ULVEX_DQN_TXID_TEXT_LEN 8             // "%d" of an id: at most 7 characters
#define XRV_ULVEX_DQN_TIME_TEXT_LEN 32            // "%d%02d%02d%02d%02d%02d"
#define XRV_ULVEX_DQN_MSG_COUNTER_WRAP 10000000u  // ids stay within 7 digits

// Takes the next message id as "%d" text (8 bytes) and advances msg_counter, which
// wraps to 0 at 10,000,000. Under the client context's lock.
void xrv_ulvex_pc_client_dqn_next_msg_id(char out[XRV_ULVEX_DQN_TXID_TEXT_LEN]);
// The time stamp "%d%02d%02d%02d%02d%02d" (UTC) of the network time into out (32
// bytes): 0, or -1 when only the module's clock is known (out is then empty).
int32_t xrv_ulvex_pc_client_dqn_time_text(char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]);
// The same text of a given time.
void xrv_ulvex_pc_client_dqn_format_time(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute,
                                         uint8_t second, char out[XRV_ULVEX_DQN_TIME_TEXT_LEN]);
// Encodes a record (size checked against 9216, buffer of size + 1) and publishes it
// on topic with QoS 0, no retain, through the publish slot of the client's table:
// the publish request's result; -1 too large or unencodable; 3 no memory.
int32_t xrv_ulvex_pc_client_dqn_publish(const char* topic, const xrv_pb_desc* desc, const void* record);

#ifdef __cplusplus
}

namespace pc_publish {

// Builds "device/<imei>/<suffix>" into out (101 bytes).
void topic(char* out, const char* suffix);

}  // namespace pc_publish
#endif

#endif  // PC_CONTROLLER_PUBLISH_H
