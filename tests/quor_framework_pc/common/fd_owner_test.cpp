// The descriptor owner: it closes what it holds when it goes, when it takes
// another and when another owner's descriptor moves in; a released descriptor
// stays open with the one who took it; and closing keeps errno as the failure
// left it.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "xrv_ulvex_fd.h"

namespace {

bool is_open(int fd) { return fd >= 0 && fcntl(fd, F_GETFD) != -1; }

int new_fd() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(FdOwner, ClosesWhatItHoldsAndHandsOnWhatIsReleased) {
  int a = -1;
  {
    xrv_ulvex::UniqueFd owner(new_fd());
    a = owner.get();
    ASSERT_TRUE(is_open(a));
  }
  EXPECT_FALSE(is_open(a)) << "closed at the end of the scope";

  xrv_ulvex::UniqueFd owner(new_fd());
  a = owner.get();
  owner.reset(new_fd());
  EXPECT_FALSE(is_open(a)) << "the old descriptor is closed when another is taken";
  const int b = owner.get();
  EXPECT_TRUE(is_open(b));

  xrv_ulvex::UniqueFd other(new_fd());
  const int c = other.get();
  owner = std::move(other);
  EXPECT_FALSE(is_open(b)) << "the descriptor held before the move is closed";
  EXPECT_EQ(c, owner.get());
  EXPECT_FALSE(other.valid());

  const int kept = owner.release();
  EXPECT_EQ(c, kept);
  EXPECT_FALSE(owner.valid());
  owner.reset();
  EXPECT_TRUE(is_open(kept)) << "a released descriptor is the taker's";
  close(kept);

  xrv_ulvex::UniqueFd none(-5);
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(-1, none.get());
}

TEST(FdOwner, ClosingKeepsTheFailuresErrno) {
  // A number no open ever gets here (each takes the lowest free one): the
  // owner's close fails with EBADF.
  const int unused = 1000;
  ASSERT_FALSE(is_open(unused));
  xrv_ulvex::UniqueFd owner(unused);
  errno = ENOENT;
  owner.reset();
  EXPECT_EQ(ENOENT, errno);
}

}  // namespace
