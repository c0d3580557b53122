#include "platform/fd_posix.h"

#include <unistd.h>

#include <cerrno>

#include "platform/file_error.h"
#include "platform/platform_internal.h"

namespace snstamp {

void FdTraits::Close(int fd) { close(fd); }

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) ThrowErrno();
    if (written == 0) throw FileError(DiskFullErrorCode());
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace snstamp
