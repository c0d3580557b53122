#include "platform/console_events_win32.h"

#include <windows.h>

namespace snstamp {

// Ctrl+C, Ctrl+Break, a closed console, a logoff and a shutdown end the
// process through the system's handler, which runs on a thread of its own.
// While the old file is rewritten in place, the handler below makes each
// wait for the rewrite to end: the file then holds the whole new content,
// and the process ends as it would have. Windows gives a closing console
// about 5 seconds, then ends the process wherever it is.
namespace {
SRWLOCK rewrite_in_progress = SRWLOCK_INIT;
}  // namespace

BOOL WINAPI WaitForTheRewrite(DWORD /*every event*/) {
  AcquireSRWLockShared(&rewrite_in_progress);
  ReleaseSRWLockShared(&rewrite_in_progress);
  return FALSE;  // on to the system's handler
}

ConsoleEventsHeld::ConsoleEventsHeld() {
  static const bool installed = SetConsoleCtrlHandler(WaitForTheRewrite, TRUE);
  (void)installed;
  AcquireSRWLockExclusive(&rewrite_in_progress);
}

ConsoleEventsHeld::~ConsoleEventsHeld() { ReleaseSRWLockExclusive(&rewrite_in_progress); }

}  // namespace snstamp
