// The POSIX file system with a choice that the shipped tool makes for
// itself and tests make for it. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_FILES_POSIX_H_

#include "platform/files.h"

namespace snstamp {

/// Where a replacement's temporary comes from.
enum class TemporaryKind {
  /// An unnamed O_TMPFILE, named only at commit, wherever the file system
  /// and /proc allow it; else a named one. What SystemFileSystem() does.
  UnnamedWherePossible,
  /// Always a named temporary, as on a file system without O_TMPFILE.
  Named,
};

/// The platform's file system with temporaries of |kind|.
FileSystem& PosixFileSystem(TemporaryKind kind);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_POSIX_H_
