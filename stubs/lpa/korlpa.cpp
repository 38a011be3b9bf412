// The LPA stand-in: each call is one request to the simulated eUICC (a text line
// over a local socket under the run root, answered "OK ..." or "ERR <code>"), and
// a download is one HTTPS exchange with the SM-DP+ that the activation code names.
//
// SM-DP+ exchange (our own, small): POST https://<address>/xrv-smdp/download with
// {"eid": "<EID>", "matchingId": "<id>"}; 200 answers {"iccid": "<19 or 20
// digits>", "profileClass": <0..2>, "name": "<text>"}, 404 an unknown or used
// matching id.
#include "korlpa.h"

#include <cjson/cJSON.h>
#include <curl/curl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "xrv_run_root.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCardTimeoutMs = 120000;  // a card's answer may be delayed on purpose
constexpr size_t kMaxAnswer = 1 << 20;
constexpr size_t kMaxSmdpAnswer = 16384;
constexpr uint32_t kDefaultConnectMs = 30000;
constexpr uint32_t kDefaultTotalMs = 120000;

// State shared by the calls of all threads; lock guards every other member. The lock is not
// recursive, so journal() and initialised(), which take it themselves, must not be called while it
// is held.
struct State {
  std::mutex lock;
  bool initialised = false;
  std::string cert_path;
  uint32_t connect_ms = kDefaultConnectMs;
  uint32_t total_ms = kDefaultTotalMs;
  std::vector<std::string> calls;
};

State& state() {
  static State* s = new State;  // outlives threads that still call at exit
  return *s;
}

// Kept per thread, so a caller reads the outcome of its own last call even while other threads are
// failing.
thread_local uint32_t t_last_error = LPA_ERR_NONE;

// Records the code and returns the API's failure value, so that a caller can write return
// fail(code) in one step; succeed() is its counterpart and clears the code.
int32_t fail(uint32_t code) {
  t_last_error = code;
  return 0;
}

int32_t succeed() {
  t_last_error = LPA_ERR_NONE;
  return 1;
}

void journal(const std::string& line) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.push_back(line);
}

bool initialised() {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.initialised;
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Two digits make one byte: "4a4B" gives 0x4A 0x4B. An odd length or a non-hex character fails,
// and out may then hold the bytes decoded so far; empty text succeeds with no bytes.
bool unhex(const std::string& text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// A word of the request line: no blanks, no line ends.
bool plain_word(const char* text) {
  // Blanks separate the words of a request and a line end closes it, so a word containing either
  // would change how the request reads.
  if (!text || !*text) return false;
  for (const char* p = text; *p; ++p) {
    if (std::isspace(static_cast<unsigned char>(*p))) return false;
  }
  return true;
}

// One request to the card. true with the text after "OK" (and its further
// lines); false with *code set on a refusal or when the card does not answer.
bool card(const std::string& request, std::string* answer, uint32_t* code) {
  // Sized like sun_path, so that the copy into the address below fits exactly.
  char path[sizeof(sockaddr_un::sun_path)];
  *code = LPA_ERR_CARD_UNREACHABLE;
  if (xrv_run_root_path(XRV_LPA_EUICC_SOCKET, path, sizeof path) != 0) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path, sizeof path);
  std::string line = request + "\n";
  std::string got;
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // process. A partly sent line counts as a failure.
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
  // One deadline covers the whole answer, not each read: if the first bytes take 90 s, the rest
  // has 30 s left.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kCardTimeoutMs);
  char buf[4096];
  while (ok) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      ok = false;
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    // The answer has no length or end mark: the card side closing the connection is what completes
    // it.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (got.size() > kMaxAnswer) ok = false;
  }
  ::close(fd);
  if (!ok || got.empty()) return false;
  while (!got.empty() && got.back() == '\n') got.pop_back();
  // "OK 12" gives the answer "12"; a bare "OK" gives an empty one.
  if (got.compare(0, 2, "OK") == 0) {
    *answer = got.size() > 3 ? got.substr(3) : std::string();
    *code = LPA_ERR_NONE;
    return true;
  }
  // A refusal carries the card's code, which may be 0.
  *code = got.compare(0, 4, "ERR ") == 0 ? static_cast<uint32_t>(std::strtoul(got.c_str() + 4, nullptr, 16))
                                         : LPA_ERR_CARD_UNREACHABLE;
  // The code was read as hexadecimal, so "ERR 2006" has become 0x2006.
  return false;
}

// Sets the thread's last error on both outcomes, so a caller that sees 0 returns 0 at once and
// leaves the card's code in place. Callers with no use for the answer text leave out the second
// argument.
int32_t card_call(const std::string& request, std::string* answer = nullptr) {
  std::string a;
  uint32_t code = 0;
  if (!card(request, answer ? answer : &a, &code)) return fail(code);
  return succeed();
}

int32_t iccid_call(const char* name, const uint8_t* iccid, uint32_t len) {
  // Journalled before the checks, so refused calls show up too. The length is capped at 16 here
  // because it has not been checked yet.
  journal(std::string(name) + " " + (iccid ? hex(iccid, len > 16 ? 16 : len) : "-"));
  if (!initialised()) return fail(LPA_ERR_NOT_INITIALISED);
  // A null pointer passes only together with length 0.
  if ((!iccid && len > 0) || len > 16) return fail(LPA_ERR_BAD_ARGUMENT);
  return card_call(std::string(name) + " " + hex(iccid, len));
}

// ---- the SM-DP+ exchange ----

struct CurlGlobal {
  // Runs once per process, through the function-local static in fetch_profile, whose
  // initialisation C++ makes thread-safe.
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

struct Body {
  std::string text;
  bool too_long = false;
};

size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* b = static_cast<Body*>(user);
  const size_t n = size * count;
  // Returning less than was offered makes libcurl abort the transfer. With 16000 bytes held, a
  // chunk of 500 would pass 16384 and stops it; too_long lets fetch_profile tell this from a
  // network failure.
  if (b->text.size() + n > kMaxSmdpAnswer) {
    b->too_long = true;
    return 0;
  }
  b->text.append(data, n);
  return n;
}

// "1$<address>$<matching id>[$...]", with or without a leading "LPA:".
bool split_activation_code(const char* code, std::string* address, std::string* matching_id) {
  // For "LPA:1$host$AB-1$x" the prefix goes first, then the separators are found at 6 and 11,
  // giving the address "host" and the matching id "AB-1". The outputs are filled before they are
  // checked, so they mean nothing after a false return.
  std::string c(code);
  if (c.compare(0, 4, "LPA:") == 0) c.erase(0, 4);
  if (c.compare(0, 2, "1$") != 0) return false;
  const size_t a = 2;
  const size_t b = c.find('$', a);
  if (b == std::string::npos) return false;
  const size_t e = c.find('$', b + 1);
  *address = c.substr(a, b - a);
  *matching_id = c.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1);
  if (address->empty() || matching_id->empty()) return false;
  // The address is pasted into a URL. Leaving out characters such as / ? # and @ keeps it to the
  // host and port part, while the colon and brackets admit a port or an IPv6 literal.
  for (char ch : *address) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && std::strchr(".-:[]", ch) == nullptr) return false;
  }
  for (char ch : *matching_id) {
    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-' && ch != '_') return false;
  }
  return true;
}

struct SmdpProfile {
  std::string iccid;
  int profile_class = 2;
  std::string name;
};

// The exchange: 0 with the profile, or the error code.
uint32_t fetch_profile(const std::string& address, const std::string& matching_id, const std::string& eid,
                       const std::string& ca_file, SmdpProfile* out) {
  static CurlGlobal global;
  // Copied out so that the lock is not held during the exchange, which may last as long as
  // total_ms; other calls would block on it meanwhile.
  uint32_t connect_ms, total_ms;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    connect_ms = s.connect_ms;
    total_ms = s.total_ms;
  }
  std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return LPA_ERR_SMDP_UNREACHABLE;
  std::unique_ptr<cJSON, void (*)(cJSON*)> req(cJSON_CreateObject(), cJSON_Delete);
  cJSON_AddStringToObject(req.get(), "eid", eid.c_str());
  cJSON_AddStringToObject(req.get(), "matchingId", matching_id.c_str());
  std::unique_ptr<char, void (*)(void*)> body(cJSON_PrintUnformatted(req.get()), cJSON_free);
  if (!body) return LPA_ERR_SMDP_UNREACHABLE;
  const std::string url = "https://" + address + "/xrv-smdp/download";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hl(headers, curl_slist_free_all);
  Body answer;
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect is not followed, so its 3xx status ends below as a refusal.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl keeps this pointer without copying the text, so body must live until the transfer
  // ends. Setting it also makes the request a POST.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.get());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());
  // Clears the certificate directory libcurl may have been built with, leaving the given file to
  // decide which authorities count.
  curl_easy_setopt(c, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total_ms));
  // An HTTP error status is not a failure here, so 404 and the others reach the checks below. An
  // answer cut off for its length came from a server that was reached, hence refused and not
  // unreachable.
  if (curl_easy_perform(c) != CURLE_OK) return answer.too_long ? LPA_ERR_SMDP_REFUSED : LPA_ERR_SMDP_UNREACHABLE;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 404) return LPA_ERR_MATCHING_ID_UNKNOWN;
  if (status != 200) return LPA_ERR_SMDP_REFUSED;
  std::unique_ptr<cJSON, void (*)(cJSON*)> doc(cJSON_ParseWithLength(answer.text.data(), answer.text.size()),
                                               cJSON_Delete);
  const cJSON* iccid = cJSON_GetObjectItemCaseSensitive(doc.get(), "iccid");
  const cJSON* cls = cJSON_GetObjectItemCaseSensitive(doc.get(), "profileClass");
  const cJSON* name = cJSON_GetObjectItemCaseSensitive(doc.get(), "name");
  // Malformed JSON leaves doc null, the lookups then give null and the type checks fail, so it is
  // refused here without a test of its own. The name is optional.
  if (!cJSON_IsString(iccid) || !cJSON_IsNumber(cls) || cls->valueint < 0 || cls->valueint > 2) {
    return LPA_ERR_SMDP_REFUSED;
  }
  out->iccid = iccid->valuestring;
  out->profile_class = cls->valueint;
  out->name = cJSON_IsString(name) ? name->valuestring : "";
  return 0;
}

struct ErrorText {
  uint32_t code;
  const char* text;
};

// Searched from the top by lpaGetErrorCodeDescription. It covers codes set in this unit as well as
// codes a card sends, such as 0x2006; a code without an entry reads "unknown error".
const ErrorText kErrorTexts[] = {
    {LPA_ERR_NONE, "no error"},
    {LPA_ERR_NOT_INITIALISED, "LPA not initialised"},
    {LPA_ERR_BAD_ARGUMENT, "invalid argument"},
    {LPA_ERR_ACTIVATION_CODE, "malformed activation code"},
    {LPA_ERR_NO_CERT_PATH, "no ES9+ certificate file"},
    {0x2006, "ICCID already on the eUICC"},
    {LPA_ERR_MATCHING_ID_UNKNOWN, "matching id unknown to the SM-DP+"},
    {LPA_ERR_ICCID_NOT_FOUND, "ICCID not found on the eUICC"},
    {LPA_ERR_PROFILE_ALREADY_ENABLED, "profile already enabled"},
    {LPA_ERR_PROFILE_ENABLED_DELETE, "the enabled profile cannot be deleted"},
    {LPA_ERR_PROFILE_ALREADY_DISABLED, "profile already disabled"},
    {LPA_ERR_CARD_FULL, "no room for another profile"},
    {LPA_ERR_CARD_UNREACHABLE, "eUICC not reachable"},
    {LPA_ERR_SMDP_UNREACHABLE, "SM-DP+ not reachable"},
    {LPA_ERR_SMDP_REFUSED, "SM-DP+ refused the download"},
};

}  // namespace

extern "C" {

int32_t lpaInitialize(const char* work_dir) {
  journal(std::string("init ") + (work_dir ? work_dir : "-"));
  if (!plain_word(work_dir)) return fail(LPA_ERR_BAD_ARGUMENT);
  if (!card_call(std::string("init ") + work_dir)) return 0;
  // Reached once the card has accepted the init request. The lock is taken after that exchange,
  // since a card may take up to two minutes to answer.
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.initialised = true;
  return 1;
}

int32_t lpaCoreSetLogLevelString(const char* level) {
  journal(std::string("loglevel ") + (level ? level : "-"));
  if (!plain_word(level)) return fail(LPA_ERR_BAD_ARGUMENT);
  return card_call(std::string("loglevel ") + level);
}

int32_t lpaSetConfigParameter(const char* name, int32_t value_type, const char* value) {
  journal(std::string("config ") + (name ? name : "-") + " " + std::to_string(value_type) + " " +
          (value ? value : "-"));
  if (!plain_word(name) || !plain_word(value)) return fail(LPA_ERR_BAD_ARGUMENT);
  std::string bytes;
  // Type 2 carries bytes written as hex. Decoding serves as a check alone: the card is sent the
  // original hex text.
  if (value_type == 2 && !unhex(value, &bytes)) return fail(LPA_ERR_BAD_ARGUMENT);
  return card_call(std::string("config ") + name + " " + std::to_string(value_type) + " " + value);
}

int32_t lpaManagerES9Plus_setCertPath(const char* path) {
  journal(std::string("certpath ") + (path ? path : "-"));
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // A null path clears the stored one and still reports a bad argument. Whether the file exists is
  // looked at in lpaDownloadProfile, so it may be created after this call.
  s.cert_path = path ? path : "";
  if (!path) return fail(LPA_ERR_BAD_ARGUMENT);
  return succeed();
}

int32_t lpaDownloadProfile(const char* activation_code, void* params, int32_t* installed) {
  std::string address, matching_id;
  const bool parsed = activation_code && split_activation_code(activation_code, &address, &matching_id);
  // Journals the address but not the matching id; a code that does not parse shows as "-".
  journal("download " + (parsed ? address : std::string("-")));
  // Cleared ahead of the checks, so a failed download leaves 0 behind.
  if (installed) *installed = 0;
  // The order fixes which error is reported: a missing initialisation hides bad arguments, and
  // those hide a malformed code.
  if (!initialised()) return fail(LPA_ERR_NOT_INITIALISED);
  if (!activation_code || !params || !installed) return fail(LPA_ERR_BAD_ARGUMENT);
  if (!parsed) return fail(LPA_ERR_ACTIVATION_CODE);
  std::string cert;
  {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    cert = s.cert_path;
  }
  // An absolute file lies under the run root; a relative one is taken as it stands.
  char ca_path[4096];
  std::string ca;
  if (!cert.empty() && xrv_run_root_path(cert.c_str(), ca_path, sizeof ca_path) == 0) ca = ca_path;
  struct stat st;
  // An empty file is treated like a missing one, and both stop the download before the card or the
  // SM-DP+ is contacted.
  if (ca.empty() || ::stat(ca.c_str(), &st) != 0 || st.st_size == 0) return fail(LPA_ERR_NO_CERT_PATH);
  std::string eid;
  // The card is asked first, so a refusal ends the download before any network traffic. card_call
  // has already set the error code.
  if (!card_call("download") || !card_call("eid", &eid)) return 0;
  SmdpProfile p;
  uint32_t code = fetch_profile(address, matching_id, eid, ca, &p);
  if (code != 0) return fail(code);
  // The ICCID becomes a word of the install request, so anything but digits from the server is
  // refused.
  if (p.iccid.find_first_not_of("0123456789") != std::string::npos) return fail(LPA_ERR_SMDP_REFUSED);
  // The name may contain blanks, so it travels as hex: "My SIM" becomes 4D792053494D. An empty
  // name is sent as "-" to keep the word count fixed; lpaGetProfilesInfo reads the same form back.
  if (!card_call(
          "install " + p.iccid + " " + std::to_string(p.profile_class) + " " +
          (p.name.empty() ? std::string("-") : hex(reinterpret_cast<const uint8_t*>(p.name.data()), p.name.size())))) {
    return 0;
  }
  *installed = 1;
  return 1;
}

int32_t lpaEnableProfileByIccid(const uint8_t* iccid, uint32_t len) { return iccid_call("enable", iccid, len); }
int32_t lpaDisableProfileByIccid(const uint8_t* iccid, uint32_t len) { return iccid_call("disable", iccid, len); }
int32_t lpaDeleteProfileByIccid(const uint8_t* iccid, uint32_t len) { return iccid_call("delete", iccid, len); }

int32_t lpaGetProfilesNumber(uint32_t* count) {
  journal("count");
  if (!initialised()) return fail(LPA_ERR_NOT_INITIALISED);
  if (!count) return fail(LPA_ERR_BAD_ARGUMENT);
  std::string a;
  // On failure count is left untouched.
  if (!card_call("count", &a)) return 0;
  *count = static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10));
  return 1;
}

int32_t lpaGetProfilesInfo(ProfilesInfo* info) {
  journal("list");
  if (!initialised()) return fail(LPA_ERR_NOT_INITIALISED);
  if (!info || (info->capacity > 0 && !info->profileInfoList)) return fail(LPA_ERR_BAD_ARGUMENT);
  std::string a;
  if (!card_call("list", &a)) return 0;
  // The first line holds two numbers, the filled count and the number of profile lines that
  // follow; each of those has five words: ICCID in hex, its length, state, class and name in hex.
  std::istringstream in(a);
  unsigned long filled = 0, n = 0;
  in >> filled >> n;
  std::string line;
  // The number extraction stops before the line end; without this read the first profile line
  // would come out empty.
  std::getline(in, line);
  uint32_t i = 0;
  // Never more entries than the caller made room for; the filled count is the
  // card's own.
  while (i < n && i < info->capacity && std::getline(in, line)) {
    std::istringstream f(line);
    std::string iccid_hex, name_hex, iccid, name;
    unsigned long len = 0, st = 0, cls = 0;
    f >> iccid_hex >> len >> st >> cls >> name_hex;
    ProfileInfo& e = info->profileInfoList[i++];
    if (unhex(iccid_hex, &iccid))
      std::memcpy(e.iccid, iccid.data(), iccid.size() < LPA_ICCID_BYTES ? iccid.size() : LPA_ICCID_BYTES);
    e.iccidLen = static_cast<uint32_t>(len);
    e.profileState = static_cast<uint8_t>(st);
    e.profileClass = static_cast<uint8_t>(cls);
    // For an unnamed profile profileText stays as the caller passed it.
    if (name_hex != "-" && unhex(name_hex, &name)) {
      std::snprintf(e.profileText, sizeof e.profileText, "%s", name.c_str());
    }
  }
  info->filled = static_cast<uint32_t>(filled);
  return 1;
}

// Reading does not clear the code; the thread's next call that ends in fail() or succeed()
// replaces it.
uint32_t lpaGetErrorCode(void) { return t_last_error; }

// The result points to a string constant, so the caller must not free it.
const char* lpaGetErrorCodeDescription(uint32_t code) {
  for (const auto& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  return "unknown error";
}

void xrv_lpa_host_set_timeouts(uint32_t connect_ms, uint32_t total_ms) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Zero restores the default for that timeout. A download already in its exchange keeps the
  // values it copied.
  s.connect_ms = connect_ms ? connect_ms : kDefaultConnectMs;
  s.total_ms = total_ms ? total_ms : kDefaultTotalMs;
}

// Resets this side alone: no request goes to the card, and the threads' last error codes stay.
void xrv_lpa_host_reset(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.initialised = false;
  s.cert_path.clear();
  s.connect_ms = kDefaultConnectMs;
  s.total_ms = kDefaultTotalMs;
  s.calls.clear();
}

size_t xrv_lpa_host_call_count(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  return s.calls.size();
}

int xrv_lpa_host_call_get(size_t i, char* out, size_t out_size) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  // Another thread may clear the journal between a count and a get, so an index that was valid can
  // return -1.
  if (i >= s.calls.size() || !out || out_size == 0) return -1;
  // A line longer than the buffer is cut to out_size - 1 characters, and the call still returns 0.
  std::snprintf(out, out_size, "%s", s.calls[i].c_str());
  return 0;
}

// Empties the journal but keeps the initialised flag, certificate path and timeouts, unlike
// xrv_lpa_host_reset.
void xrv_lpa_host_calls_clear(void) {
  State& s = state();
  std::lock_guard<std::mutex> g(s.lock);
  s.calls.clear();
}

}  // extern "C"
