// The eUICC's side of the LPA stand-in: one request line per connection on
// XRV_SIM_LPA_SOCKET, answered whole. Requests and answers:
//
//   init <work dir> | loglevel <text> | config <name> <type> <value> | download
//                                  -> OK
//   eid                            -> OK <eid>
//   install <iccid> <class> <name hex>
//                                  -> OK (the profile is added disabled)
//   enable|disable|delete <ICCID bytes, hex, card coding>
//                                  -> OK
//   count                          -> OK <n>
//   list                           -> OK <filled> <n>, then n lines
//                                     <ICCID bytes hex> <byte count> <state> <class> <name hex>
//
// A refusal is "ERR <code hex>". A fault set for the function answers its code
// after its delay instead, or only delays the normal answer.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "xrv_pal_seam.h"
#include "xrv_sim_euicc.h"
#include "xrv_sim_modem_core.h"

namespace xrv_sim {

namespace {

// The codes the LPA stand-in reports for the card's refusals.
constexpr uint32_t kErrBadArgument = 0x2003;
// The order of the checks in lpa_answer decides which of these codes a request gets when more than
// one would fit.
constexpr uint32_t kErrDuplicate = 0x2006;
constexpr uint32_t kErrNotFound = 0x2109;
constexpr uint32_t kErrAlreadyEnabled = 0x210A;
constexpr uint32_t kErrDeleteEnabled = 0x210C;
constexpr uint32_t kErrAlreadyDisabled = 0x210D;
constexpr uint32_t kErrCardFull = 0x2110;
// serve tests this limit before each read of up to 512 bytes, so a line can grow a little past it,
// to 4095 + 512 = 4607 bytes at most.
constexpr size_t kMaxRequest = 4096;

// Pads to at least four hex digits: 0x2006 gives "ERR 2006" and a code of 0 gives "ERR 0000".
std::string err(uint32_t code) {
  char b[24];
  std::snprintf(b, sizeof b, "ERR %04X", code);
  return b;
}

std::string hex_text(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that one of 0x80 or more cannot index kHex with a negative
  // number.
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool unhex_text(const std::string& hex, std::string* out) {
  std::vector<uint8_t> bytes;
  if (!csim_unhex(hex, &bytes)) return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

// The digits of an ICCID in the card's coding (first digit in the low half of
// each byte); a filler F ends it. Empty when a half is not a digit or F.
std::string iccid_digits(const std::vector<uint8_t>& bytes) {
  // Bytes 98 10 read as 8, 9, 0, 1, giving "8901"; a last byte F1 adds the 1 and ends there, which
  // is how 19 digits come out of ten bytes.
  std::string out;
  for (uint8_t b : bytes) {
    const uint8_t halves[2] = {static_cast<uint8_t>(b & 0x0F), static_cast<uint8_t>(b >> 4)};
    for (uint8_t h : halves) {
      if (h == 0x0F) return out;
      if (h > 9) return std::string();
      out += static_cast<char>('0' + h);
    }
  }
  return out;
}

// Runs of blanks separate words and an empty field cannot be expressed, which is why names travel
// as hex and an empty name as "-".
std::vector<std::string> split(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

bool number(const std::string& w, long* out, int base) {
  char* end = nullptr;
  long v = std::strtol(w.c_str(), &end, base);
  // An empty word also leaves end at its terminator, so it needs a test of its own; out stays
  // untouched on failure.
  if (w.empty() || *end) return false;
  *out = v;
  return true;
}

// The functions the console accepts in "lpa fault". eid and install are not among them, though
// lpa_request looks up a fault by whatever the first word is.
const char* const kFunctions[] = {"init",    "loglevel", "config", "download", "enable",
                                  "disable", "delete",   "count",  "list"};

}  // namespace

// Works in two locked steps with the delay between them: first the line is recorded and a fault
// claimed, then the normal answer is made. A blank line is refused before it is recorded.
std::string Euicc::lpa_request(const std::string& line) {
  const std::vector<std::string> w = split(line);
  if (w.empty()) return err(kErrBadArgument);
  LpaFault fault;
  // LpaFault refuses by default, so without this reset a function with no fault set would answer
  // an error.
  fault.fail = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    lpa_requests_.push_back(line);
    auto it = lpa_faults_.find(w[0]);
    // A count of 2 hits two calls and then rests at 0, where the entry is ignored; -1 is never
    // counted down.
    if (it != lpa_faults_.end() && it->second.count != 0) {
      fault = it->second;
      if (it->second.count > 0) --it->second.count;
    }
  }
  // The lock is not held while sleeping, so other requests and console commands get through during
  // a delayed answer.
  if (fault.delay_ms) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
  // A refusal by fault returns before lpa_answer, so the card stays as it was.
  if (fault.fail) return err(fault.code);
  bool changed = false;
  std::string answer;
  {
    std::lock_guard<std::mutex> g(lock_);
    answer = lpa_answer(w[0], std::vector<std::string>(w.begin() + 1, w.end()), &changed);
  }
  // Runs after the lock is released because the listener asks the card for its enabled ICCID, and
  // lock_ is not recursive.
  if (changed) notify();
  return answer;
}

// The normal answer, under the card's lock.
std::string Euicc::lpa_answer(const std::string& f, const std::vector<std::string>& a, bool* changed) {
  if (f == "init" || f == "loglevel" || f == "config" || f == "download") return "OK";
  if (f == "eid") return "OK " + eid_;
  if (f == "count") return "OK " + std::to_string(profiles_.size());
  if (f == "list") {
    // With two profiles and an overfill of 3 the head reads "OK 5 2": five claimed as filled, two
    // lines following.
    std::string out = "OK " + std::to_string(profiles_.size() + quirks_.overfill) + " " +
                      std::to_string(profiles_.size());
    bool first = true;
    for (const auto& p : profiles_) {
      // Only the first entry's count is altered. Its hex is still the stored ten bytes, so a count
      // of 14 claims four bytes that are not there.
      const uint32_t len = first && quirks_.iccid_len ? quirks_.iccid_len : 10;
      first = false;
      out += "\n" + csim_hex(iccid_card_bytes(p.iccid)) + " " + std::to_string(len) + " " + (p.enabled ? "1" : "0") +
             " " + std::to_string(p.profile_class) + " " + (p.name.empty() ? "-" : hex_text(p.name));
    }
    return out;
  }
  if (f == "install") {
    long cls = 0;
    std::string name;
    if (a.size() != 3 || !valid_profile_iccid(a[0]) || !number(a[1], &cls, 10) ||
        !(a[2] == "-" || unhex_text(a[2], &name))) {
      return err(kErrBadArgument);
    }
    // Fullness is tested before duplicates, so a full card answers kErrCardFull even for an ICCID
    // it already has. A capacity set below the present number removes nothing and only stops
    // installs.
    if (profiles_.size() >= capacity_) return err(kErrCardFull);
    for (const auto& p : profiles_) {
      if (p.iccid == a[0]) return err(kErrDuplicate);
    }
    // changed stays false here: a profile added disabled cannot alter which one is enabled.
    profiles_.push_back(EuiccProfile{a[0], static_cast<uint32_t>(cls), false, name});
    return "OK";
  }
  if (f == "enable" || f == "disable" || f == "delete") {
    std::vector<uint8_t> bytes;
    if (a.size() != 1 || !csim_unhex(a[0], &bytes)) return err(kErrBadArgument);
    // Undecodable bytes give empty digits, which the search below refuses to match, so they end as
    // kErrNotFound rather than kErrBadArgument.
    const std::string digits = iccid_digits(bytes);
    auto it = std::find_if(profiles_.begin(), profiles_.end(),
                           [&](const EuiccProfile& p) { return !digits.empty() && p.iccid == digits; });
    if (it == profiles_.end()) return err(kErrNotFound);
    if (f == "enable") {
      if (it->enabled) return err(kErrAlreadyEnabled);
      // Clearing every profile before setting this one keeps at most one enabled; the other order
      // would switch the target off again.
      for (auto& p : profiles_) p.enabled = false;
      it->enabled = true;
    } else if (f == "disable") {
      if (!it->enabled) return err(kErrAlreadyDisabled);
      it->enabled = false;
    } else {
      // An enabled profile has to be disabled before it can be deleted. A successful delete still
      // reports a change, so the listener runs although the enabled profile is the same.
      if (it->enabled) return err(kErrDeleteEnabled);
      profiles_.erase(it);
    }
    *changed = true;
    return "OK";
  }
  return err(kErrBadArgument);
}

void Euicc::set_lpa_fault(const std::string& function, const LpaFault& fault) {
  std::lock_guard<std::mutex> g(lock_);
  lpa_faults_[function] = fault;
}

// Also puts the list quirks back to normal; the capacity is kept.
void Euicc::clear_lpa_faults() {
  std::lock_guard<std::mutex> g(lock_);
  lpa_faults_.clear();
  quirks_ = LpaListQuirks();
}

void Euicc::set_list_quirks(const LpaListQuirks& q) {
  std::lock_guard<std::mutex> g(lock_);
  quirks_ = q;
}

void Euicc::set_capacity(size_t profiles) {
  std::lock_guard<std::mutex> g(lock_);
  capacity_ = profiles;
}

std::vector<std::string> Euicc::lpa_requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return lpa_requests_;
}

// Console and control words after "lpa".
std::string Euicc::lpa_command(const std::vector<std::string>& w) {
  long v = 0;
  if (w.size() == 3 && w[1] == "faults" && w[2] == "clear") {
    clear_lpa_faults();
    return "OK";
  }
  if (w.size() >= 4 && w.size() <= 6 && w[1] == "fault" &&
      std::find(std::begin(kFunctions), std::end(kFunctions), w[2]) != std::end(kFunctions)) {
    LpaFault f;
    // "none" leaves the answer normal and only delays it: "lpa fault enable none 500 2" holds the
    // next two enables for 500 ms each.
    f.fail = w[3] != "none";
    if (f.fail) {
      if (!number(w[3], &v, 16) || v < 0) return "ERROR code in hex";
      f.code = static_cast<uint32_t>(v);
    }
    if (w.size() >= 5) {
      if (!number(w[4], &v, 10) || v < 0) return "ERROR delay in ms";
      f.delay_ms = static_cast<uint32_t>(v);
    }
    if (w.size() == 6) {
      if (!number(w[5], &v, 10)) return "ERROR bad count";
      f.count = static_cast<int>(v);
    }
    // A bare "none" stores a count of 0, which lpa_request skips, so it switches off an earlier
    // fault for that function.
    if (w[3] == "none" && w.size() == 4) f.count = 0;
    set_lpa_fault(w[2], f);
    return "OK";
  }
  if (w.size() == 4 && w[1] == "list" && number(w[3], &v, 10) && v >= 0) {
    LpaListQuirks q;
    {
      // The current quirks are copied first so that setting one field keeps the other. The lock
      // ends with this block because set_list_quirks takes it again.
      std::lock_guard<std::mutex> g(lock_);
      q = quirks_;
    }
    if (w[2] == "iccidlen") q.iccid_len = static_cast<uint32_t>(v);
    else if (w[2] == "overfill") q.overfill = static_cast<uint32_t>(v);
    else return "ERROR lpa list iccidlen|overfill <n>";
    set_list_quirks(q);
    return "OK";
  }
  if (w.size() == 3 && w[1] == "capacity" && number(w[2], &v, 10) && v >= 0) {
    set_capacity(static_cast<size_t>(v));
    return "OK";
  }
  return "ERROR lpa fault <function> <code|none> [delay ms] [count] | lpa faults clear | lpa list ... | lpa capacity <n>";
}

bool EuiccLpaServer::start() {
  std::lock_guard<std::mutex> g(lock_);
  // A second start while listening is a no-op that reports success.
  if (listen_fd_ >= 0) return true;
  listen_fd_ = listen_unix(XRV_SIM_LPA_SOCKET);
  if (listen_fd_ < 0) return false;
  // The pipe is how stop() wakes the accept loop out of its endless poll. If it cannot be made,
  // the listening socket is given up too, so a later start begins afresh.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  thread_ = std::thread([this] { accept_loop(); });
  return true;
}

void EuiccLpaServer::stop() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // Makes a stop without a start, or a second one from the destructor, do nothing.
    if (listen_fd_ < 0) return;
    char b = 1;
    ssize_t n = ::write(wake_[1], &b, 1);
    (void)n;
  }
  // Joined without the lock, since accept_loop needs it to count a connection it has just accepted
  // and would otherwise never finish.
  if (thread_.joinable()) thread_.join();
  std::unique_lock<std::mutex> g(lock_);
  // The detached connection threads use this object and the card, so stop waits for them. With the
  // accept thread already joined, active_ can only fall.
  idle_.wait(g, [this] { return active_ == 0; });
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_fd_ = wake_[0] = wake_[1] = -1;
}

void EuiccLpaServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The wake pipe is looked at first, so a stop wins over connections still waiting to be
    // accepted.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A delayed answer must not hold up another thread's call.
    {
      std::lock_guard<std::mutex> g(lock_);
      // Counted before the thread starts; otherwise stop() could see 0 while a connection was
      // about to be served.
      ++active_;
    }
    std::thread([this, fd] {
      serve(fd);
      // The lock is held through the notify, so stop() cannot return and let idle_ be destroyed
      // while it is still in use here.
      std::lock_guard<std::mutex> g(lock_);
      if (--active_ == 0) idle_.notify_all();
    }).detach();
  }
}

void EuiccLpaServer::serve(int fd) {
  std::string line;
  char buf[512];
  while (line.find('\n') == std::string::npos && line.size() < kMaxRequest) {
    pollfd p{fd, POLLIN, 0};
    // Each wait for more bytes lasts at most five seconds; a silent client is then dropped without
    // an answer.
    if (::poll(&p, 1, 5000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const size_t nl = line.find('\n');
  // Only a line with its newline is answered, and anything after the first newline is ignored.
  if (nl != std::string::npos) {
    const std::string answer = card_.lpa_request(line.substr(0, nl)) + "\n";
    size_t off = 0;
    while (off < answer.size()) {
      // send may take only part of a long list, hence the offset. MSG_NOSIGNAL turns a client that
      // has gone into an error return instead of a SIGPIPE.
      ssize_t n = ::send(fd, answer.data() + off, answer.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  ::close(fd);
}

}  // namespace xrv_sim
