#include "platform/primitives_posix.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/failure.h"

namespace snstamp {

void FdTraits::Close(int fd) { close(fd); }

namespace {

// Waits until |fd| takes bytes again, or has failed for good (the write
// that follows then says how).
void WaitUntilWritable(int fd) {
  pollfd writable{fd, POLLOUT, 0};
  while (poll(&writable, 1, -1) < 0) {
    if (errno != EINTR) ThrowErrno();
  }
}

}  // namespace

std::size_t ReadSome(int fd, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = read(fd, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowErrno();
  }
}

std::size_t ReadSomeAt(int fd, std::uint64_t offset, char* buffer, std::size_t size) {
  while (true) {
    const ssize_t count = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) ThrowErrno();
  }
}

void WriteAllAt(int fd, std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) ThrowErrno();
    if (written == 0) throw PlatformError(DiskFullErrorCode());
    data += written;
    offset += static_cast<std::uint64_t>(written);
    size -= static_cast<std::size_t>(written);
  }
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // A terminal that an earlier program left non-blocking takes nothing
    // while its output is stopped (Ctrl-S): the bytes wait until it goes on.
    if (written < 0 && errno == EAGAIN) {
      WaitUntilWritable(fd);
      continue;
    }
    if (written < 0) ThrowErrno();
    if (written == 0) throw PlatformError(DiskFullErrorCode());
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace snstamp
