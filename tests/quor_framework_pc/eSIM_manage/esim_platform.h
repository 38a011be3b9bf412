// The local platform of the eSIM test program (one, started on first use): the
// status service and the SM-DP+, with their CA files copied into a test's root.
#ifndef ESIM_PLATFORM_H
#define ESIM_PLATFORM_H

#include <string>

#include "xrv_local_platform.h"
#include "xrv_test_support.h"

namespace esim_test {

// The platform, or null (platform_error() says why).
xrv::sim::LocalPlatform* platform();
std::string platform_error();
// The platform for a test with the given root: journals and scripts forgotten,
// its CA files copied in (below). Null, with a test failure, when there is none.
xrv::sim::LocalPlatform* use_platform(const xrv_test::TempRoot& root);
// Copies the platform's CA file of the status service ("/etc/tarvix.cer") and of
// the SM-DP+ ("/etc/smdp+.cer") into root.
void copy_platform_cas(const xrv_test::TempRoot& root);

}  // namespace esim_test

#endif  // ESIM_PLATFORM_H
