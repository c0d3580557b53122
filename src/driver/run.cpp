#include "driver/run.h"

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "driver/exit_status.h"
#include "driver/failure_report.h"
#include "driver/messages.h"
#include "driver/reasons.h"
#include "hexfile/hexfile.h"
#include "serial/serial.h"
#include "stamp/stamp.h"

// How the failures of a run become what the user sees, stage by stage:
//
//   stage                                        a failure there gives
//   opening the input, removing the dots         the report on stdout, 217
//   outer guard: serial, first line, stamp       the not-a-number line
//   inner guard: copy, close, success line       the cannot-create line
//
// A guard's own line that cannot be printed is a failure of the next guard
// out (the not-a-number line's gives the report). The success line is
// printed after the new file is in place, so a failure to print it gives
// the cannot-create line although "snstamp.hex" is the new file.
//
// Each outcome's status is ExitStatusOf's. For a script, the line that
// says why follows the outcome's line where the tool knows why: the
// failure a guard caught carries it (ReasonOfCurrentFailure), the refusal
// of the input is the file system's code, the wrong length is counted.

namespace snstamp {

namespace {

void PrintLine(const RunServices& services, std::string_view text) {
  // One write per line, so that each line is on the console as it ends.
  std::string line(text);
  line += services.script ? services.script->line_end : "\r\n";
  services.console.Write(line);
}

// Writes |line| and |line_end| to standard error; a line that cannot be
// written is lost, the status still tells.
void TellStandardError(TextOutput& standard_error, std::string_view line,
                       std::string_view line_end) noexcept {
  try {
    standard_error.Write(std::string(line) + std::string(line_end));
  } catch (...) {
    // Standard error is gone; the status still tells.
  }
}

// Writes |reason| as a line to a script's standard error, nowhere on the
// default path.
void SayWhy(const RunServices& services, const std::string& reason) noexcept {
  if (services.script && !reason.empty()) {
    TellStandardError(services.script->reasons, reason, services.script->line_end);
  }
}

// The reason of the failure being handled, for a script only.
std::string WhyForScript(const RunServices& services, const ReasonNames& names) noexcept {
  return services.script ? ReasonOfCurrentFailure(names) : std::string();
}

// The inner guard. Expected here: a PlatformError of the output (it may not be
// replaced, a write or the commit fails), of the input read during the copy,
// or of the console for the success line; bad_alloc for a long line.
Outcome CopyOrSayCannotCreate(const RunServices& services, const ReasonNames& names,
                              InputTextFile& input, const TextLine& first_line) {
  try {
    CopyToOutput(services.files, input, first_line);
    PrintLine(services, messages::Success);
    return Outcome::Created;
  } catch (...) {
    const std::string why = WhyForScript(services, names);
    PrintLine(services, messages::CannotCreate);
    SayWhy(services, why);
    return Outcome::CannotCreate;
  }
}

// The outer guard. Expected here: SerialNotANumber, FirstRecordUnstampable for a first
// line that cannot be stamped, a PlatformError of its reading or of the console
// for the inner guard's or the wrong-length line, bad_alloc.
Outcome StampOrSayNotANumber(const RunServices& services, const ReasonNames& names,
                             InputTextFile& input, const std::string& digits) {
  try {
    // The wrong length prints a line of its own, so it is a returned
    // result; raised, it would be taken for not-a-number.
    const auto serial = PrepareSerial(digits);
    if (std::holds_alternative<SerialLengthWrong>(serial)) {
      PrintLine(services, messages::WrongLength);
      if (services.script) {
        SayWhy(services, ReasonLine(names.serial, std::to_string(digits.size()) +
                                                      " characters without its dots"));
      }
      return Outcome::WrongLength;
    }
    TextLine first_line;
    input.ReadTextLine(first_line);
    StampFirstLine(first_line, std::get<SerialHex>(serial));
    return CopyOrSayCannotCreate(services, names, input, first_line);
  } catch (...) {
    const std::string why = WhyForScript(services, names);
    PrintLine(services, std::string(messages::NotANumberBefore) + ShownOnConsole(names.serial) +
                            messages::NotANumberAfter);
    SayWhy(services, why);
    return Outcome::NotANumber;
  }
}

Outcome RunUnguarded(const std::vector<std::string>& arguments, const RunServices& services) {
  if (arguments.size() != 2) {
    PrintLine(services, messages::UsageWrongCount);
    PrintLine(services, messages::UsageSynopsis);
    PrintLine(services, messages::UsageExample);
    return Outcome::WrongCount;
  }
  const ReasonNames names{arguments[0], arguments[1]};
  if (const int refusal = InputFileRefusal(services.files, names.input); refusal != 0) {
    PrintLine(services, messages::NotFound);
    if (services.script) SayWhy(services, ReasonLine(names.input, PlatformErrorReason(refusal)));
    return Outcome::NotFound;
  }
  InputTextFile input = OpenInputFile(services.files, names.input);
  const std::string digits = StripDots(names.serial);
  return StampOrSayNotANumber(services, names, input, digits);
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
    return ExitStatusOf(RunUnguarded(arguments, services), services.script != nullptr);
  } catch (...) {
    return ReportUnhandledFailure(services.report);
  }
}

namespace {

// Unset, empty and "0" are the default path, "1" a script; nothing else is
// taken.
std::optional<bool> ForScript(const std::optional<std::string>& setting) {
  if (!setting || setting->empty() || *setting == "0") return false;
  if (*setting == "1") return true;
  return std::nullopt;
}

// "--help", "-h" or "--version" alone: its lines, else none.
std::vector<std::string_view> InformationAsked(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1) return {};
  if (arguments[0] == "--help" || arguments[0] == "-h") {
    return {messages::UsageSynopsis, messages::UsageExample};
  }
  if (arguments[0] == "--version") return {messages::Version};
  return {};
}

void WriteLines(TextOutput& output, const std::vector<std::string_view>& lines,
                std::string_view line_end) {
  std::string text;
  for (const std::string_view line : lines) (text += line) += line_end;
  output.Write(text);
}

}  // namespace

int RunProcess(const ProcessServices& services) {
  try {
    const std::optional<bool> for_script = ForScript(services.script_setting());
    if (!for_script) {
      TellStandardError(services.standard_error, messages::SettingRefused, services.text_line_end);
      return ExitSettingRefused;
    }
    const std::vector<std::string> arguments = services.arguments();
    if (const auto lines = InformationAsked(arguments); !lines.empty()) {
      WriteLines(services.report.standard_output, lines, services.text_line_end);
      return ExitReported;
    }
    if (*for_script) {
      const ScriptReporting script{services.standard_error, services.text_line_end};
      return Run(arguments, RunServices{services.files, services.report.standard_output,
                                        services.report, &script});
    }
    const std::unique_ptr<TextOutput> console = services.acquire_console();
    return Run(arguments, RunServices{services.files, *console, services.report});
  } catch (const ConsoleUnavailable& error) {
    TellStandardError(services.standard_error, error.what(), "\r\n");
    return ExitNoConsole;
  } catch (...) {
    return ReportUnhandledFailure(services.report);
  }
}

}  // namespace snstamp
