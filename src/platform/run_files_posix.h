// The files a replacement makes beside its target: the temporary that
// holds the new content and the copy of the old content, private while they
// are written, the names they get, and the staged files over their
// descriptors. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/primitives_posix.h"
#include "platform/replacement.h"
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

/// A staged file of kind |Base| over a descriptor.
template <typename Base>
class FdStaged : public Base {
 public:
  explicit FdStaged(Fd fd = Fd()) : fd_(std::move(fd)) {}
  int get() const { return fd_.get(); }

  std::size_t Read(std::uint64_t offset, char* buffer, std::size_t size) override {
    return ReadSomeAt(fd_.get(), offset, buffer, size);
  }
  void Write(std::uint64_t offset, const char* data, std::size_t size) override {
    WriteAllAt(fd_.get(), offset, data, size);
  }
  void Truncate(std::uint64_t size) override {
    if (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) ThrowErrno();
  }
  void Sync() override {
    if (fsync(fd_.get()) != 0) ThrowErrno();
  }
  std::uint64_t Size() override {
    struct stat st {};
    if (fstat(fd_.get(), &st) != 0) ThrowErrno();
    return static_cast<std::uint64_t>(st.st_size);
  }

 protected:
  void Adopt(Fd fd) { fd_ = std::move(fd); }

 private:
  Fd fd_;
};

/// The old file or the temporary.
using FdFile = FdStaged<StagedFile>;

/// The copy of the old content: mode 0600, the access ACL that the
/// directory may give it dropped; unnamed where the file system and /proc
/// allow it, else under a temporary's name, which a kill while it is
/// written may leave behind, as it leaves a temporary. A clone of the old
/// file where the file system can make one, which takes no room of its own
/// until the old file's blocks change.
class PosixCopyOfOld : public FdStaged<CopyOfOld>, public ClonedCopy {
 public:
  /// A copy of the old file |old_file| of |run_files|, beside it where
  /// |beside_allowed|, else outside its directory.
  PosixCopyOfOld(RunFiles& run_files, int old_file, bool beside_allowed);
  PosixCopyOfOld(const PosixCopyOfOld&) = delete;
  PosixCopyOfOld& operator=(const PosixCopyOfOld&) = delete;
  ~PosixCopyOfOld() override;

  ClonedCopy* AsClone() override { return cloned_ ? this : nullptr; }
  void Name() override;
  void Remove() override;
  void CloneIntoOldFile(std::uint64_t offset) override;

 private:
  RunFiles& run_files_;
  int old_file_;
  bool beside_ = false;
  bool cloned_ = false;
  NameToRemove temporary_name_;  // a temporary's, until the copy is whole
  std::string name_;             // its own, once it is whole
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
