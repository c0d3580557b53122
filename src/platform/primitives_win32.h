// The Win32 primitives that the files, the console and the process share:
// the handle, the raised last error, the text conversion between the ANSI
// code page and UTF-16. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_PRIMITIVES_WIN32_H_
#define SNSTAMP_PLATFORM_PRIMITIVES_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/scoped_handle.h"

namespace snstamp {

struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};

/// A handle closed when it goes out of scope.
using Handle = ScopedHandle<HandleTraits>;

/// Raises PlatformError with GetLastError(). The code is read before anything
/// else runs (creating the exception allocates, which may change it), and
/// the call is always inlined, so that the report's first address is the
/// failing call's own function.
[[noreturn]] __attribute__((always_inline)) inline void ThrowLastError() {
  const DWORD error = GetLastError();
  throw PlatformError(static_cast<int>(error));
}

/// |ansi|, text in |code_page|, in UTF-16. Throws PlatformError where the
/// conversion fails.
std::wstring FromAnsi(std::string_view ansi, UINT code_page = GetACP());

/// |wide| in |code_page|, never best fit: a character that has no exact form
/// there becomes "?" (UTF-8 has one for every character). Throws PlatformError
/// where the conversion fails: a text is never cut short or left empty.
std::string ToAnsi(std::wstring_view wide, UINT code_page = GetACP());

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PRIMITIVES_WIN32_H_
