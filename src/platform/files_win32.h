// The Windows file system as the stages see it, with what tests may set
// aside: the rule that the shipped tool applies under Wine, and how it
// waits for another program. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_FILES_WIN32_H_
#define SNSTAMP_PLATFORM_FILES_WIN32_H_

#include <memory>

#include "platform/files.h"
#include "platform/wait_policy_win32.h"

namespace snstamp {

/// What the file system makes of running under Wine.
enum class WineRule {
  /// Every old file is rewritten in place, so that its Unix mode stays as
  /// it was: the replacement steps decide so before any fact is judged.
  /// What SystemFileSystem() does.
  RewriteInPlace,
  /// Judged as on Windows, from the facts alone: lets the tests, which run
  /// under Wine, take the rename path too.
  JudgeAsOnWindows,
};

/// A file system of the platform with |rule| under Wine, waiting by |waits|.
std::unique_ptr<FileSystem> MakeWin32FileSystem(WineRule rule, const Win32Waits& waits);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_WIN32_H_
