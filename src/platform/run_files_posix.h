// The files a replacement makes beside its target: the temporary that
// holds the new content and the copy of the old content, private while they
// are written, and the names they get. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_

#include <sys/types.h>

#include <string>

#include "platform/primitives_posix.h"
#include "platform/terminating_signals_posix.h"

namespace snstamp {

/// Renames |from| to |to| where no file has that name; false with errno
/// (EEXIST where one has). A file system that cannot refuse to replace
/// (EINVAL: some FUSE file systems) is asked whether the name is free just
/// before the rename.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

/// The files of one run beside |target|, in its directory, with names of
/// this process's own (TemporaryNameFor, CopyOfOldNameFor).
class RunFiles {
 public:
  /// |proc| is where the proc file system is mounted.
  RunFiles(std::string target, std::string proc);

  const std::string& directory() const { return directory_; }
  /// The directory opened for reading, or an invalid Fd with errno.
  Fd OpenDirectory() const;

  /// An O_TMPFILE in the directory, created with |mode|: nobody can reach it
  /// before it is named. It can be given a name only through /proc; without
  /// /proc (a chroot, a minimal container) it could never be named, so that
  /// is checked before anything is written to it. Invalid where it cannot
  /// be made so.
  Fd OpenLinkableUnnamed(mode_t mode) const;
  /// A file of this process alone, with no name: in the directory where the
  /// file system allows it, else in the system's temporary directory.
  Fd OpenPrivateUnnamed() const;
  /// Creates |fd| with |mode| under the next temporary name, which |name|
  /// takes charge of. Gives errno where none can be created, else 0.
  int CreateNamed(Fd& fd, NameToRemove& name, mode_t mode);

  /// Gives the unnamed file |fd| the next temporary name, which |name| takes
  /// charge of.
  void NameTemporary(int fd, NameToRemove& name);
  /// Gives |fd|, unnamed or under the temporary name that |temporary_name|
  /// holds, the first copy's name that no file has, and returns it.
  std::string NameCopy(int fd, NameToRemove& temporary_name);

 private:
  // Gives the unnamed |fd| the name |name|; false with errno where it cannot
  // (EEXIST where another file has it).
  bool LinkUnnamed(int fd, const std::string& name) const;

  std::string target_;
  std::string directory_;
  std::string proc_;
  int attempt_ = 0;  // of temporary names
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
