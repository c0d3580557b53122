// The failure of a platform call on a file or device, the console included.
#ifndef SNSTAMP_PLATFORM_FILE_ERROR_H_
#define SNSTAMP_PLATFORM_FILE_ERROR_H_

#include <stdexcept>

#include "platform/failure_report.h"

namespace snstamp {

/// A failed platform call. Carries the platform's error code (errno on
/// POSIX, GetLastError on Windows) and the call stack of the code that
/// raised it, that code first. The report names the error from its code
/// (FileErrorText); what() is for debugging only.
class FileError : public std::runtime_error {
 public:
  explicit FileError(int code);
  int code() const { return code_; }
  const StackTrace& where() const { return where_; }

 private:
  int code_;
  StackTrace where_;
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILE_ERROR_H_
