// The POSIX primitives that the files, the console and the process share:
// the descriptor, the raised errno, the read and the write loop. Not for
// use outside src/platform.
#ifndef SNSTAMP_PLATFORM_PRIMITIVES_POSIX_H_
#define SNSTAMP_PLATFORM_PRIMITIVES_POSIX_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/failure.h"
#include "platform/scoped_handle.h"

namespace snstamp {

/// Raises PlatformError with errno. The code is read before anything else runs
/// (creating the exception allocates, which may change errno), and the call
/// is always inlined, so that the report's first address is the failing
/// call's own function.
[[noreturn]] __attribute__((always_inline)) inline void ThrowErrno() {
  const int error = errno;
  throw PlatformError(error);
}

struct FdTraits {
  using Value = int;
  static constexpr int Invalid() { return -1; }
  /// Any descriptor from 0 up: with standard input closed, 0 is a file's
  /// like any other.
  static constexpr bool Valid(int fd) { return fd >= 0; }
  static void Close(int fd);
};

/// A file descriptor closed when it goes out of scope.
using Fd = ScopedHandle<FdTraits>;

/// Reads up to |size| bytes from |fd| into |buffer|, resuming after an
/// interruption; returns how many, 0 at the end of the file. Throws
/// PlatformError with errno.
std::size_t ReadSome(int fd, char* buffer, std::size_t size);

/// Reads up to |size| bytes of the file |fd| from |offset| into |buffer|,
/// resuming after an interruption; returns how many, 0 at its end. Throws
/// PlatformError with errno.
std::size_t ReadSomeAt(int fd, std::uint64_t offset, char* buffer, std::size_t size);

/// Writes all |size| bytes of |data| to the file |fd| from |offset|,
/// resuming after partial writes and interruptions. Throws PlatformError
/// with errno; a write that takes no byte is a full disk.
void WriteAllAt(int fd, std::uint64_t offset, const char* data, std::size_t size);

/// Writes all |size| bytes of |data| to |fd|, resuming after partial writes
/// and interruptions, and waiting where a non-blocking |fd| takes nothing.
/// Throws PlatformError with errno; a write that takes no byte is a full disk.
void WriteAll(int fd, const char* data, std::size_t size);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PRIMITIVES_POSIX_H_
