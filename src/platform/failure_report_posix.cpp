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

__attribute__((noinline)) StackTrace StackTrace::Capture() {
  return CaptureFrom(__builtin_return_address(0));
}

StackTrace StackTrace::CaptureFrom(const void* return_address) {
  // Room for the frames of the capture itself (more under a sanitizer's
  // interceptor), the failure and FileReportCallers callers.
  void* raw[FileReportCallers + 8];
  const int count = backtrace(raw, static_cast<int>(std::size(raw)));
  int first = 1;  // the caller of this function
  for (int i = 0; i < count; ++i) {
    if (raw[i] == return_address) {
      first = i;
      break;
    }
  }
  StackTrace trace;
  for (int i = first; i < count; ++i) {
    // A return address points just past its call; step back into it so the
    // address lies inside the calling routine.
    const auto address = reinterpret_cast<std::uintptr_t>(raw[i]) - 1;
    Dl_info info{};
    const std::uintptr_t base =
        dladdr(raw[i], &info) != 0 ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
    trace.frames.push_back(static_cast<std::uint32_t>(address - base));
  }
  return trace;
}

}  // namespace snstamp
