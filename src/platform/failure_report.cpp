#include "platform/failure_report.h"

#include <algorithm>
#include <iterator>

#include "platform/process.h"

namespace snstamp {

namespace {

// "0x" and eight upper-case digits, most significant first.
void AppendAddress(std::string& out, std::uint32_t address) {
  out += "0x";
  for (int shift = 28; shift >= 0; shift -= 4) out += "0123456789ABCDEF"[(address >> shift) & 0xF];
}

}  // namespace

// Not inlined: its return address is its caller's, where the trace starts.
__attribute__((noinline)) StackTrace StackTrace::Capture() {
  return CaptureFrom(__builtin_return_address(0));
}

// Not inlined: its return address is its caller's, where the trace starts
// when |return_address| is not found.
__attribute__((noinline)) StackTrace StackTrace::CaptureFrom(const void* return_address) {
  // This function's own frames, the failure and FileReportCallers callers,
  // and room for a sanitizer's interceptor frames.
  void* raw[FileReportCallers + 8];
  const std::size_t count = CaptureReturnAddresses(raw, std::size(raw));
  // Found by address, not counted: how many frames the walk itself takes
  // (an interceptor's among them) is the platform's and the sanitizer's.
  void** const end = raw + count;
  void** start = std::find(raw, end, return_address);
  if (start == end) start = std::find(raw, end, __builtin_return_address(0));
  const auto first = static_cast<std::size_t>(start - raw);
  StackTrace trace;
  for (std::size_t i = first; i < count; ++i) {
    // A return address points just past its call; step back into it so the
    // address lies inside the calling routine.
    const auto address = reinterpret_cast<std::uintptr_t>(raw[i]) - 1;
    trace.frames.push_back(static_cast<std::uint32_t>(address - ModuleBaseOf(raw[i])));
  }
  return trace;
}

std::string RunTimeErrorText(unsigned number) {
  std::string text = std::to_string(number);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return "Unknown Run-Time error : " + text;
}

std::string FileErrorText(int code) {
  if (const char* kind = FileErrorKind(code)) return kind;
  return RunTimeErrorText(static_cast<unsigned>(code));
}

std::string FormatFailureReport(std::string_view message, const StackTrace& where,
                                std::size_t max_callers) {
  // A stack that could not be captured still gives a well-formed report.
  const std::uint32_t failure_address = where.frames.empty() ? 0 : where.frames.front();
  std::string out = "An unhandled exception occurred at ";
  AppendAddress(out, failure_address);
  out += " :\r\n";
  out += message;
  out += "\r\n  ";
  AppendAddress(out, failure_address);
  out += "\r\n";
  const std::size_t callers =
      where.frames.empty() ? 0 : std::min(where.frames.size() - 1, max_callers);
  for (std::size_t i = 1; i <= callers; ++i) {
    out += "  ";
    AppendAddress(out, where.frames[i]);
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace snstamp
