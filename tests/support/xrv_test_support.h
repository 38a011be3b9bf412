// Shared helpers of the tests: a temporary run root per test, and readers for
// what the DIAG channel and the host seam's recorder kept.
#ifndef XRV_TEST_SUPPORT_H
#define XRV_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xrv_diag.h"
#include "xrv_pal_seam.h"

namespace xrv_test {

// A fresh run root for one test; removed with everything in it afterwards.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& path() const { return path_; }
  // The file that the system's absolute path resolves to under this root.
  std::string at(const std::string& abs_path) const { return path_ + abs_path; }
  // Writes a file under the root, creating its directories.
  void write_file(const std::string& abs_path, const std::string& content) const;
  std::string read_file(const std::string& abs_path) const;
  bool exists(const std::string& abs_path) const;

 private:
  std::string path_;
};

// A test fixture with its own root, an empty DIAG sink and an empty recorder.
class RootedTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  TempRoot root_;
};

std::vector<std::string> diag_lines();
std::vector<xrv_diag_entry> diag_entries();
bool diag_contains(const std::string& needle);

// What the seam recorded: "system", "clock" or "control" entries, in order.
std::vector<std::string> recorded(const std::string& kind);

void make_dirs(const std::string& dir);
void remove_tree(const std::string& dir);

// The name of case `index` of a parameterised table, made from a text of the case so
// that it reads well and stays the same from build to build: letters and digits as
// they are, every run of other characters one '_', at most 40 of them, behind the
// case's place in the table (which keeps apart texts that differ only in the rest).
std::string case_name(size_t index, const std::string& text);

// The calling thread's kernel id, and whether the thread of this process with
// that id sleeps in a queue post now (waiting for room in a full queue).
int thread_id();
bool waits_in_queue_post(int tid);

}  // namespace xrv_test

#endif
