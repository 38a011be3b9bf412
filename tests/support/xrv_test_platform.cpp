/*
 * Builds the platform lazily in a function static and hands that one result, or its start-up
 * error, to every later caller. An atomic pointer also passes it to a gtest environment, which
 * stops the platform after the tests.
 */
#include "xrv_test_platform.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace xrv_test {

namespace {

struct World {
  // Its destructor never runs, as the World is not deleted; the exit clean-up that TempRoot
  // registers removes the directory.
  std::unique_ptr<TempRoot> root;
  std::unique_ptr<xrv::sim::LocalPlatform> platform;
  std::string error;
};

std::atomic<World*> g_world{nullptr};

World* make_world(const std::string& config_json) {
  signal(SIGPIPE, SIG_IGN);
  auto* w = new World;  // outlives the threads of the code under test at exit
  // Read before TempRoot's constructor makes its own directory the run root, so that it can be put
  // back.
  const std::string test_root = xrv_seam_host_root();
  w->root.reset(new TempRoot());
  xrv_seam_host_set_root(test_root.c_str());
  try {
    xrv::sim::LocalPlatformOptions options;
    options.root = w->root->path();
    if (!config_json.empty()) {
      options.config_file = w->root->path() + "/overlay.json";
      std::ofstream(options.config_file) << config_json;
    }
    w->platform.reset(new xrv::sim::LocalPlatform(options));
    setenv("XRV_PORT_HTTPS", std::to_string(w->platform->https().port).c_str(), 1);
  } catch (const std::exception& e) {
    // Leaves platform null; later calls return this same error without another try.
    w->error = e.what();
  }
  return w;
}

class WorldCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    World* w = g_world.load();
    // Null when no test asked for the platform or its start failed.
    if (w && w->platform) w->platform->stop();
  }
};
const auto* g_cleanup = ::testing::AddGlobalTestEnvironment(new WorldCleanup);

}  // namespace

xrv::sim::LocalPlatform* program_platform(const std::string& config_json, std::string* error) {
  static World* world = [&] {
    World* w = make_world(config_json);
    g_world = w;
    return w;
  }();
  if (error) *error = world->error;
  return world->platform.get();
}

}  // namespace xrv_test
