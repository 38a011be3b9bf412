/*
 * Plays the module's side of two local sockets: a thread accepts stream connections and stores the
 * text of each, while the send functions put one datagram on the other socket through a descriptor
 * of their own. The accept thread and its callers share the text list and the listener under
 * lock_, and the two flags are atomic. Receiving needs a successful start; sending works without
 * it.
 */
#include "xrv_sim_mbim_service.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "xrv_pal_seam.h"

namespace xrv_sim {

namespace {

const char* const kMbimSocket = "/dev/socket/quor_qbi_domain_socket";
const char* const kIpcServerPath = "/data/xrv_pal_ipc_server.sock";
const char* const kSyncText = "XRV_PAL_MBIM_SYNC";

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A text field of fixed size, zero-filled, cut to the field.
void put_text(std::string& out, const std::string& text, size_t size) {
  std::string field = text.substr(0, size);
  field.resize(size, '\0');
  out += field;
}

bool fill_addr(const char* abs_path, struct sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  return xrv_seam_path(abs_path, addr->sun_path, sizeof addr->sun_path) == 0;
}

}  // namespace

MbimService::MbimService(const Scenario& scenario) : scenario_(scenario) {
  close_at_once_ = scenario.get_bool("mbim", "close_at_once", false);
}

MbimService::~MbimService() { stop(); }

bool MbimService::start() {
  // Switched-off listening still counts as success, but no thread runs and listen_fd_ stays as it
  // was.
  if (!scenario_.get_bool("mbim", "listen", true)) return true;
  struct sockaddr_un addr;
  if (!fill_addr(kMbimSocket, &addr)) return false;
  std::string path = addr.sun_path;
  // Creates the parent directories one after the other: for /a/b/s first /a, then /a/b. Results
  // are ignored because an existing directory is normal; if one is really missing, bind fails
  // below.
  for (size_t pos = 1; (pos = path.find('/', pos)) != std::string::npos; ++pos) {
    mkdir(path.substr(0, pos).c_str(), 0755);
  }
  unlink(addr.sun_path);
  listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return false;
  if (bind(listen_fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0) {
    close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { accept_loop(); });
  return true;
}

void MbimService::stop() {
  stop_ = true;
  // The thread must be gone before the descriptor is closed, because accept_loop polls it. An idle
  // loop notices stop_ within 50 ms; one that is reading a connection finishes that first.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

void MbimService::set_text_listener(TextListener listener) {
  std::lock_guard<std::mutex> g(lock_);
  listener_ = std::move(listener);
}

std::vector<std::string> MbimService::texts() const {
  std::lock_guard<std::mutex> g(lock_);
  return texts_;
}

int MbimService::sync_count() const {
  int n = 0;
  // texts() locks by itself and returns a copy, so lock_ must not be held here: it is not
  // recursive.
  for (const auto& t : texts()) n += t == kSyncText;
  return n;
}

std::vector<std::string> MbimService::urcs() const {
  std::vector<std::string> out;
  for (const auto& t : texts()) {
    if (t != kSyncText) out.push_back(t);
  }
  return out;
}

void MbimService::clear() {
  std::lock_guard<std::mutex> g(lock_);
  texts_.clear();
}

// One bare text per connection, read to its end.
void MbimService::accept_loop() {
  while (!stop_) {
    struct pollfd pfd = {listen_fd_, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (close_at_once_) {
      close(fd);
      continue;
    }
    std::string text;
    char buf[512];
    for (;;) {
      struct pollfd cfd = {fd, POLLIN, 0};
      // A peer that stays quiet for a second ends the read, and what came until then is kept as
      // its text.
      if (poll(&cfd, 1, 1000) <= 0) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    TextListener listener;
    {
      std::lock_guard<std::mutex> g(lock_);
      // A connection that closes without sending anything adds an empty text.
      texts_.push_back(text);
      // The listener is copied here and called after the lock is released, so it may call texts()
      // or clear() without a deadlock.
      listener = listener_;
    }
    if (listener) listener(text);
  }
}

bool MbimService::send_raw(uint32_t id, const std::string& payload) {
  struct sockaddr_un addr;
  if (!fill_addr(kIpcServerPath, &addr)) return false;
  std::string dgram;
  put_u32(dgram, id);
  dgram += payload;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n = sendto(fd, dgram.data(), dgram.size(), 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
  close(fd);
  return n == static_cast<ssize_t>(dgram.size());
}

bool MbimService::send_connect_status(uint32_t status, const std::string& apn) {
  std::string p;
  put_u32(p, status);
  // The APN is padded over the space of the whole record, so user name, password and both types
  // read as zero. With id and status the datagram has 4 + 4 + 236 = 244 bytes.
  put_text(p, apn, 236);
  return send_raw(0, p);
}

bool MbimService::send_simpin_status(uint8_t pin_status, const std::string& pin) {
  std::string p(1, static_cast<char>(pin_status));
  put_text(p, pin, 17);
  return send_raw(1, p);
}

bool MbimService::send_slot_mapping(uint32_t opt, uint32_t sim_id) {
  std::string p;
  put_u32(p, opt);
  put_u32(p, sim_id);
  return send_raw(2, p);
}

bool MbimService::send_open_status(uint32_t mbim_status) {
  std::string p;
  put_u32(p, mbim_status);
  return send_raw(3, p);
}

}  // namespace xrv_sim
