/*
 * Plays the controller's side of the bus: it decodes what the module writes, queues scripted
 * answers and frames of its own, and presents them one at a time. A frame goes from queue_locked
 * through present_next_locked to the endpoint, and on_item_read or on_write ends its turn and
 * brings up the next. Answers become Timed actions, run by the writer's thread when due at once,
 * else by the scheduler thread. State is shared under lock_, and changed_ wakes the scheduler and
 * the waiting callers. Helpers ending in _locked expect lock_ to be held and report through *raise
 * that an interrupt is due, which the caller sends after unlocking. start() must run before the
 * module's traffic counts, as it registers the observer.
 */
#include "xrv_sim_ec_model.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "xrv_sim_words.h"

namespace xrv_sim {

using ecwire::Bytes;
using ecwire::Damage;

namespace {

// Uses the same clock as the time point given to on_write, so the two can be subtracted.
uint64_t steady_ms() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Whether the module answers a brix frame of the EC: a command gets its
// response, and a frame that fails the module's check gets an error response.
bool brix_answer_due(const Bytes& f) {
  // Too short to hold the length field in bytes 2 and 3, so it counts as a frame that fails the
  // check.
  if (f.size() < 4) return true;
  // Bit 7 of the first byte says that the last byte is a CRC over everything before it. Without
  // that bit no CRC is checked.
  if ((f[0] & 0x80) && ecwire::crc8(f.data(), f.size() - 1) != f.back()) return true;
  // Low byte first, counting the whole frame: bytes 0x05 0x01 give 0x0105 = 261, which must equal
  // f.size().
  const unsigned field = f[2] | (f[3] << 8);
  if (field > 1280 || field != f.size()) return true;
  return (f[0] & 0x03) == 1;
}

std::string describe(const EcWrite& w) {
  std::string s = "ec: written " + ecwire::to_hex(w.raw);
  if (!w.ok) s += " (bad: " + w.error + ")";
  if (!w.violation.empty()) s += " (violation: " + w.violation + ")";
  return s;
}

}  // namespace

// Reads words from left to right into a local answer, so a refused spec leaves *out untouched. An
// empty spec succeeds with the default answer. "normal" discards the words before it, so "delay:50
// normal twice" gives two answers without delay.
bool parse_ec_answer(const std::string& spec, EcAnswer* out) {
  EcAnswer a;
  std::istringstream in(spec);
  std::string word;
  while (in >> word) {
    const size_t colon = word.find(':');
    const std::string name = word.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : word.substr(colon + 1);
    unsigned long v = 0;
    if (name == "silent") a.silent = true;
    else if (name == "normal") a = EcAnswer();
    else if (name == "fail" && value.empty()) a.result = 1;
    else if (name == "fail" && word_number(value, 0xFF, &v)) a.result = static_cast<uint8_t>(v);
    else if (name == "delay" && word_number(value, 0xFFFFFFFFul, &v)) a.delay_ms = static_cast<uint32_t>(v);
    else if (name == "skip" && word_number(value, 0xFFFFFFFFul, &v)) a.skip = static_cast<uint32_t>(v);
    else if (name == "twice") a.times = 2;
    else if (name == "nocrc") a.crc = false;
    else if (name == "echo") a.echo = true;
    else if (name == "reply") {
      a.with_reply = true;
      if (!ecwire::from_hex(value, &a.reply)) return false;
    } else if (name == "damage") {
      if (!ecwire::damage_from_name(value, &a.damage)) return false;
    } else {
      // Reached by unknown words and also by numbers out of range: "fail:300" matches neither fail
      // branch and ends here.
      return false;
    }
  }
  *out = a;
  return true;
}

// Touches the state without lock_, as the endpoint does not know this object until start(). The
// protocol is read first because the default address depends on it.
EcModel::EcModel(EcEndpoint& bus, const Scenario& scenario) : bus_(bus) {
  protocol_ = scenario.get("ec", "protocol", "tqe") == "brix" ? EcProtocol::Brix : EcProtocol::Tqe;
  protocol_source_ = scenario.has("ec", "protocol") ? "the scenario's [ec] protocol"
                                                    : "the default, as the scenario's [ec] names no protocol";
  address_ = static_cast<uint8_t>(scenario.get_int("ec", "address", protocol_ == EcProtocol::Brix ? 0x20 : 0x39));
  charging_ = static_cast<uint8_t>(scenario.get_int("ec", "charging", 1));
  battery_ = static_cast<uint8_t>(scenario.get_int("ec", "battery", 80));
  const std::string time = scenario.get("ec", "time", "");
  unsigned t[6];
  // Six numbers must be read, or the status keeps following the PC's clock.
  if (std::sscanf(time.c_str(), "%u-%u-%u %u:%u:%u", &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]) == 6) {
    fixed_time_ = true;
    for (int i = 0; i < 6; ++i) time_[i] = t[i];
  }
  const struct {
    const char* key;
    uint32_t script;
  } answers[] = {{"answer.status", tqe_key(0x00, 3)},
                 {"answer.data", tqe_key(0x70, 0x7000)},
                 {"answer.write", tqe_key(0x10, 0x1081)},
                 {"answer.event", kAnyBrixEvent}};
  // A spec that does not parse leaves no script, so that request gets the default answer.
  for (const auto& a : answers) {
    EcAnswer parsed;
    if (scenario.has("ec", a.key) && parse_ec_answer(scenario.get("ec", a.key), &parsed)) scripts_[a.script] = parsed;
  }
}

// A joinable std::thread must not be destroyed, and the endpoint must not keep a pointer to a dead
// observer. stop() sees to both, so the endpoint has to outlive the model.
EcModel::~EcModel() { stop(); }

uint64_t EcModel::now_ms() const { return steady_ms() - start_ms_; }

// A second call while running does nothing. start_ms_ is set before the observer is registered, so
// the first recorded write already has its time base.
void EcModel::start() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (running_) return;
    running_ = true;
    start_ms_ = steady_ms();
  }
  bus_.set_observer(this);
  scheduler_ = std::thread([this] { scheduler_loop(); });
}

// Ends the wait in command() only; wait_writes, wait_idle and wait_in_flight_read still run to
// their own time-outs.
void EcModel::end_waits() {
  std::lock_guard<std::mutex> g(lock_);
  waits_ended_ = true;
  changed_.notify_all();
}

void EcModel::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!running_) return;
    // Cleared under lock_, so the scheduler cannot test the flag, miss the notification and then
    // sleep on.
    running_ = false;
  }
  changed_.notify_all();
  // Called without lock_: set_observer waits for a running callback to end, and that callback may
  // itself be waiting for lock_.
  bus_.set_observer(nullptr);
  if (scheduler_.joinable()) scheduler_.join();
}

std::vector<std::string> EcModel::set_protocol(EcProtocol protocol) {
  std::vector<std::string> said;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (protocol == protocol_) return said;
    const char* left = protocol_ == EcProtocol::Brix ? "brix" : "tqe";
    const std::string to = std::string("ec: the switch to ") + (protocol == EcProtocol::Brix ? "brix" : "tqe");
    protocol_ = protocol;
    // Makes answers already built for the old protocol stale in send_answer, and ends the wait of
    // a running command().
    ++switches_;
    if (in_flight_) {
      const bool was_asserted = asserted_;
      // The result is not needed: a frame read to its end has already left the endpoint's queue
      // while the model still waits for the response.
      bus_.drop_item(in_flight_id_);
      std::string line = to + " dropped the " + left + " frame in flight, " + ecwire::to_hex(in_flight_frame_);
      // Only brix frames get this wording, since in_flight_due_ stays false in tqe.
      if (in_flight_read_ && in_flight_due_) line += ", read and still waiting for the module's response";
      else if (announcement_read_ || in_flight_read_) line += ", read in part";
      else line += ", not read";
      if (was_asserted) line += "; the line is released";
      said.push_back(line);
      in_flight_ = false;
      in_flight_due_ = false;
      in_flight_read_ = false;
      announcement_read_ = false;
      in_flight_frame_.clear();
    }
    asserted_ = false;
    if (!out_.empty()) {
      said.push_back(to + " dropped " + std::to_string(out_.size()) + " " + left +
                     (out_.size() == 1 ? " frame waiting its turn" : " frames waiting their turn"));
      out_.clear();
    }
    if (!timed_.empty()) {
      said.push_back(to + " dropped " + std::to_string(timed_.size()) + " " + left + " answer" +
                     (timed_.size() == 1 ? "" : "s") + " not yet sent");
      timed_.clear();
    }
  }
  // The scheduler may be sleeping towards an answer that was just dropped, and wait_idle may now
  // be satisfied.
  changed_.notify_all();
  return said;
}

EcProtocol EcModel::protocol() const {
  std::lock_guard<std::mutex> g(lock_);
  return protocol_;
}

// Takes effect for frames built or checked from now on; tqe frames already queued keep the address
// they were built with.
void EcModel::set_address(uint8_t address) {
  std::lock_guard<std::mutex> g(lock_);
  address_ = address;
}

uint8_t EcModel::address() const {
  std::lock_guard<std::mutex> g(lock_);
  return address_;
}

// Stops the status clock at this moment: every later status read reports the same time until it is
// set again.
void EcModel::set_status(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                         uint8_t charging, uint8_t battery) {
  std::lock_guard<std::mutex> g(lock_);
  fixed_time_ = true;
  const unsigned t[6] = {year, month, day, hour, minute, second};
  for (int i = 0; i < 6; ++i) time_[i] = t[i];
  charging_ = charging;
  battery_ = battery;
}

void EcModel::set_answer(uint32_t key, const EcAnswer& answer) {
  std::lock_guard<std::mutex> g(lock_);
  scripts_[key] = answer;
}

void EcModel::clear_answers() {
  std::lock_guard<std::mutex> g(lock_);
  scripts_.clear();
}

// Looks for the exact key first, then, for brix keys only, the entry for any event. Event 0x12 has
// key 0x02000012, whose top byte 0x02 allows the fall-back to 0x02FFFFFF; a tqe key such as
// 0x01707000 has none. The reference points into shared state and holds only while lock_ is held.
EcAnswer& EcModel::script_locked(uint32_t key) {
  auto it = scripts_.find(key);
  if (it != scripts_.end()) return it->second;
  if ((key & 0xFF000000u) == 0x02000000u) {
    auto any = scripts_.find(kAnyBrixEvent);
    if (any != scripts_.end()) return any->second;
  }
  // A fresh copy, because the callers count skip down in what they get and default_answer_ must
  // stay as it is.
  unscripted_ = default_answer_;
  return unscripted_;
}

// Takes lock_ through address(), so it must not be called with lock_ held; the answer code uses
// address_ directly instead.
Bytes EcModel::tqe_command(uint8_t type, uint16_t reg, const Bytes& body) const {
  return ecwire::tqe_frame(address(), type, reg, body);
}

// Ten bytes: the result, 0x08, six BCD clock fields, the AC state and the battery in plain binary.
// For 2024-05-17 09:30:00, charging 1 and battery 80 with result 0 that is 00 08 24 05 17 09 30 00
// 01 50.
Bytes EcModel::status_body_locked(uint8_t result) const {
  unsigned t[6];
  if (fixed_time_) {
    for (int i = 0; i < 6; ++i) t[i] = time_[i];
  } else {
    std::time_t now = std::time(nullptr);
    std::tm tm;
    gmtime_r(&now, &tm);
    const unsigned v[6] = {static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
                           static_cast<unsigned>(tm.tm_mday),        static_cast<unsigned>(tm.tm_hour),
                           static_cast<unsigned>(tm.tm_min),         static_cast<unsigned>(tm.tm_sec)};
    for (int i = 0; i < 6; ++i) t[i] = v[i];
  }
  Bytes body = {result, 0x08};
  // The modulo keeps two digits, so a year given as 2024 and one given as 24 both send 24.
  for (int i = 0; i < 6; ++i) body.push_back(ecwire::to_bcd(t[i] % 100));
  body.push_back(charging_);
  body.push_back(battery_);
  return body;
}

// Appends the frame behind those waiting, and presents it now if nothing is in flight. *raise is
// set to true or left alone, so the caller must start it at false.
void EcModel::queue_locked(const Bytes& frame, Damage announce_damage, bool* raise) {
  Outgoing o;
  if (protocol_ == EcProtocol::Tqe) {
    // The EC serves its frame from the first byte for two reads, the module's
    // read of the head and its read of the whole frame, whatever the module
    // makes of the head: a module that leaves a frame after its head meets that
    // frame again at its next read, and no later frame is presented.
    o.parts = std::vector<Bytes>{frame, frame};
  } else {
    Bytes ann = ecwire::brix_announcement(frame.size() > 1 ? frame[1] : 0, static_cast<uint16_t>(frame.size()));
    if (announce_damage == Damage::Overlong) {
      ann[5] = 0x01;
      ann[6] = 0x05;  // 1281
    } else if (announce_damage == Damage::Announce) {
      // Anything but 0x03 in the first byte makes the announcement one that the test below does
      // not count as taken.
      ann[0] = 0x13;
    }
    const unsigned alen = ann[5] | (ann[6] << 8);
    // Predicts whether the module goes on to read the frame. If not, the announcement is the
    // item's only part and no response is due; otherwise the item would wait for a read that does
    // not come and hold up every later frame.
    const bool taken = ann[0] == 0x03 && (ann[1] == 1 || ann[1] == 2) && alen > 0 && alen <= 1280;
    if (taken) {
      o.parts = {ann, frame};
      o.due = brix_answer_due(frame);
    } else {
      o.parts = {ann};
    }
  }
  out_.push_back(std::move(o));
  present_next_locked(raise);
}

void EcModel::present_next_locked(bool* raise) {
  // One frame at a time: the next one is called up by finish_in_flight_locked.
  if (in_flight_ || out_.empty()) return;
  Outgoing o = std::move(out_.front());
  out_.pop_front();
  in_flight_ = true;
  in_flight_due_ = o.due && protocol_ == EcProtocol::Brix;
  in_flight_read_ = false;
  announcement_read_ = false;
  // Pushed while lock_ is held, so a read by the module that comes at once waits in on_item_read
  // until in_flight_id_ is set and is not taken for a foreign item.
  in_flight_id_ = bus_.push_parts(o.parts);
  in_flight_frame_ = o.parts.empty() ? Bytes() : o.parts.back();
  if (protocol_ == EcProtocol::Brix) asserted_ = true;
  *raise = true;
}

// With another frame waiting in brix, the line drops and is asserted again within this one locked
// step, so callers of line_asserted do not see the gap.
void EcModel::finish_in_flight_locked(bool* raise) {
  in_flight_ = false;
  asserted_ = false;
  present_next_locked(raise);
}

// Needs start() to have run: without the observer no read ends a frame's turn, and the frames
// after the first stay in out_.
void EcModel::send(const Bytes& frame, Damage announce_damage) {
  bool raise = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    queue_locked(frame, announce_damage, &raise);
  }
  if (raise) bus_.raise_interrupt("ec frame");
}

// The reply flags and reply_ exist once, so one command may wait at a time. After a time-out the
// frame is not withdrawn; it stays queued or in flight.
bool EcModel::command(const Bytes& frame, int timeout_ms, EcWrite* reply) {
  bool raise = false;
  std::unique_lock<std::mutex> g(lock_);
  // Set under the same lock as the queueing, so a response that comes right after the interrupt is
  // not missed.
  waiting_reply_ = true;
  got_reply_ = false;
  const uint64_t switches = switches_;
  queue_locked(frame, Damage::None, &raise);
  g.unlock();
  if (raise) bus_.raise_interrupt("ec command");
  g.lock();
  // A protocol switch drops the command: no reply comes to it.
  bool got = changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this, switches] {
    return got_reply_ || waits_ended_ || switches_ != switches;
  }) && got_reply_;
  waiting_reply_ = false;
  if (got && reply) *reply = reply_;
  return got;
}

// Queues nothing and leaves asserted_ alone: the module is woken with no new frame to read.
bool EcModel::spurious_interrupt() { return bus_.raise_interrupt("ec spurious"); }

// Advances the frame in flight as the module reads its parts. In brix, part 0 is the announcement
// and the last part the frame; in tqe, both parts are the whole frame.
void EcModel::on_item_read(uint64_t id, size_t part, bool last) {
  bool raise = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Skips items the model did not present, such as frames from the console's "frame", and late
    // reports of an item already finished or dropped.
    if (!in_flight_ || id != in_flight_id_) return;
    if (part == 0) announcement_read_ = true;
    if (!last) return;
    in_flight_read_ = true;
    // A frame with a response due keeps its turn until on_write sees that response.
    if (!in_flight_due_) finish_in_flight_locked(&raise);
  }
  changed_.notify_all();
  if (raise) bus_.raise_interrupt("ec frame");
}

// Builds the scripted answer to a tqe request and hands it back as timed actions, as send_answer
// takes lock_ itself and cannot run here.
void EcModel::answer_tqe_locked(const ecwire::Tqe& req, std::vector<Timed>* later) {
  EcAnswer& s = script_locked(tqe_key(req.type, req.reg));
  if (s.silent) return;
  if (s.skip > 0) {
    // Counted down in the stored script: "skip:2" leaves two writes unanswered and answers from
    // the third on. A silent script returns before this and uses up no skips.
    --s.skip;
    return;
  }
  Bytes body;
  if (req.type == 0x00 && req.reg == 3) {
    body = status_body_locked(s.result);
  } else if (req.type == 0x00) {
    body = {s.result, 0x00};
  } else {
    body = {s.result};
    if (req.type == 0x70 && (s.with_reply || s.echo)) {
      // The request's data follow its two length bytes.
      const Bytes reply = s.echo ? Bytes(req.body.begin() + std::min<size_t>(2, req.body.size()), req.body.end())
                                 : s.reply;
      // The length goes low byte first: 300 bytes of reply data give 2C 01.
      body.push_back(static_cast<uint8_t>(reply.size() & 0xFF));
      body.push_back(static_cast<uint8_t>(reply.size() >> 8));
      body.insert(body.end(), reply.begin(), reply.end());
    }
  }
  Bytes answer =
      ecwire::tqe_damaged(ecwire::tqe_frame(address_, static_cast<uint8_t>(req.type | 0x80), req.reg, body), s.damage);
  const uint64_t switches = switches_;
  // Copies share one due time, and seq_ keeps them in order. The action holds its own copy of the
  // frame and the switch count, since it runs after the lock is gone.
  for (uint32_t i = 0; i < s.times; ++i) {
    later->push_back(Timed{now_ms() + s.delay_ms, seq_++,
                           [this, answer, switches] { send_answer(answer, Damage::None, switches); }});
  }
}

// The brix counterpart of answer_tqe_locked: the answer is packet type 0 with the result in the
// code's place and no payload. A skip count in the script for any event is shared by all events
// without a script of their own.
void EcModel::answer_brix_locked(const ecwire::Brix& ev, std::vector<Timed>* later) {
  EcAnswer& s = script_locked(brix_key(ev.code));
  if (s.silent) return;
  if (s.skip > 0) {
    --s.skip;
    return;
  }
  Bytes answer = ecwire::brix_damaged(ecwire::brix_frame(0, s.result, Bytes(), s.crc), s.damage);
  // These two damages act on the announcement, which queue_locked builds later, so they are passed
  // on to it.
  const Damage ann = s.damage == Damage::Overlong || s.damage == Damage::Announce ? s.damage : Damage::None;
  const uint64_t switches = switches_;
  for (uint32_t i = 0; i < s.times; ++i) {
    later->push_back(
        Timed{now_ms() + s.delay_ms, seq_++, [this, answer, ann, switches] { send_answer(answer, ann, switches); }});
  }
}

// Decodes, judges and records one write of the module under lock_, then sends what follows from it
// once unlocked: first the interrupt for a frame whose turn came, then the answers due at once.
void EcModel::on_write(const std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point at) {
  std::vector<Timed> later;
  bool raise = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    EcWrite w;
    // Stamped when the endpoint took it, before the module had its answer.
    const uint64_t taken_ms =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
    // A write taken before the model started is stamped 0; the plain unsigned difference would
    // wrap to a huge number.
    w.at_ms = taken_ms > start_ms_ ? taken_ms - start_ms_ : 0;
    w.raw = frame;
    bool is_response = false;
    if (protocol_ == EcProtocol::Tqe) {
      ecwire::Tqe t = ecwire::tqe_parse(frame, address_);
      w.ok = t.ok;
      w.error = t.error;
      w.type = t.type;
      w.reg = t.reg;
      w.body = t.body;
      // Bit 7 of the type marks a response, such as 0xF0 to a 0x70 command. A response is never
      // answered, which would start an endless exchange.
      is_response = t.ok && (t.type & 0x80);
      if (t.ok && !(t.type & 0x80)) answer_tqe_locked(t, &later);
    } else {
      ecwire::Brix b = ecwire::brix_parse(frame);
      w.ok = b.ok;
      w.error = b.error;
      w.type = b.packet_type;
      w.code = b.code;
      w.body = b.payload;
      if (b.packet_type == 2) {
        if (asserted_ && (announcement_read_ || protocol_ == EcProtocol::Tqe)) {
          w.violation = "event written while the line is asserted";
        }
        // An event recorded as a violation is still answered when it decodes well.
        if (b.ok) answer_brix_locked(b, &later);
      } else if (b.packet_type == 0) {
        is_response = true;
        if (!asserted_) {
          w.violation = "response written while the line is released";
        } else if (in_flight_ && in_flight_due_) {
          // The response ends the turn of the frame that was waiting for it. A frame that needs no
          // response is ended by its reads in on_item_read instead.
          finish_in_flight_locked(&raise);
        }
      } else {
        w.ok = false;
        w.error = "packet type " + std::to_string(b.packet_type);
      }
    }
    if (!w.violation.empty()) violations_.push_back(w.violation + ": " + ecwire::to_hex(w.raw));
    // The first response wins: later ones do not overwrite reply_ before command() has woken and
    // copied it. It is copied here because w is moved away below.
    if (is_response && waiting_reply_ && !got_reply_) {
      got_reply_ = true;
      reply_ = w;
    }
    writes_.push_back(std::move(w));
    schedule_locked(later);
  }
  changed_.notify_all();
  if (raise) bus_.raise_interrupt("ec frame");
  // schedule_locked leaves here only what the scheduler did not take. These actions lock lock_
  // again, so they must run after the block above.
  for (auto& a : later) a.action();
}

void EcModel::schedule_locked(std::vector<Timed>& actions) {
  // Answers due at once, with nothing timed ahead of them, go out from the
  // writer's thread in their order (the caller runs what is left here): a
  // hand-over to the scheduler thread would add the simulator's own wake-up to
  // the EC's answer, which the EC does not take. The others are timed before
  // the write is seen done, so that a protocol switch after it finds them.
  if (actions.empty()) return;
  // With an answer timed for 500 and a new one due at 120, the new one goes to timed_ too, where
  // the scheduler picks it first. The notification that wakes the scheduler comes from on_write.
  bool at_once = timed_.empty();
  const uint64_t now = now_ms();
  for (const Timed& a : actions) at_once = at_once && a.at <= now;
  if (at_once) return;
  for (auto& a : actions) timed_.push_back(std::move(a));
  actions.clear();
}

void EcModel::send_answer(const Bytes& frame, Damage announce_damage, uint64_t switches) {
  bool raise = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Tested in the same locked step as the queueing, so no switch can come between the two.
    if (switches_ != switches) return;  // made in the protocol a switch left
    queue_locked(frame, announce_damage, &raise);
  }
  if (raise) bus_.raise_interrupt("ec frame");
}

// Runs timed answers in order of due time, and those with equal times by seq. timed_ is not
// sorted, so each round scans it again after an action, a time-out or a notification.
void EcModel::scheduler_loop() {
  std::unique_lock<std::mutex> g(lock_);
  while (running_) {
    uint64_t next = UINT64_MAX;
    size_t pick = 0;
    for (size_t i = 0; i < timed_.size(); ++i) {
      if (timed_[i].at < next || (timed_[i].at == next && timed_[i].seq < timed_[pick].seq)) {
        next = timed_[i].at;
        pick = i;
      }
    }
    const uint64_t now = now_ms();
    if (next <= now) {
      // Moved out and erased before unlocking, as on_write may add to timed_ and set_protocol may
      // clear it while the action runs, which would make the index stale.
      std::function<void()> action = std::move(timed_[pick].action);
      timed_.erase(timed_.begin() + static_cast<long>(pick));
      g.unlock();
      action();
      g.lock();
      continue;
    }
    if (next == UINT64_MAX) {
      changed_.wait(g);
    } else {
      // With now at 120 and the next answer at 150 this sleeps at most 30 ms; an earlier wake-up
      // just scans again.
      changed_.wait_for(g, std::chrono::milliseconds(next - now));
    }
  }
}

std::vector<EcWrite> EcModel::writes() const {
  std::lock_guard<std::mutex> g(lock_);
  return writes_;
}

size_t EcModel::write_count() const {
  std::lock_guard<std::mutex> g(lock_);
  return writes_.size();
}

// Counts writes since the last clear_writes, not from now on: with three recorded, waiting for 3
// returns at once.
bool EcModel::wait_writes(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] { return writes_.size() >= count; });
}

void EcModel::clear_writes() {
  std::lock_guard<std::mutex> g(lock_);
  writes_.clear();
  violations_.clear();
}

std::vector<std::string> EcModel::violations() const {
  std::lock_guard<std::mutex> g(lock_);
  return violations_;
}

bool EcModel::line_asserted() const {
  std::lock_guard<std::mutex> g(lock_);
  return asserted_;
}

// A brix frame that was read but still needs its response counts as in flight.
bool EcModel::wait_idle(int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms),
                           [this] { return !in_flight_ && out_.empty() && timed_.empty(); });
}

// Can be met by a brix frame whose response is due; other frames leave flight in the same locked
// step that marks them read.
bool EcModel::wait_in_flight_read(int timeout_ms) const {
  std::unique_lock<std::mutex> g(lock_);
  return changed_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return in_flight_ && in_flight_read_; });
}

// Runs one command and returns its lines. protocol_source_ is used here without lock_, so calls
// must not overlap.
std::vector<std::string> EcModel::console(const std::vector<std::string>& w) {
  std::vector<std::string> out;
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  // A number of the command, refused (with what it is) unless it is wholly one in range.
  bool refused = false;
  auto num = [&](size_t i, unsigned long max, const char* what, bool hex = true) -> unsigned long {
    unsigned long v = 0;
    // After the first refusal the remaining numbers add no further messages; callers must test
    // refused before using the values.
    if (refused) return 0;
    if (i >= w.size()) {
      out.push_back(std::string("ec: ") + what + " missing");
      refused = true;
    } else if (!word_number(w[i], max, &v)) {
      char text[160];
      std::snprintf(text, sizeof text,
                    hex ? "ec: %s is a number up to 0x%lX, not \"%s\"" : "ec: %s is a number up to %lu, not \"%s\"",
                    what, max, w[i].c_str());
      out.push_back(text);
      refused = true;
    }
    return v;
  };
  const std::string cmd = arg(0);
  if (cmd == "mode") {
    if (w.size() >= 2) {
      if ((arg(1) != "tqe" && arg(1) != "brix") || w.size() > 3) {
        out.push_back("usage: ec mode [tqe|brix [addr]]");
        return out;
      }
      // Checked before the switch, so a bad address changes nothing. Without an address the
      // current one stays: going from tqe at 0x39 to brix keeps 0x39, not brix's default 0x20.
      const uint8_t addr = w.size() >= 3 ? static_cast<uint8_t>(num(2, 0x7F, "the address")) : address();
      if (refused) return out;
      const std::vector<std::string> dropped = set_protocol(arg(1) == "brix" ? EcProtocol::Brix : EcProtocol::Tqe);
      out.insert(out.end(), dropped.begin(), dropped.end());
      set_address(addr);
      protocol_source_ = "set by \"ec mode " + arg(1) + "\"";
    }
    char text[96];
    std::snprintf(text, sizeof text, "ec: %s, address 0x%02x, line %s", protocol() == EcProtocol::Brix ? "brix" : "tqe",
                  address(), line_asserted() ? "asserted" : "released");
    out.push_back(std::string(text) + " (" + protocol_source_ + ")");
  } else if (cmd == "status" && w.size() == 9) {
    const char* names[] = {"the year",   "the month",  "the day", "the hour",
                           "the minute", "the second", "ac",      "the battery"};
    const unsigned long max[] = {99, 12, 31, 23, 59, 59, 1, 100};
    unsigned long v[8];
    // The ranges are checked field by field, so day 31 passes for any month. Nothing is set unless
    // all eight values pass.
    for (size_t i = 0; i < 8; ++i) v[i] = num(i + 1, max[i], names[i], false);
    if (refused) return out;
    set_status(static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
               static_cast<unsigned>(v[3]), static_cast<unsigned>(v[4]), static_cast<unsigned>(v[5]),
               static_cast<uint8_t>(v[6]), static_cast<uint8_t>(v[7]));
    out.push_back("ec: status set");
  } else if (cmd == "answer" && w.size() >= 2) {
    uint32_t key;
    const std::string k = arg(1);
    unsigned long code = 0;
    if (k == "status") key = tqe_key(0x00, 3);
    else if (k == "data") key = tqe_key(0x70, 0x7000);
    else if (k == "write") key = tqe_key(0x10, 0x1081);
    else if (k == "event") key = kAnyBrixEvent;
    else if (k.rfind("event:", 0) == 0 && word_number("0x" + k.substr(6), 0xFF, &code))
      key = brix_key(static_cast<uint8_t>(code));
    else {
      out.push_back("ec: answer status|data|write|event|event:<hex code> <spec>");
      return out;
    }
    std::string spec;
    // No words after the key give an empty spec, which parses as the default answer. Set for a
    // single event code, it takes precedence over the script for any event.
    for (size_t i = 2; i < w.size(); ++i) spec += w[i] + " ";
    EcAnswer a;
    if (!parse_ec_answer(spec, &a)) {
      out.push_back(
          "ec: normal | silent | fail[:<n>] | delay:<ms> | skip:<n> | twice | echo | reply:<hex> | nocrc | "
          "damage:<none|checksum|start|end|address|length|overlong|truncate|announce>");
      return out;
    }
    set_answer(key, a);
    out.push_back("ec: answer set");
  } else if (cmd == "status") {
    // Reached when the word count is not nine, as the branch that sets the status comes first.
    out.push_back("usage: ec status <yy mm dd hh mi ss ac bat>");
  } else if (cmd == "answers" && w.size() == 1) {
    clear_answers();
    out.push_back("ec: answers cleared");
  } else if (cmd == "cmd" || cmd == "tqe" || cmd == "brix") {
    console_command(w, &out);
  } else if (cmd == "frame" && (w.size() == 2 || (w.size() == 3 && arg(2) == "noirq"))) {
    Bytes frame;
    if (!ecwire::from_hex(arg(1), &frame)) {
      out.push_back("ec: frame as hex digits");
      return out;
    }
    // Goes straight to the endpoint, past out_ and in_flight_: the model does not track this
    // frame, and asserted_ stays as it was.
    bus_.push_frame(frame);
    if (arg(2) != "noirq") {
      out.push_back(bus_.raise_interrupt("ec frame") ? "ec: frame queued, interrupt sent" : "ec: interrupt not sent");
    }
  } else if (cmd == "irq" && w.size() == 1) {
    out.push_back(spurious_interrupt() ? "ec: interrupt sent" : "ec: interrupt not sent");
  } else if (cmd == "show" && w.size() == 1) {
    for (const EcWrite& wr : writes()) out.push_back(describe(wr));
  } else if (cmd == "violations" && w.size() == 1) {
    for (const std::string& v : violations()) out.push_back("ec: " + v);
    if (out.empty()) out.push_back("ec: no violations");
  } else {
    out.push_back("ec: mode, status, answer, answers, cmd, tqe, brix, frame, irq, show or violations");
  }
  return out;
}

// "ec cmd <hex> [timeout_ms]", "ec tqe <type> <reg> [hex] [damage] [timeout_ms]" and
// "ec brix <type> <code> [hex] [nocrc] [damage] [timeout_ms]": a frame sent as the
// EC, and the module's reply. A frame of the other protocol than the EC speaks
// is refused: the module would only drop it.
void EcModel::console_command(const std::vector<std::string>& w, std::vector<std::string>* out) {
  auto arg = [&](size_t i) { return i < w.size() ? w[i] : std::string(); };
  auto refuse = [&](const std::string& text) { out->push_back("ec: " + text); };
  unsigned long v1 = 0, v2 = 0;
  const std::string cmd = arg(0);
  Bytes frame;
  // Index of the first word not yet used; every optional word that is recognised moves it on, and
  // what remains must be the time-out.
  size_t next = 2;
  if (cmd == "cmd") {
    if (!ecwire::from_hex(arg(1), &frame) || frame.empty()) return refuse("cmd takes the frame as hex digits");
  } else {
    const bool tqe = cmd == "tqe";
    const EcProtocol speaks = protocol();
    if ((speaks == EcProtocol::Tqe) != tqe) {
      return refuse(std::string("this EC speaks ") + (speaks == EcProtocol::Tqe ? "tqe" : "brix") + " (" +
                    protocol_source_ + "): use ec " + (speaks == EcProtocol::Tqe ? "tqe" : "brix") + ", or ec mode " +
                    cmd + " to switch it");
    }
    const char* what2 = tqe ? "the register" : "the code";
    if (w.size() < 3) {
      out->push_back(tqe ? "usage: ec tqe <type> <reg> [hex|-] [damage] [timeout_ms]"
                         : "usage: ec brix <type> <code> [hex|-] [nocrc] [damage] [timeout_ms]");
      return;
    }
    if (!word_number(w[1], tqe ? 0xFF : 0x03, &v1)) {
      return refuse("the type is a number up to " + std::string(tqe ? "0xFF" : "3") + ", not \"" + w[1] + "\"");
    }
    if (!word_number(w[2], tqe ? 0xFFFF : 0xFF, &v2)) {
      return refuse(std::string(what2) + " is a number up to " + (tqe ? "0xFFFF" : "0xFF") + ", not \"" + w[2] + "\"");
    }
    // The body is the word after them: hex digits, or "-" (or an empty word) for none.
    Bytes body;
    // The fourth word is always taken as the body, so a damage without a body needs the "-". In
    // "ec tqe 0x10 0x1081 - checksum 500" the body is empty, checksum is the damage and 500 the
    // time-out.
    next = 3;
    if (w.size() > 3) {
      const std::string& b = w[3];
      if (!b.empty() && b != "-" && !ecwire::from_hex(b, &body)) {
        return refuse("the body is hex digits, two for each byte (or - for none), not \"" + b + "\"");
      }
      next = 4;
    }
    if (tqe) {
      frame = tqe_command(static_cast<uint8_t>(v1), static_cast<uint16_t>(v2), body);
    } else {
      bool crc = arg(next) != "nocrc";
      if (!crc) ++next;
      frame = ecwire::brix_frame(static_cast<uint8_t>(v1), static_cast<uint8_t>(v2), body, crc);
    }
    Damage d;
    // A word that names no damage is left in place and read as the time-out below. The damage
    // spoils the frame alone; command() sends the brix announcement unspoilt.
    if (ecwire::damage_from_name(arg(next), &d)) {
      frame = tqe ? ecwire::tqe_damaged(frame, d) : ecwire::brix_damaged(frame, d);
      ++next;
    }
  }
  unsigned long timeout = 2000;
  if (next < w.size() && !word_number(w[next], 60000, &timeout)) {
    return refuse("\"" + w[next] + "\" is neither a damage nor a timeout in milliseconds");
  }
  if (next + 1 < w.size()) return refuse("too many words after the frame: \"" + w[next + 1] + "\"");
  EcWrite reply;
  // Blocks the console until the reply, the time-out, end_waits or a protocol switch; the last
  // three all print "no reply".
  if (command(frame, static_cast<int>(timeout), &reply)) {
    out->push_back("ec: reply " + ecwire::to_hex(reply.raw));
  } else {
    out->push_back("ec: no reply");
  }
}

}  // namespace xrv_sim
