#include "platform/wait_policy_win32.h"

#include <windows.h>

#include <functional>

#include "platform/primitives_win32.h"

namespace snstamp {

Win32Waits SystemWaits() { return Win32Waits{.clock = GetTickCount64, .pause = Sleep}; }

bool OpeningHeld(DWORD error) { return error == ERROR_SHARING_VIOLATION; }

bool RenameHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

void WaitWhileHeld(const Win32Waits& waits, const std::function<bool()>& attempt,
                   bool (*held)(DWORD error), DWORD every) {
  const ULONGLONG start = waits.clock();
  for (;;) {
    if (attempt()) return;
    const DWORD error = GetLastError();
    if (!held(error) || waits.clock() - start >= waits.limit) {
      throw PlatformError(static_cast<int>(error));
    }
    waits.pause(every);
  }
}

}  // namespace snstamp
