// The Win32 error of the call that just failed, raised. Not for use outside
// src/platform.
#ifndef SNSTAMP_PLATFORM_WIN32_ERROR_H_
#define SNSTAMP_PLATFORM_WIN32_ERROR_H_

#include <windows.h>

#include "platform/file_error.h"

namespace snstamp {

/// Raises FileError with GetLastError(). The code is read before anything
/// else runs (creating the exception allocates, which may change it), and
/// the call is always inlined, so that the report's first address is the
/// failing call's own function.
[[noreturn]] __attribute__((always_inline)) inline void ThrowLastError() {
  const DWORD error = GetLastError();
  throw FileError(static_cast<int>(error));
}

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_WIN32_ERROR_H_
