#include "driver/run.h"

#include <new>
#include <string_view>

#include "driver/exit_status.h"
#include "driver/messages.h"
#include "hexfile/hexfile.h"
#include "platform/command_line.h"
#include "platform/failure_report.h"
#include "platform/process_end.h"
#include "serial/serial.h"
#include "stamp/stamp.h"

namespace snstamp {

namespace {

void PrintLine(TextOutput& console, std::string_view text) {
  // One write per line, so that each line is on the console as it ends.
  std::string line(text);
  line += "\r\n";
  console.Write(line);
}

// The report of the failure being handled; must be called inside a catch.
std::string DescribeCurrentFailure(std::size_t max_callers) {
  try {
    throw;
  } catch (const FileError& error) {
    return FormatFailureReport(error.what(), error.where(), max_callers);
  } catch (const std::bad_alloc&) {
    return FormatFailureReport("Out of memory", StackTrace::Capture(), max_callers);
  } catch (const std::exception& error) {
    return FormatFailureReport(error.what(), StackTrace::Capture(), max_callers);
  } catch (...) {
    return FormatFailureReport("Unknown failure", StackTrace::Capture(), max_callers);
  }
}

}  // namespace

int Run(const std::vector<std::string>& arguments, const RunServices& services) {
  TextOutput& console = services.console;
  try {
    if (arguments.size() != 2) {
      PrintLine(console, messages::UsageWrongCount);
      PrintLine(console, messages::UsageSynopsis);
      PrintLine(console, messages::UsageExample);
      return ExitReported;
    }
    const std::string& input_name = arguments[0];
    const std::string& serial_text = arguments[1];
    if (!InputFileExists(services.files, input_name)) {
      PrintLine(console, messages::NotFound);
      return ExitReported;
    }
    InputTextFile input = OpenInputFile(services.files, input_name);

    // The outer guard: whatever fails from here on, the serial number, the
    // reading of the first line or its stamping, the user hears that the
    // serial number is not a number.
    try {
      const auto serial = PrepareSerial(serial_text);
      if (std::holds_alternative<SerialLengthWrong>(serial)) {
        PrintLine(console, messages::WrongLength);
        return ExitReported;
      }
      TextLine first_line;
      input.ReadTextLine(first_line);
      StampFirstLine(first_line, std::get<SerialHex>(serial));

      // The inner guard: any failure of the copy is one of the output.
      try {
        CopyToOutput(services.files, input, first_line);
        PrintLine(console, messages::Success);
      } catch (...) {
        PrintLine(console, messages::CannotCreate);
      }
    } catch (...) {
      PrintLine(console,
                std::string(messages::NotANumberBefore) + serial_text + messages::NotANumberAfter);
    }
    return ExitReported;
  } catch (...) {
    try {
      services.standard_output.Write(DescribeCurrentFailure(services.max_report_callers));
    } catch (...) {
      // Nowhere is left to say anything; the status still tells.
    }
    return ExitUnhandledFailure;
  }
}

void Main(int argc, char** argv) {
  std::unique_ptr<TextOutput> console;
  try {
    console = AcquireConsole();
  } catch (const ConsoleUnavailable& error) {
    try {
      StandardError().Write(std::string(error.what()) + "\r\n");
    } catch (...) {
      // Standard error is gone too; the status still tells.
    }
    EndProcess(ExitNoConsole);
  }
  const RunServices services{
      SystemFileSystem(), *console, StandardOutput(),
      StandardOutputIsCharacterDevice() ? ConsoleReportCallers : FileReportCallers};
  EndProcess(Run(CommandLineArguments(argc, argv), services));
}

}  // namespace snstamp
