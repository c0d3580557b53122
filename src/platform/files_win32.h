// The Windows file system as the stages see it, with what tests may set
// aside: the rule that the shipped tool applies under Wine, and how it
// waits for another program. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_FILES_WIN32_H_
#define SNSTAMP_PLATFORM_FILES_WIN32_H_

#include <memory>

#include "platform/files.h"
#include "platform/replacement_steps_win32.h"
#include "platform/wait_policy_win32.h"

namespace snstamp {

/// A file system of the platform with |rule| under Wine, waiting by |waits|.
std::unique_ptr<FileSystem> MakeWin32FileSystem(WineRule rule, const Win32Waits& waits);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_WIN32_H_
