#include "platform/files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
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
#include "platform/terminating_signals_posix.h"

namespace snstamp {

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

int KernelProtectedRegular() {
  int level = 0;
  std::ifstream("/proc/sys/fs/protected_regular") >> level;
  return level;
}

// A file of this process alone, with no name: in |directory| where the file
// system allows it, else in the system's temporary directory.
Fd UnnamedPrivateFile(const std::string& directory) {
  Fd fd(open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) ThrowErrno();
  fd = Fd(fcntl(fileno(file), F_DUPFD_CLOEXEC, 0));
  const int error = errno;
  (void)std::fclose(file);
  if (!fd.valid()) throw PlatformError(error);
  return fd;
}

// Copies the first |size| bytes of |from| over |to| from its start.
void CopyContent(int from, int to, off_t size) {
  if (lseek(from, 0, SEEK_SET) != 0 || lseek(to, 0, SEEK_SET) != 0) ThrowErrno();
  constexpr std::size_t BlockSize = std::size_t{64} * 1024;
  std::vector<char> block(BlockSize);
  for (off_t left = size; left > 0;) {
    const std::size_t count =
        ReadSome(from, block.data(),
                 static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(block.size()))));
    if (count == 0) throw PlatformError(EIO);  // shorter than it was a moment ago
    WriteAll(to, block.data(), count);
    left -= static_cast<off_t>(count);
  }
}

// Reserves room for what the new content adds, before the first byte of the
// old file changes, so that a full disk refuses the rewrite instead of
// cutting it short. FALLOC_FL_KEEP_SIZE leaves the size as it is
// (posix_fallocate would grow the file, and the C library emulates it by
// writing); only growth is reserved. Where the file system cannot reserve,
// a full disk mid-write is undone by writing the old content back.
void ReserveGrowth(int fd, off_t from, off_t to) {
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

using Attributes = std::map<std::string, std::vector<char>>;

// Every extended attribute of |fd| that this process can see (the ACL and
// file capabilities among them), or nothing where one cannot be read.
std::optional<Attributes> ReadAttributes(int fd) {
  const auto names =
      ReadSized([&](char* list, std::size_t size) { return flistxattr(fd, list, size); });
  if (!names) return std::nullopt;
  Attributes attributes;
  for (const char* name = names->data(); name < names->data() + names->size();
       name += std::strlen(name) + 1) {
    auto value =
        ReadSized([&](char* bytes, std::size_t size) { return fgetxattr(fd, name, bytes, size); });
    if (!value) return std::nullopt;
    attributes.emplace(name, std::move(*value));
  }
  return attributes;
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

// The new content goes to a private temporary first, so that a read error,
// a refused first line or a full disk never touches the old file. At commit
// it is renamed into place only where, under the name, it would be
// indistinguishable from the old file to everyone who can reach it;
// otherwise it is copied over the old file, which keeps every identity by
// construction.
class PosixReplacementFile : public ReplacementFile {
 public:
  PosixReplacementFile(std::string name, const PosixFileSystemChoices& choices,
                       const OpenInputs& inputs)
      : name_(std::move(name)), directory_(DirectoryOf(name_)), proc_(choices.proc) {
    LookAtOldFile(choices, inputs);
    CreateTemporary(choices.temporaries);
  }
  PosixReplacementFile(const PosixReplacementFile&) = delete;
  PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;
  ~PosixReplacementFile() override { Discard(); }

  void Write(const char* data, std::size_t size) override {
    WriteAll(temp_.get(), data, size);
    size_ += static_cast<off_t>(size);
  }

  void Commit() override {
    if (!old_) {
      PlaceNewFile();
    } else if (!StillUnderTheName()) {
      throw PlatformError(EWOULDBLOCK);  // another file was put under the name
    } else if (CanRenameIntoPlace()) {
      RenameIntoPlace();
    } else {
      RewriteInPlace();
    }
    Discard();
  }

 private:
  // Nothing but a regular file is ever opened as the old file; a symbolic
  // link is followed to it, and one that leads nowhere, in a loop, or to
  // anything else is refused.
  void LookAtOldFile(const PosixFileSystemChoices& choices, const OpenInputs& inputs) {
    const std::optional<Look> look = LookAt(name_);
    if (!look) {
      const int error = errno;
      struct stat link {};
      if (error == ENOENT && lstat(name_.c_str(), &link) != 0 && errno == ENOENT) return;
      throw PlatformError(error);  // a dangling link (ENOENT), a loop (ELOOP), no access
    }
    const struct stat& st = look->st;
    if (S_ISDIR(st.st_mode)) throw PlatformError(EISDIR);
    if (!S_ISREG(st.st_mode)) throw PlatformError(EPERM);  // a FIFO, socket or device
    if (inputs.Holds(st)) throw PlatformError(EWOULDBLOCK);
    if (PlantedInASharedDirectory(name_, st,
                                  choices.protected_regular.value_or(KernelProtectedRegular()))) {
      throw PlatformError(EACCES);
    }
    if (choices.after_look) choices.after_look();
    OldFile old{Reopen(*look, name_, O_RDWR, proc_), true};
    if (!old.fd.valid() && errno == EACCES)
      old = OldFile{Reopen(*look, name_, O_WRONLY, proc_), false};
    if (!old.fd.valid() || !Lock(old.fd)) ThrowErrno();
    old_ = std::move(old);
  }

  // In the target's directory, unnamed where the file system and /proc
  // allow it. A directory that takes no new name (read-only, or not the
  // runner's) is no obstacle where an old file is there to be rewritten in
  // place: the content is then staged outside it.
  void CreateTemporary(TemporaryKind kind) {
    if (kind == TemporaryKind::UnnamedWherePossible) OpenUnnamedTemporary();
    if (temp_.valid()) return;
    const int error = CreateNamedTemporary();
    if (temp_.valid()) return;
    if (!old_ || (error != EACCES && error != EPERM && error != EROFS)) throw PlatformError(error);
    temp_ = UnnamedPrivateFile(directory_);
    staged_outside_ = true;
  }

  // An O_TMPFILE, created 0666 so that the kernel gives it what an ordinary
  // create would (the umask, the directory's default ACL): nobody can reach
  // it before its commit. It can be given a name only through /proc; without
  // /proc (a chroot, a minimal container) it could never be put in place,
  // so that is checked before anything is written to it.
  void OpenUnnamedTemporary() {
    Fd fd(open(directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
    struct stat by_fd {};
    struct stat by_proc {};
    if (fd.valid() && fstat(fd.get(), &by_fd) == 0 &&
        stat(ProcPath(proc_, fd.get()).c_str(), &by_proc) == 0 && SameFile(by_fd, by_proc)) {
      temp_ = std::move(fd);
    }
  }

  // A named temporary is private while it is written. Where no old file is
  // there, the new one gets what an ordinary create gives: created 0666 so
  // that the kernel decides, that mode noted, narrowed to 0600 at once and
  // given back at commit (whoever could open it in that instant may read the
  // finished file anyway). Gives errno where none can be created.
  int CreateNamedTemporary() {
    const TerminatingSignalsHeld held;
    while (true) {
      std::string candidate = NextTemporaryName();
      temp_ = Fd(open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      old_ ? 0600 : 0666));
      if (temp_.valid()) {
        temp_name_.Hold(std::move(candidate));
        break;
      }
      if (errno != EEXIST) return errno;
    }
    struct stat st {};
    if (fstat(temp_.get(), &st) != 0) ThrowErrno();
    created_mode_ = st.st_mode & 07777;
    if (!old_ && fchmod(temp_.get(), 0600) != 0 && !WithoutUnixPermissions(errno)) ThrowErrno();
    return 0;
  }

  // No old file: the new one takes the name as an ordinary create would
  // have made it. Where another file took the name meanwhile, it is left to
  // that file (EEXIST).
  void PlaceNewFile() {
    if (temp_name_.held() && fchmod(temp_.get(), created_mode_) != 0 &&
        !WithoutUnixPermissions(errno)) {
      ThrowErrno();
    }
    if (fsync(temp_.get()) != 0) ThrowErrno();
    const TerminatingSignalsHeld held;
    if (!temp_name_.held()) {
      if (linkat(AT_FDCWD, ProcPath(proc_, temp_.get()).c_str(), AT_FDCWD, name_.c_str(),
                 AT_SYMLINK_FOLLOW) != 0) {
        ThrowErrno();
      }
    } else {
      if (renameat2(AT_FDCWD, temp_name_.name().c_str(), AT_FDCWD, name_.c_str(),
                    RENAME_NOREPLACE) != 0 &&
          (errno != EINVAL || rename(temp_name_.name().c_str(), name_.c_str()) != 0)) {
        ThrowErrno();
      }
      temp_name_.Release();
    }
    SyncDirectory();
  }

  // True where the name, followed as at the look, still leads to the old
  // file; what else was put there meanwhile is neither opened nor replaced.
  bool StillUnderTheName() const {
    struct stat old {};
    struct stat by_name {};
    return fstat(old_->fd.get(), &old) == 0 && stat(name_.c_str(), &by_name) == 0 &&
           SameFile(old, by_name);
  }

  // True where the temporary, under the name, would be indistinguishable
  // from the old file to everyone who can reach it: the old file is a
  // regular file with one link, reached by its own name, with no setuid,
  // setgid or sticky bit; the temporary has its owner and group, exactly
  // its permission bits, and the same extended attributes, names and
  // values (an ACL, a capability, a user.* attribute on the old file means
  // in place; a label that every file in the directory gets does not).
  // Judged now, on the old file as it is at commit; where anything cannot
  // be read, the answer is no.
  bool CanRenameIntoPlace() {
    if (staged_outside_) return false;
    struct stat old {};
    struct stat by_name {};
    struct stat temp {};
    if (fstat(old_->fd.get(), &old) != 0 || lstat(name_.c_str(), &by_name) != 0 ||
        !SameFile(old, by_name) || old.st_nlink != 1 || (old.st_mode & 07000) != 0) {
      return false;
    }
    // The access ACL that the directory's default ACL gave the temporary is
    // no entry of the old file's.
    if (fremovexattr(temp_.get(), AccessAclAttribute) != 0 && errno != ENODATA &&
        errno != EOPNOTSUPP) {
      return false;
    }
    if (fchmod(temp_.get(), old.st_mode & 0777) != 0 && !WithoutUnixPermissions(errno)) {
      return false;
    }
    if (fstat(temp_.get(), &temp) != 0 || temp.st_uid != old.st_uid || temp.st_gid != old.st_gid ||
        (temp.st_mode & 07777) != (old.st_mode & 07777)) {
      return false;
    }
    const std::optional<Attributes> old_attributes = ReadAttributes(old_->fd.get());
    const std::optional<Attributes> temp_attributes = ReadAttributes(temp_.get());
    return old_attributes && temp_attributes && *old_attributes == *temp_attributes;
  }

  // The old file or the whole new one under the name, whatever happens, a
  // power cut included. Linux cannot link an unnamed file over an existing
  // name, so an unnamed temporary is named first and renamed at once: a
  // SIGKILL between the two leaves that complete temporary behind as
  // snstamp.hex.<pid>.<n>.tmp. Every catchable terminating signal is held
  // from the naming to the rename.
  void RenameIntoPlace() {
    if (fsync(temp_.get()) != 0) ThrowErrno();
    const TerminatingSignalsHeld held;
    if (!temp_name_.held()) LinkUnnamedTemporary();
    if (rename(temp_name_.name().c_str(), name_.c_str()) != 0) ThrowErrno();
    temp_name_.Release();
    SyncDirectory();
  }

  // Owner, group, mode, ACL, attributes, hard links and a symbolic link to
  // the file stay, since the file stays. The old content is copied aside
  // first; where a write fails, it is written back before the failure goes
  // on. The terminating signals are held meanwhile, so that each finds the
  // old or the whole new content; SIGKILL or a power cut during the write
  // can leave a mix.
  void RewriteInPlace() {
    const int old = old_->fd.get();
    // Without a copy of the old content a failed write could not be undone.
    if (!old_->readable) throw PlatformError(EACCES);
    struct stat st {};
    if (fstat(old, &st) != 0) ThrowErrno();
    const Fd copy = UnnamedPrivateFile(directory_);
    CopyContent(old, copy.get(), st.st_size);
    ReserveGrowth(old, st.st_size, size_);
    // A write by root keeps setuid and setgid; the kernel drops them for
    // other writers, and a file capability for every writer, itself.
    if ((st.st_mode & 06000) != 0) (void)fchmod(old, st.st_mode & 01777);
    (void)fremovexattr(old, CapabilityAttribute);
    const TerminatingSignalsHeld held;
    try {
      CopyContent(temp_.get(), old, size_);
      if (ftruncate(old, size_) != 0 || fsync(old) != 0) ThrowErrno();
    } catch (const PlatformError&) {
      try {
        CopyContent(copy.get(), old, st.st_size);
        if (ftruncate(old, st.st_size) == 0) (void)fsync(old);
      } catch (const PlatformError&) {
        // Nothing more can be done; the first failure is the one to report.
      }
      throw;
    }
  }

  // What a replacement that ends without a commit, or after one, leaves:
  // the temporary closed (an unnamed one goes with its descriptor) and its
  // name, if it still has one, removed; the old file as it is.
  void Discard() {
    temp_name_.Remove();
    temp_.Reset();
    old_.reset();
  }

  std::string NextTemporaryName() {
    return TemporaryNameFor(name_, static_cast<unsigned long>(getpid()), attempt_++);
  }

  void LinkUnnamedTemporary() {
    const std::string self = ProcPath(proc_, temp_.get());
    while (true) {
      std::string candidate = NextTemporaryName();
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_.Hold(std::move(candidate));
        return;
      }
      if (errno != EEXIST) ThrowErrno();
    }
  }

  // The new name is in place and cannot be taken back; syncing the
  // directory only hastens its way to disk, so its result changes nothing.
  void SyncDirectory() const {
    const Fd directory(open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) (void)fsync(directory.get());
  }

  std::string name_;
  std::string directory_;
  std::string proc_;
  std::optional<OldFile> old_;
  Fd temp_;
  NameToRemove temp_name_;  // none while the temporary is unnamed
  bool staged_outside_ = false;
  mode_t created_mode_ = 0600;  // the kernel's mode for a new named temporary
  off_t size_ = 0;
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
    return std::make_unique<PosixReplacementFile>(name, choices_, inputs_);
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
