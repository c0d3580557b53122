// The tool's outcomes and the exit status each ends the process with.
#ifndef SNSTAMP_DRIVER_EXIT_STATUS_H_
#define SNSTAMP_DRIVER_EXIT_STATUS_H_

namespace snstamp {

/// How a run ended: one per line of the message table, and the report.
enum class Outcome {
  Created,       ///< "succesfully created"
  WrongCount,    ///< "Wrong number of parameters" and the usage
  NotFound,      ///< "Can't find file"
  WrongLength,   ///< "Second parameter length must be 9"
  NotANumber,    ///< "doesn't seem to be a number"
  CannotCreate,  ///< "Can't create file snstamp.hex"
  Unhandled,     ///< a failure that no guard handles; the report
};

/// Every outcome that prints a message line, failures included, where no
/// script asks for its own status; and the one of "succesfully created".
inline constexpr int ExitReported = 0;
/// No console could be had at start-up.
inline constexpr int ExitNoConsole = 1;
/// Each refused outcome's own status for a script (SNSTAMP_SCRIPT=1).
/// Released values: they never change.
inline constexpr int ExitWrongCount = 2;
inline constexpr int ExitNotFound = 3;
inline constexpr int ExitWrongLength = 4;
inline constexpr int ExitNotANumber = 5;
inline constexpr int ExitCannotCreate = 6;
/// SNSTAMP_SCRIPT holds a value other than empty, "0" or "1".
inline constexpr int ExitSettingRefused = 7;
/// A failure that no guard handles; the report is on standard output.
inline constexpr int ExitUnhandledFailure = 217;

/// The exit status of |outcome|: for a script each outcome's own, else
/// ExitReported for every outcome of the message table. The report's is
/// ExitUnhandledFailure for both.
constexpr int ExitStatusOf(Outcome outcome, bool for_script) {
  if (outcome == Outcome::Unhandled) return ExitUnhandledFailure;
  if (!for_script) return ExitReported;
  switch (outcome) {
    case Outcome::WrongCount:
      return ExitWrongCount;
    case Outcome::NotFound:
      return ExitNotFound;
    case Outcome::WrongLength:
      return ExitWrongLength;
    case Outcome::NotANumber:
      return ExitNotANumber;
    case Outcome::CannotCreate:
      return ExitCannotCreate;
    default:
      return ExitReported;
  }
}

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_EXIT_STATUS_H_
