// The stored QoS 1 and QoS 2 messages of both directions, the in-flight window and
// the retry of unacknowledged messages. Every list operation runs under the engine
// mutex, which is recursive because a list change may send a packet.
#include <initializer_list>

#include "mqe_internal.h"
#include "xrv_pal_log.h"

namespace {

// Keeps outgoing and incoming message records in two linked lists, each with a head, a tail and a
// count, and limits how many outgoing QoS 1 and 2 messages are under way. Queueing takes a window
// slot or tells the caller that none is free; removal frees one and sends the messages waiting in
// state MQE_MSG_INVALID, oldest first. A record owns its topic and payload, and removal passes
// that ownership to the caller. After a reconnect the counts are rebuilt from the lists, and the
// retry check repeats whatever step has gone unanswered too long.
int resend(mqe_instance* mqe, mqe_message_rec* rec) {
  return _mqe_send_publish(mqe, static_cast<uint16_t>(rec->msg.mid), rec->msg.topic,
                           static_cast<uint32_t>(rec->msg.payload_len), rec->msg.payload, rec->msg.qos, rec->msg.retain,
                           rec->dup);
}

}  // namespace

// Frees without unlinking, so the record must already be off its list or the whole list must be
// going. The caller's pointer is set to null.
extern "C" void _mqe_message_cleanup(mqe_message_rec** rec) {
  if (!rec || !*rec) return;
  _mqe_free((*rec)->msg.topic);
  _mqe_free((*rec)->msg.payload);
  _mqe_free(*rec);
  *rec = nullptr;
}

extern "C" void _mqe_message_cleanup_all(mqe_instance* mqe) {
  if (!mqe) return;
  MqeLock lock(mqe);
  for (mqe_message_rec** head : {&mqe->in_list_head, &mqe->out_list_head}) {
    mqe_message_rec* rec = *head;
    while (rec) {
      // Read before the cleanup, which frees the record and clears rec.
      mqe_message_rec* next = rec->next;
      _mqe_message_cleanup(&rec);
      rec = next;
    }
    *head = nullptr;
  }
  mqe->in_list_tail = nullptr;
  mqe->out_list_tail = nullptr;
  mqe->in_count = 0;
  mqe->out_count = 0;
  mqe->inflight_count = 0;
}

// A return of 1 is not a failure: the record is linked and counted but holds no slot, and it must
// stay in MQE_MSG_INVALID to be sent later. With inflight_max 2 and both slots taken, a third
// message gets 1, leaving inflight_count at 2. An inflight_max of 0 means no limit.
extern "C" int _mqe_message_queue(mqe_instance* mqe, mqe_message_rec* rec, int dir) {
  MqeLock lock(mqe);
  rec->next = nullptr;
  if (dir == MQE_DIR_OUT) {
    if (mqe->out_list_tail) {
      mqe->out_list_tail->next = rec;
    } else {
      mqe->out_list_head = rec;
    }
    mqe->out_list_tail = rec;
    mqe->out_count++;
    if (rec->msg.qos > 0) {
      if (mqe->inflight_max > 0 && mqe->inflight_count >= mqe->inflight_max) return 1;
      mqe->inflight_count++;
    }
  } else {
    if (mqe->in_list_tail) {
      mqe->in_list_tail->next = rec;
    } else {
      mqe->in_list_head = rec;
    }
    mqe->in_list_tail = rec;
    mqe->in_count++;
  }
  return MQE_RC_SUCCESS;
}

// Hands the record over through out before any waiting message is sent. An error from such a send
// is returned although the removal succeeded, so callers must look at the record and not just at
// the result.
extern "C" int _mqe_message_remove(mqe_instance* mqe, uint16_t mid, int dir, mqe_message_rec** out) {
  if (!mqe || !out) return MQE_RC_INVALID;
  MqeLock lock(mqe);
  mqe_message_rec** head = dir == MQE_DIR_OUT ? &mqe->out_list_head : &mqe->in_list_head;
  mqe_message_rec** tail = dir == MQE_DIR_OUT ? &mqe->out_list_tail : &mqe->in_list_tail;
  mqe_message_rec* prev = nullptr;
  mqe_message_rec* rec = *head;
  while (rec && rec->msg.mid != mid) {
    prev = rec;
    rec = rec->next;
  }
  if (!rec) return MQE_RC_NOT_FOUND;
  if (prev) {
    prev->next = rec->next;
  } else {
    *head = rec->next;
  }
  // Becomes null when the sole record was removed.
  if (*tail == rec) *tail = prev;
  rec->next = nullptr;
  *out = rec;

  if (dir == MQE_DIR_IN) {
    mqe->in_count--;
    return MQE_RC_SUCCESS;
  }
  mqe->out_count--;
  if (rec->msg.qos > 0) mqe->inflight_count--;
  // A slot came free: messages waiting outside the window go out in order.
  for (mqe_message_rec* r = mqe->out_list_head; r; r = r->next) {
    if (mqe->inflight_max > 0 && mqe->inflight_count >= mqe->inflight_max) break;
    if (r->msg.qos > 0 && r->msg_state == MQE_MSG_INVALID) {
      // Slot, state and time are set before sending, so a message whose send fails here still
      // counts as under way and the retry check sends it again.
      mqe->inflight_count++;
      r->msg_state = r->msg.qos == 1 ? MQE_MSG_WAIT_PUBACK : MQE_MSG_WAIT_PUBREC;
      r->timestamp = mqe_time();
      int rc = resend(mqe, r);
      if (rc) return rc;
    }
  }
  return MQE_RC_SUCCESS;
}

// Finds the record by address, not by identifier. The given pointer is compared but not followed
// until it is found in the list, so a record already removed is left alone.
void mqe_message_out_withdraw(mqe_instance* mqe, mqe_message_rec* rec) {
  MqeLock lock(mqe);
  mqe_message_rec* prev = nullptr;
  mqe_message_rec* r = mqe->out_list_head;
  while (r && r != rec) {
    prev = r;
    r = r->next;
  }
  if (!r) return;
  if (prev) {
    prev->next = r->next;
  } else {
    mqe->out_list_head = r->next;
  }
  if (mqe->out_list_tail == r) mqe->out_list_tail = prev;
  mqe->out_count--;
  // Only a record that was let into the window holds a slot.
  if (r->msg.qos > 0 && r->msg_state != MQE_MSG_INVALID) mqe->inflight_count--;
  _mqe_message_cleanup(&r);
}

extern "C" int _mqe_message_delete(mqe_instance* mqe, uint16_t mid, int dir) {
  mqe_message_rec* rec = nullptr;
  int rc = _mqe_message_remove(mqe, mid, dir, &rec);
  // Tests the record, not rc, because a removal can succeed and still return a send error.
  if (rec) _mqe_message_cleanup(&rec);
  return rc;
}

extern "C" int _mqe_message_out_update(mqe_instance* mqe, uint16_t mid, uint32_t state) {
  MqeLock lock(mqe);
  for (mqe_message_rec* r = mqe->out_list_head; r; r = r->next) {
    if (r->msg.mid == mid) {
      r->msg_state = state;
      // Restarts the retry interval for the new state.
      r->timestamp = mqe_time();
      return MQE_RC_SUCCESS;
    }
  }
  return MQE_RC_NOT_FOUND;
}

extern "C" void _mqe_messages_reconnect_reset(mqe_instance* mqe) {
  MqeLock lock(mqe);
  // A clean session shares nothing with the one that ended, in either direction: an
  // old PUBLISH or PUBREL would reach a broker that knows nothing of it, and an old
  // incoming record would take the broker's new message with the same identifier
  // for a duplicate. The messages are dropped, not reported as published.
  if (mqe->clean_session) {
    // Takes the engine mutex a second time on this thread, which works because it is recursive.
    _mqe_message_cleanup_all(mqe);
    return;
  }
  mqe->in_count = 0;
  mqe_message_rec* prev = nullptr;
  mqe_message_rec* rec = mqe->in_list_head;
  while (rec) {
    mqe_message_rec* next = rec->next;
    // Just QoS 2 records are kept: they recognise a message the broker repeats under the same
    // identifier, which must not be delivered twice.
    if (rec->msg.qos != 2) {
      if (prev) {
        prev->next = next;
      } else {
        mqe->in_list_head = next;
      }
      _mqe_message_cleanup(&rec);
    } else {
      // Zero makes the record overdue, so the next retry check acts on it without waiting a fresh
      // interval.
      rec->timestamp = 0;
      mqe->in_count++;
      prev = rec;
    }
    rec = next;
  }
  mqe->in_list_tail = prev;

  mqe->inflight_count = 0;
  mqe->out_count = 0;
  for (mqe_message_rec* r = mqe->out_list_head; r; r = r->next) {
    mqe->out_count++;
    r->timestamp = 0;
    if (r->msg.qos == 0) continue;
    // Slots are given out again from the head: with inflight_max 2 and four QoS 1 messages, the
    // first two wait for PUBACK and the others go back to MQE_MSG_INVALID.
    if (mqe->inflight_max == 0 || mqe->inflight_count < mqe->inflight_max) {
      mqe->inflight_count++;
      if (r->msg.qos == 1) r->msg_state = MQE_MSG_WAIT_PUBACK;
    } else {
      r->msg_state = MQE_MSG_INVALID;
    }
  }
}

// Takes no lock itself, so the caller holds the mutex during the walk. Records in MQE_MSG_INVALID
// fall to the default case and stay outside the window.
extern "C" void _mqe_message_retry_check_actual(mqe_instance* mqe, mqe_message_rec* list) {
  mqe_time_t now = mqe_time();
  for (mqe_message_rec* r = list; r; r = r->next) {
    // The interval must be exceeded: with a timestamp of 100 and an interval of 20, nothing
    // happens at 120 and the step is repeated at 121.
    if (r->timestamp + static_cast<mqe_time_t>(mqe->retry_interval) >= now) continue;
    switch (r->msg_state) {
      case MQE_MSG_WAIT_PUBACK:
      case MQE_MSG_WAIT_PUBREC:
        r->timestamp = now;
        // Set before the resend, which passes it on so that the PUBLISH is marked as a duplicate.
        r->dup = true;
        resend(mqe, r);
        break;
      case MQE_MSG_WAIT_PUBREL:
        r->timestamp = now;
        r->dup = true;
        _mqe_send_pubrec(mqe, static_cast<uint16_t>(r->msg.mid));
        break;
      case MQE_MSG_WAIT_PUBCOMP:
        r->timestamp = now;
        r->dup = true;
        _mqe_send_pubrel(mqe, static_cast<uint16_t>(r->msg.mid));
        break;
      default:
        break;
    }
  }
}

extern "C" void _mqe_message_retry_check(mqe_instance* mqe) {
  MqeLock lock(mqe);
  _mqe_message_retry_check_actual(mqe, mqe->out_list_head);
  _mqe_message_retry_check_actual(mqe, mqe->in_list_head);
}
