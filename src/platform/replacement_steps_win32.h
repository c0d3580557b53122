// The steps of a replacement with Win32 calls, which the protocol in
// replacement.h sequences. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_

#include <memory>
#include <string>

#include "platform/files_win32.h"
#include "platform/look_win32.h"
#include "platform/replacement.h"

namespace snstamp {

/// The steps of a replacement of |name| with |rule| under Wine, waiting by
/// |waits|, refusing any of |inputs|.
std::unique_ptr<ReplacementSteps> MakeWin32ReplacementSteps(std::string name, WineRule rule,
                                                            const Win32Waits& waits,
                                                            const OpenInputs& inputs);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_STEPS_WIN32_H_
