#include <windows.h>

#include <cwctype>
#include <string>

#include "platform/failure.h"
#include "platform/primitives_win32.h"

namespace snstamp {

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

int MissingFileErrorCode() { return ERROR_FILE_NOT_FOUND; }

// ERROR_DIRECTORY_NOT_SUPPORTED, which MinGW's headers lack.
int DirectoryErrorCode() { return 336; }

int NotAFileErrorCode() { return ERROR_BAD_FILE_TYPE; }

std::string PlatformErrorReason(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "held by another program";
    default:
      if (code == DirectoryErrorCode()) return "a directory";
      if (code == NotAFileErrorCode()) return "not a regular file";
      break;
  }
  // The system's text, in UTF-8, without its full stop and line end.
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide(text, length);
  LocalFree(text);
  while (!wide.empty() && (wide.back() == L'.' || std::iswspace(wide.back()))) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  return ToAnsi(wide, CP_UTF8);
}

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
