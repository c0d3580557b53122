// The steps of a replacement with POSIX calls, which the protocol in
// replacement.h sequences. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_

#include <memory>
#include <string>

#include "platform/files_posix.h"
#include "platform/look_posix.h"
#include "platform/replacement.h"

namespace snstamp {

/// The steps of a replacement of |name| with |choices|, refusing any of
/// |inputs|.
std::unique_ptr<ReplacementSteps> MakePosixReplacementSteps(std::string name,
                                                            const PosixFileSystemChoices& choices,
                                                            const OpenInputs& inputs);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_
