// The report of a failure that no guard of the run handles: where it was
// raised and what it was, on the standard output stream.
#ifndef SNSTAMP_PLATFORM_FAILURE_REPORT_H_
#define SNSTAMP_PLATFORM_FAILURE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace snstamp {

/// Code addresses of a call stack, innermost first, each as an offset from
/// the start of the module (executable or library) that holds it.
class StackTrace {
 public:
  /// The stack of the caller of Capture().
  static StackTrace Capture();
  std::vector<std::uint32_t> frames;
};

/// Most caller lines the report shows: a console shows few, a file many.
inline constexpr std::size_t ConsoleReportCallers = 9;
inline constexpr std::size_t FileReportCallers = 257;

/// The whole report, every line ended by CR LF:
///   "An unhandled exception occurred at 0xXXXXXXXX :", |message|, the
///   failure's address and up to |max_callers| caller addresses each as
///   "  0xXXXXXXXX", then an empty line.
std::string FormatFailureReport(std::string_view message, const StackTrace& where,
                                std::size_t max_callers);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FAILURE_REPORT_H_
