// The process around one run: its signals, its console, its arguments and
// its end. Everything that can fail here ends with a status of its own.
#include <memory>

#include "driver/exit_status.h"
#include "driver/run.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/process_end.h"
#include "platform/process_start.h"

namespace {

int RunProcess(int argc, char** argv) {
  using namespace snstamp;
  PrepareProcess();
  const std::size_t max_callers =
      StandardOutputIsCharacterDevice() ? ConsoleReportCallers : FileReportCallers;
  try {
    const std::unique_ptr<TextOutput> console = AcquireConsole();
    const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
    return Run(arguments, RunServices{SystemFileSystem(), *console, StandardOutput()},
               max_callers);
  } catch (const ConsoleUnavailable& error) {
    try {
      StandardError().Write(std::string(error.what()) + "\r\n");
    } catch (...) {
      // Standard error is gone too; the status still tells.
    }
    return ExitNoConsole;
  } catch (...) {
    return ReportUnhandledFailure(StandardOutput(), max_callers);
  }
}

}  // namespace

int main(int argc, char** argv) { snstamp::EndProcess(RunProcess(argc, argv)); }
