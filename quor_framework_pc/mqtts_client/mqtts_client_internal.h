// Shared by the client's own files only.
#ifndef MQTTS_CLIENT_INTERNAL_H
#define MQTTS_CLIENT_INTERNAL_H

#include <cstdint>

#include "mqtts_client.h"

#define MQTTS_TAG "MQTT"

namespace mqtts {

// The one context.
mq_client_info& info();

// true for the states in which a connection is established (connected, or a
// subscribe, publish or unsubscribe handed to the engine).
inline bool connected_state(uint32_t state) {
  return state == MQTT_CONNECTTED || state == MQTT_PUBLISH || state == MQTT_SUBSCRIBE || state == MQTT_UNSUBSCRIBE;
}

// Moves the state of an established connection to `to` (a connected state). A
// connection that is closing, closed or not yet up keeps its state, whichever thread
// changes it meanwhile: an acknowledgement or a request handed to the engine never
// makes a connection whose DISCONNECT has been asked for look established again, or
// new requests would be taken behind that DISCONNECT and never written.
void set_if_established(uint32_t to);

// Starts (or restarts) the timer of a slot once, or stops it.
void timer_start(int slot, uint32_t ms);
void timer_stop(int slot);

// The keep-alive of the current connection in seconds, as the connect process set it.
void set_keepalive(uint32_t seconds);

// How long the keep timer runs after the last whole packet written: the keep-alive
// itself, so that a connection with nothing to send pings the broker in time, which
// counts from what it last received and gives up after one and a half times that.
inline uint32_t keep_timer_ms(uint32_t keepalive_s) { return keepalive_s * 1000; }

// Makes the socket thread look again at the socket, the state and its own plan.
void wake_socket_thread();

// Publishes a new instance (or none) for the socket thread. The connect process calls
// it before it sets the state that lets the socket thread use the instance.
void publish_instance(mqe_instance* mqe);

// Waits until the socket thread uses no instance any more (it may be finishing the
// callback of a connection that has just ended). The client thread calls it before it
// destroys an instance; while it waits it keeps the queue moving, so that a socket
// thread blocked on a full queue can go on.
void wait_socket_thread_out();

// Clears the socket that the socket thread watches (it goes back to waiting).
void clear_socket();

// Calls a requester callback of the current connect request when it is set.
void report(mqtts_result_cb conparam::*slot, int32_t result);

}  // namespace mqtts

#endif
