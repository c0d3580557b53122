// One run of the tool, from its arguments to its exit status.
#ifndef SNSTAMP_DRIVER_RUN_H_
#define SNSTAMP_DRIVER_RUN_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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

/// What a run works with, so that tests can hand it fakes.
struct RunServices {
  FileSystem& files;
  TextOutput& console;  ///< every message line
  FailureReporting report;
};

/// Checks |arguments| (input file, serial number), stamps the input's first
/// record into a new "snstamp.hex", prints exactly one outcome on the
/// console and returns the exit status. A failure outside both guards is
/// reported as |services|.report says instead.
int Run(const std::vector<std::string>& arguments, const RunServices& services);

/// What the process around a run works with, so that tests can hand it
/// fakes that fail.
struct ProcessServices {
  std::function<std::unique_ptr<TextOutput>()> acquire_console;  ///< AcquireConsole
  std::function<std::vector<std::string>()> arguments;           ///< the command line
  FileSystem& files;
  TextOutput& standard_error;  ///< only the line of a missing console
  FailureReporting report;
};

/// The process around one run: acquires the console, reads the arguments,
/// runs and returns the exit status. Without a console it writes what()
/// of ConsoleUnavailable and a line end to standard error and returns
/// ExitNoConsole; any other failure of the console or the arguments is
/// reported like one outside both guards.
int RunProcess(const ProcessServices& services);

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_RUN_H_
