/*
 * Replaces getaddrinfo and freeaddrinfo for the test program, answering host names that end in
 * ".xrv-test" from a scripted list and passing other names to the real resolver. Each non-empty
 * fake list is remembered by its head until it is freed, so outstanding() reveals leaks. One mutex
 * guards both the script and that set.
 */
#include "fake_resolver.h"

#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace fake_resolver {
namespace {

// The addrinfo must stay the first member, because freeaddrinfo casts its address back to Node to
// delete the whole block.
struct Node {
  addrinfo ai;
  sockaddr_storage ss;
};

std::mutex g_lock;
std::vector<Entry> g_script;
std::set<addrinfo*> g_handed_out;

bool is_fake(const char* host) {
  // sizeof counts the terminating zero, so the suffix length is 10 - 1 = 9. A null host has length
  // 0 and is not fake.
  static const char kSuffix[] = ".xrv-test";
  size_t n = host ? std::strlen(host) : 0;
  return n >= sizeof kSuffix - 1 && std::strcmp(host + n - (sizeof kSuffix - 1), kSuffix) == 0;
}

addrinfo* build(const std::vector<Entry>& entries) {
  addrinfo* head = nullptr;
  // link points at the slot to fill next, first head and then each ai_next, so the list keeps the
  // script's order.
  addrinfo** link = &head;
  for (const Entry& e : entries) {
    Node* node = new Node{};
    node->ai.ai_family = e.family;
    node->ai.ai_addr = reinterpret_cast<sockaddr*>(&node->ss);
    node->ss.ss_family = static_cast<sa_family_t>(e.family);
    if (e.family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(&node->ss);
      inet_pton(AF_INET, e.address.c_str(), &sin->sin_addr);
      sin->sin_port = htons(e.port);
      node->ai.ai_addrlen = sizeof *sin;
    } else if (e.family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(&node->ss);
      inet_pton(AF_INET6, e.address.c_str(), &sin6->sin6_addr);
      sin6->sin6_port = htons(e.port);
      node->ai.ai_addrlen = sizeof *sin6;
    } else {
      node->ai.ai_addrlen = sizeof(sa_family_t);
    }
    *link = &node->ai;
    link = &node->ai.ai_next;
  }
  return head;
}

}  // namespace

void script(const std::vector<Entry>& entries) {
  std::lock_guard<std::mutex> g(g_lock);
  g_script = entries;
}

int outstanding() {
  std::lock_guard<std::mutex> g(g_lock);
  return static_cast<int>(g_handed_out.size());
}

}  // namespace fake_resolver

using fake_resolver::g_handed_out;
using fake_resolver::g_lock;

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (!fake_resolver::is_fake(node)) {
    using fn = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
  }
  std::lock_guard<std::mutex> g(g_lock);
  *res = fake_resolver::build(fake_resolver::g_script);
  // An empty script yields a null list with return code 0, and there is nothing to track.
  if (*res) g_handed_out.insert(*res);
  return 0;
}

// A list found in the set is deleted node by node here; one that is not goes to the real function,
// after the lock's block has ended.
extern "C" void freeaddrinfo(addrinfo* list) {
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_handed_out.find(list);
    if (it != g_handed_out.end()) {
      g_handed_out.erase(it);
      while (list) {
        addrinfo* next = list->ai_next;
        delete reinterpret_cast<fake_resolver::Node*>(list);
        list = next;
      }
      return;
    }
  }
  using fn = void (*)(addrinfo*);
  static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "freeaddrinfo"));
  real(list);
}
