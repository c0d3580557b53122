#include "platform/console_events_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

namespace snstamp {
namespace {

// Every console event that would end the process waits for the rewrite in
// place: the handler, run as the system runs it on a thread of its own,
// returns only once the hold ends, and then hands the event on.
TEST(Win32ConsoleEvents, EveryEventWaitsForTheRewrite) {
  for (const DWORD event :
       {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE(event);
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    BOOL handled = TRUE;
    std::optional<ConsoleEventsHeld> held(std::in_place);
    std::thread system([&] {
      entered = true;
      handled = WaitForTheRewrite(event);
      returned = true;
    });
    while (!entered) SwitchToThread();
    // A handler that does not wait returns at once; a guard, not a measure.
    for (int i = 0; i < 200 && !returned; ++i) Sleep(1);
    EXPECT_FALSE(returned);
    held.reset();
    system.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(handled);
  }
}

}  // namespace
}  // namespace snstamp
