#include <dlfcn.h>
#include <execinfo.h>

#include <cerrno>
#include <cstdint>

#include "platform/failure_report.h"
#include "platform/platform_internal.h"

namespace snstamp {

const char* FileErrorKind(int code) {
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

StackTrace StackTrace::CaptureFrom(const void* return_address) {
  void* raw[CapturedFrames];
  const int count = backtrace(raw, static_cast<int>(std::size(raw)));
  return TraceFrom(raw, static_cast<std::size_t>(count), return_address, [](const void* address) {
    Dl_info info{};
    return dladdr(address, &info) != 0 ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
  });
}

}  // namespace snstamp
