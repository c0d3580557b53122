// The files a replacement makes beside its target: the temporary that
// holds the new content and the copy of the old content, private while they
// are written, the names they get, and the staged files over their
// descriptors. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/primitives_posix.h"
#include "platform/replacement.h"
#include "platform/terminating_signals_posix.h"

namespace snstamp {

/// True where a change of mode failed with |error| because the file system
/// keeps no Unix permissions (FAT, exFAT, some FUSE file systems).
bool WithoutUnixPermissions(int error);

/// Renames |from| to |to| where no file has that name; false with errno
/// (EEXIST where one has). A file system that cannot refuse to replace
/// (EINVAL: some FUSE file systems) is asked whether the name is free just
/// before the rename.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

/// A staged file over the descriptor it holds, closed as it goes.
class FdFile : public StagedFile {
 public:
  explicit FdFile(Fd fd) : fd_(std::move(fd)) {}
  int get() const { return fd_.get(); }

  std::size_t Read(std::uint64_t offset, char* buffer, std::size_t size) override {
    return ReadSomeAt(fd_.get(), offset, buffer, size);
  }
  void Write(std::uint64_t offset, const char* data, std::size_t size) override {
    WriteAllAt(fd_.get(), offset, data, size);
  }
  void Truncate(std::uint64_t size) override;
  void Sync() override;
  std::uint64_t Size() override;

 protected:
  void Close() { fd_.Reset(); }

 private:
  Fd fd_;
};

class RunFiles;

/// A file that one run makes beside its target (or, where the directory
/// takes none, outside it): the temporary that holds the new content, and
/// the file of the copy of the old content. Unnamed where the file system
/// and /proc allow it, else under a temporary's name (TemporaryNameFor);
/// closed, then that name removed, as it goes.
class RunFile : public FdFile {
 public:
  /// |fd|, under the temporary name |name| (none: unnamed), of |run_files|;
  /// |outside| where it is not in the target's directory.
  RunFile(Fd fd, std::string name, RunFiles& run_files, bool outside);
  ~RunFile() override;
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  /// Outside the target's directory, where no rename can bring it.
  bool outside() const { return outside_; }
  /// The mode the kernel gave it as it was created, before any change.
  mode_t created_mode() const { return created_mode_; }

  /// Puts it under |target|, where no file has that name, as an ordinary
  /// create would have made it there (its created mode given back), and
  /// syncs the directory.
  void PlaceAt(const std::string& target);
  /// Renames it over |target|, giving an unnamed one a temporary name
  /// first, and syncs the directory; false where the file system refuses
  /// to rename over that file (EBUSY: a mount point; EPERM: a directory that
  /// lets no name go), the name it got then removed as it goes.
  bool RenameOver(const std::string& target);
  /// Gives it, unnamed or under its temporary name, the first copy's name
  /// (CopyOfOldNameFor) that no file has, which it keeps, and returns it.
  std::string NameAsCopy(const std::string& target);

 private:
  RunFiles& run_files_;
  NameToRemove name_;  // none while unnamed
  bool outside_;
  mode_t created_mode_ = 0600;
};

/// The files of one run beside |target|, in its directory, with names of
/// this process's own (TemporaryNameFor, CopyOfOldNameFor).
class RunFiles {
 public:
  /// |proc| is where the proc file system is mounted.
  RunFiles(std::string target, std::string proc);

  const std::string& target() const { return target_; }
  /// The directory opened for reading, or an invalid Fd with errno.
  Fd OpenDirectory() const;
  /// Syncs the directory, where it can, once a name in it is in place for
  /// good: that only hastens the name's way to disk, so the result changes
  /// nothing.
  void SyncDirectory() const;

  /// An O_TMPFILE in the directory, created with |mode|: nobody can reach it
  /// before it is named. It can be given a name only through /proc; without
  /// /proc (a chroot, a minimal container) it could never be named, so that
  /// is checked before anything is written to it. nullptr where it cannot
  /// be made so.
  std::unique_ptr<RunFile> OpenLinkableUnnamed(mode_t mode);
  /// A file of this process alone, with no name, outside the reach of a
  /// rename: in the directory where the file system allows it, else in the
  /// system's temporary directory.
  std::unique_ptr<RunFile> OpenPrivateUnnamed();
  /// A file created with |mode| under the next temporary name; nullptr with
  /// errno where none can be created.
  std::unique_ptr<RunFile> CreateNamed(mode_t mode);

  /// Gives the unnamed file |fd| the name |name|; false with errno where it
  /// cannot (EEXIST where another file has it).
  bool LinkUnnamed(int fd, const std::string& name) const;
  /// Calls |take| on the names |name_for| makes from |attempt| on until one
  /// is not taken (|take| false with EEXIST), with every terminating signal
  /// held; returns that name, or an empty one with errno where |take| fails
  /// otherwise.
  template <typename NameFor, typename Take>
  static std::string TakeFirstFree(NameFor name_for, int& attempt, Take take) {
    const TerminatingSignalsHeld held;
    while (true) {
      std::string candidate = name_for(attempt++);
      if (take(candidate)) return candidate;
      if (errno != EEXIST) return {};
    }
  }
  /// The next temporary name that |take| can take, as TakeFirstFree().
  template <typename Take>
  std::string TakeTemporaryName(Take take) {
    return TakeFirstFree(
        [this](int attempt) {
          return TemporaryNameFor(target_, static_cast<unsigned long>(getpid()), attempt);
        },
        attempt_, take);
  }

 private:
  std::string target_;
  std::string directory_;
  std::string proc_;
  int attempt_ = 0;  // of temporary names
};

/// The copy of the old content: mode 0600, the access ACL that the
/// directory may give it dropped; a RunFile until it is whole, which a kill
/// while it is written may leave behind under a temporary's name, as it
/// leaves a temporary. A clone of the old file where the file system can
/// make one, which takes no room of its own until the old file's blocks
/// change.
class PosixCopyOfOld : public CopyOfOld, public ClonedCopy {
 public:
  /// A copy of the old file |old_file| of |run_files|, beside it where
  /// |beside_allowed|, else outside its directory.
  PosixCopyOfOld(RunFiles& run_files, int old_file, bool beside_allowed);

  StagedFile& File() override { return *file_; }
  ClonedCopy* AsClone() override { return cloned_ ? this : nullptr; }
  void Name() override;
  void Remove() override;
  void CloneIntoOldFile(std::uint64_t offset) override;

 private:
  RunFiles& run_files_;
  int old_file_;
  std::unique_ptr<RunFile> file_;
  bool cloned_ = false;
  std::string name_;  // its own, once it is whole
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_RUN_FILES_POSIX_H_
