#include <cerrno>

#include "platform/failure.h"

namespace snstamp {

int DiskFullErrorCode() { return ENOSPC; }

const char* PlatformErrorKind(int code) {
  switch (code) {
    case ENOENT:
      return "File not found";
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:  // the file is locked by another opening
      return "Access denied";
    case EBADF:
      return "Invalid file handle";
    default:
      return nullptr;
  }
}

}  // namespace snstamp
