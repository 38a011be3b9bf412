/*
 * Plays the device side of the module's I2C and GPIO ioctls, which arrive as requests on two Unix
 * sockets, and sends interrupt texts over netlink. An accept thread gives each connection its own
 * thread, which passes one request at a time to handle(). There, reads are served from the front
 * of a queue that push_frame and push_parts fill, and writes are recorded. lock_ guards the queue,
 * faults, records and observer pointer; replies and observer calls happen outside it.
 */
#include "xrv_sim_ec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "xrv_pal_seam.h"
#include "xrv_pal_seam_dev_wire.h"

namespace xrv_sim {

namespace {

const char* const kBusPath = "/dev/i2c-3";
const char* const kGpioPath = "/dev/quor_gpio_ctl";

}  // namespace

EcEndpoint::EcEndpoint(const Scenario& scenario) { faults_.refuse_gpio = scenario.get("ec", "gpio", "ok") == "refuse"; }

EcEndpoint::~EcEndpoint() { stop(); }

int EcEndpoint::listen_on(const char* abs_path) {
  struct sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (xrv_seam_path(abs_path, addr.sun_path, sizeof addr.sun_path) != 0) return -1;
  std::string path = addr.sun_path;
  // Makes each parent directory: for "/a/b/c" it tries "/a" and "/a/b". The results are ignored
  // because the directories may already exist; a missing one shows up when bind fails.
  for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
  // A socket file left by an earlier run would make bind fail with "address in use".
  unlink(addr.sun_path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool EcEndpoint::start() {
  stop_ = false;
  bus_fd_ = listen_on(kBusPath);
  gpio_fd_ = listen_on(kGpioPath);
  nl_fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
  struct sockaddr_nl self;
  std::memset(&self, 0, sizeof self);
  self.nl_family = AF_NETLINK;
  self.nl_pid = xrv_seam_netlink_port("EC_SIM", 0xFFFF0011u);
  bool nl_ok = nl_fd_ >= 0 && bind(nl_fd_, reinterpret_cast<struct sockaddr*>(&self), sizeof self) == 0;
  // stop() also serves as the cleanup here: it skips the thread that was never started and closes
  // whichever descriptors did open.
  if (bus_fd_ < 0 || gpio_fd_ < 0 || !nl_ok) {
    stop();
    return false;
  }
  accept_thread_ = std::thread([this] { accept_loop(); });
  return true;
}

// The accept thread is joined first, so no connection can be added after the list is taken. Must
// not be called from an observer callback, which runs on a connection thread that this would then
// join.
void EcEndpoint::stop() {
  stop_ = true;
  if (accept_thread_.joinable()) accept_thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (int fd : conn_fds_) shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without the lock, because serve() needs lock_ to
    // finish; joining under it would deadlock.
    threads.swap(conn_threads_);
  }
  for (auto& t : threads) t.join();
  for (int* fd : {&bus_fd_, &gpio_fd_, &nl_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void EcEndpoint::set_faults(const EcFaults& faults) {
  std::lock_guard<std::mutex> g(lock_);
  faults_ = faults;
}

void EcEndpoint::push_frame(const std::vector<uint8_t>& frame) {
  std::lock_guard<std::mutex> g(lock_);
  Item item;
  item.parts.push_back(frame);
  item.id = next_item_++;
  pending_.push_back(std::move(item));
}

// The returned id is the one drop_item() takes and the observer is told. parts must hold at least
// one entry, since a read takes the front item's next part by index.
uint64_t EcEndpoint::push_parts(const std::vector<std::vector<uint8_t>>& parts) {
  std::lock_guard<std::mutex> g(lock_);
  Item item;
  item.parts = parts;
  item.raw = false;
  item.id = next_item_++;
  pending_.push_back(item);
  return item.id;
}

// Removes an item even when some of its parts have been read. False means that no such item is
// queued, for instance because its last part has already gone out.
bool EcEndpoint::drop_item(uint64_t id) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (!it->raw && it->id == id) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void EcEndpoint::clear_pending() {
  std::lock_guard<std::mutex> g(lock_);
  pending_.clear();
}

void EcEndpoint::set_observer(EcObserver* observer) {
  std::unique_lock<std::mutex> g(lock_);
  observer_ = observer;
  // Waits for calls already under way, so once this returns the previous observer is called no
  // more and may be destroyed. Calling it from a callback would wait for that same callback
  // forever.
  observer_idle_.wait(g, [this] { return observer_calls_ == 0; });
}

bool EcEndpoint::raise_interrupt(const std::string& text) {
  // The text travels with its terminating NUL: "abc" takes 4 bytes after the 16-byte header, 20 in
  // all.
  std::vector<char> msg(NLMSG_LENGTH(text.size() + 1), '\0');
  auto* hdr = reinterpret_cast<struct nlmsghdr*>(msg.data());
  hdr->nlmsg_len = static_cast<uint32_t>(msg.size());
  hdr->nlmsg_pid = xrv_seam_netlink_port("EC_SIM", 0xFFFF0011u);
  {
    std::lock_guard<std::mutex> g(lock_);
    hdr->nlmsg_seq = ++seq_;
  }
  std::memcpy(NLMSG_DATA(hdr), text.c_str(), text.size() + 1);
  struct sockaddr_nl to;
  std::memset(&to, 0, sizeof to);
  to.nl_family = AF_NETLINK;
  to.nl_pid = xrv_seam_netlink_port("EC_IRQ", 0xFFFF0010u);
  return sendto(nl_fd_, msg.data(), msg.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(msg.size());
}

std::vector<std::vector<uint8_t>> EcEndpoint::frames_written() const {
  std::lock_guard<std::mutex> g(lock_);
  return written_;
}

std::vector<std::vector<uint8_t>> EcEndpoint::bytes_read() const {
  std::lock_guard<std::mutex> g(lock_);
  return read_;
}

std::vector<EcTransfer> EcEndpoint::transfers() const {
  std::lock_guard<std::mutex> g(lock_);
  return transfers_;
}

std::vector<std::array<uint32_t, 3>> EcEndpoint::gpio_requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return gpio_;
}

int32_t EcEndpoint::slave_address() const {
  std::lock_guard<std::mutex> g(lock_);
  return slave_;
}

int32_t EcEndpoint::tenbit() const {
  std::lock_guard<std::mutex> g(lock_);
  return tenbit_;
}

size_t EcEndpoint::frames_pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return pending_.size();
}

void EcEndpoint::accept_loop() {
  while (!stop_) {
    struct pollfd pfds[2] = {{bus_fd_, POLLIN, 0}, {gpio_fd_, POLLIN, 0}};
    // The 50 ms limit is what lets the loop notice stop_ when nobody connects.
    if (poll(pfds, 2, 50) <= 0) continue;
    for (const auto& p : pfds) {
      if (!(p.revents & POLLIN)) continue;
      int fd = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // The lock is held until both the descriptor and its thread are listed, so serve() cannot
      // remove the descriptor before then. Threads of ended connections stay listed until stop()
      // joins them.
      std::lock_guard<std::mutex> g(lock_);
      conn_fds_.push_back(fd);
      conn_threads_.emplace_back([this, fd] { serve(fd); });
    }
  }
}

void EcEndpoint::serve(int fd) {
  while (!stop_) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = poll(&pfd, 1, 50);
    if (ready == 0) continue;
    if (ready < 0 || !handle(fd)) break;
  }
  // The descriptor leaves the list and is closed under one lock; otherwise stop() could shut down
  // a number the system had already given to something else.
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = conn_fds_.begin(); it != conn_fds_.end(); ++it) {
    if (*it == fd) {
      conn_fds_.erase(it);
      break;
    }
  }
  close(fd);
}

// One ioctl of the module.
bool EcEndpoint::handle(int fd) {
  xrv_seam_dev_req req;
  // A request is a header, then nmsgs message descriptors, then the bytes of the write messages in
  // order. Counts and lengths are checked before memory is sized by them. Returning false ends the
  // connection without a reply.
  if (!xrv_seam_dev_read_all(fd, &req, sizeof req)) return false;
  if (req.nmsgs > XRV_SEAM_DEV_MAX_MSGS) return false;
  std::vector<xrv_seam_dev_msg> msgs(req.nmsgs);
  if (req.nmsgs && !xrv_seam_dev_read_all(fd, msgs.data(), msgs.size() * sizeof(xrv_seam_dev_msg))) return false;
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& m : msgs) {
    if (m.len > XRV_SEAM_DEV_MAX_MSG_LEN) return false;
    if (m.flags & I2C_M_RD) continue;
    std::vector<uint8_t> data(m.len);
    if (m.len && !xrv_seam_dev_read_all(fd, data.data(), m.len)) return false;
    writes.push_back(std::move(data));
  }

  // Taken before waiting for lock_, so the time given to the observer does not include that wait.
  const auto taken_at = std::chrono::steady_clock::now();
  xrv_seam_dev_resp resp = {0, 0};
  std::vector<uint8_t> out;
  std::vector<std::vector<uint8_t>> written_now;
  uint64_t item_read = 0;
  size_t part_read = 0;
  bool item_done = false;
  EcObserver* observer = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto refuse = [&](int err) {
      resp.result = -1;
      resp.error = err;
    };
    if (req.request == I2C_SLAVE) {
      if (faults_.refuse_slave) refuse(EBUSY);
      else slave_ = static_cast<int32_t>(req.arg);
    } else if (req.request == I2C_TENBIT) {
      if (faults_.refuse_tenbit) refuse(EINVAL);
      else tenbit_ = static_cast<int32_t>(req.arg);
    } else if (req.request == XRV_SEAM_GPIO_REQUEST) {
      // Recorded before the fault is applied, so refused requests are listed too.
      gpio_.push_back({req.gpio[0], req.gpio[1], req.gpio[2]});
      if (faults_.refuse_gpio) refuse(EINVAL);
    } else if (req.request == I2C_RDWR && !msgs.empty()) {
      EcTransfer t;
      t.read = (msgs[0].flags & I2C_M_RD) != 0;
      t.addr = msgs[0].addr;
      for (const auto& m : msgs) t.lengths.push_back(m.len);
      // With writes_only, a transfer whose first message is a read does not use up the countdown.
      // fail_transfer = 3 lets two counted transfers through, fails the third and then stays at 0.
      // A failed transfer takes nothing from the queue, and its bytes are not recorded as written.
      const bool counted = !faults_.writes_only || !t.read;
      if (counted && faults_.fail_transfer > 0 && --faults_.fail_transfer == 0) {
        t.failed = true;
        refuse(EREMOTEIO);
      } else {
        size_t total = 0;
        for (const auto& m : msgs) total += (m.flags & I2C_M_RD) ? m.len : 0;
        if (total > 0) {
          // A transaction starts at byte 0 of the oldest frame (or of its next part).
          out.assign(total, 0xFF);
          if (!pending_.empty()) {
            Item& item = pending_.front();
            const std::vector<uint8_t>& part = item.parts[item.next];
            // A 3-byte part read with a total of 8 gives its 3 bytes and then five 0xFF; an empty
            // queue gives 0xFF throughout.
            std::memcpy(out.data(), part.data(), std::min(total, part.size()));
            if (!item.raw) {
              item_read = item.id;
              part_read = item.next;
            }
            // A raw frame leaves the queue only when one read covers it: a 10-byte frame read with
            // 4 bytes stays, and the next read starts at its first byte again. An item in parts
            // moves on with every read, however short.
            bool done = item.raw ? total >= part.size() : ++item.next >= item.parts.size();
            if (done) {
              item_done = !item.raw;
              pending_.pop_front();
            }
          }
          read_.push_back(out);
        }
        for (auto& w : writes) {
          written_now.push_back(w);
          written_.push_back(std::move(w));
        }
        // A successful I2C_RDWR returns the number of messages, as the kernel's does.
        resp.result = static_cast<int32_t>(msgs.size());
      }
      transfers_.push_back(t);
    } else {
      refuse(ENOTTY);
    }
    // Pointer and count are taken under one lock, so set_observer() either swaps before this or
    // waits for the call.
    observer = observer_;
    if (observer) ++observer_calls_;
  }
  // The observer's count goes down whatever became of the answer: a module that
  // went away (a daemon killed mid-transfer) must not keep set_observer waiting.
  const bool answered = xrv_seam_dev_write_all(fd, &resp, sizeof resp);
  // The read bytes follow the response only on success; after a refusal the response stands alone.
  const bool ok = answered && (resp.result < 0 || out.empty() || xrv_seam_dev_write_all(fd, out.data(), out.size()));
  if (observer) {
    if (answered) {
      // lock_ is not held here, so a callback may queue or drop items.
      for (const auto& w : written_now) observer->on_write(w, taken_at);
      if (item_read) observer->on_item_read(item_read, part_read, item_done);
    }
    std::lock_guard<std::mutex> g(lock_);
    if (--observer_calls_ == 0) observer_idle_.notify_all();
  }
  return ok;
}

}  // namespace xrv_sim
