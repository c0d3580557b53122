#include "platform/files.h"

namespace snstamp {

FileError::FileError(int code)
    : std::runtime_error(FileErrorText(code)), code_(code), where_(StackTrace::Capture()) {}

}  // namespace snstamp
