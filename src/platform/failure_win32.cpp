#include <windows.h>

#include "platform/failure.h"

namespace snstamp {

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

const char* PlatformErrorKind(int code) {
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

std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity) {
  return CaptureStackBackTrace(0, static_cast<DWORD>(capacity), raw, nullptr);
}

std::uintptr_t ModuleBaseOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(address), &module);
  return reinterpret_cast<std::uintptr_t>(module);
}

}  // namespace snstamp
