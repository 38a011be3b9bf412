// Firmware build of the seam: the system's paths, commands and clock are the real ones.
#include "xrv_pal_seam.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

// Hands paths, commands, clock and device calls to the system, with small checks for null and for
// buffer size. Lookups that could be overridden return the caller's default, fault queries answer
// 0, and test setters with a status refuse with -1. A path is copied whole or not at all: "/dev"
// needs five bytes with its terminator, and a shorter buffer is left as an empty string. The
// interface query does the most work, combining a flags ioctl with a walk of the address list.
extern "C" int xrv_seam_path(const char* abs_path, char* out, size_t out_size) {
  if (!abs_path || !out || out_size == 0) return -1;
  size_t n = std::strlen(abs_path);
  if (n >= out_size) {
    out[0] = '\0';
    return -1;
  }
  std::memcpy(out, abs_path, n + 1);
  return 0;
}

// The result is a wait status, not an exit code: a command that exits with 1 gives 256 on Linux.
// The null test matters because system(nullptr) only asks whether a shell exists.
extern "C" int xrv_seam_system(const char* cmd) { return cmd ? std::system(cmd) : -1; }

extern "C" int xrv_seam_settimeofday(const struct timeval* tv) { return settimeofday(tv, nullptr); }

extern "C" int xrv_seam_write_control(const char* abs_path, const char* text) {
  if (!abs_path || !text) return -1;
  // No O_CREAT, so a missing attribute or node is a failure instead of a new plain file.
  int fd = open(abs_path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // The text goes out in a single write, because a sysfs attribute treats each write as a complete
  // value. The count returned can be short, and is 0 for empty text.
  ssize_t w = write(fd, text, std::strlen(text));
  close(fd);
  return w < 0 ? -1 : static_cast<int>(w);
}

extern "C" uint16_t xrv_seam_port(const char*, uint16_t default_port) { return default_port; }

extern "C" int xrv_seam_host_name(const char*, const char* default_host, char* out, size_t out_size) {
  if (!out || out_size == 0) return -1;
  // Emptied before the checks, so a failure leaves a valid empty string.
  out[0] = '\0';
  if (!default_host) return -1;
  size_t n = std::strlen(default_host);
  if (n >= out_size) return -1;
  std::memcpy(out, default_host, n + 1);
  return 0;
}

extern "C" void xrv_seam_checkpoint(const char*) {}

extern "C" int xrv_seam_is_host(void) { return 0; }

extern "C" int xrv_seam_ipc_name(const char* name, char* out, size_t out_size) {
  // The name is used unchanged, with no process id in it, so processes that pass the same name get
  // the same object.
  return xrv_seam_path(name, out, out_size);
}

extern "C" int xrv_seam_alarm_timers(void) { return 1; }

// The PC-only calls exist so that callers link the same way; they do nothing here.
extern "C" const char* xrv_seam_host_root(void) { return "/"; }
extern "C" int xrv_seam_host_set_root(const char*) { return -1; }
extern "C" size_t xrv_seam_host_record_count(void) { return 0; }
extern "C" int xrv_seam_host_record_get(size_t, xrv_seam_record*) { return -1; }
extern "C" void xrv_seam_host_records_clear(void) {}
extern "C" void xrv_seam_host_records_keep(size_t) {}
// The -1 tells a caller that no rule was stored; the command will really run.
extern "C" int xrv_seam_host_set_command_result(const char*, int) { return -1; }
extern "C" void xrv_seam_host_clear_command_results(void) {}
extern "C" void xrv_seam_host_set_checkpoint_hook(xrv_seam_checkpoint_hook, void*) {}
// 0 means no fault is armed, so the caller goes on with the real operation.
extern "C" int xrv_seam_nv_fault(uint32_t, int) { return 0; }
extern "C" int xrv_seam_host_nv_fail(uint32_t, int, int) { return -1; }
extern "C" void xrv_seam_host_nv_fail_clear(void) {}
extern "C" int xrv_seam_fault(const char*, const char*) { return 0; }
extern "C" int xrv_seam_host_fail(const char*, const char*, int) { return -1; }
extern "C" void xrv_seam_host_fail_clear(void) {}
extern "C" uint64_t xrv_seam_host_fail_hits(const char*, const char*) { return 0; }
extern "C" size_t xrv_seam_host_fail_times(const char*, const char*, uint64_t*, size_t) { return 0; }
extern "C" void xrv_seam_host_set_oem(int) {}
extern "C" int xrv_seam_oem(int default_oem) { return default_oem; }
extern "C" uint32_t xrv_seam_mq_capacity(uint32_t count) { return count; }

extern "C" int xrv_seam_iface_up(const char* name, char* addr, size_t addr_size) {
  if (!name || !addr || addr_size == 0) return XRV_SEAM_IFACE_NO_FLAGS;
  addr[0] = '\0';
  // The socket carries no traffic; it only gives the ioctl a descriptor to work on.
  int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return XRV_SEAM_IFACE_NO_SOCKET;
  struct ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", name);
  int rc = ioctl(fd, SIOCGIFFLAGS, &ifr);
  close(fd);
  if (rc < 0) return XRV_SEAM_IFACE_NO_FLAGS;
  // IFF_UP is the administrative state; it does not prove that the link has a carrier.
  if (!(ifr.ifr_flags & IFF_UP)) return XRV_SEAM_IFACE_DOWN;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return XRV_SEAM_IFACE_NO_ADDRS;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // The list has one entry per address, so a name can recur, and an entry without an address has
    // a null ifa_addr.
    if (!a->ifa_addr || !a->ifa_name || std::strcmp(a->ifa_name, name) != 0) continue;
    const void* bits = nullptr;
    if (a->ifa_addr->sa_family == AF_INET) {
      bits = &reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr)->sin_addr;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      bits = &reinterpret_cast<const struct sockaddr_in6*>(a->ifa_addr)->sin6_addr;
    } else {
      // Link-layer entries carry the same name and are passed over, so the search goes on to an IP
      // address.
      continue;
    }
    // Fails when the buffer is too small: IPv4 text needs up to 16 bytes, IPv6 up to 46. The
    // interface still counts as up, with empty text.
    if (!inet_ntop(a->ifa_addr->sa_family, bits, addr, static_cast<socklen_t>(addr_size))) addr[0] = '\0';
    // The first IPv4 or IPv6 address in list order wins.
    break;
  }
  freeifaddrs(list);
  return XRV_SEAM_IFACE_UP;
}

extern "C" int xrv_seam_dev_open(const char* abs_path, int flags) {
  // O_CLOEXEC keeps the device out of commands started through xrv_seam_system. No mode is passed,
  // so flags must not ask for file creation.
  return abs_path ? open(abs_path, flags | O_CLOEXEC) : -1;
}
extern "C" int xrv_seam_dev_ioctl(int fd, unsigned long request, unsigned long arg) { return ioctl(fd, request, arg); }
extern "C" int xrv_seam_dev_close(int fd) { return close(fd); }
extern "C" uint32_t xrv_seam_netlink_port(const char*, uint32_t default_port) { return default_port; }
// Only the kernel raises the EC line.
extern "C" int xrv_seam_irq_sender_allowed(uint32_t sender_port) { return sender_port == 0; }
