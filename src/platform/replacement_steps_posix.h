// The steps of a replacement with POSIX calls, which the protocol in
// replacement.h sequences, and the choices that the shipped tool makes for
// itself and tests make for them. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/look_posix.h"
#include "platform/replacement.h"

namespace snstamp {

/// Where a replacement's temporary comes from.
enum class TemporaryKind {
  /// An unnamed O_TMPFILE, named only at commit, wherever the file system
  /// and /proc allow it; else a named one. What SystemFileSystem() does.
  UnnamedWherePossible,
  /// Always a named temporary, as on a file system without O_TMPFILE.
  Named,
};

struct PosixFileSystemChoices {
  TemporaryKind temporaries = TemporaryKind::UnnamedWherePossible;
  /// The kernel's fs.protected_regular (0 off, 1 world-writable sticky
  /// directories, 2 also group-writable ones), read from /proc where
  /// unset. Tests set it: a machine may have the protection off.
  std::optional<int> protected_regular;
  /// Where the proc file system is mounted; tests name a directory that is
  /// none, as on a machine without /proc.
  std::string proc = "/proc";
  /// Runs between the look at an old file and its opening, where tests put
  /// another file under the name. The shipped tool sets none.
  std::function<void()> after_look;
};

/// The steps of a replacement of |name| with |choices|, refusing any of
/// |inputs|.
std::unique_ptr<ReplacementSteps> MakePosixReplacementSteps(std::string name,
                                                            const PosixFileSystemChoices& choices,
                                                            const OpenInputs& inputs);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_STEPS_POSIX_H_
