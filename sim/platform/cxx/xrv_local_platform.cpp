/*
 * Runs the platform program as a child process and drives it over HTTP. The constructor spawns the
 * child, waits on its standard output for one JSON line and takes the endpoints and the control
 * URL from that line. Later operations build a route and, where needed, a JSON body, pass them to
 * control(), and the journal readers turn the answer into records through journal(). A pid_ above
 * zero means a child that has not been reaped yet; stop() and ended() reap it and reset pid_,
 * after which control() refuses to run. Failures surface as std::runtime_error, thrown through
 * fail() or by the constructor.
 */
#include "xrv_local_platform.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

// posix_spawn() takes the environment as an argument; handing this one on lets the child inherit
// ours.
extern char** environ;

#ifndef XRV_PLATFORM_PROGRAM_DEFAULT
#define XRV_PLATFORM_PROGRAM_DEFAULT "sim/platform/bin/xrv-platform"
#endif

namespace xrv {
namespace sim {
namespace {

// How long stop() lets the child exit by itself before it sends SIGKILL.
const int kStopWaitMs = 10000;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("local platform: " + what); }

// Monotonic, so a deadline built on it does not move when the wall clock is set.
int64_t now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// nanosleep() writes the unslept rest back into ts, so after a signal the loop sleeps only what is
// left. 1500 ms starts as 1 s and 500000000 ns.
void sleep_ms(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Setting the descriptor to -1 makes a second call do nothing; otherwise it could close a number
// that the kernel has since given to another file.
void close_fd(int& fd) {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
}

// --- base64, for payloads that cross the JSON control interface ---

const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters, and a rest of one or two bytes is filled up with '='. The
// single byte 0x41 gives v = 0x410000, indexes 16 and 16, hence "QQ==". The uint8_t casts keep
// bytes above 0x7f from being sign-extended over their neighbours.
std::string b64_encode(const std::string& in) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(in[i]) << 16) | (static_cast<uint8_t>(in[i + 1]) << 8) |
                 static_cast<uint8_t>(in[i + 2]);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  size_t rest = in.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(in[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(in[i + 1]) << 8;
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Each character adds six bits to acc, and a byte goes out as soon as eight are held. With "QQ=="
// the two Qs make 12 bits: 0x41 is written, and the four bits left over are dropped when '=' ends
// the loop.
std::string b64_decode(const std::string& in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    // strchr() also finds the terminating NUL of kB64, which would pass as index 64, so a NUL
    // character is sorted out before the search.
    const char* p = c != '\0' ? std::strchr(kB64, c) : nullptr;
    if (p == nullptr) {
      if (c == '=') break;
      fail("bad base64 from the control interface");
    }
    acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

// --- JSON through cJSON ---

using Json = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The result owns the whole tree. Item pointers taken from it are valid only while it lives, so
// callers keep it in a variable or copy what they need within the same expression.
Json parse_json(const std::string& text) {
  Json doc(cJSON_ParseWithLength(text.data(), text.size()), &cJSON_Delete);
  if (!doc) fail("answer is not JSON: " + text.substr(0, 200));
  return doc;
}

// cJSON allocates the text, so cJSON_free must release it; the returned std::string is copied
// before the guard does that.
std::string print_json(const cJSON* obj) {
  std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_PrintUnformatted(obj), &cJSON_free);
  if (!text) fail("cannot build a JSON request");
  return text.get();
}

// A missing key, a null and a value of another type all read as an empty string. Where absent and
// empty must be told apart, use has_string() as well.
std::string str_of(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  return cJSON_IsString(v) && v->valuestring != nullptr ? v->valuestring : std::string();
}

bool has_string(const cJSON* obj, const char* key) {
  return cJSON_IsString(cJSON_GetObjectItemCaseSensitive(obj, key));
}

// cJSON keeps numbers as double, so integers are exact up to 2^53, and the cast cuts a fraction
// toward zero.
int64_t num_of(const cJSON* obj, const char* key, int64_t fallback = 0) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  return cJSON_IsNumber(v) ? static_cast<int64_t>(v->valuedouble) : fallback;
}

// A time in milliseconds with its fraction (0 when absent).
double ms_of(const cJSON* obj, const char* key) {
  const cJSON* v = cJSON_GetObjectItemCaseSensitive(obj, key);
  return cJSON_IsNumber(v) ? v->valuedouble : 0;
}

bool bool_of(const cJSON* obj, const char* key) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(obj, key)); }

// Stricter than the readers above: a missing list throws, since it would otherwise pass for a
// journal without entries.
const cJSON* array_of(const cJSON* doc, const char* key) {
  const cJSON* a = cJSON_GetObjectItemCaseSensitive(doc, key);
  if (!cJSON_IsArray(a)) fail(std::string("answer lacks the list ") + key);
  return a;
}

// The records of one journal answer of the control interface; fill() reads
// one item into one record.
template <typename T, typename Fill>
std::vector<T> journal(const std::string& answer, const char* key, Fill fill) {
  // Must stay alive through the loop, because item points into it.
  Json doc = parse_json(answer);
  std::vector<T> out;
  const cJSON* item = nullptr;
  cJSON_ArrayForEach(item, array_of(doc.get(), key)) {
    T rec;
    // Set here for each record type, so the fill functions leave seq alone.
    rec.seq = static_cast<uint64_t>(num_of(item, "seq"));
    fill(item, rec);
    out.push_back(std::move(rec));
  }
  return out;
}

Json new_object() {
  Json obj(cJSON_CreateObject(), &cJSON_Delete);
  if (!obj) fail("out of memory");
  return obj;
}

// --- libcurl ---

void curl_once() {
  // libcurl's global setup has to come before its first handle; the once_flag holds it to one run
  // even when several platforms are created from different threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl may hand over a body in several pieces, so each is appended. Returning anything but the
// full size of the piece would abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string escape(const std::string& s) {
  std::unique_ptr<char, decltype(&curl_free)> e(curl_easy_escape(nullptr, s.c_str(), static_cast<int>(s.size())),
                                                &curl_free);
  if (!e) fail("cannot escape a query value");
  return e.get();
}

// Empty values are left out, so an unset client id or path is not sent at all: an empty clientId
// with since 5 gives "?since=5". Only the values are escaped; the names must be plain text
// already.
std::string query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string q;
  for (const auto& p : params) {
    if (p.second.empty()) continue;
    q += q.empty() ? '?' : '&';
    q += p.first + "=" + escape(p.second);
  }
  return q;
}

// Splits at the last colon, so an IPv6 address keeps its own: "[::1]:8883" gives host "::1" and
// port 8883. The brackets go away here, and https_url() puts them back.
PlatformEndpoint endpoint_of(const std::string& host_port) {
  size_t colon = host_port.rfind(':');
  if (colon == std::string::npos) fail("bad address in the ready line: " + host_port);
  PlatformEndpoint e;
  e.host = host_port.substr(0, colon);
  if (e.host.size() >= 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  // strtol() returns 0 when it finds no digits, so the range check below also catches an empty
  // port.
  long port = std::strtol(host_port.c_str() + colon + 1, nullptr, 10);
  if (port <= 0 || port > 65535) fail("bad port in the ready line: " + host_port);
  e.port = static_cast<uint16_t>(port);
  return e;
}

// These strings are the values that set_ntp() sends as "mode". Without a default label a compiler
// can warn when a new NtpMode has no case; the return after the switch serves values outside the
// enumeration.
const char* ntp_mode_name(NtpMode m) {
  switch (m) {
    case NtpMode::normal:
      return "normal";
    case NtpMode::silent:
      return "silent";
    case NtpMode::foreign_port:
      return "foreign-port";
    case NtpMode::short_answer:
      return "short";
    case NtpMode::zero:
      return "zero";
    case NtpMode::wrong_origin:
      return "wrong-origin";
    case NtpMode::unsynchronised:
      return "unsynchronised";
  }
  return "normal";
}

}  // namespace

std::string HttpRequestRecord::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return {};
}

// options.root is moved away here, so spawn() and everything after it must use root_.
LocalPlatform::LocalPlatform(LocalPlatformOptions options) : root_(std::move(options.root)) {
  if (root_.empty()) fail("no run root given");
  curl_once();
  spawn(options);
  // The destructor does not run for a constructor that throws, so from here on a failure has to
  // stop the child itself. spawn() stays outside because it throws only when no child was started.
  try {
    ready_line_ = read_ready_line(options.start_timeout_ms);
    parse_ready_line();
  } catch (const std::runtime_error& e) {
    // Comes before the log is read: once the child has ended, its last words are in the file.
    stop();
    // What the platform said on its way out is the reason worth reading.
    std::string why = stderr_tail();
    throw std::runtime_error(why.empty() ? std::string(e.what()) : std::string(e.what()) + ": " + why);
  }
}

LocalPlatform::~LocalPlatform() { stop(); }

// On success this process keeps the writing end of the child's input and the reading end of its
// output. On failure both pipes are closed again and pid_ stays at -1, so there is nothing to
// stop.
void LocalPlatform::spawn(const LocalPlatformOptions& options) {
  std::string program = options.program;
  if (program.empty()) {
    const char* env = std::getenv("XRV_PLATFORM_PROGRAM");
    program = env != nullptr && env[0] != '\0' ? env : XRV_PLATFORM_PROGRAM_DEFAULT;
  }
  // Our ends of both pipes are close-on-exec, so that no other child of
  // this process holds the platform's standard input open: when this
  // process dies, the platform sees its input close and stops.
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) fail(std::string("pipe: ") + std::strerror(errno));
  if (pipe2(out, O_CLOEXEC) != 0) {
    // Saved because the close() calls may overwrite errno before the message is built.
    int e = errno;
    close(in[0]);
    close(in[1]);
    fail(std::string("pipe: ") + std::strerror(e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // dup2 leaves close-on-exec off on the copies, so the child keeps descriptors 0 and 1 while the
  // original pipe ends vanish at exec.
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  // Its standard error goes to a file of the run, so that a platform that fails
  // can be reported with its own words. Without the directory it stays ours.
  const std::string err_dir = root_ + "/platform";
  // mkdir() makes one level only, so the parent of root_ must exist already; a directory left from
  // before counts as success. If either step fails, stderr_path_ stays empty and stderr_tail()
  // returns nothing.
  if ((mkdir(root_.c_str(), 0755) == 0 || errno == EEXIST) && (mkdir(err_dir.c_str(), 0755) == 0 || errno == EEXIST)) {
    stderr_path_ = err_dir + "/stderr.log";
    // O_TRUNC drops the text of an earlier run under the same root, which would otherwise be
    // reported as this one's.
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }

  std::vector<std::string> args = {program, "--root", root_};
  if (!options.config_file.empty()) {
    args.push_back("--config");
    args.push_back(options.config_file);
  }
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not be changed or resized until
  // posix_spawn() has returned.
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t pid = -1;
  // Returns the error number instead of setting errno. It does not search PATH either, so a
  // program without a leading slash is looked up from the current directory.
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here. If this process kept out[1], read_ready_line() would see
  // no end of file when the child dies and would wait out its whole timeout.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    fail("cannot start " + program + ": " + std::strerror(rc));
  }
  pid_ = pid;
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];
}

// Collects output until the first newline and returns the text before it; bytes read beyond it are
// discarded. The deadline is fixed once, so a child that writes in small pieces cannot extend it.
std::string LocalPlatform::read_ready_line(int timeout_ms) {
  std::string line;
  const int64_t end = now_ms() + timeout_ms;
  for (;;) {
    int64_t left = end - now_ms();
    if (left <= 0) fail("no ready line within " + std::to_string(timeout_ms) + " ms");
    struct pollfd p = {stdout_fd_, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(std::string("poll: ") + std::strerror(errno));
    // Nothing came in time; the check at the top of the loop then raises the timeout error.
    if (n == 0) continue;
    char buf[4096];
    ssize_t got = read(stdout_fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes mean that the child's output is closed, usually because it exited, so this
    // reports at once instead of waiting for the deadline.
    if (got <= 0) fail("the platform ended before it was ready");
    line.append(buf, static_cast<size_t>(got));
    size_t nl = line.find('\n');
    if (nl != std::string::npos) return line.substr(0, nl);
    // Bounds the memory used for a child that keeps writing without a newline: past 65536 bytes it
    // gives up.
    if (line.size() > (1u << 16)) fail("ready line too long");
  }
}

// Fills the endpoints and paths that the accessors return. A missing address reads as an empty
// string, which has no colon, so endpoint_of() throws for it.
void LocalPlatform::parse_ready_line() {
  Json doc = parse_json(ready_line_);
  if (!bool_of(doc.get(), "ready")) fail("not a ready line: " + ready_line_);
  mqtts_ = endpoint_of(str_of(doc.get(), "mqtts"));
  mqtt_ = endpoint_of(str_of(doc.get(), "mqtt"));
  https_ = endpoint_of(str_of(doc.get(), "https"));
  ntp_ = endpoint_of(str_of(doc.get(), "ntp"));
  control_url_ = str_of(doc.get(), "control");
  pki_dir_ = str_of(doc.get(), "pki");
  ca_file_ = str_of(doc.get(), "ca");
  // Only these three need a check of their own, because nothing above fails when they are empty.
  if (control_url_.empty() || pki_dir_.empty() || ca_file_.empty()) fail("incomplete ready line: " + ready_line_);
}

std::string LocalPlatform::https_url(const std::string& path) const {
  std::string host = https_.host.find(':') != std::string::npos ? "[" + https_.host + "]" : https_.host;
  return "https://" + host + ":" + std::to_string(https_.port) + path;
}

std::string LocalPlatform::ca_file() const { return ca_file_; }

std::string LocalPlatform::pki_file(const std::string& name) const { return pki_dir_ + "/" + name; }

// Reads the log file rather than a pipe, so it works both while the child runs and after it has
// gone. A file that was not set up or cannot be opened gives an empty string.
std::string LocalPlatform::stderr_tail() const {
  if (stderr_path_.empty()) return {};
  int fd = open(stderr_path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const off_t kTail = 4096;
  struct stat st = {};
  // A log of 10000 bytes is read from offset 5904, which may lie in the middle of a line; one of
  // up to 4096 bytes is read whole.
  off_t from = fstat(fd, &st) == 0 && st.st_size > kTail ? st.st_size - kTail : 0;
  std::string text;
  char buf[4096];
  ssize_t got;
  while ((got = pread(fd, buf, sizeof buf, from)) > 0) {
    text.append(buf, static_cast<size_t>(got));
    from += got;
  }
  close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Checks without waiting, thanks to WNOHANG. When the child has exited this call reaps it and
// drops its exit status, so running() turns false and a later stop() returns false.
bool LocalPlatform::ended() {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done != pid_) return false;
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  pid_ = -1;
  return true;
}

// Works in two stages: it closes the child's input, sends SIGTERM and polls every 10 ms until the
// deadline, then falls back to SIGKILL. False comes back when there was nothing to stop, when the
// exit code was not 0 and when a signal ended the child.
bool LocalPlatform::stop() {
  if (pid_ <= 0) return false;
  // Either of these alone stops it; a platform that hangs is killed.
  close_fd(stdin_fd_);
  // pid_ has not been reaped yet, so its number cannot belong to another process by now.
  kill(pid_, SIGTERM);
  int status = 0;
  pid_t done = 0;
  const int64_t end = now_ms() + kStopWaitMs;
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && now_ms() < end) sleep_ms(10);
  bool clean = false;
  if (done == pid_) {
    // A child that dies of the SIGTERM itself does not count; it has to handle the signal, or see
    // its input close, and exit with 0.
    clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else if (done == 0) {
    // done is still 0, so the deadline passed with the child alive. The blocking waitpid() after
    // the kill collects it, as it would otherwise remain a zombie.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Kept open until the child is gone, so that its late writes do not hit a pipe without a reader.
  close_fd(stdout_fd_);
  pid_ = -1;
  return clean;
}

// Every call uses a new handle, so no option carries over from one request to the next. Any status
// but 200 is thrown, so a caller can treat returned text as the answer of a successful request. It
// blocks until the answer is complete or the timeout below strikes.
std::string LocalPlatform::control(const std::string& method, const std::string& route, const std::string& json_body) {
  if (pid_ <= 0) fail("not running");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) fail("curl_easy_init failed");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
  if (!headers) fail("out of memory");
  std::string url = control_url_ + route;
  std::string answer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Sets only the verb. Whether a body is sent depends on CURLOPT_POSTFIELDS, which is therefore
  // set for POST and DELETE, even with an empty body.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  if (method != "GET") {
    // libcurl keeps this pointer without copying the text, so json_body must stay unchanged until
    // curl_easy_perform() returns.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_body.c_str());
    // With the size given, libcurl does not measure the body with strlen().
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json_body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // Keeps libcurl from using signals for its timeouts, which does not go well with a process that
  // has several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // loopback, never through a proxy
  // Limits the whole call, connecting included, to 30 seconds.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 30000L);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string what = method + " " + route + ": " + curl_easy_strerror(rc);
    // Tells a dead child from a failed request. If it has exited, ended() reaps it here, and the
    // next control() call fails with "not running".
    if (ended()) what += ": the platform has ended: " + stderr_tail();
    fail(what);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    // The raw answer is the fallback: when it is not JSON, parse_json() throws, the empty catch
    // swallows that, and why keeps the text as received.
    std::string why = answer;
    try {
      why = str_of(parse_json(answer).get(), "error");
    } catch (const std::runtime_error&) {
    }
    fail(method + " " + route + " answered " + std::to_string(status) + ": " + why);
  }
  return answer;
}

void LocalPlatform::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
  Json req = new_object();
  cJSON_AddStringToObject(req.get(), "topic", topic.c_str());
  // A payload may hold any bytes. As a plain JSON string it would end at its first NUL, since
  // cJSON takes C strings.
  cJSON_AddStringToObject(req.get(), "payloadBase64", b64_encode(payload).c_str());
  cJSON_AddNumberToObject(req.get(), "qos", qos);
  cJSON_AddBoolToObject(req.get(), "retain", retain);
  control("POST", "/mqtt/publish", print_json(req.get()));
}

// since is sent even when it is 0, so a call without arguments asks for "/mqtt/published?since=0".
// The other journal readers below build their routes the same way.
std::vector<MqttPublished> LocalPlatform::published(const std::string& client_id, uint64_t since) {
  std::string route = "/mqtt/published" + query({{"clientId", client_id}, {"since", std::to_string(since)}});
  return journal<MqttPublished>(control("GET", route), "messages", [](const cJSON* item, MqttPublished& m) {
    m.client_id = str_of(item, "clientId");
    m.topic = str_of(item, "topic");
    m.qos = static_cast<int>(num_of(item, "qos"));
    m.retain = bool_of(item, "retain");
    m.dup = bool_of(item, "dup");
    m.will = bool_of(item, "will");
    m.allowed = bool_of(item, "allowed");
    m.payload = b64_decode(str_of(item, "payloadBase64"));
  });
}

std::vector<MqttConnection> LocalPlatform::connections(const std::string& client_id, uint64_t since) {
  std::string route = "/mqtt/connections" + query({{"clientId", client_id}, {"since", std::to_string(since)}});
  return journal<MqttConnection>(control("GET", route), "connections", [](const cJSON* item, MqttConnection& c) {
    c.transport = str_of(item, "transport");
    c.remote = str_of(item, "remote");
    c.state = str_of(item, "state");
    c.client_cert = str_of(item, "clientCert");
    c.error = str_of(item, "error");
    // The presence of the key is what counts, so a CONNECT with an empty client id is still
    // reported as seen.
    c.connect_seen = has_string(item, "clientId");
    c.client_id = str_of(item, "clientId");
    c.protocol_id = str_of(item, "protocolId");
    c.protocol_version = static_cast<int>(num_of(item, "protocolVersion"));
    c.clean = bool_of(item, "clean");
    c.keepalive = static_cast<int>(num_of(item, "keepalive"));
    c.has_username = has_string(item, "username");
    c.username = str_of(item, "username");
    // Presence is kept apart from the value, because an empty password and no password both decode
    // to an empty string.
    c.has_password = has_string(item, "passwordBase64");
    c.password = b64_decode(str_of(item, "passwordBase64"));
    const cJSON* will = cJSON_GetObjectItemCaseSensitive(item, "will");
    // Without a will object the members of c.will keep their defaults, so has_will must be looked
    // at first.
    c.has_will = cJSON_IsObject(will);
    if (c.has_will) {
      c.will.topic = str_of(will, "topic");
      c.will.payload = b64_decode(str_of(will, "payloadBase64"));
      c.will.qos = static_cast<int>(num_of(will, "qos"));
      c.will.retain = bool_of(will, "retain");
    }
    // The fallback is -1 because 0 is a real CONNACK code, the one for an accepted connection.
    c.return_code = static_cast<int>(num_of(item, "returnCode", -1));
    c.pings = static_cast<int>(num_of(item, "pings"));
    c.keepalive_expired = bool_of(item, "keepaliveExpired");
    c.closed = has_string(item, "closedAt");
    c.closed_at_ms = ms_of(item, "closedAtMs");
  });
}

std::vector<MqttDelivery> LocalPlatform::deliveries(const std::string& client_id, uint64_t since) {
  std::string route = "/mqtt/deliveries" + query({{"clientId", client_id}, {"since", std::to_string(since)}});
  return journal<MqttDelivery>(control("GET", route), "deliveries", [](const cJSON* item, MqttDelivery& d) {
    d.connection = static_cast<uint64_t>(num_of(item, "connection"));
    d.client_id = str_of(item, "clientId");
    d.topic = str_of(item, "topic");
    d.txid = str_of(item, "txid");
    // Read with ms_of() because num_of() would cut off the fraction of the millisecond.
    d.at_ms = ms_of(item, "atMs");
  });
}

std::vector<MqttSubscription> LocalPlatform::subscriptions(const std::string& client_id, uint64_t since) {
  std::string route = "/mqtt/subscriptions" + query({{"clientId", client_id}, {"since", std::to_string(since)}});
  return journal<MqttSubscription>(control("GET", route), "subscriptions", [](const cJSON* item, MqttSubscription& s) {
    s.client_id = str_of(item, "clientId");
    s.topic = str_of(item, "topic");
    s.qos = static_cast<int>(num_of(item, "qos"));
    s.granted = static_cast<int>(num_of(item, "granted"));
  });
}

// With an empty id the request is an empty object, without any "clientId" member. The result is
// the count in the platform's answer, or 0 when the answer has none.
int LocalPlatform::drop_connections(const std::string& client_id) {
  Json req = new_object();
  if (!client_id.empty()) cJSON_AddStringToObject(req.get(), "clientId", client_id.c_str());
  Json doc = parse_json(control("POST", "/mqtt/drop", print_json(req.get())));
  return static_cast<int>(num_of(doc.get(), "dropped"));
}

// Fixed text with nothing to escape, so the body is written out directly instead of being built
// with cJSON.
void LocalPlatform::stop_broker() { control("POST", "/mqtt/broker", R"({"action":"stop"})"); }

void LocalPlatform::start_broker() { control("POST", "/mqtt/broker", R"({"action":"start"})"); }

// Only a number is joined in, so the text stays valid JSON: 500 gives
// {"action":"restart","downMs":500}.
void LocalPlatform::restart_broker(int down_ms) {
  control("POST", "/mqtt/broker", R"({"action":"restart","downMs":)" + std::to_string(down_ms) + "}");
}

// Each switch sends one of two opposite actions. This object does not remember which one is in
// force.
void LocalPlatform::mute_broker(bool muted) {
  control("POST", "/mqtt/broker", muted ? R"({"action":"mute"})" : R"({"action":"unmute"})");
}

void LocalPlatform::close_after_connack(bool on) {
  control("POST", "/mqtt/broker", on ? R"({"action":"close-after-connack"})" : R"({"action":"keep-after-connack"})");
}

void LocalPlatform::close_on_connect(bool on) {
  control("POST", "/mqtt/broker", on ? R"({"action":"close-on-connect"})" : R"({"action":"answer-connect"})");
}

void LocalPlatform::set_device(const std::string& imei, const std::string& username, const std::string& password) {
  Json req = new_object();
  cJSON_AddStringToObject(req.get(), "imei", imei.c_str());
  cJSON_AddStringToObject(req.get(), "username", username.c_str());
  cJSON_AddStringToObject(req.get(), "password", password.c_str());
  control("POST", "/mqtt/devices", print_json(req.get()));
}

// mode is passed on unchecked; a value that the platform refuses comes back as an exception from
// control().
void LocalPlatform::set_client_cert_mode(const std::string& mode) {
  Json req = new_object();
  cJSON_AddStringToObject(req.get(), "mode", mode.c_str());
  control("POST", "/mqtt/client-cert", print_json(req.get()));
}

// Sends path and times in every request and the other members only when they differ from their
// "not set" value. That value is 0, false or empty for most, but chunk_delay_ms uses -1 so that a
// delay of 0 can be asked for, and times always goes out because 0 has a meaning of its own.
void LocalPlatform::script_http(const HttpScript& s) {
  Json req = new_object();
  cJSON* o = req.get();
  cJSON_AddStringToObject(o, "path", s.path.c_str());
  if (s.status != 0) cJSON_AddNumberToObject(o, "status", s.status);
  // Decided by has_body and not by the text, so that an empty body can be scripted too.
  if (s.has_body) cJSON_AddStringToObject(o, "body", s.body.c_str());
  if (!s.content_type.empty()) cJSON_AddStringToObject(o, "contentType", s.content_type.c_str());
  if (!s.headers.empty()) {
    // h belongs to o from here on and is freed together with it, so it gets no guard of its own.
    cJSON* h = cJSON_AddObjectToObject(o, "headers");
    for (const auto& kv : s.headers) cJSON_AddStringToObject(h, kv.first.c_str(), kv.second.c_str());
  }
  if (s.delay_ms != 0) cJSON_AddNumberToObject(o, "delayMs", s.delay_ms);
  if (s.stall) cJSON_AddTrueToObject(o, "stall");
  if (s.stall_ms != 0) cJSON_AddNumberToObject(o, "stallMs", s.stall_ms);
  if (s.close) cJSON_AddTrueToObject(o, "close");
  if (!s.redirect.empty()) cJSON_AddStringToObject(o, "redirect", s.redirect.c_str());
  if (s.redirect_status != 0) cJSON_AddNumberToObject(o, "redirectStatus", s.redirect_status);
  if (s.chunked) cJSON_AddTrueToObject(o, "chunked");
  if (s.chunk_size != 0) cJSON_AddNumberToObject(o, "chunkSize", s.chunk_size);
  if (s.chunk_delay_ms >= 0) cJSON_AddNumberToObject(o, "chunkDelayMs", s.chunk_delay_ms);
  cJSON_AddNumberToObject(o, "times", s.times);
  control("POST", "/http/script", print_json(o));
}

void LocalPlatform::clear_http_scripts() { control("DELETE", "/http/script"); }

std::vector<HttpRequestRecord> LocalPlatform::http_requests(const std::string& path, uint64_t since) {
  std::string route = "/http/requests" + query({{"path", path}, {"since", std::to_string(since)}});
  return journal<HttpRequestRecord>(control("GET", route), "requests", [](const cJSON* item, HttpRequestRecord& r) {
    r.method = str_of(item, "method");
    r.path = str_of(item, "path");
    r.query = str_of(item, "query");
    const cJSON* pair = nullptr;
    // Each header arrives as a list of name and value, so repeated names and their order are kept.
    // An item without two strings is skipped, and a missing header list gives no headers instead
    // of an exception.
    cJSON_ArrayForEach(pair, cJSON_GetObjectItemCaseSensitive(item, "headers")) {
      const cJSON* k = cJSON_GetArrayItem(pair, 0);
      const cJSON* v = cJSON_GetArrayItem(pair, 1);
      if (cJSON_IsString(k) && cJSON_IsString(v)) r.headers.emplace_back(k->valuestring, v->valuestring);
    }
    r.body = b64_decode(str_of(item, "bodyBase64"));
    r.verdict = str_of(item, "verdict");
    r.status = static_cast<int>(num_of(item, "status"));
    r.scripted = bool_of(item, "scripted");
  });
}

// All three settings go out in each call, so set_ntp(mode) alone also sends a null time and an
// offset of 0. A caller that wants to keep an earlier time or offset has to pass it again.
void LocalPlatform::set_ntp(NtpMode mode, int64_t unix_time, int64_t offset_seconds) {
  Json req = new_object();
  cJSON_AddStringToObject(req.get(), "mode", ntp_mode_name(mode));
  if (unix_time >= 0) {
    cJSON_AddNumberToObject(req.get(), "time", static_cast<double>(unix_time));
  } else {
    cJSON_AddNullToObject(req.get(), "time");
  }
  cJSON_AddNumberToObject(req.get(), "offsetSeconds", static_cast<double>(offset_seconds));
  control("POST", "/ntp", print_json(req.get()));
}

std::vector<NtpRequestRecord> LocalPlatform::ntp_requests(uint64_t since) {
  std::string route = "/ntp/requests" + query({{"since", std::to_string(since)}});
  return journal<NtpRequestRecord>(control("GET", route), "requests", [](const cJSON* item, NtpRequestRecord& r) {
    r.from = str_of(item, "from");
    r.length = static_cast<int>(num_of(item, "length"));
    r.version = static_cast<int>(num_of(item, "version"));
    r.mode = static_cast<int>(num_of(item, "mode"));
    r.answered = str_of(item, "answered");
  });
}

// Acts on the platform alone; nothing has to be cleared here, because journals are fetched anew on
// each call and not cached.
void LocalPlatform::reset_records() { control("POST", "/reset"); }

std::string LocalPlatform::smdp_address() const { return https_.host + ":" + std::to_string(https_.port); }

void LocalPlatform::add_smdp_profile(const std::string& matching_id, const std::string& iccid, int profile_class,
                                     const std::string& name) {
  Json req = new_object();
  cJSON_AddStringToObject(req.get(), "matchingId", matching_id.c_str());
  cJSON_AddStringToObject(req.get(), "iccid", iccid.c_str());
  cJSON_AddNumberToObject(req.get(), "profileClass", profile_class);
  cJSON_AddStringToObject(req.get(), "name", name.c_str());
  control("POST", "/smdp/profiles", print_json(req.get()));
}

// A text that the platform leaves out of an entry reads as empty, so an entry without an iccid
// still becomes a record.
std::vector<SmdpDownload> LocalPlatform::smdp_downloads(uint64_t since) {
  std::string route = "/smdp/downloads" + query({{"since", std::to_string(since)}});
  return journal<SmdpDownload>(control("GET", route), "downloads", [](const cJSON* item, SmdpDownload& r) {
    r.matching_id = str_of(item, "matchingId");
    r.eid = str_of(item, "eid");
    r.iccid = str_of(item, "iccid");
    r.verdict = str_of(item, "verdict");
  });
}

}  // namespace sim
}  // namespace xrv
