// The console events held while the old file is rewritten in place. Not for
// use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_CONSOLE_EVENTS_WIN32_H_
#define SNSTAMP_PLATFORM_CONSOLE_EVENTS_WIN32_H_

#include <windows.h>

namespace snstamp {

/// The console control handler that a rewrite in place installs: every
/// event (Ctrl+C, Ctrl+Break, a closed console, a logoff, a shutdown) waits
/// while a ConsoleEventsHeld lives, then goes on to the system's handler,
/// which ends the process.
BOOL WINAPI WaitForTheRewrite(DWORD event);

/// Holds every console event while it lives: the rewrite in place.
class ConsoleEventsHeld {
 public:
  ConsoleEventsHeld();
  ~ConsoleEventsHeld();
  ConsoleEventsHeld(const ConsoleEventsHeld&) = delete;
  ConsoleEventsHeld& operator=(const ConsoleEventsHeld&) = delete;
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_CONSOLE_EVENTS_WIN32_H_
