/*
 * Starts one local platform for the whole test program on the first call that needs it and hands
 * the same one to later callers. use_platform is the entry for a test: it fetches the shared
 * instance, clears its records and scripts, then copies the CA files into the test's root. A start
 * that throws is kept as text, which the tests that ask for the platform then report. A gtest
 * environment stops the instance after the last test.
 */
#include "esim_platform.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>

#include "xrv_pal_seam.h"

namespace esim_test {
namespace {

struct World {
  std::unique_ptr<xrv_test::TempRoot> root;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::string error;
};

std::atomic<bool> g_world_made{false};

World& world() {
  static World* w = [] {
    g_world_made = true;
    signal(SIGPIPE, SIG_IGN);
    auto* nw = new World;
    // A root of its own for the platform; the test's root stays the run root.
    const std::string test_root = xrv_seam_host_root();
    // The run root is read before this line and set back after it, so the test that triggered the
    // start keeps its own.
    nw->root.reset(new xrv_test::TempRoot());
    xrv_seam_host_set_root(test_root.c_str());
    try {
      xrv::sim::LocalPlatformOptions options;
      options.root = nw->root->path();
      nw->platform.reset(new xrv::sim::LocalPlatform(options));
    } catch (const std::exception& e) {
      nw->error = e.what();
    }
    return nw;
  }();
  return *w;
}

class WorldCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    // Looking at the flag first keeps a run that did not use the platform from starting one here,
    // as world() would.
    if (!g_world_made) return;
    World& w = world();
    if (w.platform) w.platform->stop();
  }
};
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new WorldCleanup);

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

xrv::sim::LocalPlatform* platform() { return world().platform.get(); }
std::string platform_error() { return world().error; }

xrv::sim::LocalPlatform* use_platform(const xrv_test::TempRoot& root) {
  xrv::sim::LocalPlatform* p = platform();
  EXPECT_NE(nullptr, p) << platform_error();
  if (!p) return nullptr;
  p->reset_records();
  p->clear_http_scripts();
  copy_platform_cas(root);
  // An ASSERT in copy_platform_cas leaves only that function, so its failure has to be looked up
  // here.
  return ::testing::Test::HasFatalFailure() ? nullptr : p;
}

void copy_platform_cas(const xrv_test::TempRoot& root) {
  xrv::sim::LocalPlatform* p = platform();
  ASSERT_NE(nullptr, p) << platform_error();
  for (const char* name : {"/etc/tarvix.cer", "/etc/smdp+.cer"}) {
    const std::string text = read_all(p->root() + name);
    ASSERT_FALSE(text.empty()) << name;
    root.write_file(name, text);
  }
}

}  // namespace esim_test
