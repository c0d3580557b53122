// How long, and how often, the tool waits for another program (a scanner,
// an indexer, an editor) that holds a file it needs for a moment, and which
// errors are taken for such a hold. docs/windows.md states the wait. Not
// for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_WAIT_POLICY_WIN32_H_
#define SNSTAMP_PLATFORM_WAIT_POLICY_WIN32_H_

#include <windows.h>

#include <functional>

namespace snstamp {

/// How long a hold is waited for in all, in milliseconds.
inline constexpr ULONGLONG HoldWaitMilliseconds = 3000;
/// Between two attempts to open the input: a scanner that opens it again
/// and again lets go only for moments.
inline constexpr DWORD InputRetryMilliseconds = 1;
/// Between two attempts to open, or to rename over, the old file.
inline constexpr DWORD OldFileRetryMilliseconds = 50;

/// How a file system waits for a program that holds a file.
struct Win32Waits {
  /// Milliseconds from any start that stays: GetTickCount64 in the tool.
  ULONGLONG(WINAPI* clock)();
  /// Waits between two attempts: Sleep in the tool.
  void(WINAPI* pause)(DWORD milliseconds);
  /// How long a hold is waited for in all, in milliseconds of |clock|.
  ULONGLONG limit = HoldWaitMilliseconds;
};

/// How the shipped tool waits.
Win32Waits SystemWaits();

/// True where the error of an opening is another program holding the file.
bool OpeningHeld(DWORD error);
/// True where the error of a rename is another program holding the target:
/// the errors that Windows and Wine give for it.
bool RenameHeld(DWORD error);

/// Runs |attempt| until it returns true, again after |every| milliseconds
/// of |waits|' pause while the error it leaves is one that |held| takes for
/// another program holding the file, until |waits|' clock has passed its
/// limit (a Sleep of one millisecond may take a tick of the system clock);
/// then raises that error.
void WaitWhileHeld(const Win32Waits& waits, const std::function<bool()>& attempt,
                   bool (*held)(DWORD error), DWORD every);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_WAIT_POLICY_WIN32_H_
