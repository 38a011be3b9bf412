// The embedded controller behind the simulated I2C bus, in either frame protocol.
//
// It decodes and checks every frame the module writes with its own decoder and
// records it; answers the module's requests as scripted (by default at once and
// with success); sends frames of its own, each presented with one interrupt; and
// damages frames on demand. In the tqe protocol each frame of the EC is served
// from its first byte for two reads (the head, then the whole frame) and only
// then leaves for the next. In the brix protocol it presents each frame with the
// 7-byte announcement first and models its interrupt line: asserted from the
// announcement until the module's response has been read, or until the frame
// itself has been read when no response is due; an event the module writes after
// reading the announcement of a frame that still holds the line, or a response
// while the line is released, is recorded as a violation (an event written while
// the announcement was on its way is no fault of the module). Frames of the EC wait for the line, one at a time.
//
// tqe answers: a status read (type 0x00, register 3) gets the BCD clock, the AC
// state and the battery level; transparent data (0x70) gets a result byte and,
// when scripted, reply data; a write (0x10) gets a result byte. brix answers: a
// response (packet type 0) with the scripted status to each module event.
//
// Scenario keys, section [ec] (besides gpio):
//   protocol = tqe | brix          the frame protocol (tqe)
//   address = 0x39                 the EC's address (0x39 tqe, 0x20 brix)
//   time = 2024-05-17 09:30:00     a fixed clock for the status (default: the PC's, UTC)
//   charging = 1, battery = 80     the power status
//   answer.status, answer.data, answer.write, answer.event = <answer>
//     how the EC answers status reads, transparent data, writes, brix events:
//     silent | fail:<n> | delay:<ms> | skip:<n> | twice | reply:<hex> | echo | nocrc |
//     damage:<checksum|start|end|address|length|overlong|truncate>, space separated
#ifndef XRV_SIM_EC_MODEL_H
#define XRV_SIM_EC_MODEL_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xrv_sim_ec.h"
#include "xrv_sim_ec_wire.h"
#include "xrv_sim_scenario.h"

namespace xrv_sim {

enum class EcProtocol { Tqe, Brix };

// How the EC answers one kind of request of the module.
struct EcAnswer {
  bool silent = false;
  uint8_t result = 0;  // tqe result byte, brix response status; not 0 is a failure
  bool with_reply = false;
  ecwire::Bytes reply;  // tqe transparent data: the reply data
  bool echo = false;    // tqe transparent data: the reply data are the request's data
  uint32_t delay_ms = 0;
  uint32_t skip = 0;   // writes of the request left unanswered before answering
  uint32_t times = 1;  // answers per answered write
  ecwire::Damage damage = ecwire::Damage::None;
  bool crc = true;  // brix responses
};
bool parse_ec_answer(const std::string& spec, EcAnswer* out);

// One frame the module wrote, as the EC decoded it.
struct EcWrite {
  uint64_t at_ms = 0;  // since the model started: when the endpoint took the write
  ecwire::Bytes raw;
  bool ok = false;
  std::string error;
  uint8_t type = 0;    // tqe frame type, brix packet type
  uint8_t code = 0;    // brix code
  uint16_t reg = 0;    // tqe register
  ecwire::Bytes body;  // tqe: after the register; brix: the payload
  std::string violation;
};

class EcModel : public EcObserver {
 public:
  EcModel(EcEndpoint& bus, const Scenario& scenario = Scenario());
  ~EcModel() override;
  EcModel(const EcModel&) = delete;
  EcModel& operator=(const EcModel&) = delete;

  void start();
  void stop();
  // Ends a command's wait for the reply at once (no reply), and every later
  // one's: the module is stopping. Any thread may call it.
  void end_waits();

  // Switches the frame protocol. What the EC has in hand for the module is in
  // the protocol it leaves, which the module no longer reads: the frame in
  // flight (whose unanswered command would keep the brix line asserted for
  // ever, and every later frame behind it), the frames waiting their turn and
  // the answers not yet sent. A switch drops them and releases the line; the
  // lines it returns say what went (none when nothing was in hand or the
  // protocol stays).
  std::vector<std::string> set_protocol(EcProtocol protocol);
  EcProtocol protocol() const;
  void set_address(uint8_t address);
  uint8_t address() const;
  void set_status(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second,
                  uint8_t charging, uint8_t battery);

  static uint32_t tqe_key(uint8_t type, uint16_t reg) { return 0x01000000u | (uint32_t(type) << 16) | reg; }
  static uint32_t brix_key(uint8_t code) { return 0x02000000u | code; }
  static constexpr uint32_t kAnyBrixEvent = 0x02FFFFFFu;
  void set_answer(uint32_t key, const EcAnswer& answer);
  void clear_answers();

  // A frame of the EC, presented with one interrupt when its turn comes. brix: the
  // announcement is built here; announce_damage spoils it (announce, overlong).
  void send(const ecwire::Bytes& frame, ecwire::Damage announce_damage = ecwire::Damage::None);
  // Sends a command and waits for the module's next response (true), or for the
  // time-out (false).
  bool command(const ecwire::Bytes& frame, int timeout_ms, EcWrite* reply = nullptr);
  bool spurious_interrupt();
  ecwire::Bytes tqe_command(uint8_t type, uint16_t reg, const ecwire::Bytes& body) const;

  std::vector<EcWrite> writes() const;
  size_t write_count() const;
  bool wait_writes(size_t count, int timeout_ms) const;
  void clear_writes();
  std::vector<std::string> violations() const;
  bool line_asserted() const;
  // Waits until every frame of the EC has been read (and answered when due).
  bool wait_idle(int timeout_ms) const;
  // Waits until the module has read the frame in flight to its end (its
  // response may still be due).
  bool wait_in_flight_read(int timeout_ms) const;

  // The console's "ec ..." lines (the words after "ec"); the lines to print.
  std::vector<std::string> console(const std::vector<std::string>& words);

  void on_write(const std::vector<uint8_t>& frame, std::chrono::steady_clock::time_point at) override;
  void on_item_read(uint64_t id, size_t part, bool last) override;

 private:
  // "ec cmd|tqe|brix ...": a frame sent as the EC, and the module's reply.
  void console_command(const std::vector<std::string>& words, std::vector<std::string>* out);
  struct Outgoing {
    std::vector<ecwire::Bytes> parts;
    bool due = false;
  };
  struct Timed {
    uint64_t at;
    uint64_t seq;
    std::function<void()> action;
  };

  void present_next_locked(bool* raise);
  void finish_in_flight_locked(bool* raise);
  void queue_locked(const ecwire::Bytes& frame, ecwire::Damage announce_damage, bool* raise);
  void answer_tqe_locked(const ecwire::Tqe& req, std::vector<Timed>* later);
  void answer_brix_locked(const ecwire::Brix& ev, std::vector<Timed>* later);
  EcAnswer& script_locked(uint32_t key);
  void schedule_locked(std::vector<Timed>& actions);
  // Queues an answer made when switches_ counted `switches`, unless a protocol
  // switch has come since: the answer is in the protocol that switch left.
  void send_answer(const ecwire::Bytes& frame, ecwire::Damage announce_damage, uint64_t switches);
  void scheduler_loop();
  uint64_t now_ms() const;
  ecwire::Bytes status_body_locked(uint8_t result) const;

  EcEndpoint& bus_;
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  EcProtocol protocol_ = EcProtocol::Tqe;
  // What chose the protocol, as the console names it: the scenario, or a
  // console command since (touched by the constructor and the console only).
  std::string protocol_source_;
  uint8_t address_ = 0x39;
  bool fixed_time_ = false;
  unsigned time_[6] = {0, 0, 0, 0, 0, 0};
  uint8_t charging_ = 1;
  uint8_t battery_ = 80;
  std::map<uint32_t, EcAnswer> scripts_;
  EcAnswer default_answer_;
  EcAnswer unscripted_;

  std::deque<Outgoing> out_;
  bool in_flight_ = false;
  uint64_t in_flight_id_ = 0;
  ecwire::Bytes in_flight_frame_;  // its last part: the frame, or an announcement not taken
  bool in_flight_due_ = false;
  bool in_flight_read_ = false;
  bool announcement_read_ = false;  // the module has read the frame's announcement
  bool asserted_ = false;

  std::vector<EcWrite> writes_;
  std::vector<std::string> violations_;
  bool waiting_reply_ = false;
  bool got_reply_ = false;
  bool waits_ended_ = false;
  uint64_t switches_ = 0;  // protocol switches: a command's wait ends with one
  EcWrite reply_;

  uint64_t start_ms_ = 0;
  bool running_ = false;
  std::thread scheduler_;
  std::vector<Timed> timed_;
  uint64_t seq_ = 0;
};

}  // namespace xrv_sim

#endif
