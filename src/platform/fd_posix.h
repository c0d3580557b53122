// The POSIX calls that the files and the console share. Not for use outside
// src/platform.
#ifndef SNSTAMP_PLATFORM_FD_POSIX_H_
#define SNSTAMP_PLATFORM_FD_POSIX_H_

#include <cerrno>
#include <cstddef>

#include "platform/file_error.h"

namespace snstamp {

/// Raises FileError with errno. The code is read before anything else runs
/// (creating the exception allocates, which may change errno), and the call
/// is always inlined, so that the report's first address is the failing
/// call's own function.
[[noreturn]] __attribute__((always_inline)) inline void ThrowErrno() {
  const int error = errno;
  throw FileError(error);
}

/// A file descriptor closed when it goes out of scope. Any descriptor from
/// 0 up is valid: with standard input closed, 0 is a file's like any other.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

/// Writes all |size| bytes of |data| to |fd|, resuming after partial writes
/// and interruptions. Throws FileError with errno; a write that takes no
/// byte is a full disk.
void WriteAll(int fd, const char* data, std::size_t size);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FD_POSIX_H_
