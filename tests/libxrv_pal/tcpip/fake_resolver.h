// A resolver stand-in inside the socket test program: names ending in
// ".xrv-test" resolve to a scripted list of entries; every other name goes to
// the system resolver.
#ifndef XRV_TEST_FAKE_RESOLVER_H
#define XRV_TEST_FAKE_RESOLVER_H

#include <string>
#include <vector>

namespace fake_resolver {

struct Entry {
  int family;           // AF_INET, AF_INET6, or anything else for an entry to skip
  std::string address;  // text form for AF_INET / AF_INET6
  unsigned short port;
};

// The list that the next look-up of a ".xrv-test" name returns (may be empty).
void script(const std::vector<Entry>& entries);
// Number of scripted lists handed out and not yet freed.
int outstanding();

}  // namespace fake_resolver

#endif
