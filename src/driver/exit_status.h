// The tool's exit statuses.
#ifndef SNSTAMP_DRIVER_EXIT_STATUS_H_
#define SNSTAMP_DRIVER_EXIT_STATUS_H_

namespace snstamp {

/// Every outcome that prints a message line, failures included.
inline constexpr int ExitReported = 0;
/// No console could be had at start-up.
inline constexpr int ExitNoConsole = 1;
/// A failure that no guard handles; the report is on standard output.
inline constexpr int ExitUnhandledFailure = 217;

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_EXIT_STATUS_H_
