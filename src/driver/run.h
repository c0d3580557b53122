// One run of the tool, from its arguments to its exit status.
#ifndef SNSTAMP_DRIVER_RUN_H_
#define SNSTAMP_DRIVER_RUN_H_

#include <cstddef>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"

namespace snstamp {

/// What a run works with, so that tests can hand it fakes.
struct RunServices {
  FileSystem& files;
  TextOutput& console;          ///< every message line
  TextOutput& standard_output;  ///< only the report of an unhandled failure
  std::size_t max_report_callers;
};

/// Checks |arguments| (input file, serial number), stamps the input's first
/// record into a new "snstamp.hex", prints exactly one outcome on the
/// console and returns the exit status. A failure outside both guards is
/// reported on standard output instead.
int Run(const std::vector<std::string>& arguments, const RunServices& services);

/// The whole process: acquires the console, runs, and ends the process.
[[noreturn]] void Main(int argc, char** argv);

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_RUN_H_
