// The recording answers (see cntmgr_at_answers.h).
#include "cntmgr_at_answers.h"

#include <mutex>

#include "xrv_ulvex_at_answer.h"

namespace {

std::mutex g_mu;
std::vector<cntmgr_test::AtAnswer> g_answers;

// A null answer is recorded as not ok and without text. The text is copied, so the entry outlasts
// the answer's buffer; the request stays a bare pointer, kept for comparing identity.
int32_t record(const at_req_cmd* request, const at_result* answer) {
  cntmgr_test::AtAnswer a;
  a.ok = answer && answer->result == 0;
  // Keeps a null text apart from an empty one, which the text alone could not show.
  a.has_text = answer && answer->text != nullptr;
  if (a.has_text) a.text = answer->text;
  a.request = request;
  std::lock_guard<std::mutex> g(g_mu);
  g_answers.push_back(a);
  return 0;
}

}  // namespace

namespace cntmgr_test {

std::vector<AtAnswer> at_answers() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_answers;
}

void clear_at_answers() {
  {
    std::lock_guard<std::mutex> g(g_mu);
    g_answers.clear();
  }
  xrv_ulvex_at_answer_set_send(record);
}

void stop_recording_at_answers() { xrv_ulvex_at_answer_set_send(nullptr); }

}  // namespace cntmgr_test
