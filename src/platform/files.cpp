#include "platform/files.h"

namespace snstamp {

std::string FileErrorText(int code) {
  if (const char* kind = FileErrorKind(code)) return kind;
  // Windows codes are DWORDs: one past INT_MAX arrives here negative.
  std::string number = std::to_string(static_cast<unsigned>(code));
  if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
  return "Unknown Run-Time error : " + number;
}

std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt) {
  return target + "." + std::to_string(process) + "." + std::to_string(attempt) + ".tmp";
}

FileError::FileError(int code)
    : std::runtime_error(FileErrorText(code)), code_(code), where_(StackTrace::Capture()) {}

}  // namespace snstamp
