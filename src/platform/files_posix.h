// The POSIX file system with the choices that the shipped tool makes for
// itself and tests make for it. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_FILES_POSIX_H_

#include <memory>

#include "platform/files.h"
#include "platform/replacement_steps_posix.h"

namespace snstamp {

/// A file system of its own with |choices|; the shipped tool uses
/// SystemFileSystem().
std::unique_ptr<FileSystem> MakePosixFileSystem(const PosixFileSystemChoices& choices);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_POSIX_H_
