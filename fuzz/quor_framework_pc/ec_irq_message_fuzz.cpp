// Any netlink message on the EC interrupt line's socket, from the EC's own
// port or from another one: received by the platform library's interrupt
// thread and handed to the EC link's interrupt handling. Whatever the bytes,
// each message from the EC's port is one interrupt and a message from any
// other port none; the text logged is the payload's, at most 255 characters;
// with the line's level kept, it is low while an announced frame is not
// released and high once all are.
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../libxrv_pal/fuzz_support.h"
#include "xrv_pal_i2c.h"
#include "xrv_pal_thread.h"
#include "xrv_sim_ec.h"
#include "xrv_ulvex_ecmgr.h"
#include "xrv_ulvex_ecmgr_internal.h"

namespace {

using xrv_fuzz::require;

// After each input a bare message from the EC's port: once the interrupt it
// raises is counted, the thread is done with the input. Where the input's log
// line is checked, a message from a port of the target's own follows; the
// thread's line for it ("ignored", with that port) is made by the library
// alone, so that no input can be taken for it, and every line of the input
// is in the log once it is there.
xrv_fuzz::Watch& interrupts() {
  static xrv_fuzz::Watch* w = new xrv_fuzz::Watch;
  return *w;
}

// On "i2c_irq_th": the EC link's own handling, then counted.
void on_interrupt(uint32_t level) {
  xrv_ulvex_ecmgr_i2c_int_cb(level);
  interrupts().change([](uint64_t& count) { ++count; });
}

xrv_pal_i2c_handle* g_line = nullptr;
int g_ec = -1;     // bound to the EC's port
int g_other = -1;  // bound to a port of the kernel's choice
int g_close = -1;  // another one, for the closing message alone
uint32_t g_line_port = 0;
uint32_t g_close_port = 0;

int netlink_socket(uint32_t port) {
  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
  require(fd >= 0);
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  self.nl_pid = port;
  require(bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0);
  int big = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  return fd;
}

bool send_to_line(int fd, const void* data, size_t len) {
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  to.nl_pid = g_line_port;
  return sendto(fd, data, len, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(len);
}

// A message with no payload.
bool send_bare(int fd) {
  nlmsghdr hdr{};
  hdr.nlmsg_len = NLMSG_LENGTH(0);
  return send_to_line(fd, &hdr, sizeof hdr);
}

// The message of a log line: what follows the "[tag] [function:line]-" that
// the library puts in front, without the " \n" that ends every message.
bool message_of(const std::string& line, std::string* message) {
  const size_t at = line.find("]-");
  if (at == std::string::npos || line.size() < at + 4 || line.compare(line.size() - 2, 2, " \n") != 0) return false;
  *message = line.substr(at + 2, line.size() - at - 4);
  return true;
}

// The text logged for the input: the thread's lines up to the closing
// message's, whose interrupt lines end with the input's and the bare
// message's. Only a line of the closing message's own ends the wait.
std::string logged_for_input() {
  const std::string head = "i2c irq receive kernel message: ";
  const std::string closing = "i2c irq message from port " + std::to_string(g_close_port) + " ignored";
  std::vector<char> text(4096);
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> texts;
    const size_t n = xrv_diag_sink_count();
    for (size_t k = 0; k < n; ++k) {
      xrv_diag_entry e;
      std::string message;
      if (xrv_diag_sink_get(k, &e, text.data(), text.size()) < 0 || !message_of(text.data(), &message)) continue;
      if (message.compare(0, head.size(), head) == 0) texts.push_back(message.substr(head.size()));
      if (message == closing) {
        require(texts.size() >= 2);
        return texts[texts.size() - 2];
      }
    }
    xrv_pal_thread_msleep(10);
  }
  require(false);
  return std::string();
}

void stop_line() {
  if (g_line) xrv_pal_i2c_close(g_line);
  g_line = nullptr;
  xrv_ulvex_ecmgr_i2c_int_deinit();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xrv_fuzz::run_root("xrv_ec_irq_fuzz");
  xrv_pal_log_set_level(XRV_PAL_LOG_FATAL);
  // Netlink ids of this process alone, outside the ranges of the test
  // programs and of scripts/run-sim.sh.
  g_line_port = 0x4C000000u + (static_cast<uint32_t>(getpid()) & 0x3FFFFFu) * 2u;
  setenv("XRV_NLPORT_EC_IRQ", std::to_string(g_line_port).c_str(), 1);
  setenv("XRV_NLPORT_EC_SIM", std::to_string(g_line_port + 1).c_str(), 1);
  require(xrv_ulvex_ecmgr_i2c_int_init() == 0);
  {
    // The simulated EC serves the bus and the GPIO device while the line
    // opens; from then on its port is this target's.
    xrv_sim::EcEndpoint ec;
    require(ec.start());
    const xrv_pal_i2c_cfg master = {1, 0, 0x39, 0};
    g_line = xrv_pal_i2c_open(&master, on_interrupt);
    require(g_line != nullptr);
    ec.stop();
  }
  std::atexit(stop_line);
  g_ec = netlink_socket(g_line_port + 1);
  g_other = netlink_socket(0);
  g_close = netlink_socket(0);
  sockaddr_nl bound{};
  socklen_t len = sizeof bound;
  require(getsockname(g_close, reinterpret_cast<sockaddr*>(&bound), &len) == 0);
  g_close_port = bound.nl_pid;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  xrv_fuzz::LogRound log;
  const bool logging = xrv_pal_log_get_level() >= XRV_PAL_LOG_INFO;
  // Byte 0: bit 0 the message comes from another port; bit 1 the EC link keeps
  // the line's level; bit 2 a well-formed netlink header is put in front of the
  // bytes (so that most inputs reach the payload).
  const uint8_t flags = data[0];
  const bool from_ec = (flags & 1) == 0;
  std::vector<uint8_t> msg;
  if (flags & 4) {
    msg.resize(NLMSG_HDRLEN);
    auto* hdr = reinterpret_cast<nlmsghdr*>(msg.data());
    hdr->nlmsg_len = static_cast<uint32_t>(NLMSG_HDRLEN + size - 1);
  }
  msg.insert(msg.end(), data + 1, data + size);
  xrv_ulvex_ecmgr_i2c_int_mode_set((flags & 2) ? 1 : 0);

  const uint64_t before = interrupts().value();
  if (!send_to_line(from_ec ? g_ec : g_other, msg.data(), msg.size())) return 0;  // too big for the socket
  require(send_bare(g_ec));
  const uint64_t want = before + (from_ec ? 2 : 1);
  require(interrupts().wait_for(30000, [&](uint64_t count) { return count >= want; }));
  require(interrupts().value() == want);

  if (flags & 2) {
    // Each interrupt announced a frame: the line is low until every one is
    // released, and high then.
    for (uint64_t k = want - before; k > 0; --k) {
      require(xrv_ulvex_ecmgr_i2c_int_sta_get() == ECMGR_INT_LEVEL_LOW);
      xrv_ulvex_ecmgr_i2c_int_sta_set(ECMGR_INT_LEVEL_HIGH);
    }
    require(xrv_ulvex_ecmgr_i2c_int_sta_get() == ECMGR_INT_LEVEL_HIGH);
  }
  // The reader's wait returns: its semaphore was posted.
  xrv_ulvex_ecmgr_i2c_int_wait();

  if (logging && from_ec) {
    std::string payload;
    if (msg.size() > NLMSG_HDRLEN) {
      const size_t got = std::min<size_t>(msg.size(), XRV_PAL_I2C_MAIL_BUF);
      const char* p = reinterpret_cast<const char*>(msg.data()) + NLMSG_HDRLEN;
      payload.assign(p, strnlen(p, std::min<size_t>(got - NLMSG_HDRLEN, 255)));
    }
    require(send_bare(g_close));
    require(logged_for_input() == payload);
  }
  return 0;
}
