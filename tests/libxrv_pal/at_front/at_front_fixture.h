// The front end under test, reached as the notebook reaches it: the simulated AT
// service forwards each line as IPC message 4 to the library's "ipc thread",
// whose dispatcher answers on the AT answer socket. The daemon is a recording
// owner callback that answers as a test tells it to, and the daemon's MBIM
// filter entry a stand-in that records its lines and replies from a script.
#ifndef AT_FRONT_FIXTURE_H
#define AT_FRONT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xrv_pal_at_cmd.h"
#include "xrv_pal_at_mbim_filter.h"
#include "xrv_sim_at_service.h"
#include "xrv_test_support.h"

namespace at_front_test {

// How the recording owner answers a request.
enum class Reply { kOk, kText, kError, kSilent, kTwice };

struct Recorder {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> requests;  // the bytes the callback was given
  Reply reply = Reply::kOk;
  std::string text;
  void reset();
  std::vector<std::vector<uint8_t>> taken();
};
Recorder& recorder();
void recording_cb(const at_req_cmd* request, uint32_t length, uint32_t reserved);

// The filter entry's script: replies by line; lines, lengths and capacities seen.
struct FilterScript {
  std::mutex lock;
  std::map<std::string, std::string> replies;
  std::string fallback = "\r\nOK\r\n";
  std::vector<std::string> lines;
  std::vector<uint32_t> lengths;
  std::vector<uint32_t> capacities;
  bool reply_buffer_was_zeroed = true;
  void reset();
};
FilterScript& filter_script();

// The device manager's record (NV 112) with every byte set, so that a stray
// write shows: each field a value its table takes (the record writer stores no
// other), every text ended within its field, and the bytes behind the texts and
// of no field set from pattern(offset).
std::vector<uint8_t> seeded_devmgr_record(uint8_t (*pattern)(size_t));

// A record of size bytes, zero but for the little-endian words given.
std::vector<uint8_t> golden(size_t size, std::initializer_list<std::pair<size_t, uint32_t>> words,
                            std::initializer_list<std::pair<size_t, std::string>> texts = {});

// The owner got exactly this request, or none when request is empty.
void expect_forwarded(const std::vector<uint8_t>& request);

// Waits until cond holds (things that arrive on other threads); false after ten
// seconds.
bool eventually(const std::function<bool()>& cond);

// Replies of the AT service as the notebook reads them.
inline std::string ok() { return "\r\nOK\r\n"; }
inline std::string error() { return "\r\nERROR\r\n"; }
inline std::string text_ok(const std::string& t) { return "\r\n" + t + "\r\n\r\nOK\r\n"; }
inline std::string error_text(const std::string& t) { return "\r\n" + t + "\r\n\r\nERROR\r\n"; }

class FrontEndTest : public xrv_test::RootedTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string cmd(const std::string& line) { return at_->execute(line); }
  // NV 114: service mode, diagnosis mode (and the third byte).
  void set_modes(uint8_t service, uint8_t diagnosis, uint8_t third = 0);
  std::vector<uint8_t> nv(uint32_t id, size_t size);
  void put_nv(uint32_t id, const std::vector<uint8_t>& bytes);
  // Every forwarded command so far got exactly one answer and none came extra
  // (a further command flushes any late answer through first).
  void expect_one_answer_each();
  std::string log_text() const;

  std::unique_ptr<xrv_sim::AtService> at_;
  // The auth flag as the process starts; set before "ipc thread" runs, which
  // alone touches it afterwards.
  uint8_t auth_at_start_ = 0;
};

// A host that has authenticated.
class AuthedTest : public FrontEndTest {
 protected:
  AuthedTest() { auth_at_start_ = 1; }
};

}  // namespace at_front_test

#endif
