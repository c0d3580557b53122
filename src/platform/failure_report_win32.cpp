#include <windows.h>

#include <cstdint>

#include "platform/failure_report.h"
#include "platform/platform_internal.h"

namespace snstamp {

const char* FileErrorKind(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "File not found";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:  // the file is held open without sharing
    case ERROR_LOCK_VIOLATION:
      return "Access denied";
    case ERROR_INVALID_HANDLE:
      return "Invalid file handle";
    case ERROR_INVALID_NAME:
      return "Invalid filename";
    default:
      return nullptr;
  }
}

__attribute__((noinline)) StackTrace StackTrace::Capture() {
  return CaptureFrom(__builtin_return_address(0));
}

StackTrace StackTrace::CaptureFrom(const void* return_address) {
  // Room for the frames of the capture itself, the failure and
  // FileReportCallers callers.
  void* raw[FileReportCallers + 8];
  const USHORT count = CaptureStackBackTrace(0, static_cast<DWORD>(std::size(raw)), raw, nullptr);
  USHORT first = 1;  // the caller of this function
  for (USHORT i = 0; i < count; ++i) {
    if (raw[i] == return_address) {
      first = i;
      break;
    }
  }
  StackTrace trace;
  for (USHORT i = first; i < count; ++i) {
    // A return address points just past its call; step back into it.
    const auto address = reinterpret_cast<std::uintptr_t>(raw[i]) - 1;
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(raw[i]), &module);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    trace.frames.push_back(static_cast<std::uint32_t>(address - base));
  }
  return trace;
}

}  // namespace snstamp
