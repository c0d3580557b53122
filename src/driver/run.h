// One run of the tool, from its arguments to its exit status.
#ifndef SNSTAMP_DRIVER_RUN_H_
#define SNSTAMP_DRIVER_RUN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace snstamp {

/// Where the report of a failure outside both guards goes, and how many
/// caller lines it may show (ConsoleReportCallers or FileReportCallers).
struct FailureReporting {
  TextOutput& standard_output;
  std::size_t max_callers;
};

/// What a script is given besides the message lines (SNSTAMP_SCRIPT=1).
struct ScriptReporting {
  TextOutput& reasons;        ///< standard error: why, where the tool knows
  std::string_view line_end;  ///< after every line: the platform's text line end
};

/// What a run works with, so that tests can hand it fakes.
struct RunServices {
  FileSystem& files;
  TextOutput& console;  ///< every message line
  FailureReporting report;
  /// For a script: the message lines end in its line end, each outcome
  /// has its own status, and a reason line follows where the tool knows
  /// why. None on the default path: lines end in CR LF, the status is
  /// ExitReported.
  const ScriptReporting* script = nullptr;
};

/// Checks |arguments| (input file, serial number), stamps the input's first
/// record into a new "snstamp.hex", prints exactly one outcome on the
/// console and returns the exit status (ExitStatusOf). A failure outside
/// both guards is reported as |services|.report says instead.
int Run(const std::vector<std::string>& arguments, const RunServices& services);

/// What the process around a run works with, so that tests can hand it
/// fakes that fail.
struct ProcessServices {
  std::function<std::unique_ptr<TextOutput>()> acquire_console;  ///< AcquireConsole
  std::function<std::vector<std::string>()> arguments;           ///< the command line
  FileSystem& files;
  TextOutput& standard_error;  ///< the line of a missing console or a refused setting
  FailureReporting report;     ///< its standard output also takes a script's lines
  /// The value of SNSTAMP_SCRIPT, none where it is not set.
  std::function<std::optional<std::string>()> script_setting = [] {
    return std::optional<std::string>();
  };
  /// The line end of text on standard output and standard error.
  std::string_view text_line_end = "\n";
};

/// The process around one run. Refuses a SNSTAMP_SCRIPT other than unset,
/// empty, "0" or "1" before anything else (a line on standard error,
/// ExitSettingRefused). Reads the arguments; "--help", "-h" or "--version"
/// alone prints the usage or the version to standard output and returns
/// ExitReported, with no console. Otherwise, for a script ("1") runs with
/// the messages on standard output and the reasons on standard error;
/// else acquires the console and runs. Without a console it writes what()
/// of ConsoleUnavailable and a line end to standard error and returns
/// ExitNoConsole; any other failure of the console or the arguments is
/// reported like one outside both guards.
int RunProcess(const ProcessServices& services);

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_RUN_H_
