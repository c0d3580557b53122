#include "platform/files_posix.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/primitives_posix.h"
#include "platform/replacement.h"
#include "platform/terminating_signals_posix.h"

namespace snstamp {

bool CanRenameIntoPlace(const PosixCommitFacts& facts) {
  return !facts.staged_outside && !facts.append_only_directory && facts.reached_by_its_own_name &&
         facts.old_links == 1 && facts.old_inode_flags && facts.new_inode_flags &&
         *facts.old_inode_flags == *facts.new_inode_flags && facts.old_project &&
         facts.new_project && *facts.old_project == *facts.new_project &&
         (facts.old_mode & 07000) == 0 && facts.new_owner == facts.old_owner &&
         facts.new_group == facts.old_group && facts.new_mode == facts.old_mode &&
         facts.old_attributes && facts.new_attributes &&
         *facts.old_attributes == *facts.new_attributes;
}

namespace {

// The errno values that the refusals below raise never reach the user, who
// sees the cannot-create line for each; they tell the refusals apart in a
// report and in a debugger.

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// One file may be seen through two mounts (a bindfs mirror, an overlayfs
// merged view) with two device numbers but the same inode number, size and
// modification time to the nanosecond. Two distinct files alike in all
// three are taken for one: a rare refusal, never a lost input.
bool MaybeSameFile(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) ||
         (a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
          a.st_mtim.tv_nsec == b.st_mtim.tv_nsec);
}

// Where the file system keeps no Unix permissions (FAT, exFAT, some FUSE
// file systems), changing them is refused with one of these.
bool WithoutUnixPermissions(int error) {
  return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

// The name of descriptor |fd| in the proc file system mounted at |proc|.
std::string ProcPath(const std::string& proc, int fd) {
  return proc + "/self/fd/" + std::to_string(fd);
}

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// What a name leads to, followed through symbolic links as an open follows
// them (so the kernel's link protections apply), held by an O_PATH
// descriptor, which opens nothing: no FIFO's reader or writer wakes, no
// serial port resets.
struct Look {
  Fd path;
  struct stat st {};
};

// The look at |name|, or nothing with errno set.
std::optional<Look> LookAt(const std::string& name) {
  Look look{Fd(open(name.c_str(), O_PATH | O_CLOEXEC))};
  if (!look.path.valid() || fstat(look.path.get(), &look.st) != 0) return std::nullopt;
  return look;
}

// Opens the very file that |look| holds, with |access|, even where another
// file has taken its name since: through /proc. Without /proc, by |name|,
// then checked to be the same file (a FIFO swapped in for a regular file is
// opened without waiting, and refused). An invalid Fd with errno set on
// failure.
Fd Reopen(const Look& look, const std::string& name, int access, const std::string& proc) {
  Fd fd(open(ProcPath(proc, look.path.get()).c_str(), access | O_CLOEXEC | O_NOCTTY));
  if (fd.valid() || errno != ENOENT) return fd;
  const int no_wait = S_ISREG(look.st.st_mode) ? O_NONBLOCK : 0;
  fd = Fd(open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | no_wait));
  if (!fd.valid()) return fd;
  struct stat st {};
  const int flags = fcntl(fd.get(), F_GETFL);
  if (fstat(fd.get(), &st) != 0 || !SameFile(st, look.st) || flags < 0 ||
      fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fd.Reset();
    errno = EWOULDBLOCK;
  }
  return fd;
}

// Exclusive use among the tool's own openings of regular files: an advisory
// lock that a second opening of the same file, by this run or another, under
// any name, cannot take. Programs that take no lock are not kept out.
bool Lock(const Fd& fd) { return flock(fd.get(), LOCK_EX | LOCK_NB) == 0; }

// The files a file system holds open for reading, so that a replacement can
// refuse any of them, whatever name or mount it is reached by.
class OpenInputs {
 public:
  void Add(const struct stat& st) { files_.push_back(st); }
  void Remove(const struct stat& st) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (SameFile(*it, st)) {
        files_.erase(it);
        return;
      }
    }
  }
  bool Holds(const struct stat& st) const {
    return std::ranges::any_of(files_,
                               [&](const struct stat& file) { return MaybeSameFile(file, st); });
  }

 private:
  std::vector<struct stat> files_;
};

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(Fd fd, const struct stat& st, OpenInputs& inputs)
      : fd_(std::move(fd)), st_(st), inputs_(inputs) {
    inputs_.Add(st_);
  }
  ~PosixInputFile() override { inputs_.Remove(st_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    return ReadSome(fd_.get(), buffer, size);
  }

 private:
  Fd fd_;
  struct stat st_;
  OpenInputs& inputs_;
};

// An ordinary create, where fs.protected_regular is on, refuses to open an
// existing file in a sticky directory that others may write (a shared
// /tmp) when the file belongs neither to the runner nor to the directory's
// owner: a file planted there for root to write into. The old file is
// opened without O_CREAT, so the check is made here, on the directory that
// holds the file the name leads to.
bool PlantedInASharedDirectory(const std::string& name, const struct stat& file, int level) {
  if (level <= 0) return false;
  char resolved[PATH_MAX];
  struct stat directory {};
  if (realpath(name.c_str(), resolved) == nullptr ||
      stat(DirectoryOf(resolved).c_str(), &directory) != 0) {
    return false;
  }
  if ((directory.st_mode & S_ISVTX) == 0 || file.st_uid == directory.st_uid ||
      file.st_uid == geteuid()) {
    return false;
  }
  return (directory.st_mode & S_IWOTH) != 0 || (level >= 2 && (directory.st_mode & S_IWGRP) != 0);
}

// Renames |from| to |to| where no file has that name; false with errno
// (EEXIST where one has). A file system that cannot refuse to replace
// (EINVAL: some FUSE file systems) is asked whether the name is free just
// before the rename.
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

int KernelProtectedRegular() {
  int level = 0;
  std::ifstream("/proc/sys/fs/protected_regular") >> level;
  return level;
}

// Reserves room for what the new content adds, before the first byte of the
// old file changes, so that a full disk refuses the rewrite instead of
// cutting it short. FALLOC_FL_KEEP_SIZE leaves the size as it is
// (posix_fallocate would grow the file, and the C library emulates it by
// writing); only growth is reserved. Where the file system cannot reserve,
// a full disk mid-write is undone by writing the old content back.
void ReserveRoom(int fd, off_t from, off_t to) {
  if (to <= from || fallocate(fd, FALLOC_FL_KEEP_SIZE, from, to - from) == 0) return;
  if (errno != EOPNOTSUPP && errno != ENOSYS) ThrowErrno();
}

// What |call| (fgetxattr or flistxattr on one file) gives: asked for its
// size, then read, and again where it grew in between. Nothing where it
// cannot be read; empty where the file system keeps no attributes.
template <typename Call>
std::optional<std::vector<char>> ReadSized(Call call) {
  while (true) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0 && errno == EOPNOTSUPP) return std::vector<char>();
    if (size < 0) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t read = call(bytes.data(), bytes.size());
    if (read >= 0) {
      bytes.resize(static_cast<std::size_t>(read));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// Every extended attribute of |fd| that this process can see (the ACL and
// file capabilities among them), or nothing where one cannot be read.
std::optional<FileAttributes> ReadAttributes(int fd) {
  const auto names =
      ReadSized([&](char* list, std::size_t size) { return flistxattr(fd, list, size); });
  if (!names) return std::nullopt;
  FileAttributes attributes;
  for (const char* name = names->data(); name < names->data() + names->size();
       name += std::strlen(name) + 1) {
    auto value =
        ReadSized([&](char* bytes, std::size_t size) { return fgetxattr(fd, name, bytes, size); });
    if (!value) return std::nullopt;
    attributes.emplace(name, std::move(*value));
  }
  return attributes;
}

// The value of the attribute |name| of |fd|, or nothing where it has none or
// it cannot be read.
std::optional<std::vector<char>> AttributeOf(int fd, const char* name) {
  return ReadSized([&](char* bytes, std::size_t size) { return fgetxattr(fd, name, bytes, size); });
}

// The inode flags of |fd| (append-only, no-dump, no copy-on-write, ...): 0
// where the file system keeps none, nothing where they cannot be read.
std::optional<unsigned> InodeFlags(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return static_cast<unsigned>(flags);
  if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) return 0u;
  return std::nullopt;
}

// The project (XFS, ext4 quotas) and extended flags of |fd|, as
// FS_IOC_FSGETXATTR gives them; none where the file system keeps none.
std::optional<FileProject> ProjectOf(int fd) {
  fsxattr attributes{};
  if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0) {
    return FileProject{attributes.fsx_projid, attributes.fsx_xflags};
  }
  if (errno == ENOTTY || errno == EOPNOTSUPP || errno == EINVAL || errno == ENOSYS) {
    return FileProject{};
  }
  return std::nullopt;
}

constexpr const char* AccessAclAttribute = "system.posix_acl_access";
constexpr const char* CapabilityAttribute = "security.capability";

// The old file that a replacement takes the place of, held open for writing
// with exclusive use until the replacement ends; for reading too where the
// runner may read it.
struct OldFile {
  Fd fd;
  bool readable = false;
};

// The steps of a replacement with POSIX calls. The temporary is made in
// the target's directory, unnamed where the file system and /proc allow it.
class PosixReplacementSteps : public ReplacementSteps {
 public:
  PosixReplacementSteps(std::string name, const PosixFileSystemChoices& choices,
                        const OpenInputs& inputs)
      : name_(std::move(name)),
        directory_(DirectoryOf(name_)),
        choices_(choices),
        inputs_(inputs) {}

  // Nothing but a regular file is ever opened as the old file; a symbolic
  // link is followed to it, and one that leads nowhere, in a loop, or to
  // anything else is refused.
  bool HoldOldFile() override {
    const std::optional<Look> look = LookAt(name_);
    if (!look) {
      const int error = errno;
      struct stat link {};
      if (error == ENOENT && lstat(name_.c_str(), &link) != 0 && errno == ENOENT) return false;
      throw PlatformError(error);  // a dangling link (ENOENT), a loop (ELOOP), no access
    }
    const struct stat& st = look->st;
    if (S_ISDIR(st.st_mode)) throw PlatformError(EISDIR);
    if (!S_ISREG(st.st_mode)) throw PlatformError(EPERM);  // a FIFO, socket or device
    if (inputs_.Holds(st)) throw PlatformError(EWOULDBLOCK);
    if (PlantedInASharedDirectory(name_, st,
                                  choices_.protected_regular.value_or(KernelProtectedRegular()))) {
      throw PlatformError(EACCES);
    }
    if (choices_.after_look) choices_.after_look();
    OldFile old{Reopen(*look, name_, O_RDWR, choices_.proc), true};
    if (!old.fd.valid() && errno == EACCES)
      old = OldFile{Reopen(*look, name_, O_WRONLY, choices_.proc), false};
    if (!old.fd.valid() || !Lock(old.fd)) ThrowErrno();
    old_ = std::move(old);
    return true;
  }

  // A directory that takes no new name (read-only, or not the runner's) is
  // no obstacle where an old file is there to be rewritten in place: the
  // content is then staged outside it. A directory that lets no name go
  // again (append-only) gets no named temporary where an old file is there.
  void CreateTemporary() override {
    append_only_directory_ = (InodeFlags(DirectoryFd().get()).value_or(0) & FS_APPEND_FL) != 0;
    if (choices_.temporaries == TemporaryKind::UnnamedWherePossible || append_only_directory_) {
      // Created 0666, so that the kernel gives it what an ordinary create
      // would (the umask, the directory's default ACL).
      temp_ = OpenLinkableUnnamed(0666);
    }
    if (temp_.valid()) return;
    if (old_ && append_only_directory_) {
      temp_ = UnnamedPrivateFile();
      staged_outside_ = true;
      return;
    }
    const int error = CreateNamedTemporary();
    if (temp_.valid()) return;
    if (!old_ || (error != EACCES && error != EPERM && error != EROFS)) throw PlatformError(error);
    temp_ = UnnamedPrivateFile();
    staged_outside_ = true;
  }

  std::size_t Read(Staged file, std::uint64_t offset, char* buffer, std::size_t size) override {
    return ReadSomeAt(FdOf(file), offset, buffer, size);
  }
  void Write(Staged file, std::uint64_t offset, const char* data, std::size_t size) override {
    WriteAllAt(FdOf(file), offset, data, size);
  }
  void Truncate(Staged file, std::uint64_t size) override {
    if (ftruncate(FdOf(file), static_cast<off_t>(size)) != 0) ThrowErrno();
  }
  void Sync(Staged file) override {
    if (fsync(FdOf(file)) != 0) ThrowErrno();
  }
  std::uint64_t SizeOf(Staged file) override {
    struct stat st {};
    if (fstat(FdOf(file), &st) != 0) ThrowErrno();
    return static_cast<std::uint64_t>(st.st_size);
  }

  // The new file takes the name as an ordinary create would have made it.
  // Where another file took the name meanwhile, it is left to that file
  // (EEXIST).
  void PlaceNewFile() override {
    if (temp_name_.held() && fchmod(temp_.get(), created_mode_) != 0 &&
        !WithoutUnixPermissions(errno)) {
      ThrowErrno();
    }
    const TerminatingSignalsHeld held;
    if (!temp_name_.held()) {
      if (linkat(AT_FDCWD, ProcPath(choices_.proc, temp_.get()).c_str(), AT_FDCWD, name_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
        ThrowErrno();
      }
    } else {
      if (!RenameWithoutReplacing(temp_name_.name(), name_)) ThrowErrno();
      temp_name_.Release();
    }
    SyncDirectory();
  }

  // What else was put under the name meanwhile is neither opened nor
  // replaced.
  void CheckStillUnderTheName() override {
    struct stat old {};
    struct stat by_name {};
    if (fstat(old_->fd.get(), &old) != 0 || stat(name_.c_str(), &by_name) != 0 ||
        !SameFile(old, by_name)) {
      throw PlatformError(EWOULDBLOCK);
    }
  }

  // The old file's permission bits (which set an ACL's mask too); the
  // access ACL that the directory's default ACL gave the temporary is kept
  // where the old file has the same, else dropped. Where either cannot be
  // done, the facts show it.
  void PrepareTemporary() override {
    struct stat old {};
    if (staged_outside_ || fstat(old_->fd.get(), &old) != 0) return;
    (void)fchmod(temp_.get(), old.st_mode & 0777);
    // Removing an access ACL leaves the mode as the fchmod made it.
    if (AttributeOf(temp_.get(), AccessAclAttribute) !=
        AttributeOf(old_->fd.get(), AccessAclAttribute)) {
      (void)fremovexattr(temp_.get(), AccessAclAttribute);
    }
  }

  bool CanRenameIntoPlace() override {
    const std::optional<PosixCommitFacts> facts = ReadFacts();
    return facts && snstamp::CanRenameIntoPlace(*facts);
  }

  // The old file or the whole new one under the name, whatever happens, a
  // power cut included. Linux cannot link an unnamed file over an existing
  // name, so an unnamed temporary is named first and renamed at once: a
  // SIGKILL between the two leaves that complete temporary behind as
  // snstamp.hex.<pid>.<n>.tmp. Every catchable terminating signal is held
  // from the naming to the rename. A file mounted over the name (EBUSY)
  // and a directory that lets no name go (EPERM) refuse the rename, and
  // the name the temporary got is removed again.
  bool RenameIntoPlace() override {
    const TerminatingSignalsHeld held;
    if (!temp_name_.held()) LinkUnnamedTemporary();
    if (rename(temp_name_.name().c_str(), name_.c_str()) != 0) {
      if (errno != EBUSY && errno != EPERM) ThrowErrno();
      temp_name_.Remove();
      return false;
    }
    temp_name_.Release();
    SyncDirectory();
    return true;
  }

  // Without a copy of the old content a failed write could not be undone.
  // The copy is made with mode 0600, the access ACL that the directory may
  // give it dropped: unnamed where the file system and /proc allow it,
  // else under a temporary's name, which a kill while it is written may
  // leave behind, as it leaves a temporary.
  void CreateCopyOfOld() override {
    if (!old_->readable) throw PlatformError(EACCES);
    if (!append_only_directory_) {
      copy_ = OpenLinkableUnnamed(0600);
      if (!copy_.valid() && CreateNamedFile(copy_, copy_temp_name_, 0600) != 0) copy_.Reset();
      if (copy_.valid()) {
        copy_beside_ = true;
        (void)fremovexattr(copy_.get(), AccessAclAttribute);
        (void)fchmod(copy_.get(), 0600);
        return;
      }
    }
    copy_ = UnnamedPrivateFile();
  }

  // A clone takes no room of its own until the old file's blocks change,
  // where the copy keeps the old ones.
  bool CloneOldIntoCopy() override { return ioctl(copy_.get(), FICLONE, old_->fd.get()) == 0; }

  // The name is synced before the first byte of the old file changes, so
  // that a power cut leaves it there to be found.
  void NameCopyOfOld() override {
    if (!copy_beside_) return;
    const TerminatingSignalsHeld held;
    for (int attempt = 0;; ++attempt) {
      std::string candidate =
          CopyOfOldNameFor(name_, static_cast<unsigned long>(getpid()), attempt);
      const bool named = copy_temp_name_.held()
                             ? RenameWithoutReplacing(copy_temp_name_.name(), candidate)
                             : LinkUnnamed(copy_, candidate);
      if (named) {
        copy_temp_name_.Release();
        copy_name_ = std::move(candidate);
        break;
      }
      if (errno != EEXIST) ThrowErrno();
    }
    const Fd directory = DirectoryFd();
    if (!directory.valid() || fsync(directory.get()) != 0) ThrowErrno();
  }

  // FICLONERANGE from the block that holds |offset| on (the next one where
  // |offset| is not at a block's start) to the copy's end.
  void CloneCopyIntoOld(std::uint64_t offset) override {
    struct stat copy {};
    if (fstat(copy_.get(), &copy) != 0) ThrowErrno();
    const auto block = static_cast<std::uint64_t>(copy.st_blksize);
    file_clone_range range{};
    range.src_fd = copy_.get();
    range.src_offset = (offset + block - 1) / block * block;
    range.dest_offset = range.src_offset;
    if (range.src_offset >= static_cast<std::uint64_t>(copy.st_size) && offset != 0) return;
    if (ioctl(old_->fd.get(), FICLONERANGE, &range) != 0) ThrowErrno();
  }

  void RemoveCopyOfOld() override {
    copy_temp_name_.Remove();
    if (!copy_name_.empty()) (void)unlink(copy_name_.c_str());
    copy_name_.clear();
    copy_.Reset();
  }

  void ReserveGrowth(std::uint64_t size) override {
    ReserveRoom(old_->fd.get(), static_cast<off_t>(SizeOf(Staged::OldFile)),
                static_cast<off_t>(size));
  }

  // A write by root keeps setuid and setgid; the kernel drops them for
  // other writers, and a file capability for every writer, itself.
  void ClearPrivilegesForWriting() override {
    struct stat st {};
    const int old = old_->fd.get();
    if (fstat(old, &st) != 0) ThrowErrno();
    mode_before_writing_ = st.st_mode & 07777;
    capability_before_writing_ = ReadSized([&](char* bytes, std::size_t size) {
      return fgetxattr(old, CapabilityAttribute, bytes, size);
    });
    if ((st.st_mode & 06000) != 0) (void)fchmod(old, st.st_mode & 01777);
    (void)fremovexattr(old, CapabilityAttribute);
  }

  void RestorePrivileges() override {
    const int old = old_->fd.get();
    if ((mode_before_writing_ & 06000) != 0) (void)fchmod(old, mode_before_writing_);
    if (capability_before_writing_ && !capability_before_writing_->empty()) {
      (void)fsetxattr(old, CapabilityAttribute, capability_before_writing_->data(),
                      capability_before_writing_->size(), 0);
    }
  }

  class SignalsHeld : public Held {
    TerminatingSignalsHeld held_;
  };
  std::unique_ptr<Held> HoldInterruptions() override { return std::make_unique<SignalsHeld>(); }

  // The temporary closed (an unnamed one goes with its descriptor) and its
  // name, if it still has one, removed, as is a copy of the old content
  // that has no name of its own yet; the old file as it is.
  void Discard() override {
    temp_name_.Remove();
    copy_temp_name_.Remove();
    temp_.Reset();
    copy_.Reset();
    old_.reset();
  }

 private:
  int FdOf(Staged file) const {
    switch (file) {
      case Staged::OldFile:
        return old_->fd.get();
      case Staged::Temporary:
        return temp_.get();
      case Staged::CopyOfOld:
        return copy_.get();
    }
    return -1;
  }

  // A file of this process alone, with no name: in the target's directory
  // where the file system allows it, else in the system's temporary
  // directory.
  Fd UnnamedPrivateFile() const {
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

  // An O_TMPFILE in the target's directory, created with |mode|: nobody
  // can reach it before it is named. It can be given a name only through
  // /proc; without /proc (a chroot, a minimal container) it could never be
  // named, so that is checked before anything is written to it. Invalid
  // where it cannot be made so.
  Fd OpenLinkableUnnamed(mode_t mode) const {
    Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    struct stat by_fd {};
    struct stat by_proc {};
    if (fd.valid() && fstat(fd.get(), &by_fd) == 0 &&
        stat(ProcPath(choices_.proc, fd.get()).c_str(), &by_proc) == 0 &&
        SameFile(by_fd, by_proc)) {
      return fd;
    }
    return Fd();
  }

  // Gives the unnamed |fd| the name |name|; false with errno where it
  // cannot (EEXIST where another file has it).
  bool LinkUnnamed(const Fd& fd, const std::string& name) const {
    return linkat(AT_FDCWD, ProcPath(choices_.proc, fd.get()).c_str(), AT_FDCWD, name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0;
  }

  // Creates |fd| with |mode| under the next temporary name, which |name|
  // takes charge of. Gives errno where none can be created, else 0.
  int CreateNamedFile(Fd& fd, NameToRemove& name, mode_t mode) {
    const TerminatingSignalsHeld held;
    while (true) {
      std::string candidate = NextTemporaryName();
      fd = Fd(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
      if (fd.valid()) {
        name.Hold(std::move(candidate));
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
  }

  // A named temporary is private while it is written. Where no old file is
  // there, the new one gets what an ordinary create gives: created 0666 so
  // that the kernel decides, that mode noted, narrowed to 0600 at once and
  // given back at commit (whoever could open it in that instant may read the
  // finished file anyway). Gives errno where none can be created.
  int CreateNamedTemporary() {
    if (const int error = CreateNamedFile(temp_, temp_name_, old_ ? 0600 : 0666)) return error;
    struct stat st {};
    if (fstat(temp_.get(), &st) != 0) ThrowErrno();
    created_mode_ = st.st_mode & 07777;
    if (!old_ && fchmod(temp_.get(), 0600) != 0 && !WithoutUnixPermissions(errno)) ThrowErrno();
    return 0;
  }

  // The facts as they are now; nothing where any of them cannot be read.
  std::optional<PosixCommitFacts> ReadFacts() const {
    struct stat old {};
    struct stat by_name {};
    struct stat temp {};
    if (fstat(old_->fd.get(), &old) != 0 || lstat(name_.c_str(), &by_name) != 0 ||
        fstat(temp_.get(), &temp) != 0) {
      return std::nullopt;
    }
    PosixCommitFacts facts;
    facts.staged_outside = staged_outside_;
    facts.append_only_directory = append_only_directory_;
    facts.reached_by_its_own_name = SameFile(old, by_name);
    facts.old_links = old.st_nlink;
    facts.old_mode = old.st_mode & 07777;
    facts.new_mode = temp.st_mode & 07777;
    facts.old_owner = old.st_uid;
    facts.new_owner = temp.st_uid;
    facts.old_group = old.st_gid;
    facts.new_group = temp.st_gid;
    facts.old_attributes = ReadAttributes(old_->fd.get());
    facts.new_attributes = ReadAttributes(temp_.get());
    facts.old_inode_flags = InodeFlags(old_->fd.get());
    facts.new_inode_flags = InodeFlags(temp_.get());
    facts.old_project = ProjectOf(old_->fd.get());
    facts.new_project = ProjectOf(temp_.get());
    return facts;
  }

  std::string NextTemporaryName() {
    return TemporaryNameFor(name_, static_cast<unsigned long>(getpid()), attempt_++);
  }

  void LinkUnnamedTemporary() {
    while (true) {
      std::string candidate = NextTemporaryName();
      if (LinkUnnamed(temp_, candidate)) {
        temp_name_.Hold(std::move(candidate));
        return;
      }
      if (errno != EEXIST) ThrowErrno();
    }
  }

  // The new name is in place and cannot be taken back; syncing the
  // directory only hastens its way to disk, so its result changes nothing.
  void SyncDirectory() const {
    const Fd directory = DirectoryFd();
    if (directory.valid()) (void)fsync(directory.get());
  }

  Fd DirectoryFd() const {
    return Fd(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  std::string name_;
  std::string directory_;
  const PosixFileSystemChoices& choices_;
  const OpenInputs& inputs_;
  std::optional<OldFile> old_;
  Fd temp_;
  NameToRemove temp_name_;  // none while the temporary is unnamed
  Fd copy_;
  bool copy_beside_ = false;     // in the target's directory, to be named there
  NameToRemove copy_temp_name_;  // a temporary's, until the copy is whole
  std::string copy_name_;        // its own, once it is whole
  mode_t mode_before_writing_ = 0;
  std::optional<std::vector<char>> capability_before_writing_;
  bool append_only_directory_ = false;
  bool staged_outside_ = false;
  mode_t created_mode_ = 0600;  // the kernel's mode for a new named temporary
  int attempt_ = 0;
};

class PosixFileSystem : public FileSystem {
 public:
  explicit PosixFileSystem(const PosixFileSystemChoices& choices) : choices_(choices) {}

  // Nothing is opened for writing: "may be written" is the kernel's access
  // check with the ids an opening would use (a read-only mount, an
  // immutable file and the permissions refuse it), exclusive use the lock
  // on a descriptor open for reading. A watcher sees no write, and
  // overlayfs copies nothing up. A FIFO is tested by the check alone,
  // without becoming its reader or writer: opening it would release a
  // writer that waits for a reader, and closing it again would leave that
  // writer with a closed pipe. A device is never opened: opening a serial
  // port resets many a development board.
  bool CanOpenForUpdate(const std::string& name) override {
    const std::optional<Look> look = LookAt(name);
    if (!look || !(S_ISREG(look->st.st_mode) || S_ISFIFO(look->st.st_mode))) return false;
    if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return false;
    if (S_ISFIFO(look->st.st_mode)) return true;
    const Fd fd = Reopen(*look, name, O_RDONLY, choices_.proc);
    return fd.valid() && Lock(fd);
  }

  // A FIFO's opening waits for its writer, as any reader's does.
  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    const std::optional<Look> look = LookAt(name);
    if (!look) ThrowErrno();
    if (S_ISCHR(look->st.st_mode) || S_ISBLK(look->st.st_mode)) throw PlatformError(ENOENT);
    Fd fd = Reopen(*look, name, O_RDONLY, choices_.proc);
    if (!fd.valid() || (S_ISREG(look->st.st_mode) && !Lock(fd))) ThrowErrno();
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) ThrowErrno();
    return std::make_unique<PosixInputFile>(std::move(fd), st, inputs_);
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return MakeReplacement(std::make_unique<PosixReplacementSteps>(name, choices_, inputs_));
  }

 private:
  PosixFileSystemChoices choices_;
  OpenInputs inputs_;
};

}  // namespace

std::unique_ptr<FileSystem> MakePosixFileSystem(const PosixFileSystemChoices& choices) {
  return std::make_unique<PosixFileSystem>(choices);
}

FileSystem& SystemFileSystem() {
  static PosixFileSystem system{PosixFileSystemChoices{}};
  return system;
}

}  // namespace snstamp
