// The result of each message sent to the EC that expects an answer (messages 1
// and 3). Every send has its own record with its own copy of the frame, so that
// a second message of the same id never takes the first one's answer: answers
// reach the record whose frame the pending list matched, a give-up reaches its
// own send, and every send that ends without an answer gets {1, NULL} once.
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

#include "xrv_ulvex_ecmgr_internal.h"
#include "xrv_ulvex_ecmgr_log.h"

namespace {

// The message ids that can be sent with a result callback, and the id under
// which their answer is delivered.
struct RspRow {
  uint32_t msg_id;
  uint32_t rsp_id;
};
const RspRow kRspRows[] = {{ECMGR_MSG_TRANS_DATA, 2}, {ECMGR_MSG_READ_EC_STATUS, 4}};

struct Record {
  uint32_t token;
  uint32_t msg_id;
  uint32_t rsp_id;
  std::vector<uint8_t> frame;
  ecmgr_msg_result_cb cb;
  void* arg;
  bool answered;  // an answer of the EC matched its frame
  uint64_t opened_ms;
};

struct Records {
  std::mutex lock;
  std::list<Record> open;
  uint32_t next_token = 1;
};

Records& records() {
  static Records* r = new Records();  // outlives detached threads at exit
  return *r;
}

// Takes the record out; false when it has had its result already.
bool take(uint32_t token, Record* out) {
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto it = r.open.begin(); it != r.open.end(); ++it) {
    if (it->token != token) continue;
    *out = std::move(*it);
    r.open.erase(it);
    return true;
  }
  return false;
}

void deliver(Record& rec, ecmgr_result* result) {
  ECMGR_LOGD("msg rsp: 0x%02x result: %d, excute callback...", static_cast<unsigned>(rec.rsp_id),
             static_cast<int>(result->result));
  if (rec.cb) rec.cb(result, rec.arg);
}

}  // namespace

extern "C" uint32_t xrv_ulvex_ecmgr_msg_record_open(uint32_t msg_id, const uint8_t* frame, uint16_t len,
                                                    ecmgr_msg_result_cb cb, void* arg) {
  const RspRow* row = nullptr;
  for (const RspRow& r : kRspRows) {
    if (r.msg_id == msg_id) row = &r;
  }
  if (!row || !frame || len == 0) return 0;
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  uint32_t token = r.next_token++;
  if (r.next_token == 0) r.next_token = 1;
  r.open.push_back(
      Record{token, msg_id, row->rsp_id, std::vector<uint8_t>(frame, frame + len), cb, arg, false, ecmgr::now_ms()});
  return token;
}

extern "C" void xrv_ulvex_ecmgr_msg_record_drop(uint32_t token) {
  Record rec;
  take(token, &rec);
}

extern "C" void xrv_ulvex_ecmgr_msg_record_answered(uint32_t token) {
  if (token == 0) return;
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  for (Record& rec : r.open) {
    if (rec.token == token) rec.answered = true;
  }
}

extern "C" void xrv_ulvex_ecmgr_msg_record_fail(uint32_t token) {
  if (token == 0) return;
  Record rec;
  if (!take(token, &rec)) return;
  ecmgr_result result = {1, nullptr};
  deliver(rec, &result);
}

extern "C" uint32_t xrv_ulvex_ecmgr_msg_record_count(void) {
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  return static_cast<uint32_t>(r.open.size());
}

extern "C" uint32_t xrv_ulvex_ecmgr_msg_records_view(ecmgr_record_view* out, uint32_t max) {
  Records& r = records();
  const uint64_t now = ecmgr::now_ms();
  std::lock_guard<std::mutex> g(r.lock);
  uint32_t i = 0;
  for (const Record& rec : r.open) {
    if (!out || i >= max) break;
    const uint64_t age = now > rec.opened_ms ? now - rec.opened_ms : 0;
    out[i++] = ecmgr_record_view{rec.token, rec.msg_id, age > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(age),
                                 static_cast<uint8_t>(rec.answered ? 1 : 0)};
  }
  return static_cast<uint32_t>(r.open.size());
}

extern "C" void xrv_ulvex_ecmgr_msg_records_clear(void) {
  std::list<Record> left;
  {
    Records& r = records();
    std::lock_guard<std::mutex> g(r.lock);
    left.swap(r.open);
  }
  for (Record& rec : left) {
    ecmgr_result result = {1, nullptr};
    deliver(rec, &result);
  }
}

extern "C" uint8_t xrv_ulvex_ecmgr_msg_rsp_id(const uint8_t* frame, uint16_t len) {
  if (!frame || len == 0) {
    ECMGR_LOGE("ec_data is error");
    return 0xFF;
  }
  Records& r = records();
  std::lock_guard<std::mutex> g(r.lock);
  for (const Record& rec : r.open) {
    if (rec.frame.size() == len && std::memcmp(rec.frame.data(), frame, len) == 0) {
      return static_cast<uint8_t>(rec.rsp_id);
    }
  }
  return 0xFF;
}

// Delivers an answer to the send whose frame the answer matched in the pending
// list; taken out of the table under the lock, called without it.
extern "C" int32_t xrv_ulvex_ecmgr_msg_rsp_handle(uint32_t rsp_id, ecmgr_result* result) {
  if (!result) return XRV_ULVEX_ECMGR_ERR_INVALID;
  bool known = false;
  for (const RspRow& row : kRspRows) known = known || row.rsp_id == rsp_id;
  if (!known) {
    ECMGR_LOGE("msg rsp: 0x%02x result cb can not be handle", static_cast<unsigned>(rsp_id));
    return -1;
  }
  Record rec;
  bool found = false;
  {
    Records& r = records();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.open.begin(); it != r.open.end(); ++it) {
      if (it->rsp_id != rsp_id || !it->answered) continue;
      rec = std::move(*it);
      r.open.erase(it);
      found = true;
      break;
    }
  }
  if (!found) {
    ECMGR_LOGW("msg rsp: 0x%02x callback is null", static_cast<unsigned>(rsp_id));
    return -1;
  }
  deliver(rec, result);
  return 0;
}
