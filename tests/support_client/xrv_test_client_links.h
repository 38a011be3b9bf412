// Recording doubles of every call that leaves the client: a table of functions
// that records each call under its slot's name with its arguments and returns a
// result the test chose. Install it for a test.
#ifndef XRV_TEST_CLIENT_LINKS_H
#define XRV_TEST_CLIENT_LINKS_H

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pc_client_links.h"

namespace xrv_test {

struct LinkCall {
  std::string name;
  std::vector<long long> args;  // numbers, in order
  std::string text;             // texts joined by '|'
  std::vector<uint8_t> bytes;   // a copy of a record argument, when one is passed
};

struct HostAnswer {
  int32_t result;
  std::string text;
  uint32_t len;
  bool has_text;
};

class ClientLinks {
 public:
  static ClientLinks& get();

  // Resets everything and installs the doubles as the daemon's table, and the
  // answer recorder ("at_resp") where the daemon's host answers are handed.
  void install();
  // Restores the daemon's own table.
  void uninstall();

  // The installed table; a test may put a double of its own in a slot.
  pc_client_links& table() { return table_; }
  // Puts each filled slot of slots into the installed table (a fixture's own
  // doubles over these), leaving the others as they are.
  void overlay(const pc_client_links& slots);

  void set_result(const std::string& name, int32_t rc);
  int32_t result(const std::string& name);

  std::vector<LinkCall> calls();
  std::vector<LinkCall> calls(const std::string& name);
  size_t count(const std::string& name);
  void clear_calls();

  std::vector<HostAnswer> answers();
  void clear_answers();

  // What cntmgr_get_connection_status returns.
  void set_connection_state(int32_t state);
  // The callback handed to the bootstrap query.
  pc_client_bootstrap_result_cb bootstrap_cb();
  // Runs inside a recorded call of that name, before it returns.
  void on_call(const std::string& name, std::function<void()> fn);

  // Used by the doubles.
  int32_t record(const std::string& name, std::vector<long long> args = {}, std::string text = {},
                 std::vector<uint8_t> bytes = {});
  void record_answer(const at_result* answer);
  int32_t connection_state();
  void remember_bootstrap_cb(pc_client_bootstrap_result_cb cb);

 private:
  ClientLinks();
  pc_client_links table_;
  std::recursive_mutex lock_;
  std::vector<LinkCall> calls_;
  std::vector<HostAnswer> answers_;
  std::map<std::string, int32_t> results_;
  std::map<std::string, std::function<void()>> hooks_;
  int32_t connection_state_ = 1;
  pc_client_bootstrap_result_cb bootstrap_cb_ = nullptr;
};

// The client's calls handed to the managers below it, as the daemon's start-up
// hands them, for the scope of a test; each manager takes its own back after it.
class ClientCallsHandedIn {
 public:
  ClientCallsHandedIn();
  ~ClientCallsHandedIn();
  ClientCallsHandedIn(const ClientCallsHandedIn&) = delete;
  ClientCallsHandedIn& operator=(const ClientCallsHandedIn&) = delete;
};

}  // namespace xrv_test

#endif
