// The daemon's owner of a file descriptor.
//
// A reader or a connect that opens a descriptor and gives up on one of several
// failures closes it on every one of them: the owner does so when it goes out of
// scope, so that no failure path can leave the descriptor open. The path that
// hands the descriptor on (to a caller, to another thread) takes it back with
// release(). Closing keeps errno as it was, so that a failure's reason stays
// readable after the owner has closed.
#ifndef XRV_ULVEX_FD_H
#define XRV_ULVEX_FD_H

#ifdef __cplusplus

#include <errno.h>
#include <unistd.h>

namespace xrv_ulvex {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over fd; a negative value is no descriptor.
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; the owner then holds none.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and takes over fd.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd < 0 ? -1 : fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace xrv_ulvex

#endif  // __cplusplus

#endif  // XRV_ULVEX_FD_H
