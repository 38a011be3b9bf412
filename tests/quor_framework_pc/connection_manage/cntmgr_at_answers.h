// A recording stand-in of where the daemon's two answers go, for the AT
// operation tests: what each operation answered, in order.
#ifndef CNTMGR_AT_ANSWERS_H
#define CNTMGR_AT_ANSWERS_H

#include <string>
#include <vector>

#include "xrv_pal_at_req_cmd.h"

namespace cntmgr_test {

struct AtAnswer {
  bool ok = false;
  bool has_text = false;
  std::string text;
  const at_req_cmd* request = nullptr;
};

std::vector<AtAnswer> at_answers();
// Forgets the answers recorded and puts the recorder in place of the front end.
void clear_at_answers();
// Puts the front end back.
void stop_recording_at_answers();

}  // namespace cntmgr_test

#endif
