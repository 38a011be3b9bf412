// The one place where the firmware build and a PC build differ.
//
// Every absolute path of the system, every shell command, every clock write and
// every write to a kernel control file goes through these calls. On the module
// they act directly. On a PC, paths resolve under a run root, and commands, clock
// writes and control writes are recorded (a journal under the root, plus a hook
// for tests) instead of being carried out.
#ifndef XRV_PAL_SEAM_H
#define XRV_PAL_SEAM_H

#include "xrv_pal_api.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Resolves an absolute system path ("/data/ulvex/x") into out.
// Returns 0, or -1 when out is too small (out then holds an empty string).
XRV_PAL_API int xrv_seam_path(const char* abs_path, char* out, size_t out_size);

// Runs a shell command the system names (reboot, routes, MTU, remount, backup).
// Returns what system() would: the wait status, or -1.
// On a PC the command is recorded; when the environment holds XRV_SEAM_REBOOT_EXIT=1
// a reboot command ("reboot" and its options) that would succeed ends the process
// right after it is recorded, with status XRV_SEAM_REBOOT_EXIT_STATUS, so that a
// run command or test harness can start the daemon again in the same root.
XRV_PAL_API int xrv_seam_system(const char* cmd);
#define XRV_SEAM_REBOOT_EXIT_STATUS 86

// Sets the system clock. Returns 0 or -1 with errno set.
XRV_PAL_API int xrv_seam_settimeofday(const struct timeval* tv);

// Writes text to a kernel or driver control file (wake locks, USB mode, W_DISABLE,
// GPIO group). Returns the number of bytes written, or -1.
XRV_PAL_API int xrv_seam_write_control(const char* abs_path, const char* text);

// A TCP or UDP port of a local service the system talks to: the real port on the
// module, overridable on a PC by the environment variable XRV_PORT_<NAME>
// (for example XRV_PORT_AT for the AT service).
XRV_PAL_API uint16_t xrv_seam_port(const char* name, uint16_t default_port);

// The host name of a network service the system asks (an NTP server, say): the
// built-in name on the module, overridable on a PC by the environment variable
// XRV_HOST_<NAME> (for example XRV_HOST_NTP_1), so that a PC run asks a local
// peer. Copies the name into out. Returns 0, or -1 when out is too small (out
// then holds an empty string) or an argument is missing.
XRV_PAL_API int xrv_seam_host_name(const char* name, const char* default_host, char* out, size_t out_size);

// A named point in a long operation where a PC build lets a test step in (to
// kill the process between two steps, say). Does nothing on the module.
XRV_PAL_API void xrv_seam_checkpoint(const char* name);

// 1 in a PC build, 0 on the module.
XRV_PAL_API int xrv_seam_is_host(void);

// Device nodes the system drives by ioctl (the I2C bus "/dev/i2c-3" and the GPIO
// control device "/dev/quor_gpio_ctl"). On the module these are open, ioctl and
// close. On a PC the path resolves under the run root, where the simulated EC
// listens, and the ioctl requests the system uses (I2C_SLAVE, I2C_TENBIT, I2C_RDWR
// and the GPIO direction request) keep their meaning; any other request fails.
XRV_PAL_API int xrv_seam_dev_open(const char* abs_path, int flags);
XRV_PAL_API int xrv_seam_dev_ioctl(int fd, unsigned long request, unsigned long arg);
XRV_PAL_API int xrv_seam_dev_close(int fd);

// Netlink port id of a kernel link: the real one on the module, overridable on a
// PC by the environment variable XRV_NLPORT_<NAME> (decimal or 0x hex), so that
// parallel runs do not collide.
XRV_PAL_API uint32_t xrv_seam_netlink_port(const char* name, uint32_t default_port);

// Whether a netlink message from this sender port id may count as an interrupt
// of the EC line: only the kernel's (0) on the module; on a PC also the
// simulated EC's sender, port id xrv_seam_netlink_port("EC_SIM", 0xFFFF0011).
XRV_PAL_API int xrv_seam_irq_sender_allowed(uint32_t sender_port);

// The name under which a system-wide named object ("/NAME", a named semaphore) is
// opened. On the module the name as it stands; on a PC it is prefixed with the
// run (the process), so that parallel runs and tests never meet each other's
// objects. Returns 0, or -1 when out is too small (out then holds an empty string).
XRV_PAL_API int xrv_seam_ipc_name(const char* name, char* out, size_t out_size);

// 1 when timers may run on the suspend-waking alarm clock (the module), 0 where
// they must not program the machine's RTC wake alarm (a PC): timers then run on
// the boot-time clock.
XRV_PAL_API int xrv_seam_alarm_timers(void);

// The state of a network interface (the data call's "rmnet_data0").
// XRV_SEAM_IFACE_UP: the interface is up; addr receives the text of its first
// IPv4 or IPv6 address, or an empty text when it has none. XRV_SEAM_IFACE_DOWN:
// missing or not up. The negative codes tell which query failed. On a PC the
// answer comes from the file XRV_SEAM_HOST_IFACE_DIR<name> under the run root
// ("up <address>", "up", "down", "error"; no file: down), which the simulated
// modem keeps.
#define XRV_SEAM_IFACE_UP 1
#define XRV_SEAM_IFACE_DOWN 0
#define XRV_SEAM_IFACE_NO_SOCKET (-1)
#define XRV_SEAM_IFACE_NO_FLAGS (-2)
#define XRV_SEAM_IFACE_NO_ADDRS (-3)
#define XRV_SEAM_HOST_IFACE_DIR "/run/xrv_iface/"
XRV_PAL_API int xrv_seam_iface_up(const char* name, char* addr, size_t addr_size);

// Whether this NV read or write of an item is to fail: a PC test knob, never on
// the module (always 0 there). Each armed failure is used up by one call.
#define XRV_SEAM_NV_READ 1
#define XRV_SEAM_NV_WRITE 2
XRV_PAL_API int xrv_seam_nv_fault(uint32_t logic_id, int op);

// Named points of the platform library where a PC test makes calls fail as the
// system's own failures would: a PC test knob, never on the module (always 0
// there). point names the call, what the object it works on ("" for none).
// Each armed failure is used up by one call.
#define XRV_SEAM_FAULT_MQ_GET "mq_get"          // a queue read (what: the queue's name) fails as on a removed queue
#define XRV_SEAM_FAULT_TIMER_WAIT "timer_wait"  // the timer thread's wait fails (what: "")
#define XRV_SEAM_FAULT_SEM_WAIT "sem_wait"      // a wait without time-out fails (what: the semaphore's system name)
#define XRV_SEAM_FAULT_IPC_RECV "ipc_recv"      // the IPC server's receive fails (what: "")
#define XRV_SEAM_FAULT_IRQ_RECV "irq_recv"      // the I2C interrupt thread's receive fails (what: "")
XRV_PAL_API int xrv_seam_fault(const char* point, const char* what);

// The number of messages a queue made for `count` holds: count on the module; on
// a PC at most the value of the environment variable XRV_MQ_CAPACITY (a positive
// number), so that a test can make every queue small and full at once.
XRV_PAL_API uint32_t xrv_seam_mq_capacity(uint32_t count);

// The notebook maker variant (OEM type) this run serves: the build's own
// (default_oem) on the module; on a PC the value a test chose with
// xrv_seam_host_set_oem, else the environment variable XRV_OEM (a positive
// number), else default_oem.
XRV_PAL_API int xrv_seam_oem(int default_oem);

// ---- PC build only: run root, recorder and hooks ----

// The run root: XRV_ROOT from the environment, read once; without it, a fresh
// private directory made under $TMPDIR (or /tmp) and named on standard error.
XRV_PAL_API const char* xrv_seam_host_root(void);
// Replaces the run root (tests give each case its own). Creates it when missing.
XRV_PAL_API int xrv_seam_host_set_root(const char* root);

// Removes the names of the named semaphores that process pid made (on a PC
// their names carry its process id: xrv_seam_ipc_name), for a process that
// ended, or is ending, without its clean-up. Open handles stay usable.
XRV_PAL_API void xrv_seam_host_remove_semaphores(long pid);

// What the recorder kept, in order. kind is "system", "clock" or "control".
// It keeps the newest 4096 in memory (the journal file under the root has all);
// xrv_seam_host_records_keep sets fewer (0: none, for a program whose run reads
// the journal file).
typedef struct {
  char kind[16];
  char text[512];
} xrv_seam_record;
XRV_PAL_API size_t xrv_seam_host_record_count(void);
XRV_PAL_API int xrv_seam_host_record_get(size_t i, xrv_seam_record* out);
XRV_PAL_API void xrv_seam_host_records_clear(void);
XRV_PAL_API void xrv_seam_host_records_keep(size_t n);

// The result a recorded command returns: the first rule whose prefix starts the
// command wins; without a rule a command returns 0 (a clean exit).
XRV_PAL_API int xrv_seam_host_set_command_result(const char* cmd_prefix, int wait_status);
XRV_PAL_API void xrv_seam_host_clear_command_results(void);

// Arms count failures (count < 0: every call until cleared; 0 clears) of the NV
// reads or writes (op) of one item. Another process (the simulator, a test
// harness) arms the same by writing lines "read|write <logic id> <count>" to the
// file "<root>/seam/nv_fault", which the seam takes in at the next NV access.
XRV_PAL_API int xrv_seam_host_nv_fail(uint32_t logic_id, int op, int count);
XRV_PAL_API void xrv_seam_host_nv_fail_clear(void);

// Arms count failures (count < 0: every call until cleared; 0 clears) of a
// named fault point for one object; the clear drops every one.
XRV_PAL_API int xrv_seam_host_fail(const char* point, const char* what, int count);
XRV_PAL_API void xrv_seam_host_fail_clear(void);
// The calls that a named fault of one object made fail since it was last armed
// (its arming or a clear starts the count at 0), also after its count ran out.
XRV_PAL_API uint64_t xrv_seam_host_fail_hits(const char* point, const char* what);
// When those calls were made, in microseconds on the monotonic clock, in order:
// up to max of them into out_us; the result is how many are kept (the first
// 1024 since the arming).
XRV_PAL_API size_t xrv_seam_host_fail_times(const char* point, const char* what, uint64_t* out_us, size_t max);

// Chooses the OEM type of this process; 0 goes back to XRV_OEM or the build's.
XRV_PAL_API void xrv_seam_host_set_oem(int oem);

// Called at each checkpoint.
typedef void (*xrv_seam_checkpoint_hook)(const char* name, void* user);
XRV_PAL_API void xrv_seam_host_set_checkpoint_hook(xrv_seam_checkpoint_hook hook, void* user);

#ifdef __cplusplus
}

#include <string>

// Convenience for C++ callers of the seam.
namespace xrv_seam {
inline std::string path(const char* abs_path) {
  char buf[4096];
  if (xrv_seam_path(abs_path, buf, sizeof buf) != 0) return std::string();
  return std::string(buf);
}
inline std::string path(const std::string& abs_path) { return path(abs_path.c_str()); }
}  // namespace xrv_seam
#endif

#endif
