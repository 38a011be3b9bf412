// Network time: once per boot, right after the first data call is up, one SNTP
// exchange sets the system clock and keeps the moment of synchronisation, from
// which any subsystem can ask for the current network time.
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "cntmgr_internal.h"
#include "connection_manage.h"
#include "xrv_pal_seam.h"
#include "xrv_pal_socket.h"
#include "xrv_pal_time.h"

namespace {

// The shortest SNTP packet, with no optional trailer: the request is exactly this long, and a
// shorter answer is refused.
constexpr uint32_t kPacket = 48;
constexpr uint8_t kRequestHead = 0x1B;  // leap indicator 0, version 3, mode 3 (client)
constexpr size_t kHostSize = 256;

// Both words are stored before xrv_ulvex_cntmgr_sync_ntp_time sets g_sync_flag to 1, so a reader
// that tests the flag first finds the pair filled.
pc_client_utc_time g_utc_time;
std::atomic<uint32_t> g_sync_flag{0};
std::atomic<uint32_t> g_ntp_wait_ms{XRV_ULVEX_CNTMGR_NTP_WAIT_MS};

// Owns one descriptor, so that a continue or return in the address loop closes it. A negative
// descriptor from a failed create is held but not closed; copying is barred because two owners
// would close the same descriptor twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Reads a big-endian word from any alignment. The casts come before the shifts, since a byte of
// 128 or more shifted by 24 would overflow a signed int.
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The request carries a random transmit time, which a true answer echoes as its
// originate time: an answer to another request, or a forged one, cannot match it.
void make_request(uint8_t (&req)[kPacket]) {
  std::memset(req, 0, sizeof req);
  req[0] = kRequestHead;
  // Bytes 40 to 47 are the transmit time; the server returns them at bytes 24 to 31 of its answer.
  uint8_t* transmit = req + 40;
  ssize_t n = getrandom(transmit, 8, 0);
  // Without eight random bytes the exchange still goes on: the steady clock's count, with the
  // process id mixed into its upper half, fills the field.
  if (n != 8) {
    uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    t ^= static_cast<uint64_t>(getpid()) << 32;
    std::memcpy(transmit, &t, 8);
  }
  // Zero means "no time" in this field, and an answer with an empty originate time would match it,
  // so an all-zero value is made nonzero.
  if (std::memcmp(transmit, "\0\0\0\0\0\0\0\0", 8) == 0) transmit[7] = 1;
}

// Family 10 is IPv6 on Linux and compares 16 address bytes; any other family compares 4.
bool same_peer(const xrv_pal_ip_addr& sender, const xrv_pal_ip_addr& peer, uint16_t port) {
  if (sender.family != peer.family || sender.port != port) return false;
  size_t len = peer.family == 10 ? 16 : 4;
  return std::memcmp(sender.addr, peer.addr, len) == 0;
}

// Waits for a valid answer from the address, ignoring others while the wait
// lasts. 1 and the answer's seconds since 1970, or 0.
int await_answer(int fd, const xrv_pal_ip_addr& peer, uint16_t port, uint32_t ip_type, const uint8_t* transmit,
                 uint32_t* unix_seconds) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so ignored packets do not lengthen the wait: with 5000 ms, a stray
  // packet after 1200 ms leaves 3800 ms.
  auto deadline = Clock::now() + std::chrono::milliseconds(g_ntp_wait_ms.load());
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative timeout would make poll wait without limit; 0 still picks up a packet that has
    // already arrived.
    if (left < 0) left = 0;
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    // 0 is the timeout and a negative result an error, an interrupting signal included; both end
    // the wait for this address.
    if (r <= 0) {
      CNTMGR_LOGE("ntp: select failed, continue result: %d", r);
      return 0;
    }
    uint8_t answer[128];
    // Zeroed so that the log line for a refused answer can read the stratum byte even when one
    // byte came in.
    std::memset(answer, 0, sizeof answer);
    xrv_pal_ip_addr sender;
    std::memset(&sender, 0, sizeof sender);
    int32_t n = xrv_pal_socket_recvfrom(fd, answer, sizeof answer, peer.addr, port, ip_type, &sender);
    if (n <= 0) {
      CNTMGR_LOGE("ntp: read ntp packet failed, n: %d", n);
      return 0;
    }
    if (!same_peer(sender, peer, port)) {
      CNTMGR_LOGW("ntp: answer from another peer ignored");
      continue;
    }
    if (!xrv_ulvex_cntmgr_ntp_answer_valid(answer, static_cast<uint32_t>(n), transmit)) {
      CNTMGR_LOGW("ntp: answer ignored (length %d, head 0x%02x, stratum %u)", n, answer[0], answer[1]);
      continue;
    }
    // The transmit time's seconds since 1900, less the seconds from 1900 to 1970
    // (modulo 2^32).
    uint32_t txtm = be32(answer + 40);
    *unix_seconds = txtm - XRV_ULVEX_CNTMGR_NTP_UNIX_OFFSET;
    CNTMGR_LOGI("ntp: packt.txtm: %u, txTM :%u", txtm, *unix_seconds);
    return 1;
  }
}

}  // namespace

namespace cntmgr {

uint32_t ntp_wait_ms() { return g_ntp_wait_ms.load(); }

// Takes off whole years, then whole months, from the day count. For 951782400 the days are 11016;
// the 30 years to 2000 take 10957, January 31, and the 28 left are fewer than leap February's 29,
// which gives 2000-02-29.
void seconds_to_calendar(uint32_t t, cntmgr_date_time* out) {
  static const uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  out->seconds = t;
  uint32_t days = t / 86400;
  uint32_t rest = t % 86400;
  uint32_t year = 1970;
  for (;;) {
    uint32_t in_year = xrv_ulvex_cntmgr_is_leap_year(year) ? 366 : 365;
    if (days < in_year) break;
    days -= in_year;
    ++year;
  }
  uint32_t month = 0;
  for (; month < 12; ++month) {
    uint32_t in_month = kMonthDays[month] + (month == 1 && xrv_ulvex_cntmgr_is_leap_year(year) ? 1 : 0);
    if (days < in_month) break;
    days -= in_month;
  }
  xrv_ulvex_date_time& c = out->calendar;
  c.year = static_cast<uint16_t>(year);
  c.month = static_cast<uint8_t>(month + 1);
  c.day = static_cast<uint8_t>(days + 1);
  c.hour = static_cast<uint8_t>(rest / 3600);
  c.minute = static_cast<uint8_t>(rest % 3600 / 60);
  c.second = static_cast<uint8_t>(rest % 60);
}

}  // namespace cntmgr

extern "C" {

// 0 brings back the default; a wait already running keeps the deadline it computed.
void xrv_ulvex_cntmgr_set_ntp_wait_ms(uint32_t ms) { g_ntp_wait_ms = ms ? ms : XRV_ULVEX_CNTMGR_NTP_WAIT_MS; }

uint32_t xrv_ulvex_cntmgr_swap_uint32(uint32_t v) {
  return ((v & 0xFFu) << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
}

// 2000 is a leap year by the 400 rule, 2100 is not.
uint32_t xrv_ulvex_cntmgr_is_leap_year(uint32_t year) {
  return ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0) ? 1u : 0u;
}

// 1 stops further synchronisation and makes xrv_ulvex_cntmgr_get_ntp_time count from g_utc_time;
// another value lets the next synchronisation call ask the servers again.
void xrv_ulvex_cntmgr_set_ntp_sync_flag(uint32_t flag) { g_sync_flag = flag; }
uint32_t xrv_ulvex_cntmgr_get_ntp_sync_flag(void) { return g_sync_flag.load(); }
pc_client_utc_time* xrv_ulvex_cntmgr_get_utc_time_record(void) { return &g_utc_time; }

int32_t xrv_ulvex_cntmgr_transform_timestamps(const uint32_t* seconds, cntmgr_date_time* out) {
  if (!seconds || !out) return -1;
  cntmgr::seconds_to_calendar(*seconds, out);
  const xrv_ulvex_date_time& c = out->calendar;
  CNTMGR_LOGD("tm_year: %u, tm_mon: %02u, tm_mday: %02u", c.year, c.month, c.day);
  CNTMGR_LOGD("tm_hour: %02u, tm_min: %02u, tm_sec: %02u", c.hour, c.minute, c.second);
  return 0;
}

int32_t xrv_ulvex_cntmgr_ntp_answer_valid(const uint8_t* answer, uint32_t len, const uint8_t* request_transmit) {
  // The length is tested before any field is read, as the last one used ends at byte 48.
  if (!answer || !request_transmit || len < kPacket) return 0;
  uint8_t leap = answer[0] >> 6;
  uint8_t mode = answer[0] & 0x07;
  uint8_t stratum = answer[1];
  // The version bits are not looked at: a first byte of 0x1C (leap 0, version 3, mode 4) passes,
  // while 0xDC fails because its leap bits are 3, the unsynchronised alarm.
  if (mode != 4 || leap == 3 || stratum < 1 || stratum > 15) return 0;
  if (be32(answer + 40) == 0) return 0;
  return std::memcmp(answer + 24, request_transmit, 8) == 0 ? 1 : 0;
}

int32_t xrv_ulvex_sync_time_from_ntp(const char* host) {
  if (!host) {
    CNTMGR_LOGE("ntp: failed for param is NULL");
    return 0;
  }
  uint32_t ip_type = IP_TYPE_IPV4;
  char why[128];
  const bool reachable = xrv_ulvex_cntmgr_ip_type_for_host(host, &ip_type, why, sizeof why) == 0;
  if (!reachable) CNTMGR_LOGE("ntp: server address %s refused: %s", host, why);
  uint16_t port = xrv_seam_port("NTP", XRV_ULVEX_CNTMGR_NTP_PORT);
  xrv_pal_ip_addr addrs[XRV_PAL_ADDRINFO_MAX];
  // Slots the resolver does not fill keep family 0, which ends the loop below.
  std::memset(addrs, 0, sizeof addrs);
  // A refused host is not looked up and leaves by the same path as a failed lookup.
  if (!reachable || xrv_pal_getaddrinfo(host, &port, addrs, ip_type) != 0) {
    CNTMGR_LOGE("ntp: dns failed");
    return 0;
  }
  for (size_t i = 0; i < XRV_PAL_ADDRINFO_MAX; ++i) {
    const xrv_pal_ip_addr& a = addrs[i];
    if (a.family == 0) break;  // past the last result
    // The resolver lists an address once per socket type: each is asked once.
    bool seen = false;
    // Passing the earlier entry's own port makes the port test pass, so family and address alone
    // decide what is a duplicate.
    for (size_t j = 0; j < i && !seen; ++j) seen = same_peer(addrs[j], a, addrs[j].port);
    if (seen) continue;
    Socket s(xrv_pal_socket_create(ip_type, XRV_PAL_SOCK_DGRAM));
    if (s.fd() < 0) continue;
    uint8_t req[kPacket];
    make_request(req);
    int32_t sent = xrv_pal_socket_sendto(s.fd(), req, sizeof req, a.addr, port, ip_type);
    if (sent <= 0) continue;
    CNTMGR_LOGI("ntp: udp msg send succ, n: %d", sent);
    uint32_t secs = 0;
    // The wait starts afresh for each address asked, so a host with several silent addresses can
    // hold the caller for several waits.
    if (!await_answer(s.fd(), a, port, ip_type, req + 40, &secs)) continue;
    cntmgr_date_time utc;
    cntmgr::seconds_to_calendar(secs, &utc);
    CNTMGR_LOGI("ntp: utc time %04u-%02u-%02u %02u:%02u:%02u", utc.calendar.year, utc.calendar.month, utc.calendar.day,
                utc.calendar.hour, utc.calendar.minute, utc.calendar.second);
    int rc = xrv_pal_setTimestamp(secs);
    CNTMGR_LOGI("ntp: stime result: %d", rc);
    g_utc_time.txTm = secs;
    // Uptime is read right beside the server's seconds, because later queries add the uptime
    // passed since this point to txTm.
    g_utc_time.sys_time = xrv_pal_get_sys_time();
    return 1;
  }
  return 0;
}

void xrv_ulvex_cntmgr_sync_ntp_time(void) {
  // Also skips the traffic start time update at the end, which therefore runs once per successful
  // synchronisation.
  if (g_sync_flag.load() == 1) return;
  char host1[kHostSize];
  char host2[kHostSize];
  xrv_seam_host_name("NTP_1", XRV_ULVEX_CNTMGR_NTP_SERVER_1, host1, sizeof host1);
  xrv_seam_host_name("NTP_2", XRV_ULVEX_CNTMGR_NTP_SERVER_2, host2, sizeof host2);
  const char* first = host1;
  const char* second = host2;
  if (cntmgr::conn_info_snapshot().pdp_type == XRV_PAL_PDP_IPV6) {
    CNTMGR_LOGI("PDP_TYPE_IPV6 set host before NTP");
    first = host2;
    second = host1;
  } else {
    CNTMGR_LOGI("PDP_TYPE_IPV4 set host before NTP");
  }
  if (xrv_ulvex_sync_time_from_ntp(first) == 1) {
    xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
    CNTMGR_LOGI("sync ntp server success, host1");
  } else {
    CNTMGR_LOGW("sync first ntp server failed, need to sync another one");
    // With both servers failed the flag stays unset, so a later call tries again.
    if (xrv_ulvex_sync_time_from_ntp(second) != 1) return;
    xrv_ulvex_cntmgr_set_ntp_sync_flag(1);
    CNTMGR_LOGI("sync ntp server success, host2");
  }
  // Comes after the flag is set, so that the traffic code sees a synchronised clock when it takes
  // its start time.
  xrv_ulvex_cntmgr_traffic_update_start_time();
}

int32_t xrv_ulvex_cntmgr_get_ntp_time(cntmgr_date_time* out) {
  if (!out) return -1;
  std::memset(out, 0, sizeof *out);
  if (g_sync_flag.load() == 1) {
    uint32_t up = xrv_pal_get_sys_time();
    uint32_t base_tx = g_utc_time.txTm.load();
    uint32_t base_sys = g_utc_time.sys_time.load();
    // With txTm 1700000000 taken at uptime 40, uptime 100 gives 1700000060. Unsigned arithmetic
    // keeps the result right even where the subtraction wraps.
    uint32_t now = up - base_sys + base_tx;
    CNTMGR_LOGD("pc_client_utc_time->txTm : %u, sys_time : %u, pc_client_utc_time->sys_time : %u", base_tx, up,
                base_sys);
    xrv_ulvex_cntmgr_transform_timestamps(&now, out);
    const xrv_ulvex_date_time& c = out->calendar;
    CNTMGR_LOGD("current datetime : %u-%02u-%02u %02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return 0;
  }
  // Before synchronisation the calendar comes from the RTC and the seconds from the system clock,
  // read separately; whichever read fails leaves its part zero. The -1 tells the caller that this
  // is not network time, though out may be filled.
  xrv_pal_rtc_time rtc;
  std::memset(&rtc, 0, sizeof rtc);
  if (xrv_pal_getRTC(&rtc) == 0) {
    out->calendar = xrv_ulvex_date_time{rtc.year, rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second};
  }
  int64_t ts = 0;
  if (xrv_pal_getTimestamp(&ts) == 0) out->seconds = static_cast<uint32_t>(ts);
  return -1;
}

}  // extern "C"
