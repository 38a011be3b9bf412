// The PC build's seam: paths under the run root, the recorder, scripted results.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::recorded;

class SeamTest : public xrv_test::RootedTest {};

TEST_F(SeamTest, PathsResolveUnderTheRoot) {
  EXPECT_EQ(root_.path() + "/data/ulvex/x", xrv_seam::path("/data/ulvex/x"));
  EXPECT_EQ("relative/file", xrv_seam::path("relative/file"));
  char small[8];
  EXPECT_EQ(-1, xrv_seam_path("/data/ulvex/x", small, sizeof small));
  EXPECT_STREQ("", small);
  EXPECT_EQ(1, xrv_seam_is_host());
  // A fresh root has the firmware's directories.
  for (const char* d : {"/data", "/etc", "/dev/socket", "/sys/power"}) EXPECT_TRUE(root_.exists(d)) << d;
}

TEST_F(SeamTest, CommandsAreRecordedNeverRun) {
  EXPECT_EQ(0, xrv_seam_system("reboot -f"));
  ASSERT_EQ(0, xrv_seam_host_set_command_result("route add", 256));
  EXPECT_EQ(256, xrv_seam_system("route add default dev rmnet_data0"));
  EXPECT_EQ(0, xrv_seam_system("ip link set rmnet_data0 mtu 1340"));
  EXPECT_EQ(
      (std::vector<std::string>{"reboot -f", "route add default dev rmnet_data0", "ip link set rmnet_data0 mtu 1340"}),
      recorded("system"));
  std::string journal = root_.read_file("/seam/journal.log");
  EXPECT_NE(std::string::npos, journal.find("system: reboot -f\n"));
}

// The journal's directory is made again when something removed it meanwhile.
TEST_F(SeamTest, JournalSurvivesItsDirectoryGoing) {
  EXPECT_EQ(0, xrv_seam_system("sync"));
  ASSERT_TRUE(root_.exists("/seam/journal.log"));
  const std::string dir = root_.path() + "/seam";
  xrv_test::remove_tree(dir);
  ASSERT_FALSE(root_.exists("/seam"));
  EXPECT_EQ(0, xrv_seam_system("ip link set rmnet_data0 mtu 1340"));
  EXPECT_EQ("system: ip link set rmnet_data0 mtu 1340\n", root_.read_file("/seam/journal.log"));
}

// A root that is gone stays gone: a late write of a thread whose run is over
// (a wake-lock release, a command) is recorded in memory only.
TEST_F(SeamTest, ALateWriteDoesNotBringBackARemovedRoot) {
  xrv_test::remove_tree(root_.path());
  ASSERT_FALSE(root_.exists("/"));
  EXPECT_EQ(0, xrv_seam_system("sync"));
  EXPECT_EQ(-1, xrv_seam_write_control("/sys/power/wake_unlock", "timer"));
  struct stat st;
  EXPECT_NE(0, lstat(root_.path().c_str(), &st)) << "the root came back";
  EXPECT_EQ((std::vector<std::string>{"sync"}), recorded("system"));
}

TEST_F(SeamTest, ClockWritesAreRecorded) {
  struct timeval tv {
    1700000000, 250000
  };
  EXPECT_EQ(0, xrv_seam_settimeofday(&tv));
  EXPECT_EQ(std::vector<std::string>{"1700000000.250000"}, recorded("clock"));
  EXPECT_EQ(-1, xrv_seam_settimeofday(nullptr));
}

TEST_F(SeamTest, ControlWritesNeedAnExistingNode) {
  EXPECT_EQ(-1, xrv_seam_write_control("/dev/quor_wdis_ctl", "1"));
  root_.write_file("/dev/quor_wdis_ctl", "0");
  EXPECT_EQ(1, xrv_seam_write_control("/dev/quor_wdis_ctl", "1"));
  EXPECT_EQ("1", root_.read_file("/dev/quor_wdis_ctl"));
  EXPECT_EQ(2u, recorded("control").size());
}

// Each write replaces the whole content, also when it is shorter than the last.
TEST_F(SeamTest, ControlWritesReplaceTheWholeContent) {
  root_.write_file("/sys/power/wake_lock", "");
  const char* const texts[] = {"devmgr_event", "mqtt", "", "pc_client"};
  for (const char* t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(static_cast<int>(std::strlen(t)), xrv_seam_write_control("/sys/power/wake_lock", t));
    EXPECT_EQ(t, root_.read_file("/sys/power/wake_lock"));
  }
}

// The recorder keeps only the newest records in memory, as many as it is set to
// keep; the journal file still has every one.
TEST_F(SeamTest, RecorderKeepsTheNewestRecordsUpToItsSetting) {
  struct Restore {
    ~Restore() { xrv_seam_host_records_keep(4096); }
  } restore;
  struct Case {
    size_t keep;
    int writes;
    std::vector<std::string> kept;
  };
  const Case cases[] = {
      {3, 5, {"cmd 2", "cmd 3", "cmd 4"}},
      {3, 2, {"cmd 0", "cmd 1"}},
      {1, 4, {"cmd 3"}},
      {0, 4, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    xrv_seam_host_records_clear();
    xrv_seam_host_records_keep(c.keep);
    for (int i = 0; i < c.writes; ++i) xrv_seam_system(("cmd " + std::to_string(i)).c_str());
    EXPECT_EQ(c.kept, recorded("system"));
  }
  // Fewer kept than held: the oldest go at once.
  xrv_seam_host_records_keep(4);
  for (int i = 0; i < 4; ++i) xrv_seam_system(("again " + std::to_string(i)).c_str());
  xrv_seam_host_records_keep(2);
  EXPECT_EQ((std::vector<std::string>{"again 2", "again 3"}), recorded("system"));
  std::string journal = root_.read_file("/seam/journal.log");
  for (const char* line : {"system: cmd 0\n", "system: cmd 3\n", "system: again 0\n"}) {
    EXPECT_NE(std::string::npos, journal.find(line)) << line;
  }
}

// A run of many records holds no more than the default in memory.
TEST_F(SeamTest, RecorderMemoryIsBoundedByDefault) {
  for (int i = 0; i < 4096 + 10; ++i) xrv_seam_system(("step " + std::to_string(i)).c_str());
  std::vector<std::string> kept = recorded("system");
  ASSERT_EQ(4096u, kept.size());
  EXPECT_EQ("step 10", kept.front());
  EXPECT_EQ("step 4105", kept.back());
}

TEST_F(SeamTest, PortsOverriddenByEnvironment) {
  unsetenv("XRV_PORT_AT");
  EXPECT_EQ(40096, xrv_seam_port("AT", 40096));
  setenv("XRV_PORT_AT", "41234", 1);
  EXPECT_EQ(41234, xrv_seam_port("AT", 40096));
  setenv("XRV_PORT_AT", "99999", 1);
  EXPECT_EQ(40096, xrv_seam_port("AT", 40096));
  unsetenv("XRV_PORT_AT");
}

TEST_F(SeamTest, CheckpointCallsTheHook) {
  static std::string seen;
  xrv_seam_host_set_checkpoint_hook([](const char* name, void*) { seen = name; }, nullptr);
  xrv_seam_checkpoint("nvm.before_rename");
  EXPECT_EQ("nvm.before_rename", seen);
}

}  // namespace
