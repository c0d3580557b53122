#include "platform/run_files_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <cstdio>
#include <utility>

#include "platform/file_identity_posix.h"
#include "platform/files.h"
#include "platform/look_posix.h"

namespace snstamp {

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(from.c_str(), to.c_str()) == 0;
}

RunFiles::RunFiles(std::string target, std::string proc)
    : target_(std::move(target)), directory_(DirectoryOf(target_)), proc_(std::move(proc)) {}

Fd RunFiles::OpenDirectory() const {
  return Fd(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Fd RunFiles::OpenLinkableUnnamed(mode_t mode) const {
  Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  struct stat by_fd {};
  struct stat by_proc {};
  if (fd.valid() && fstat(fd.get(), &by_fd) == 0 &&
      stat(ProcPath(proc_, fd.get()).c_str(), &by_proc) == 0 && SameFile(by_fd, by_proc)) {
    return fd;
  }
  return Fd();
}

Fd RunFiles::OpenPrivateUnnamed() const {
  Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) ThrowErrno();
  fd = Fd(fcntl(fileno(file), F_DUPFD_CLOEXEC, 0));
  const int error = errno;
  (void)std::fclose(file);
  if (!fd.valid()) throw PlatformError(error);
  return fd;
}

int RunFiles::CreateNamed(Fd& fd, NameToRemove& name, mode_t mode) {
  const TerminatingSignalsHeld held;
  while (true) {
    std::string candidate =
        TemporaryNameFor(target_, static_cast<unsigned long>(getpid()), attempt_++);
    fd = Fd(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.valid()) {
      name.Hold(std::move(candidate));
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
}

void RunFiles::NameTemporary(int fd, NameToRemove& name) {
  while (true) {
    std::string candidate =
        TemporaryNameFor(target_, static_cast<unsigned long>(getpid()), attempt_++);
    if (LinkUnnamed(fd, candidate)) {
      name.Hold(std::move(candidate));
      return;
    }
    if (errno != EEXIST) ThrowErrno();
  }
}

std::string RunFiles::NameCopy(int fd, NameToRemove& temporary_name) {
  const TerminatingSignalsHeld held;
  for (int attempt = 0;; ++attempt) {
    std::string candidate =
        CopyOfOldNameFor(target_, static_cast<unsigned long>(getpid()), attempt);
    const bool named = temporary_name.held()
                           ? RenameWithoutReplacing(temporary_name.name(), candidate)
                           : LinkUnnamed(fd, candidate);
    if (named) {
      temporary_name.Release();
      return candidate;
    }
    if (errno != EEXIST) ThrowErrno();
  }
}

bool RunFiles::LinkUnnamed(int fd, const std::string& name) const {
  return linkat(AT_FDCWD, ProcPath(proc_, fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
         0;
}

PosixCopyOfOld::PosixCopyOfOld(RunFiles& run_files, int old_file, bool beside_allowed)
    : run_files_(run_files), old_file_(old_file) {
  Fd fd;
  if (beside_allowed) {
    fd = run_files_.OpenLinkableUnnamed(0600);
    if (!fd.valid() && run_files_.CreateNamed(fd, temporary_name_, 0600) != 0) fd.Reset();
  }
  beside_ = fd.valid();
  if (!beside_) fd = run_files_.OpenPrivateUnnamed();
  if (beside_) {
    (void)fremovexattr(fd.get(), AccessAclAttribute);
    (void)fchmod(fd.get(), 0600);
  }
  cloned_ = ioctl(fd.get(), FICLONE, old_file_) == 0;
  Adopt(std::move(fd));
}

// Closed before its name goes: a name removed while its file is open lingers
// on FUSE (".fuse_hidden...") and NFS (".nfs...") until the close.
PosixCopyOfOld::~PosixCopyOfOld() {
  Adopt(Fd());
  temporary_name_.Remove();
}

// The name is synced before the first byte of the old file changes, so that
// a power cut leaves it there to be found.
void PosixCopyOfOld::Name() {
  if (!beside_) return;
  name_ = run_files_.NameCopy(get(), temporary_name_);
  const Fd directory = run_files_.OpenDirectory();
  if (!directory.valid() || fsync(directory.get()) != 0) ThrowErrno();
}

void PosixCopyOfOld::Remove() {
  Adopt(Fd());
  temporary_name_.Remove();
  if (!name_.empty()) (void)unlink(name_.c_str());
  name_.clear();
}

// FICLONERANGE from the block that holds |offset| on (the next one where
// |offset| is not at a block's start) to the copy's end. A part-filled last
// block may be cloned only to the end of a file: an old file that grew is
// cut at that block boundary first (never at the first block, which holds
// the mark), which frees blocks and takes no room.
void PosixCopyOfOld::CloneIntoOldFile(std::uint64_t offset) {
  struct stat copy {};
  struct stat old {};
  if (fstat(get(), &copy) != 0 || fstat(old_file_, &old) != 0) ThrowErrno();
  const auto block = static_cast<std::uint64_t>(copy.st_blksize);
  file_clone_range range{};
  range.src_fd = get();
  range.src_offset = (offset + block - 1) / block * block;
  range.dest_offset = range.src_offset;
  if (range.src_offset >= static_cast<std::uint64_t>(copy.st_size) && offset != 0) return;
  if (range.src_offset > 0 && old.st_size > copy.st_size &&
      ftruncate(old_file_, static_cast<off_t>(range.src_offset)) != 0) {
    ThrowErrno();
  }
  if (ioctl(old_file_, FICLONERANGE, &range) != 0) ThrowErrno();
}

}  // namespace snstamp
