// The steps of a replacement with Win32 calls, which the protocol in
// replacement.h sequences, and the rule they follow under Wine. Not for use
// outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_

#include <memory>
#include <string>

#include "platform/look_win32.h"
#include "platform/replacement.h"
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

/// The steps of a replacement of |name| with |rule| under Wine, waiting by
/// |waits|, refusing any of |inputs|.
std::unique_ptr<ReplacementSteps> MakeWin32ReplacementSteps(std::string name, WineRule rule,
                                                            const Win32Waits& waits,
                                                            const OpenInputs& inputs);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_
