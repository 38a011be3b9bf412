// What the MQTT client learns from the engine (its seven callbacks) and from its
// timers (the time-outs and the keep-alive work), and what it tells the requester.
#include <cstring>

#include "mqtts_client.h"
#include "mqtts_client_internal.h"
#include "mqtts_tls.h"
#include "xrv_pal_log.h"
#include "xrv_pal_mem.h"
#include "xrv_ulvex_text.h"

// The handlers are tied to the one engine instance passed in, so another instance needs its own
// call. A null instance is ignored.
extern "C" void xrv_ulvex_mqtts_handler_callback_set(mqe_instance* mqe) {
  XRV_LOGI(MQTTS_TAG, "entering");
  if (!mqe) return;
  mqe_connect_callback_set(mqe, xrv_ulvex_mqtts_connect_callback);
  mqe_disconnect_callback_set(mqe, xrv_ulvex_mqtts_disconnect_callback);
  mqe_publish_callback_set(mqe, xrv_ulvex_mqtts_publish_callback);
  mqe_message_callback_set(mqe, xrv_ulvex_mqtts_message_callback);
  mqe_subscribe_callback_set(mqe, xrv_ulvex_mqtts_subscribe_callback);
  mqe_unsubscribe_callback_set(mqe, xrv_ulvex_mqtts_unsubscribe_callback);
  mqe_log_callback_set(mqe, xrv_ulvex_mqtts_mqe_log_callback);
}

// Settles a connect attempt from the engine's result code, where 0 means accepted. The state
// changes before conn_cb runs, so a requester that looks at it from inside the callback finds the
// new value. A refusal passes the code on unchanged and only then stops the library.
extern "C" void xrv_ulvex_mqtts_connect_callback(mqe_instance* mqe, void*, int rc) {
  mq_client_info& info = mqtts::info();
  XRV_LOGI(MQTTS_TAG, "entering");
  // Stopped for both outcomes, so that the connect time-out does not report a second result
  // through conn_cb.
  mqtts::timer_stop(MQTTS_TIMER_SLOT_CONN);
  XRV_LOGI(MQTTS_TAG, "connect result: %s", mqe_connack_string(rc));
  if (rc == 0) {
    info.state = MQTT_CONNECTTED;
    mqtts::report(&conparam::conn_cb, 0);
    // A keepalive of 0 switches the mechanism off in MQTT, so no timer is started for it.
    if (mqe && mqe->keepalive != 0) {
      mqtts::timer_start(MQTTS_TIMER_SLOT_KEEP, mqtts::keep_timer_ms(mqe->keepalive));
    }
    return;
  }
  XRV_LOGE(MQTTS_TAG, "MQTT connect fail");
  info.state = MQTT_IDLE;
  mqtts::report(&conparam::conn_cb, rc);
  xrv_ulvex_mqtts_stop_lib();
}

extern "C" void xrv_ulvex_mqtts_disconnect_callback(mqe_instance*, void*, int rc) {
  XRV_LOGI(MQTTS_TAG, "entering, result: %d", rc);
  mqtts::info().state = MQTT_IDLE;
  XRV_LOGI(MQTTS_TAG, "send queue msg to stop mqttlib");
  // The stop names this connection: the client thread may take a new connect first.
  void* ended = reinterpret_cast<void*>(static_cast<uintptr_t>(mqtts::socket_generation()));
  // The pointer argument holds the generation number itself, not an address: whoever takes the
  // message must cast it back and never dereference or free it.
  if (xrv_ulvex_mqtts_send_queue_message(XRV_ULVEX_MQTTS_CLIENT_STOPLIB_MSG, ended) != 0) {
    XRV_LOGE(MQTTS_TAG, "send msg to mqtt queue failed!");
    return;
  }
  // Both callbacks are given 0, so the requester learns the kind of ending from which one runs;
  // the code itself only reaches the log.
  if (rc != 0) {
    mqtts::report(&conparam::abnormal_dis_cb, 0);
  } else {
    mqtts::report(&conparam::dis_cb, 0);
  }
}

// The mid is only logged: pub_cb gets 0 for success, or -1 when the publish timer runs out first.
extern "C" void xrv_ulvex_mqtts_publish_callback(mqe_instance*, void*, int mid) {
  XRV_LOGI(MQTTS_TAG, "entering, mid: %d", mid);
  // Never out of MQTT_DISCONNECT: the socket thread may run this for a
  // publication written just before a DISCONNECT asked for meanwhile.
  mqtts::set_if_established(MQTT_CONNECTTED);
  mqtts::timer_stop(MQTTS_TIMER_SLOT_PUB);
  XRV_LOGI(MQTTS_TAG, "mqtt auto publish message success");
  mqtts::report(&conparam::pub_cb, 0);
}

extern "C" void xrv_ulvex_mqtts_subscribe_callback(mqe_instance*, void*, int mid, int qos_count, const int*) {
  XRV_LOGI(MQTTS_TAG, "mqtt subcribe callback mid: %d, qos_count: %d", mid, qos_count);
  mqtts::set_if_established(MQTT_CONNECTTED);
  // Stopped before the report, so that a time-out does not follow the success with a -1.
  mqtts::timer_stop(MQTTS_TIMER_SLOT_SUB);
  mqtts::report(&conparam::sub_cb, 0);
}

extern "C" void xrv_ulvex_mqtts_unsubscribe_callback(mqe_instance*, void*, int mid) {
  XRV_LOGI(MQTTS_TAG, "mqtt unsubcribe callback mid: %d", mid);
  mqtts::set_if_established(MQTT_CONNECTTED);
  mqtts::timer_stop(MQTTS_TIMER_SLOT_UNSUB);
  mqtts::report(&conparam::unsub_cb, 0);
}

// Hands an incoming message to message_cb, decrypted first when payload_security is 1; with other
// values the bytes go through as they came. A missing topic is passed as an empty string, not as
// null.
extern "C" void xrv_ulvex_mqtts_message_callback(mqe_instance*, void*, const mqe_message* msg) {
  const conparam& cp = mqtts::info().conparam;
  if (!msg) return;
  const char* topic = msg->topic ? msg->topic : "";
  // Payloads carry the platform's commands and credentials: only their size is logged. The topic is the
  // broker's text: its control characters are shown escaped, never written into the log as they came.
  XRV_LOGI(MQTTS_TAG, " mqtt auto recv message: %d,%s,%d bytes", msg->qos, XrvLogText<160>(topic).c_str(),
           msg->payload_len);
  if (!cp.message_cb) return;
  if (cp.payload_security != 1) {
    // A negative length becomes 0 here, since the cast alone would turn -1 into 4294967295.
    cp.message_cb(topic, msg->payload, static_cast<uint32_t>(msg->payload_len > 0 ? msg->payload_len : 0));
    return;
  }
  uint32_t plain_len = 0;
  uint8_t* plain = nullptr;
  // With decryption on, an empty payload leaves plain null and ends in the failure branch, so
  // message_cb is not called; without it, the same message is delivered with length 0.
  if (msg->payload && msg->payload_len > 0) {
    plain = xrv_ulvex_mbedtls_aes_decrypt_process(reinterpret_cast<const char*>(msg->payload),
                                                  static_cast<uint32_t>(msg->payload_len), &plain_len);
  }
  if (!plain) {
    XRV_LOGE(MQTTS_TAG, "aes decrypt fail");
    return;
  }
  cp.message_cb(topic, plain, plain_len);
  // The decrypted buffer belongs to this function and is gone once message_cb returns, so a
  // receiver must copy what it wants to keep.
  std::memset(plain, 0, plain_len);
  xrv_pal_free(plain);
}

extern "C" void xrv_ulvex_mqtts_mqe_log_callback(mqe_instance*, void*, int, const char* text) {
  // The engine's text is passed as an argument, not as the format, so a percent sign in it is
  // printed as it stands.
  XRV_LOGD(MQTTS_TAG, "%s", text ? text : "");
}

// Here the library is stopped before the report, so conn_cb runs with the stop call made and the
// state already idle.
extern "C" void xrv_ulvex_mqtts_connect_timeout_process(void) {
  XRV_LOGI(MQTTS_TAG, "entering");
  xrv_ulvex_mqtts_stop_lib();
  mqtts::info().state = MQTT_IDLE;
  mqtts::report(&conparam::conn_cb, XRV_ULVEX_MQTTS_CONN_TIMEOUT);
}

// Only reports the failure; the connection and the state are left as they are.
extern "C" void xrv_ulvex_mqtts_sub_timeout_process(void) {
  XRV_LOGI(MQTTS_TAG, "entering");
  mqtts::report(&conparam::sub_cb, -1);
}

extern "C" void xrv_ulvex_mqtts_pub_timeout_process(void) {
  XRV_LOGI(MQTTS_TAG, "entering");
  mqtts::report(&conparam::pub_cb, -1);
}

extern "C" void xrv_ulvex_mqtts_unsub_timeout_process(void) {
  XRV_LOGI(MQTTS_TAG, "entering");
  mqtts::report(&conparam::unsub_cb, -1);
}

extern "C" void xrv_ulvex_mqtts_keepalive_timeout_process(void) {
  mq_client_info& info = mqtts::info();
  // Read once, so the test and the log line use the same value.
  uint32_t st = info.state;
  if (st == MQTT_IDLE || st == MQTT_CONNECTTING || st == MQTT_DISCONNECT) {
    XRV_LOGI(MQTTS_TAG, "mqtts state not right,state: %d, not check keepalive", st);
    return;
  }
  mqe_instance* mqe = info.mqe;
  if (!mqe) return;
  // Output still waiting is written before the periodic work; if that write fails, the connection
  // is ended and mqe_loop_misc is skipped.
  if (mqe_want_write(mqe)) {
    const int rc = _mqe_packet_write(mqe);
    XRV_LOGI(MQTTS_TAG, "mqtts want write!! result: %d", rc);
    if (rc != MQE_RC_SUCCESS) {
      // Reported once, by the engine's failed write or here.
      mqe_connection_end(mqe, rc, "mqttS disconnect callback caller1");
      return;
    }
  }
  mqe_loop_misc(mqe);
}
