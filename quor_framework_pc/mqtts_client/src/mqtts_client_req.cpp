// The MQTT client's requests: the request functions that requesters call on their own
// threads, and the processes that carry each request out on the client thread.
#include <cstring>

#include "mqtts_client.h"
#include "mqtts_client_internal.h"
#include "mqtts_tls.h"
#include "xrv_pal_devinfo.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"

namespace {

struct ConnectResultRow {
  int error;
  int32_t code;
};
// What conn_cb hears of a failed connect process; anything else is -1.
const ConnectResultRow kConnectResults[] = {
    {XRV_ULVEX_MQTTS_ERR_BUSY, XRV_ULVEX_MQTTS_CONN_BUSY},
    {XRV_ULVEX_MQTTS_ERR_DNS, XRV_ULVEX_MQTTS_CONN_DNS},
    {XRV_ULVEX_MQTTS_ERR_TCP, XRV_ULVEX_MQTTS_CONN_TCP},
    {XRV_ULVEX_MQTTS_ERR_TLS, XRV_ULVEX_MQTTS_CONN_TLS},
    {XRV_ULVEX_MQTTS_ERR_TLS_SETUP, XRV_ULVEX_MQTTS_CONN_TLS_SETUP},
};

struct EngineErrorRow {
  int engine;
  int error;
};
// Failures of the engine's connect as the client's errors; anything else is 2007.
const EngineErrorRow kEngineConnectErrors[] = {
    {MQE_RC_RESOLVE_FAILED, XRV_ULVEX_MQTTS_ERR_DNS},
    {MQE_RC_TCP_FAILED, XRV_ULVEX_MQTTS_ERR_TCP},
    {MQE_RC_TLS_FAILED, XRV_ULVEX_MQTTS_ERR_TLS},
    {MQE_RC_TLS_SETUP, XRV_ULVEX_MQTTS_ERR_TLS_SETUP},
};

int engine_connect_error(int engine_rc) {
  for (const EngineErrorRow& row : kEngineConnectErrors) {
    if (row.engine == engine_rc) return row.error;
  }
  return XRV_ULVEX_MQTTS_ERR_INVALID;
}

bool request_allowed(uint32_t state) { return mqtts::connected_state(state); }

// Throws away the instance of a connection that ended or failed, with its TLS
// connection when it had one.
void drop_instance(mqe_instance* mqe) {
  if (!mqe) return;
  mqtts::wait_socket_thread_out();
  mqtts::clear_socket();
  if (mqe->tls) {
    XRV_LOGI(MQTTS_TAG, "init tls context");
    xrv_ulvex_mbedtls_free(xrv_ulvex_mbedtls_get_ctx());
  }
  mqe_destroy(mqe);
}

}  // namespace

extern "C" int32_t xrv_ulvex_mqtts_connect_result_code(int error) {
  for (const ConnectResultRow& row : kConnectResults) {
    if (row.error == error) return row.code;
  }
  return -1;
}

extern "C" int xrv_ulvex_mqtts_connect_req(const conparam* param) {
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "invalid conparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "host url: %s, port: %d, keepalive: %d", param->host, param->port, param->keepalive);
  conparam* copy = static_cast<conparam*>(xrv_pal_calloc(1, sizeof(conparam)));
  if (!copy) {
    XRV_LOGE(MQTTS_TAG, "get memory failed!");
    return XRV_ULVEX_MQTTS_ERR_NO_MEMORY;
  }
  std::memcpy(copy, param, sizeof(conparam));
  int rc = xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_CONNECT_MSG, copy);
  if (rc != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
    std::memset(copy, 0, sizeof(conparam));  // the copy holds the password and the key
    xrv_pal_free(copy);
  }
  return rc;
}

extern "C" int xrv_ulvex_mqtts_subscribe_req(const subparam* param) {
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "invalid subparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "topic: %.*s, mid: %d, qos: %d", XRV_ULVEX_MQTTS_TOPIC_LEN, param->topic, param->mid, param->qos);
  subparam* copy = static_cast<subparam*>(xrv_pal_calloc(1, sizeof(subparam)));
  if (!copy) {
    XRV_LOGE(MQTTS_TAG, "get memory failed!");
    return XRV_ULVEX_MQTTS_ERR_NO_MEMORY;
  }
  std::memcpy(copy, param, sizeof(subparam));
  copy->topic[sizeof copy->topic - 1] = '\0';
  int rc = xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_SUB_MSG, copy);
  if (rc != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
    xrv_pal_free(copy);
  }
  return rc;
}

extern "C" int xrv_ulvex_mqtts_publish_req(const pubparam* param) {
  if (!param || (param->payload_len > 0 && !param->payload)) {
    XRV_LOGE(MQTTS_TAG, "invalid subparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "topic: %.*s", XRV_ULVEX_MQTTS_TOPIC_LEN, param->topic);
  pubparam* copy = static_cast<pubparam*>(xrv_pal_calloc(1, sizeof(pubparam)));
  if (!copy) {
    XRV_LOGE(MQTTS_TAG, "get memory failed!");
    return XRV_ULVEX_MQTTS_ERR_NO_MEMORY;
  }
  std::memcpy(copy, param, sizeof(pubparam));
  copy->topic[sizeof copy->topic - 1] = '\0';
  // One byte more than the payload, so that the copy is always NUL-terminated text.
  uint8_t* payload = static_cast<uint8_t*>(xrv_pal_calloc(1, param->payload_len + 1));
  if (!payload) {
    XRV_LOGE(MQTTS_TAG, "get memory failed!");
    xrv_pal_free(copy);
    return XRV_ULVEX_MQTTS_ERR_NO_MEMORY;
  }
  if (param->payload_len > 0) std::memcpy(payload, param->payload, param->payload_len);
  copy->payload = payload;
  int rc = xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_PUB_MSG, copy);
  if (rc != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
    xrv_pal_free(payload);
    xrv_pal_free(copy);
  }
  return rc;
}

extern "C" int xrv_ulvex_mqtts_disconnect_req(void) {
  int rc = xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_DISCONNECT_MSG, nullptr);
  if (rc != 0) XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
  return rc;
}

extern "C" void xrv_ulvex_mqtts_client_set_test_status(uint32_t status) {
  XRV_LOGI(MQTTS_TAG, "set mqtts test status as: %d", status);
  mqtts::info().test_status = status;
}

extern "C" int xrv_ulvex_mqtts_connect_process(conparam* param) {
  mq_client_info& info = mqtts::info();
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "Invalid mqtts_param");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  if (info.test_status == 2) {
    info.state = MQTT_CONNECTTING;
    XRV_LOGI(MQTTS_TAG, "Uint test mqtt connecting status;");
    return 0;
  }
  uint32_t state = info.state;
  if (state != MQTT_IDLE) {
    XRV_LOGE(MQTTS_TAG, "MQTT Connect busy, current status: %d,return", state);
    return XRV_ULVEX_MQTTS_ERR_BUSY;
  }
  char imei[XRV_ULVEX_MQTTS_IMEI_LEN];
  std::memset(imei, 0, sizeof imei);
  if (xrv_pal_get_imei(imei) != 0 || imei[0] == '\0') {
    XRV_LOGE(MQTTS_TAG, "invalid imei,return");
    return XRV_ULVEX_MQTTS_ERR_IMEI;
  }
  imei[sizeof imei - 1] = '\0';
  XRV_LOGI(MQTTS_TAG, "imei: %s", imei);

  if (info.mqe) {
    XRV_LOGI(MQTTS_TAG, "init mqtt context");
    mqe_instance* old = info.mqe;
    mqtts::publish_instance(nullptr);
    drop_instance(old);
  }

  std::memcpy(&info.conparam, param, sizeof(conparam));
  conparam& cp = info.conparam;
  cp.host[sizeof cp.host - 1] = '\0';
  cp.username[sizeof cp.username - 1] = '\0';
  cp.password[sizeof cp.password - 1] = '\0';
  cp.will_topic[sizeof cp.will_topic - 1] = '\0';
  cp.will_payload[sizeof cp.will_payload - 1] = '\0';

  mqe_instance* mqe = mqe_new(imei, cp.clean_session != 0, nullptr);
  if (!mqe) {
    XRV_LOGE(MQTTS_TAG, "Can't create mqe data, return");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  xrv_ulvex_mqtts_handler_callback_set(mqe);

  if (cp.will_topic[0] != '\0') {
    // The will comes from the platform's configuration. One that the engine refuses
    // (a QoS above 2, a topic that is no valid topic) stays out of CONNECT: the device
    // connects without it rather than never.
    int ret = mqe_will_set(mqe, cp.will_topic, static_cast<int>(std::strlen(cp.will_payload)), cp.will_payload,
                           static_cast<int>(cp.will_qos), cp.will_retain != 0);
    XRV_LOGI(MQTTS_TAG, "will topic set ret: %d", ret);
    if (ret != MQE_RC_SUCCESS) {
      XRV_LOGE(MQTTS_TAG, "will refused (qos %u, topic %s), connecting without a will", cp.will_qos, cp.will_topic);
    }
  }

  int ret;
  if (cp.payload_security == 1) {
    XRV_LOGI(MQTTS_TAG, "Need encrypt password");
    uint32_t len = 0;
    char* sealed = xrv_ulvex_mbedtls_aes_encrypt_process(reinterpret_cast<const uint8_t*>(cp.password),
                                                         static_cast<uint32_t>(std::strlen(cp.password)), &len);
    if (!sealed) {
      XRV_LOGE(MQTTS_TAG, "aes encrypt failed");
      mqe_destroy(mqe);
      return XRV_ULVEX_MQTTS_ERR_INVALID;
    }
    ret = mqe_username_pw_set(mqe, cp.username, sealed);
    xrv_pal_free(sealed);
  } else {
    ret = mqe_username_pw_set(mqe, cp.username, cp.password);
  }
  if (ret != MQE_RC_SUCCESS) {
    XRV_LOGE(MQTTS_TAG, "Can't set username and password, return failed, mqe_ret: %d", ret);
    mqe_destroy(mqe);
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "set username success, username: %s", cp.username);

  XRV_LOGI(MQTTS_TAG, "host url: %s, port: %d, keepalive: %d, ssl enable: %d", cp.host, cp.port, cp.keepalive, cp.tls);
  mqe->tls = cp.tls != 0;
  mqtts::set_keepalive(cp.keepalive);

  ret = mqe_connect_bind(mqe, cp.host, static_cast<int>(cp.port), static_cast<int>(cp.keepalive), nullptr);
  if (ret != MQE_RC_SUCCESS) {
    XRV_LOGE(MQTTS_TAG, "Can't send mqtt connect, return failed, mqe_ret: %d", ret);
    // The socket may already be with the socket thread: take it back before it goes.
    drop_instance(mqe);
    return engine_connect_error(ret);
  }

  mqtts::publish_instance(mqe);
  // Armed before the state lets the socket thread read the CONNACK, whose callback
  // stops it.
  mqtts::timer_start(MQTTS_TIMER_SLOT_CONN, XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS);
  info.state = MQTT_CONNECTTING;
  mqtts::wake_socket_thread();
  XRV_LOGI(MQTTS_TAG, "send mqtt connect success!!");
  return 0;
}

extern "C" int xrv_ulvex_mqtts_subcribe_process(subparam* param) {
  mq_client_info& info = mqtts::info();
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "invalid subparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  if (!request_allowed(info.state)) {
    XRV_LOGE(MQTTS_TAG, "invalid mqtt status");
    return XRV_ULVEX_MQTTS_ERR_STATE;
  }
  int ret = mqe_subscribe(info.mqe, &param->mid, param->topic, static_cast<int>(param->qos));
  if (ret != MQE_RC_SUCCESS && ret != -1) {
    XRV_LOGE(MQTTS_TAG, "mqe process subcribe failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "mqtt_sub_handler::success or pending.");
  mqtts::set_if_established(MQTT_SUBSCRIBE);
  return 0;
}

extern "C" int xrv_ulvex_mqtts_unsubcribe_process(unsubparam* param) {
  mq_client_info& info = mqtts::info();
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "invalid unsubparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  if (!request_allowed(info.state)) {
    XRV_LOGE(MQTTS_TAG, "invalid mqtt status");
    return XRV_ULVEX_MQTTS_ERR_STATE;
  }
  param->topic[sizeof param->topic - 1] = '\0';
  int ret = mqe_unsubscribe(info.mqe, &param->mid, param->topic);
  if (ret != MQE_RC_SUCCESS && ret != -1) {
    XRV_LOGE(MQTTS_TAG, "mqe process subcribe failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, " mqtt_sub_handler::success or pending.");
  mqtts::set_if_established(MQTT_UNSUBSCRIBE);
  mqtts::timer_start(MQTTS_TIMER_SLOT_UNSUB, XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS);
  return 0;
}

extern "C" int xrv_ulvex_mqtts_publish_process(pubparam* param) {
  mq_client_info& info = mqtts::info();
  if (!param) {
    XRV_LOGE(MQTTS_TAG, "invalid pubparam");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  if (!request_allowed(info.state)) {
    XRV_LOGE(MQTTS_TAG, "invalid mqtt status");
    return XRV_ULVEX_MQTTS_ERR_STATE;
  }
  XRV_LOGI(MQTTS_TAG, "topic:%s", param->topic);
  XRV_LOGI(MQTTS_TAG, "payload security:%d", info.conparam.payload_security);
  int ret;
  bool timed = false;
  if (info.conparam.payload_security == 1) {
    uint32_t len = 0;
    char* sealed =
        xrv_ulvex_mbedtls_aes_encrypt_process(static_cast<const uint8_t*>(param->payload), param->payload_len, &len);
    if (!sealed) {
      XRV_LOGE(MQTTS_TAG, "aes encrypt failed");
      return XRV_ULVEX_MQTTS_ERR_INVALID;
    }
    ret = mqe_publish(info.mqe, &param->mid, param->topic, static_cast<int>(len), sealed, static_cast<int>(param->qos),
                      param->retain != 0);
    xrv_pal_free(sealed);
  } else {
    timed = true;
    mqtts::timer_start(MQTTS_TIMER_SLOT_PUB, XRV_ULVEX_MQTTS_REQ_TIMEOUT_MS);
    ret = mqe_publish(info.mqe, &param->mid, param->topic, static_cast<int>(param->payload_len), param->payload,
                      static_cast<int>(param->qos), param->retain != 0);
  }
  if (ret != MQE_RC_SUCCESS && ret != -1) {
    XRV_LOGE(MQTTS_TAG, "mqe process pub failed");
    // The failure is reported now; the timer must not report it a second time.
    if (timed) mqtts::timer_stop(MQTTS_TIMER_SLOT_PUB);
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "mqtt_pub_handler::success or pending.");
  mqtts::set_if_established(MQTT_PUBLISH);
  return 0;
}

extern "C" int xrv_ulvex_mqtts_disconnect_process(void) {
  mq_client_info& info = mqtts::info();
  if (info.test_status == 6) {
    info.state = MQTT_DISCONNECT;
    XRV_LOGI(MQTTS_TAG, "Uint test mqtt disconnect status;");
    return 0;
  }
  int ret = mqe_disconnect(info.mqe);
  if (ret != MQE_RC_SUCCESS && ret != -1) {
    XRV_LOGE(MQTTS_TAG, "mqe process disconnect failed");
    return XRV_ULVEX_MQTTS_ERR_INVALID;
  }
  XRV_LOGI(MQTTS_TAG, "mqtt_dis_handler::success or pending.");
  // The socket thread may write a DISCONNECT held back during a callback and report
  // the end (MQTT_IDLE) at any moment: an ended connection stays ended.
  uint32_t cur = info.state;
  while (cur != MQTT_IDLE && !info.state.compare_exchange_weak(cur, MQTT_DISCONNECT)) {
  }
  return 0;
}
