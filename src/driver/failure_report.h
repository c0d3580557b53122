// The report of a failure that no guard of the run handles: where it was
// raised and what it was, on the standard output stream.
#ifndef SNSTAMP_DRIVER_FAILURE_REPORT_H_
#define SNSTAMP_DRIVER_FAILURE_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace snstamp {

/// Most caller lines the report shows: a console shows few, a file all a
/// trace is sure to hold.
inline constexpr std::size_t ConsoleReportCallers = 9;
inline constexpr std::size_t FileReportCallers = StackTraceCallers;

/// The message of a failure the report cannot name otherwise:
/// "Unknown Run-Time error : " and |number| in at least three digits.
std::string RunTimeErrorText(unsigned number);

/// The message of the platform's error |code|: the name of its kind
/// ("File not found", "Invalid filename", "Too many open files", "Access
/// denied", "Invalid file handle") or else RunTimeErrorText of the code, read
/// as unsigned (Windows codes are DWORDs).
std::string PlatformErrorText(int code);

inline constexpr const char* OutOfMemoryText = "Out of memory";

/// The whole report, every line ended by CR LF:
///   "An unhandled exception occurred at 0xXXXXXXXX :", |message|, the
///   failure's address and up to |max_callers| caller addresses each as
///   "  0xXXXXXXXX", then an empty line.
std::string FormatFailureReport(std::string_view message, const StackTrace& where,
                                std::size_t max_callers);

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_FAILURE_REPORT_H_
