// The local platform of one test program: started once, at the first use, in a
// run root of its own (the test's root stays the run root), and stopped when the
// program's tests end.
#ifndef XRV_TEST_PLATFORM_H
#define XRV_TEST_PLATFORM_H

#include <string>

#include "xrv_local_platform.h"

namespace xrv_test {

// The platform, or null when it could not start (error tells why). The first
// call decides the JSON overlay of its settings; later calls get the same
// platform whatever they pass. XRV_PORT_HTTPS names its HTTPS port from then on,
// so the first call must come before any thread of the code under test reads
// the environment.
xrv::sim::LocalPlatform* program_platform(const std::string& config_json = "", std::string* error = nullptr);

}  // namespace xrv_test

#endif
