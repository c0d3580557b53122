#include <dlfcn.h>
#include <execinfo.h>

#include <cerrno>
#include <cstring>

#include "platform/failure.h"

namespace snstamp {

int DiskFullErrorCode() { return ENOSPC; }

int MissingFileErrorCode() { return ENOENT; }

int DirectoryErrorCode() { return EISDIR; }

int NotAFileErrorCode() { return ENODEV; }

std::string PlatformErrorReason(int code) {
  if (code == EWOULDBLOCK) return "held by another program";  // another opening's lock
  if (code == DirectoryErrorCode()) return "a directory";
  if (code == NotAFileErrorCode()) return "not a regular file";
  // The tool has one thread: strerror's buffer is its own.
  return std::strerror(code);  // NOLINT(concurrency-mt-unsafe)
}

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

std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity) {
  return static_cast<std::size_t>(backtrace(raw, static_cast<int>(capacity)));
}

std::uintptr_t ModuleBaseOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
}

}  // namespace snstamp
