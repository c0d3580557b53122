#include "platform/run_files_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>

#include <cstdio>
#include <utility>

#include "platform/file_identity_posix.h"
#include "platform/look_posix.h"

namespace snstamp {

bool WithoutUnixPermissions(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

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

void FdFile::Truncate(std::uint64_t size) {
  if (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) ThrowErrno();
}

void FdFile::Sync() {
  if (fsync(fd_.get()) != 0) ThrowErrno();
}

std::uint64_t FdFile::Size() {
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0) ThrowErrno();
  return static_cast<std::uint64_t>(st.st_size);
}

RunFile::RunFile(Fd fd, std::string name, RunFiles& run_files, bool outside)
    : FdFile(std::move(fd)), run_files_(run_files), outside_(outside) {
  if (!name.empty()) name_.Hold(std::move(name));
  struct stat st {};
  if (fstat(get(), &st) == 0) created_mode_ = st.st_mode & 07777;
}

// Closed before its name goes: a name removed while its file is open lingers
// on FUSE (".fuse_hidden...") and NFS (".nfs...") until the close.
RunFile::~RunFile() {
  Close();
  name_.Remove();
}

// Where another file took the name meanwhile, it is left to that file
// (EEXIST).
void RunFile::PlaceAt(const std::string& target) {
  if (name_.held() && fchmod(get(), created_mode_) != 0 && !WithoutUnixPermissions(errno)) {
    ThrowErrno();
  }
  const TerminatingSignalsHeld held;
  if (!name_.held()) {
    if (!run_files_.LinkUnnamed(get(), target)) ThrowErrno();
  } else {
    if (!RenameWithoutReplacing(name_.name(), target)) ThrowErrno();
    name_.Release();
  }
  run_files_.SyncDirectory();
}

bool RunFile::RenameOver(const std::string& target) {
  const TerminatingSignalsHeld held;
  if (!name_.held()) {
    std::string name = run_files_.TakeTemporaryName(
        [this](const std::string& candidate) { return run_files_.LinkUnnamed(get(), candidate); });
    if (name.empty()) ThrowErrno();
    name_.Hold(std::move(name));
  }
  if (rename(name_.name().c_str(), target.c_str()) != 0) {
    if (errno != EBUSY && errno != EPERM) ThrowErrno();
    return false;
  }
  name_.Release();
  run_files_.SyncDirectory();
  return true;
}

std::string RunFile::NameAsCopy(const std::string& target) {
  int attempt = 0;
  std::string name = RunFiles::TakeFirstFree(
      [&target](int n) {
        return CopyOfOldNameFor(target, static_cast<unsigned long>(getpid()), n);
      },
      attempt,
      [this](const std::string& candidate) {
        if (!name_.held()) return run_files_.LinkUnnamed(get(), candidate);
        if (!RenameWithoutReplacing(name_.name(), candidate)) return false;
        name_.Release();
        return true;
      });
  if (name.empty()) ThrowErrno();
  return name;
}

RunFiles::RunFiles(std::string target, std::string proc)
    : target_(std::move(target)), directory_(DirectoryOf(target_)), proc_(std::move(proc)) {}

Fd RunFiles::OpenDirectory() const {
  return Fd(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void RunFiles::SyncDirectory() const {
  const Fd directory = OpenDirectory();
  if (directory.valid()) (void)fsync(directory.get());
}

std::unique_ptr<RunFile> RunFiles::OpenLinkableUnnamed(mode_t mode) {
  Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
  struct stat by_fd {};
  struct stat by_proc {};
  if (fd.valid() && fstat(fd.get(), &by_fd) == 0 &&
      stat(ProcPath(proc_, fd.get()).c_str(), &by_proc) == 0 && SameFile(by_fd, by_proc)) {
    return std::make_unique<RunFile>(std::move(fd), "", *this, false);
  }
  return nullptr;
}

std::unique_ptr<RunFile> RunFiles::OpenPrivateUnnamed() {
  Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) ThrowErrno();
    fd = Fd(fcntl(fileno(file), F_DUPFD_CLOEXEC, 0));
    const int error = errno;
    (void)std::fclose(file);
    if (!fd.valid()) throw PlatformError(error);
  }
  return std::make_unique<RunFile>(std::move(fd), "", *this, true);
}

std::unique_ptr<RunFile> RunFiles::CreateNamed(mode_t mode) {
  const TerminatingSignalsHeld held;  // from the name made to its holder
  Fd fd;
  std::string name = TakeTemporaryName([&](const std::string& candidate) {
    fd = Fd(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
    return fd.valid();
  });
  if (name.empty()) return nullptr;
  return std::make_unique<RunFile>(std::move(fd), std::move(name), *this, false);
}

bool RunFiles::LinkUnnamed(int fd, const std::string& name) const {
  return linkat(AT_FDCWD, ProcPath(proc_, fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) ==
         0;
}

PosixCopyOfOld::PosixCopyOfOld(RunFiles& run_files, int old_file, bool beside_allowed)
    : run_files_(run_files), old_file_(old_file) {
  if (beside_allowed) {
    file_ = run_files_.OpenLinkableUnnamed(0600);
    if (!file_) file_ = run_files_.CreateNamed(0600);
  }
  if (!file_) file_ = run_files_.OpenPrivateUnnamed();
  if (!file_->outside()) {
    (void)fremovexattr(file_->get(), AccessAclAttribute);
    (void)fchmod(file_->get(), 0600);
  }
  cloned_ = ioctl(file_->get(), FICLONE, old_file_) == 0;
}

// The name is synced before the first byte of the old file changes, so that
// a power cut leaves it there to be found.
void PosixCopyOfOld::Name() {
  if (file_->outside()) return;
  name_ = file_->NameAsCopy(run_files_.target());
  const Fd directory = run_files_.OpenDirectory();
  if (!directory.valid() || fsync(directory.get()) != 0) ThrowErrno();
}

void PosixCopyOfOld::Remove() {
  file_.reset();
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
  if (fstat(file_->get(), &copy) != 0 || fstat(old_file_, &old) != 0) ThrowErrno();
  const auto block = static_cast<std::uint64_t>(copy.st_blksize);
  file_clone_range range{};
  range.src_fd = file_->get();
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
