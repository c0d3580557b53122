// The failure of a platform call (on a file, a device, the console): what
// every unit that touches the platform raises, without the report's
// formatting.
#ifndef SNSTAMP_PLATFORM_FAILURE_H_
#define SNSTAMP_PLATFORM_FAILURE_H_

#include <stdexcept>

#include "platform/stack_trace.h"

namespace snstamp {

/// A failed platform call. Carries the platform's error code (errno on
/// POSIX, GetLastError on Windows) and the call stack of the code that
/// raised it, that code first. The report names the error from its code
/// (PlatformErrorText); what() is for debugging only.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(int code);
  int code() const { return code_; }
  const StackTrace& where() const { return where_; }

 private:
  int code_;
  StackTrace where_;
};

// The platform's error codes (failure_posix.cpp, failure_win32.cpp):

/// The error code that a short write stands for: the disk is full.
int DiskFullErrorCode();

/// The name of the kind of the platform's error |code| as the failure
/// report gives it ("File not found", "Access denied", ...), or nullptr
/// where it is none of the named kinds.
const char* PlatformErrorKind(int code);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FAILURE_H_
