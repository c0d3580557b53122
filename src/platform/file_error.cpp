#include "platform/file_error.h"

#include <string>

namespace snstamp {

// Not inlined, so that the frame dropped below is always this constructor's
// own and the trace starts in the code that raises the error.
__attribute__((noinline)) FileError::FileError(int code)
    : std::runtime_error("platform error " + std::to_string(code)),
      code_(code),
      where_(StackTrace::Capture()) {
  if (!where_.frames.empty()) where_.frames.erase(where_.frames.begin());
}

}  // namespace snstamp
