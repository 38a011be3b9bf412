// A recording stand-in of the service core's two answers, for the AT operation
// tests: what each operation answered, in order.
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
void clear_at_answers();

}  // namespace cntmgr_test

#endif
