// Platform messaging: the client's MQTT connection to the DQN platform and all that
// travels on it. It turns bootstrap's settings into a connect request, reacts to
// the connect result and to the end of a connection, takes the platform's
// configuration and action messages on the MQTT socket thread, and builds and
// publishes the device's answers and reports ("device/<imei>/...", QoS 0, no
// retain, at most 9216 encoded bytes, a time stamp only with network time).
#ifndef PC_MQTTS_CONTROLLER_H
#define PC_MQTTS_CONTROLLER_H

#include <stddef.h>
#include <stdint.h>

#include "pc_client_callbacks.h"
#include "bootstrap_server_info.h"
#include "mqtts_client.h"
#include "pc_client.h"
#include "pc_client_nvm.h"
#include "pc_controller_publish.h"
#include "xrv_pb.h"

#ifdef __cplusplus
extern "C" {
#endif

// The tag, the topic and the ids' and time stamp's lengths are the shared
// publication steps' (pc_controller_publish.h).
#define XRV_ULVEX_DQN_TXID_RECEIVED_LEN 16  // a transaction id as received: at most 15 characters
#define XRV_ULVEX_DQN_CID_LEN 21            // a command id: at most 20 characters
#define XRV_ULVEX_DQN_CONFIG_FORMAT "1.7"   // p_ver of the version report

// Action types the device carries out; any other type in 0-99 (and outside) is
// answered 415.
enum {
  XRV_ULVEX_DQN_ACT_CMD_TRANS = 0,
  XRV_ULVEX_DQN_ACT_CMD_TRIGE_NOTIFY = 6,
  XRV_ULVEX_DQN_ACT_CMD_WAKE_UP = 7,
  XRV_ULVEX_DQN_ACT_CMD_START_UP = 8,
  XRV_ULVEX_DQN_ACT_CMD_UNLOCK = 9,
  XRV_ULVEX_DQN_ACT_CMD_LOCATE = 14,
  XRV_ULVEX_DQN_ACT_CMD_RESET = 17,
  XRV_ULVEX_DQN_ACT_CMD_LOG_UPLOAD = 18,
  XRV_ULVEX_DQN_ACT_CMD_NTS_QUERY = 22,
  XRV_ULVEX_DQN_ACT_CMD_UPGRADE = 99,
  XRV_ULVEX_DQN_ACT_UNDECODABLE = 255,
};

// Result codes of an action.
enum {
  XRV_ULVEX_DQN_ACT_DONE = 100,
  XRV_ULVEX_DQN_ACT_FAILED = 1,
  XRV_ULVEX_DQN_ACT_BAD_REQUEST = 400,
  XRV_ULVEX_DQN_ACT_NOT_SUPPORTED = 415,
};

// ---- connection set-up (client thread) ----

// Message 6: builds the connect request from the settings and NV 128 and hands it
// to the MQTT client. 0 queued; 2701 no memory; 2702 NV 128 unreadable; 2703 null
// info or the MQTT client refused (a refused request, or a record that cannot be
// read, is a failed attempt: it takes the back-off's next step, so that the
// device asks again).
int32_t xrv_ulvex_pc_client_dqn_connect_process(xrv_in_use_server_info* info);

// The connect result (message 15) that stands for settings not fetched: the
// bootstrap could make no request, the request was not queued, or the settings
// could not be handed to the client thread. No MQTT client result takes it.
#define XRV_ULVEX_PC_CLIENT_DQN_RESULT_NO_SETTINGS (-1000)
// The settings were not fetched (any thread): posts that result, so that the
// back-off takes its step on the client thread unless another attempt is due;
// when it cannot be queued, re_con_timer asks again after the reconnect delay.
void xrv_ulvex_pc_client_dqn_settings_failed(void);
// Recovery asks for a reconnect while no platform connection is made or being
// made (client thread): unless a next attempt is due (logged with what it is),
// the road goes on from the bootstrap after the reconnect delay, or, without a
// data call, asks for the call.
void xrv_ulvex_pc_client_dqn_road_resume(const char* who);
// Forgets the connect results, the connection seen so far and a settings query
// waiting for its result (as at start-up).
void xrv_ulvex_pc_client_dqn_connect_state_reset(void);
// The traffic-statistics period (ms) a report period (s) asks for.
uint32_t xrv_ulvex_pc_client_dqn_traffic_period_ms(int32_t report_period_s);

// MQTT client callbacks (its threads).
void xrv_ulvex_pc_client_dqn_conn_callback(int32_t result);
void xrv_ulvex_pc_client_dqn_pub_callback(int32_t result);
void xrv_ulvex_pc_client_dqn_sub_callback(int32_t result);
void xrv_ulvex_pc_client_dqn_unsub_callback(int32_t result);

// ---- inbound messages (MQTT socket thread) ----

// Every inbound PUBLISH: config/set, config/get and action of the device's own
// prefix; anything else is dropped.
void xrv_ulvex_pc_client_dqn_message_callback(const char* topic, void* payload, uint32_t length);

// ---- configuration (MQTT socket thread) ----

// A config/set message, whole: the change of NV 128 through its door, the
// follow-ups of what was stored and the answer to the platform.
void xrv_ulvex_pc_client_dqn_config_set_process(const uint8_t* payload, uint32_t length);
// result 0 success, 1 failure; reason only logged. The publication's result, -1
// too large or unencodable, 3 no memory.
int32_t xrv_ulvex_pc_client_dqn_rep_set_result_process(int32_t result, int32_t reason, int32_t txid);
// Publishes the stored configuration; as above, and 2701 / 2702 for the copy.
int32_t xrv_ulvex_pc_client_dqn_config_get_process(int32_t txid);

// ---- connection loss and on-demand timers ----

void xrv_ulvex_pc_client_dqn_dis_callback(int32_t result);
void xrv_ulvex_pc_client_dqn_abnormal_dis_notify(int32_t result);

// ---- reports (client thread; the period query on the location service's) ----

int32_t xrv_ulvex_pc_client_dqn_report_ver_process(const char* version);

// Asks for a bootstrap (client message 5). When it cannot be queued (a post that
// would close a ring of waiting threads is refused), failed_log is logged and
// re_con_timer asks again after the reconnect delay, so that a call that is up
// never stays without its platform connection. 0 when queued.
int32_t xrv_ulvex_pc_client_dqn_bootstrap_post(const char* failed_log);

// ---- settings (the module's values by default; tests shorten them) ----

typedef struct {
  uint32_t report_wait_ms;  // after the version, basic-info and config-get publications: 2000
  uint32_t reconnect_ms;    // re_con_timer after a disconnect: 1000
  uint32_t rebootstrap_ms;  // re_con_timer after a first CONNACK 4, 5 or 6: 5000
  uint32_t later_ms;        // notify_devmgr, kep_online after reset/change, de_dis: 5000
} pc_mqtts_delays;
void xrv_ulvex_pc_client_dqn_set_delays(const pc_mqtts_delays* delays);  // null: defaults
pc_mqtts_delays xrv_ulvex_pc_client_dqn_get_delays(void);
// The clock (monotonic ms) that tells how long a connection has held before it
// counts as established for the back-off; null: the system's monotonic clock.
void xrv_ulvex_pc_client_dqn_set_clock(uint64_t (*now_ms)(void));
// The payload nonce (12 bytes), the platform's wire constant.
void xrv_ulvex_pc_client_dqn_get_payload_nonce(uint8_t out[12]);
// The default nonce, as the local platform also knows it.
#define XRV_ULVEX_DQN_PAYLOAD_NONCE_DEFAULT \
  { 0x44, 0x51, 0x4e, 0x2d, 0x58, 0x52, 0x56, 0x2d, 0x49, 0x56, 0x30, 0x31 }  // "DQN-XRV-IV01"

#ifdef __cplusplus
}

#include <string>
#include <vector>

#include "pc_client_cfg_fields.h"
#include "xrv_ulvex_field_rule.h"

namespace pc_mqtts {

// A transaction id of the platform's messages, decoded whole: a whole number in
// decimal digits, 0 to INT32_MAX; none (absent or empty) is 0. false for any other
// text (logged): its message is refused and answered with the text as received.
bool take_txid(const str_info_state& text, int32_t* txid);
// A refused transaction id as the answer echoes it: as it came, cut to the
// answer's 15 characters, when the device can echo it safely; else "0".
void txid_echo(const str_info_state& text, char out[XRV_ULVEX_DQN_TXID_RECEIVED_LEN]);
// A command id as the action's answer, reports and requests carry it: out
// takes the id as it came, cut to 20 bytes (none: empty). false (logged, out
// empty) for an id the device cannot echo safely, which refuses its action.
bool take_cid(const str_info_state& text, char out[XRV_ULVEX_DQN_CID_LEN]);
// Why a transaction id was refused, as the log gave it ("txid refused: ...").
std::string txid_refusal(const str_info_state& text);

// A field config/set writes: its label in the message, its form there ('i' a
// 32-bit integer, 'd' a floating-point value, 's' a text), its row of NV 128 and
// the rule the value as the message carries it is held to. The same table the
// message is checked and applied by.
struct ConfigSetField {
  const char* label;
  char form;
  size_t row;
  xrv_field::Rule rule;
};
std::vector<ConfigSetField> config_set_fields();

// The answer of an action with the transaction id as text (the value's "%d", or
// a refused id as received).
int32_t rep_act_result(uint32_t type, int32_t result, const char* txid_text, const char* cid);

}  // namespace pc_mqtts
#endif

#endif  // PC_MQTTS_CONTROLLER_H
