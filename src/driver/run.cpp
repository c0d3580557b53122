#include "driver/run.h"

#include <new>
#include <string_view>

#include "driver/exit_status.h"
#include "driver/failure_report.h"
#include "driver/messages.h"
#include "hexfile/hexfile.h"
#include "serial/serial.h"
#include "stamp/stamp.h"

// How the failures of a run become what the user sees, stage by stage:
//
//   stage                                        a failure there gives
//   opening the input, removing the dots         the report on stdout, 217
//   outer guard: serial, first line, stamp       the not-a-number line, 0
//   inner guard: copy, close, success line       the cannot-create line, 0
//
// A guard's own line that cannot be printed is a failure of the next guard
// out (the not-a-number line's gives the report). The success line is
// printed after the new file is in place, so a failure to print it gives
// the cannot-create line although "snstamp.hex" is the new file.

namespace snstamp {

namespace {

void PrintLine(TextOutput& console, std::string_view text) {
  // One write per line, so that each line is on the console as it ends.
  std::string line(text);
  line += "\r\n";
  console.Write(line);
}

// The inner guard. Expected here: a PlatformError of the output (it may not be
// replaced, a write or the commit fails), of the input read during the copy,
// or of the console for the success line; bad_alloc for a long line.
void CopyOrSayCannotCreate(const RunServices& services, InputTextFile& input,
                           const TextLine& first_line) {
  try {
    CopyToOutput(services.files, input, first_line);
    PrintLine(services.console, messages::Success);
  } catch (...) {
    PrintLine(services.console, messages::CannotCreate);
  }
}

// The outer guard. Expected here: SerialNotANumber, FirstRecordUnstampable for a first
// line that cannot be stamped, a PlatformError of its reading or of the console
// for the inner guard's or the wrong-length line, bad_alloc.
void StampOrSayNotANumber(const RunServices& services, InputTextFile& input,
                          const std::string& digits, const std::string& serial_text) {
  try {
    // The wrong length prints a line of its own, so it is a returned
    // result; raised, it would be taken for not-a-number.
    const auto serial = PrepareSerial(digits);
    if (std::holds_alternative<SerialLengthWrong>(serial)) {
      PrintLine(services.console, messages::WrongLength);
      return;
    }
    TextLine first_line;
    input.ReadTextLine(first_line);
    StampFirstLine(first_line, std::get<SerialHex>(serial));
    CopyOrSayCannotCreate(services, input, first_line);
  } catch (...) {
    PrintLine(services.console, std::string(messages::NotANumberBefore) +
                                    ShownOnConsole(serial_text) + messages::NotANumberAfter);
  }
}

int RunUnguarded(const std::vector<std::string>& arguments, const RunServices& services) {
  if (arguments.size() != 2) {
    PrintLine(services.console, messages::UsageWrongCount);
    PrintLine(services.console, messages::UsageSynopsis);
    PrintLine(services.console, messages::UsageExample);
    return ExitReported;
  }
  const std::string& input_name = arguments[0];
  const std::string& serial_text = arguments[1];
  if (!InputFileExists(services.files, input_name)) {
    PrintLine(services.console, messages::NotFound);
    return ExitReported;
  }
  InputTextFile input = OpenInputFile(services.files, input_name);
  const std::string digits = StripDots(serial_text);
  StampOrSayNotANumber(services, input, digits, serial_text);
  return ExitReported;
}

std::string DescribeCurrentFailure(std::size_t max_callers) {
  try {
    throw;
  } catch (const PlatformError& error) {
    return FormatFailureReport(PlatformErrorText(error.code()), error.where(), max_callers);
  } catch (const std::bad_alloc&) {
    return FormatFailureReport(OutOfMemoryText, StackTrace::Capture(), max_callers);
  } catch (...) {
    // No platform error, no memory: the number of the outcome itself.
    return FormatFailureReport(RunTimeErrorText(ExitUnhandledFailure), StackTrace::Capture(),
                               max_callers);
  }
}

// Writes the report of the failure being handled and returns
// ExitUnhandledFailure; a report that cannot be written is lost, the status
// still tells. Called only inside a catch.
int ReportUnhandledFailure(const FailureReporting& report) noexcept {
  try {
    report.standard_output.Write(DescribeCurrentFailure(report.max_callers));
  } catch (...) {
    // Nowhere is left to say anything; the status still tells.
  }
  return ExitUnhandledFailure;
}

}  // namespace

int Run(const std::vector<std::string>& arguments, const RunServices& services) {
  try {
    return RunUnguarded(arguments, services);
  } catch (...) {
    return ReportUnhandledFailure(services.report);
  }
}

int RunProcess(const ProcessServices& services) {
  try {
    const std::unique_ptr<TextOutput> console = services.acquire_console();
    return Run(services.arguments(), RunServices{services.files, *console, services.report});
  } catch (const ConsoleUnavailable& error) {
    try {
      services.standard_error.Write(std::string(error.what()) + "\r\n");
    } catch (...) {
      // Standard error is gone too; the status still tells.
    }
    return ExitNoConsole;
  } catch (...) {
    return ReportUnhandledFailure(services.report);
  }
}

}  // namespace snstamp
