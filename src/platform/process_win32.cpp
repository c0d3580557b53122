#include <windows.h>

#include <cstdio>

#include "platform/primitives_win32.h"
#include "platform/process.h"

namespace snstamp {

// Windows reports a failed write through the call's result alone.
void PrepareProcess() {}

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  ExitProcess(static_cast<UINT>(status));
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

}  // namespace snstamp
