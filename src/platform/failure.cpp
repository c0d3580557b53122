#include "platform/failure.h"

#include <string>

namespace snstamp {

// Not inlined, so that its return address lies in the code that raises the
// error: the trace starts there.
__attribute__((noinline)) PlatformError::PlatformError(int code)
    : std::runtime_error("platform error " + std::to_string(code)),
      code_(code),
      where_(StackTrace::CaptureFrom(__builtin_return_address(0))) {}

}  // namespace snstamp
