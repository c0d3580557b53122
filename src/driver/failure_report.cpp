#include "driver/failure_report.h"

#include <algorithm>

#include "digits/hex_digits.h"

namespace snstamp {

namespace {

// "0x" and eight upper-case digits, most significant first.
void AppendAddress(std::string& out, std::uint32_t address) {
  char digits[8];
  EncodeHexUpper(address, digits);
  out += "0x";
  out.append(digits, sizeof digits);
}

}  // namespace

std::string RunTimeErrorText(unsigned number) {
  std::string text = std::to_string(number);
  if (text.size() < 3) text.insert(0, 3 - text.size(), '0');
  return "Unknown Run-Time error : " + text;
}

std::string PlatformErrorText(int code) {
  if (const char* kind = PlatformErrorKind(code)) return kind;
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
