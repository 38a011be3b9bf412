// The recording answers (see cntmgr_at_answers.h).
#include "cntmgr_at_answers.h"

#include <mutex>

namespace {

std::mutex g_mu;
std::vector<cntmgr_test::AtAnswer> g_answers;

}  // namespace

namespace cntmgr_test {

std::vector<AtAnswer> at_answers() {
  std::lock_guard<std::mutex> g(g_mu);
  return g_answers;
}

void clear_at_answers() {
  std::lock_guard<std::mutex> g(g_mu);
  g_answers.clear();
}

}  // namespace cntmgr_test

extern "C" int32_t xrv_ulvex_at_cmd_success_response(const at_req_cmd* request, const char* text) {
  cntmgr_test::AtAnswer a;
  a.ok = true;
  a.has_text = text != nullptr;
  if (text) a.text = text;
  a.request = request;
  std::lock_guard<std::mutex> g(g_mu);
  g_answers.push_back(a);
  return 0;
}

extern "C" int32_t xrv_ulvex_at_cmd_exception_response(const at_req_cmd* request) {
  cntmgr_test::AtAnswer a;
  a.request = request;
  std::lock_guard<std::mutex> g(g_mu);
  g_answers.push_back(a);
  return 0;
}
