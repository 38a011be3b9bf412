// Data-call helpers. Every line carries the module tag "PDP".
#include "xrv_pal_pdp_utils.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "xrv_pal_codeTrans.h"
#include "xrv_pal_log.h"
#include "xrv_pal_nas.h"
#include "xrv_pal_seam.h"

namespace {

const char* const kTag = "PDP";

constexpr size_t kDnsLineSize = 256;
constexpr size_t kStatPathSize = 100;
// A 64-bit counter has at most 20 digits, 21 bytes with its newline, so a single read of 30 bytes
// can hold it whole.
constexpr size_t kStatReadBytes = 30;

// Keeps a failed open apart from a failed read, because the caller logs them differently. Text
// that does not parse as a number also counts as kReadFailed.
enum class CounterRead { kOk, kOpenFailed, kReadFailed };

// Reads one decimal counter from a file. The path first goes through xrv_seam::path, and an empty
// result counts as a failed open. A read interrupted by a signal is repeated, and the descriptor
// is closed before the result is judged.
CounterRead read_counter(const char* abs_path, uint64_t* out) {
  std::string path = xrv_seam::path(abs_path);
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CounterRead::kOpenFailed;
  char buf[kStatReadBytes + 1] = {0};
  ssize_t n;
  do {
    n = read(fd, buf, kStatReadBytes);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n < 0) return CounterRead::kReadFailed;
  buf[n] = '\0';
  return xrv_pal_atou64(buf, out) == 0 ? CounterRead::kOk : CounterRead::kReadFailed;
}

}  // namespace

extern "C" {

int32_t xrv_pal_covert_ip_to_str(uint32_t ip, char* ip_str, uint32_t size) {
  if (ip_str == nullptr || size < XRV_PAL_IPV4_STR_MIN) {
    XRV_LOGE(kTag, "ipStr size is %d; must be at least %i", (int)size, XRV_PAL_IPV4_STR_MIN);
    return -1;
  }
  struct in_addr addr;
  addr.s_addr = htonl(ip);
  if (inet_ntop(AF_INET, &addr, ip_str, size) == nullptr) {
    XRV_LOGE(kTag, "Error converting %X to IP string", ip);
    return -1;
  }
  return 0;
}

int32_t xrv_pal_covert_ipv6_to_str(const uint8_t* ipv6, char* ip_str, uint32_t size) {
  if (ip_str == nullptr || ipv6 == nullptr || size < XRV_PAL_IPV6_STR_MIN) {
    XRV_LOGE(kTag, "ipStr size is %d; must be at least %i", (int)size, XRV_PAL_IPV6_STR_MIN);
    return -1;
  }
  memset(ip_str, 0, size);
  if (inet_ntop(AF_INET6, ipv6, ip_str, size) != nullptr) return 0;
  // The caller's buffer is borrowed for the hex dump: 16 bytes make 32 digits plus the terminator,
  // hence 33. After this failure it holds the dump, not an address.
  xrv_pal_hex_BinaryToString(ipv6, 16, ip_str, 33);
  XRV_LOGE(kTag, "Error converting %s to IP string", ip_str);
  return -1;
}

// Writes two digits per byte, high half first, and returns the number of digits without the
// terminator: {0x0F, 0xA0} gives "0FA0", returns 4 and needs a size of at least 5. A null bin is
// accepted when count is 0 and gives an empty string.
int32_t xrv_pal_hex_BinaryToString(const uint8_t* bin, uint32_t count, char* str, uint32_t size) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (str == nullptr || (bin == nullptr && count != 0)) return -1;
  // Computed in 64 bits: in 32 bits a count of 0x80000000 would double to 0, and a size of 1 would
  // pass.
  if (static_cast<uint64_t>(size) < 2ull * count + 1) return -1;
  for (uint32_t i = 0; i < count; ++i) {
    str[2 * i] = kDigits[bin[i] >> 4];
    str[2 * i + 1] = kDigits[bin[i] & 0x0F];
  }
  str[2ull * count] = '\0';
  return static_cast<int32_t>(2ull * count);
}

// Reads the lines worth keeping into memory, then rewrites the file with the two servers on top.
// Earlier copies of these two lines are dropped, so repeated calls with the same servers do not
// pile them up.
int32_t xrv_pal_insert_dns_addr_top(const char* primary, const char* secondary) {
  if (primary == nullptr || secondary == nullptr || primary[0] == '\0' || secondary[0] == '\0') {
    XRV_LOGE(kTag, "Invalid DNS IP.");
    return -1;
  }
  char first[kDnsLineSize];
  char second[kDnsLineSize];
  snprintf(first, sizeof first, "nameserver %s\n", primary);
  snprintf(second, sizeof second, "nameserver %s\n", secondary);
  const size_t first_len = strlen(first);
  const size_t second_len = strlen(second);

  const std::string path = xrv_seam::path(XRV_PAL_RESOLV_CONF);
  if (path.empty()) {
    XRV_LOGE(kTag, "fopen /etc/resolv.conf fail");
    return -1;
  }
  FILE* in = fopen(path.c_str(), "r");
  // A missing file is an empty one: the call's servers must not be lost.
  if (in == nullptr && errno != ENOENT) {
    XRV_LOGE(kTag, "fopen /etc/resolv.conf fail");
    return -1;
  }
  // Lines are read in pieces of at most 255 characters; each piece counts.
  std::vector<std::string> kept;
  if (in != nullptr) {
    char piece[kDnsLineSize];
    // Dropped duplicates do not count towards the limit. Lines beyond it are not carried over into
    // the new file.
    while (kept.size() < XRV_PAL_RESOLV_KEEP_LINES && fgets(piece, sizeof piece, in) != nullptr) {
      if (strncmp(piece, first, first_len) == 0 || strncmp(piece, second, second_len) == 0) continue;
      kept.emplace_back(piece);
    }
    fclose(in);
  } else {
    XRV_LOGI(kTag, "no /etc/resolv.conf yet: it is created");
  }
  XRV_LOGI(kTag, "current DNS resolve file length: %d", (int)kept.size());

  // Opening with "w" empties the file, so the old content has to be in memory by now.
  FILE* out = fopen(path.c_str(), "w");
  if (out == nullptr) {
    XRV_LOGE(kTag, "fopen /etc/resolv.conf fail");
    return -1;
  }
  fputs(first, out);
  fputs(second, out);
  for (const std::string& line : kept) fputs(line.c_str(), out);
  fclose(out);
  return 0;
}

// Reads both counters into locals and writes the outputs only when both succeeded, so a failure
// leaves the caller's values alone. The slash test keeps the name to a single path component. Only
// interfaces listed under /sys/devices/virtual/net are found.
int32_t xrv_pal_get_traffic_by_interface_name(const char* ifname, uint64_t* tx_bytes, uint64_t* rx_bytes) {
  XRV_LOGD(kTag, "[TRAFFIC]: entering~");
  if (ifname == nullptr || tx_bytes == nullptr || rx_bytes == nullptr || ifname[0] == '\0' ||
      strchr(ifname, '/') != nullptr) {
    XRV_LOGE(kTag, "[TRAFFIC]: invalid param!");
    return -1;
  }
  char rx_path[kStatPathSize];
  char tx_path[kStatPathSize];
  int rx_n = snprintf(rx_path, sizeof rx_path, "/sys/devices/virtual/net/%s/statistics/rx_bytes", ifname);
  int tx_n = snprintf(tx_path, sizeof tx_path, "/sys/devices/virtual/net/%s/statistics/tx_bytes", ifname);
  // snprintf returns the length it needed, so a result of 100 or more means a cut path. The fixed
  // text takes 45 characters, which leaves 54 for the name.
  if (rx_n < 0 || tx_n < 0 || (size_t)rx_n >= sizeof rx_path || (size_t)tx_n >= sizeof tx_path) {
    XRV_LOGE(kTag, "[TRAFFIC]: invalid param!");
    return -1;
  }

  uint64_t rx = 0;
  uint64_t tx = 0;
  XRV_LOGD(kTag, "[TRAFFIC]: path url: %s", rx_path);
  switch (read_counter(rx_path, &rx)) {
    case CounterRead::kOpenFailed:
      XRV_LOGE(kTag, "[TRAFFIC]:open fd failed");
      return -1;
    case CounterRead::kReadFailed:
      XRV_LOGE(kTag, "[TRAFFIC]:read fd failed");
      return -1;
    case CounterRead::kOk:
      break;
  }
  XRV_LOGD(kTag, "[TRAFFIC]: path2 url: %s", tx_path);
  switch (read_counter(tx_path, &tx)) {
    case CounterRead::kOpenFailed:
      XRV_LOGE(kTag, "[TRAFFIC]:open fd2 failed");
      return -1;
    case CounterRead::kReadFailed:
      XRV_LOGE(kTag, "[TRAFFIC]:read fd failed");
      return -1;
    case CounterRead::kOk:
      break;
  }
  *rx_bytes = rx;
  *tx_bytes = tx;
  XRV_LOGD(kTag, "[TRAFFIC]: get success, get tx:%" PRIu64 ", rx:%" PRIu64, tx, rx);
  return 0;
}

// Null pointers give 7, while the other failures give -1, so callers can tell them apart. The
// outputs are written only on success.
int32_t xrv_pal_get_register_info_str(char* mcc, char* mnc) {
  if (mcc == nullptr || mnc == nullptr) {
    XRV_LOGE(kTag, "mcc/mnc pointer is NULL");
    return 7;
  }
  xrv_pal_serving_plmn_t plmn{};
  switch (xrv_pal_nas_get_serving_plmn(&plmn)) {
    case XRV_PAL_PLMN_NO_CLIENT:
      XRV_LOGE(kTag, "Fail to get nas client");
      return -1;
    case XRV_PAL_PLMN_REQUEST_FAILED:
      XRV_LOGE(kTag, " qmi_client_send_msg_sync QMI_NAS_GET_SERVING_SYSTEM_REQ_MSG_V01 fail");
      return -1;
    case XRV_PAL_PLMN_NONE:
      XRV_LOGE(kTag, "current_plmn  invalid");
      return -1;
    case XRV_PAL_PLMN_OK:
      break;
  }
  // The whole text fields are copied, whatever the length of the code inside, so each caller
  // buffer must be at least as large as its field.
  memcpy(mcc, plmn.mcc_text, sizeof plmn.mcc_text);
  memcpy(mnc, plmn.mnc_text, sizeof plmn.mnc_text);
  XRV_LOGI(kTag, "current mcc,mnc:%s,%s", mcc, mnc);
  return 0;
}

int32_t xrv_pal_get_pdp_ip_type(void) { return 0; }

}  // extern "C"
