// NV storage: the table, the result codes, the file contents and the backup command.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "xrv_pal_nv.h"
#include "xrv_pal_seam.h"
#include "xrv_test_support.h"

namespace {

using xrv_test::recorded;

class NvTest : public xrv_test::RootedTest {
 protected:
  std::string item(const char* name) { return std::string("/data/ulvex/") + name; }
};

TEST_F(NvTest, TableShape) {
  EXPECT_EQ(56u, xrv_pal_nvm_tab_count());
  EXPECT_EQ(29u, xrv_pal_nvm_tab_backup_count());
  EXPECT_EQ(0u, xrv_nvm_tab[0].logic_id);
  EXPECT_EQ(242u, xrv_nvm_tab[55].logic_id);
  for (size_t i = 1; i < 56; ++i) EXPECT_LT(xrv_nvm_tab[i - 1].logic_id, xrv_nvm_tab[i].logic_id) << i;
  for (size_t i = 1; i < 55; ++i) {
    EXPECT_EQ(0u, xrv_nvm_tab[i].position) << i;
    EXPECT_NE(nullptr, xrv_nvm_tab[i].file_name) << i;
  }
  EXPECT_STREQ("ulvex_dqn_cfg_nv", xrv_nvm_tab[xrv_pal_nvm_tab_index_get(128)].file_name);
  EXPECT_EQ(54u, xrv_pal_nvm_tab_index_get(241));
}

TEST_F(NvTest, LookupOfUnknownAndInvalidIds) {
  xrv_diag_sink_clear();
  EXPECT_EQ(0u, xrv_pal_nvm_tab_index_get(100));
  EXPECT_EQ(0u, xrv_diag_sink_count());
  EXPECT_EQ(242u, xrv_pal_nvm_tab_index_get(242));
  EXPECT_TRUE(xrv_test::diag_contains("Invalid logic nvm id"));
}

TEST_F(NvTest, ResultCodesOfEveryOperation) {
  uint8_t buf[4] = {0};
  uint32_t size = 0;
  struct Case {
    uint32_t id;
    int read, write, size, exist;
  };
  const Case cases[] = {
      {0, 713, 713, 714, 714},
      {100, 713, 713, 714, 714},
      {242, 710, 710, 710, 710},
      {128, 711, 0, 0, 0},  // missing file for read; the write then creates it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.read, xrv_pal_nvm_read(c.id, buf, sizeof buf)) << c.id;
    EXPECT_EQ(c.write, xrv_pal_nvm_write(c.id, buf, sizeof buf)) << c.id;
    EXPECT_EQ(c.size, xrv_pal_nvm_get_nv_size(c.id, &size)) << c.id;
    EXPECT_EQ(c.exist, xrv_pal_nvm_check_nv_exist(c.id)) << c.id;
  }
  EXPECT_EQ(7, xrv_pal_nvm_read(128, nullptr, 4));
  EXPECT_EQ(7, xrv_pal_nvm_read(128, buf, 0));
  EXPECT_EQ(710, xrv_pal_nvm_get_nv_size(128, nullptr));
  EXPECT_EQ(702, xrv_pal_nvm_get_nv_size(129, &size));
  EXPECT_EQ(702, xrv_pal_nvm_check_nv_exist(129));
  EXPECT_EQ(-1, xrv_pal_nvm_read_async());
  EXPECT_EQ(-1, xrv_pal_nvm_write_async());
}

TEST_F(NvTest, BadWriteCreatesNothing) {
  EXPECT_EQ(7, xrv_pal_nvm_write(128, nullptr, 4));
  uint8_t b = 1;
  EXPECT_EQ(7, xrv_pal_nvm_write(128, &b, 0));
  EXPECT_FALSE(root_.exists("/data/ulvex"));
  EXPECT_TRUE(recorded("system").empty());
}

TEST_F(NvTest, ShortFileLeavesBufferTailUntouched) {
  root_.write_file(item("ulvex_flag_nv"), "123456789");
  uint8_t buf[100];
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(0, xrv_pal_nvm_read(225, buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, "123456789", 9));
  for (size_t i = 9; i < sizeof buf; ++i) ASSERT_EQ(0xAA, buf[i]) << i;
  uint8_t four[4];
  ASSERT_EQ(0, xrv_pal_nvm_read(225, four, 4));
  EXPECT_EQ(0, std::memcmp(four, "1234", 4));
}

TEST_F(NvTest, EmptyFileReadsButHasNoSize) {
  root_.write_file(item("ulvex_flag_nv"), "");
  uint8_t buf[4] = {7, 7, 7, 7};
  EXPECT_EQ(0, xrv_pal_nvm_read(225, buf, 4));
  EXPECT_EQ(7, buf[0]);
  uint32_t size = 0;
  EXPECT_EQ(715, xrv_pal_nvm_get_nv_size(225, &size));
}

TEST_F(NvTest, WriteReplacesWholeRecord) {
  const std::string twenty(20, 'x');
  ASSERT_EQ(0, xrv_pal_nvm_write(161, reinterpret_cast<const uint8_t*>(twenty.data()), 20));
  ASSERT_EQ(0, xrv_pal_nvm_write(161, reinterpret_cast<const uint8_t*>("0123456789"), 10));
  EXPECT_EQ("0123456789", root_.read_file(item("ulvex_logging_message")));
  uint32_t size = 0;
  ASSERT_EQ(0, xrv_pal_nvm_get_nv_size(161, &size));
  EXPECT_EQ(10u, size);
}

TEST_F(NvTest, BackupOnlyAfterGoodWriteOfFlaggedItem) {
  const uint8_t rec[] = {'1', '.', '7'};
  ASSERT_EQ(0, xrv_pal_nvm_write(128, rec, sizeof rec));  // flagged
  EXPECT_EQ(std::vector<std::string>{"odm_upgrader backup"}, recorded("system"));
  xrv_seam_host_records_clear();
  ASSERT_EQ(0, xrv_pal_nvm_write(161, rec, sizeof rec));  // not flagged
  EXPECT_TRUE(recorded("system").empty());
  // A write that fails runs no backup: the item's path is taken by a directory.
  ASSERT_EQ(0, ::mkdir(root_.at(item("ulvex_work_mode_nv")).c_str(), 0700));
  EXPECT_EQ(712, xrv_pal_nvm_write(129, rec, sizeof rec));
  EXPECT_TRUE(recorded("system").empty());
}

TEST_F(NvTest, FilesAreOwnerOnly) {
  const uint8_t rec[] = {1, 2, 3};
  ASSERT_EQ(0, xrv_pal_nvm_write(96, rec, sizeof rec));
  struct stat st;
  ASSERT_EQ(0, stat(root_.at("/data/ulvex").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  ASSERT_EQ(0, stat(root_.at(item("ulvex_bootstrap_info_list_nv")).c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
}

TEST_F(NvTest, DirectoryRecreatedAfterRemoval) {
  const uint8_t rec[] = {9};
  ASSERT_EQ(0, xrv_pal_nvm_write(241, rec, 1));
  xrv_test::remove_tree(root_.at("/data/ulvex"));
  ASSERT_EQ(0, xrv_pal_nvm_write(241, rec, 1));
  EXPECT_EQ(0, xrv_pal_nvm_check_nv_exist(241));
}

// In a forked child: a new 4096-byte record of item 128, the process killed
// just before the write commits it.
[[noreturn]] void write_killed_before_commit() {
  xrv_seam_host_set_checkpoint_hook(
      [](const char* name, void*) {
        if (std::strcmp(name, "nvm.before_rename") == 0) raise(SIGKILL);
      },
      nullptr);
  const std::string new_rec(4096, 'N');
  xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>(new_rec.data()), new_rec.size());
  _exit(0);
}

// A process killed in the middle of a write leaves the item's old record whole.
TEST_F(NvTest, WriteInterruptedBeforeCommitKeepsOldRecord) {
  const std::string old_rec = "1.7-old-record-complete";
  ASSERT_EQ(0, xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>(old_rec.data()), old_rec.size()));
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    write_killed_before_commit();
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(SIGKILL, WTERMSIG(status));
  std::vector<uint8_t> buf(old_rec.size());
  ASSERT_EQ(0, xrv_pal_nvm_read(128, buf.data(), buf.size()));
  EXPECT_EQ(old_rec, std::string(buf.begin(), buf.end()));
  uint32_t size = 0;
  ASSERT_EQ(0, xrv_pal_nvm_get_nv_size(128, &size));
  EXPECT_EQ(old_rec.size(), size);
  // The next write goes through and replaces it.
  ASSERT_EQ(0, xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>("new"), 3));
  EXPECT_EQ("new", root_.read_file(item("ulvex_dqn_cfg_nv")));
}

// A write killed before its commit leaves the item's temporary file behind. The
// next start of the layer (its first use of the directory in a process) removes
// the temporary file of every item and keeps the items' records and any file
// that is not the layer's.
TEST_F(NvTest, LeftoverTemporaryFilesAreRemovedWhenTheLayerStarts) {
  struct Op {
    const char* name;
    int (*run)();
  };
  const Op ops[] = {
      {"read",
       [] {
         uint8_t b[4];
         return xrv_pal_nvm_read(241, b, sizeof b);
       }},
      {"write",
       [] {
         const uint8_t b = 1;
         return xrv_pal_nvm_write(241, &b, 1);
       }},
      {"size",
       [] {
         uint32_t n = 0;
         return xrv_pal_nvm_get_nv_size(241, &n);
       }},
      {"exist", [] { return xrv_pal_nvm_check_nv_exist(241); }},
  };
  int round = 0;
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    // A directory this process has not used yet: the layer starts there.
    const std::string root = root_.at("/restart" + std::to_string(++round));
    const std::string dir = root + "/data/ulvex/";
    xrv_test::make_dirs(dir);
    std::vector<std::string> leftovers;
    for (const xrv_nvm_tab_entry& row : xrv_nvm_tab) {
      if (!row.file_name) continue;
      leftovers.push_back(dir + row.file_name + ".tmp");
      std::ofstream(leftovers.back()) << "half a record";
    }
    std::ofstream(dir + "ulvex_dqn_cfg_nv") << "the good record";
    std::ofstream(dir + "notes.tmp") << "not the layer's";
    ASSERT_EQ(0, xrv_seam_host_set_root(root.c_str()));
    op.run();
    std::string still_there;
    for (const std::string& f : leftovers) {
      if (access(f.c_str(), F_OK) == 0) still_there += " " + f.substr(dir.size());
    }
    EXPECT_EQ("", still_there) << "leftovers still there";
    std::ifstream good(dir + "ulvex_dqn_cfg_nv");
    EXPECT_EQ("the good record", std::string(std::istreambuf_iterator<char>(good), {}));
    EXPECT_EQ(0, access((dir + "notes.tmp").c_str(), F_OK));
  }
  ASSERT_EQ(0, xrv_seam_host_set_root(root_.path().c_str()));
}

// The restart after a write killed before its commit: the old record is read,
// and the killed write's temporary file is gone.
TEST_F(NvTest, KilledWriteLeavesNothingBehindOnceTheLayerStartsAgain) {
  const std::string root = root_.at("/killed");
  xrv_test::make_dirs(root);
  const std::string old_rec = "1.7-old-record-complete";
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    xrv_seam_host_set_root(root.c_str());
    xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>(old_rec.data()), old_rec.size());
    write_killed_before_commit();
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string leftover = root + "/data/ulvex/ulvex_dqn_cfg_nv.tmp";
  ASSERT_EQ(0, access(leftover.c_str(), F_OK)) << "the killed write left no temporary file";
  ASSERT_EQ(0, xrv_seam_host_set_root(root.c_str()));
  std::vector<uint8_t> buf(old_rec.size());
  ASSERT_EQ(0, xrv_pal_nvm_read(128, buf.data(), buf.size()));
  EXPECT_EQ(old_rec, std::string(buf.begin(), buf.end()));
  EXPECT_NE(0, access(leftover.c_str(), F_OK)) << "the leftover is still there";
  ASSERT_EQ(0, xrv_seam_host_set_root(root_.path().c_str()));
}

// Concurrent writers of one item take turns: a reader always finds one whole record.
TEST_F(NvTest, ConcurrentWritersNeverMixRecords) {
  const std::string a(8192, 'a'), b(8192, 'b');
  ASSERT_EQ(0, xrv_pal_nvm_write(177, reinterpret_cast<const uint8_t*>(a.data()), a.size()));
  std::atomic<bool> stop{false};
  std::thread wa([&] {
    while (!stop) xrv_pal_nvm_write(177, reinterpret_cast<const uint8_t*>(a.data()), a.size());
  });
  std::thread wb([&] {
    while (!stop) xrv_pal_nvm_write(177, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  });
  std::vector<uint8_t> buf(8192);
  int checked = 0;
  for (int i = 0; i < 300; ++i) {
    if (xrv_pal_nvm_read(177, buf.data(), buf.size()) != 0) continue;
    std::string got(buf.begin(), buf.end());
    ASSERT_TRUE(got == a || got == b) << "mixed record";
    ++checked;
  }
  stop = true;
  wa.join();
  wb.join();
  EXPECT_EQ(300, checked);
}

// Editors that read, change one byte each and write back under the update lock
// lose no change to each other.
TEST_F(NvTest, UpdateLockKeepsEveryReadChangeWrite) {
  uint8_t rec[8] = {};
  ASSERT_EQ(0, xrv_pal_nvm_write(114, rec, sizeof rec));
  constexpr int kRounds = 200;
  auto editor = [](int slot) {
    for (int i = 0; i < kRounds; ++i) {
      XrvNvmUpdateGuard guard(114);
      ASSERT_TRUE(guard.held());
      uint8_t r[8];
      ASSERT_EQ(0, xrv_pal_nvm_read(114, r, sizeof r));
      r[slot] = static_cast<uint8_t>(r[slot] + 1);
      ASSERT_EQ(0, xrv_pal_nvm_write(114, r, sizeof r));
    }
  };
  std::thread a(editor, 0), b(editor, 1), c(editor, 2);
  a.join();
  b.join();
  c.join();
  ASSERT_EQ(0, xrv_pal_nvm_read(114, rec, sizeof rec));
  EXPECT_EQ(kRounds, rec[0]);
  EXPECT_EQ(kRounds, rec[1]);
  EXPECT_EQ(kRounds, rec[2]);
}

TEST_F(NvTest, UpdateLockIsRecursiveAndKnowsOnlyTableIds) {
  EXPECT_EQ(0, xrv_pal_nvm_update_lock(112));
  EXPECT_EQ(0, xrv_pal_nvm_update_lock(112));
  EXPECT_EQ(0, xrv_pal_nvm_update_unlock(112));
  EXPECT_EQ(0, xrv_pal_nvm_update_unlock(112));
  EXPECT_EQ(710, xrv_pal_nvm_update_lock(5));
  EXPECT_EQ(710, xrv_pal_nvm_update_unlock(5));
}

// The PC knob fails the armed number of reads or writes of one item only, and a
// failed write leaves the stored record as it was.
TEST_F(NvTest, FaultKnobFailsArmedOperationsOnly) {
  const uint8_t old_rec[4] = {1, 2, 3, 4}, new_rec[4] = {9, 9, 9, 9};
  uint8_t got[4] = {};
  ASSERT_EQ(0, xrv_pal_nvm_write(128, old_rec, sizeof old_rec));
  ASSERT_EQ(0, xrv_seam_host_nv_fail(128, XRV_SEAM_NV_WRITE, 2));
  EXPECT_EQ(712, xrv_pal_nvm_write(128, new_rec, sizeof new_rec));
  EXPECT_EQ(0, xrv_pal_nvm_write(129, new_rec, sizeof new_rec)) << "another item is not touched";
  EXPECT_EQ(0, xrv_pal_nvm_read(128, got, sizeof got)) << "reads are not armed";
  EXPECT_EQ(0, std::memcmp(got, old_rec, sizeof got));
  EXPECT_EQ(712, xrv_pal_nvm_write(128, new_rec, sizeof new_rec));
  EXPECT_EQ(0, xrv_pal_nvm_write(128, new_rec, sizeof new_rec)) << "both failures used up";

  ASSERT_EQ(0, xrv_seam_host_nv_fail(128, XRV_SEAM_NV_READ, -1));
  EXPECT_EQ(711, xrv_pal_nvm_read(128, got, sizeof got));
  EXPECT_EQ(711, xrv_pal_nvm_read(128, got, sizeof got));
  xrv_seam_host_nv_fail_clear();
  EXPECT_EQ(0, xrv_pal_nvm_read(128, got, sizeof got));
  EXPECT_EQ(-1, xrv_seam_host_nv_fail(128, 3, 1));
}

// A write that fails says why, in the system's words: on a full file system,
// "No space left on device", and the stored record stays as it was. The full
// file system is a small one mounted over the NV directory in a child process
// of its own mount namespace, so that nothing outside the child sees it.
TEST_F(NvTest, AWriteOnAFullFileSystemIsLoggedWithItsReason) {
  const std::string old_rec = "1.7-old-record";
  ASSERT_EQ(0, xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>(old_rec.data()), old_rec.size()));
  const std::string dir = root_.at("/data/ulvex");
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    // The small file system takes the directory's place with the record on it;
    // then a file fills what is left.
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0) _exit(77);
    {
      std::ofstream back(dir + "/ulvex_dqn_cfg_nv", std::ios::binary);
      back << old_rec;
    }
    {
      std::ofstream fill(dir + "/fill", std::ios::binary);
      const std::string block(4096, 'f');
      for (int i = 0; i < 64 && fill; ++i) fill << block << std::flush;
    }
    xrv_diag_sink_clear();
    const std::string rec(4096, 'r');
    if (xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>(rec.data()), rec.size()) != 712) _exit(4);
    if (!xrv_test::diag_contains("ulvex_dqn_cfg_nv failed: No space left on device")) _exit(5);
    uint8_t got[32] = {};
    if (xrv_pal_nvm_read(128, got, sizeof got) != 0 || old_rec != reinterpret_cast<const char*>(got)) _exit(6);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace of its own for the child here (not root)";
  // 4: the write did not fail; 5: its line does not say why; 6: the record changed.
  EXPECT_EQ(0, WEXITSTATUS(status));
  // Outside the child the record was never touched.
  EXPECT_EQ(old_rec, root_.read_file(item("ulvex_dqn_cfg_nv")));
}

// A write the PC knob fails says so: no reason of the system's is behind it.
TEST_F(NvTest, AnArmedWriteFailureIsLoggedAsOne) {
  ASSERT_EQ(0, xrv_seam_host_nv_fail(128, XRV_SEAM_NV_WRITE, 1));
  EXPECT_EQ(712, xrv_pal_nvm_write(128, reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_TRUE(xrv_test::diag_contains("ulvex_dqn_cfg_nv failed: a fault armed for the test"));
}

// Another process arms faults through the knob file under the run root.
TEST_F(NvTest, FaultKnobFileIsTakenInOnce) {
  uint8_t rec[2] = {7, 7};
  const std::string dir = std::string(xrv_seam_host_root()) + "/seam";
  mkdir(dir.c_str(), 0755);
  {
    std::ofstream knob(dir + "/nv_fault");
    knob << "write 115 1\nread 116\nbogus line\n";
  }
  EXPECT_EQ(712, xrv_pal_nvm_write(115, rec, sizeof rec));
  EXPECT_EQ(0, xrv_pal_nvm_write(115, rec, sizeof rec));
  EXPECT_EQ(0, xrv_pal_nvm_write(116, rec, sizeof rec));
  EXPECT_EQ(711, xrv_pal_nvm_read(116, rec, sizeof rec));
  EXPECT_EQ(0, xrv_pal_nvm_read(116, rec, sizeof rec));
  struct stat st;
  EXPECT_NE(0, stat((dir + "/nv_fault").c_str(), &st)) << "the knob file is consumed";
}

}  // namespace
