// Any 84 bytes as the stored NV 192 record: the start-up check, the query and
// the host's traffic answer never read or write past the record, and the answer
// is the record's figures in its fixed form.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cntmgr_fuzz_root.h"
#include "cntmgr_internal.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_ulvex_at_answer.h"

namespace {

std::string g_nv_file;
std::string g_answer;
int g_answers = 0;

void require(bool ok) {
  if (!ok) std::abort();
}

void store(const uint8_t* bytes, size_t n) {
  int fd = open(g_nv_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes, n) != static_cast<ssize_t>(n)) std::abort();
  close(fd);
}

// The daemon's answers, kept where the front end would take them.
int32_t keep_answer(const at_req_cmd*, const at_result* answer) {
  require(answer != nullptr);
  ++g_answers;
  g_answer = answer->result != 0 ? "ERROR" : answer->text ? answer->text : "";
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  xrv_ulvex_at_answer_set_send(keep_answer);
  std::string nv_dir = cntmgr_fuzz::make_root("cntmgr_traffic_fuzz") + "/data/ulvex";
  mkdir(nv_dir.c_str(), 0755);
  g_nv_file = nv_dir + "/ulvex_cntmgr_traffic_info";
  // Writes fail, so that no journal grows; the query still answers.
  xrv_seam_host_nv_fail(XRV_PAL_NVM_ID_CNTMGR_TRAFFIC_INFO, XRV_SEAM_NV_WRITE, -1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size != sizeof(traffic_info)) return 0;
  store(data, size);
  traffic_info rec;
  std::memcpy(&rec, data, sizeof rec);
  xrv_ulvex_cntmgr_traffic_nv_check();

  cntmgr_traffic_query q;
  std::memset(&q, 0, sizeof q);
  int32_t rc = xrv_ulvex_cntmgr_get_iot_traffic_req(&q);
  require(rc == (rec.enable == 0 ? -1 : 0));
  if (rc == 0) {
    require(q.tx == rec.tx && q.rx == rec.rx && std::memcmp(q.start_time, rec.start_time, sizeof q.start_time) == 0);
  }

  at_req_cmd req;
  std::memset(&req, 0, sizeof req);
  req.head.at_cmd_id = XRV_AT_CMD_ID_CNT;
  req.head.oper = 4;
  g_answers = 0;
  g_answer.clear();
  require(xrv_ulvex_cntmgr_external_at_get_traffic_info(&req) == 0);
  require(g_answers == 1 && g_answer.size() < 256);
  if (rec.enable == 0) {
    require(g_answer == "\nrx:\ntx:\nstart time:\nend time:\n");
  } else {
    char head[64];
    std::snprintf(head, sizeof head, "\nrx: %d\ntx: %d\nstart time:", rec.rx, rec.tx);
    require(g_answer.compare(0, std::strlen(head), head) == 0);
    size_t start_len = strnlen(rec.start_time, sizeof rec.start_time);
    require(g_answer.compare(std::strlen(head), start_len, rec.start_time, start_len) == 0);
  }
  return 0;
}
