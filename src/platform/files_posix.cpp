#include "platform/files_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/fd_posix.h"
#include "platform/platform_internal.h"
#include "platform/removed_name_posix.h"

namespace snstamp {

int DiskFullErrorCode() { return ENOSPC; }

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing file with exclusive use, or gives an invalid Fd with
// errno set. The lock is what makes a second opening of the same file fail,
// whatever name it goes by (hard link, symlink, "./"), the tool's own input
// included. O_NONBLOCK only keeps the open itself from waiting (on a FIFO
// without a writer); reads and writes block as usual afterwards.
Fd OpenExclusive(const std::string& name, int access) {
  Fd fd(open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fd;
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || flags < 0 ||
      fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

// The files open for reading in this process, so that a replacement can
// refuse a symbolic link to one of them without opening its target.
std::multiset<std::pair<dev_t, ino_t>> open_inputs;

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(Fd fd, const struct stat& st) : fd_(std::move(fd)), id_(st.st_dev, st.st_ino) {
    open_inputs.insert(id_);
  }
  ~PosixInputFile() override { open_inputs.erase(open_inputs.find(id_)); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t count = read(fd_.get(), buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) ThrowErrno();
    }
  }

 private:
  Fd fd_;
  std::pair<dev_t, ino_t> id_;
};

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The regular file that a replacement takes the place of, held open for
// writing with exclusive use until the replacement ends.
struct OldFile {
  Fd fd;
  struct stat st {};
};

// Looks at |name| without following it, and opens it only where it is the
// regular file that the replacement may take the place of. Nothing but a
// regular file is ever opened: not a symlink's target, not a FIFO (whose
// reader would wake), not a device.
std::optional<OldFile> HoldOldFile(const std::string& name) {
  struct stat seen {};
  if (lstat(name.c_str(), &seen) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno();
  }
  if (S_ISLNK(seen.st_mode)) {
    // The same-file rule: the output may not stand for the input under any
    // name. Any other link is replaced as a name, like a missing file.
    struct stat target {};
    if (stat(name.c_str(), &target) == 0 && open_inputs.contains({target.st_dev, target.st_ino})) {
      throw FileError(EWOULDBLOCK);
    }
    return std::nullopt;
  }
  if (S_ISDIR(seen.st_mode)) throw FileError(EISDIR);
  if (!S_ISREG(seen.st_mode)) throw FileError(EPERM);
  OldFile old{OpenExclusive(name, O_WRONLY | O_NOFOLLOW)};
  if (!old.fd.valid()) ThrowErrno();
  if (fstat(old.fd.get(), &old.st) != 0) ThrowErrno();
  // Another program may have put a different file under the name since.
  if (!SameFile(old.st, seen)) throw FileError(EWOULDBLOCK);
  return old;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

constexpr const char* AccessAclAttribute = "system.posix_acl_access";

// With an access ACL the mode's group bits stand for the ACL's mask. Where
// the ACL cannot be carried over, the owning group gets no more than the
// ACL gave it: its own entry within the mask.
mode_t ModeWithoutAcl(mode_t mode, const std::vector<char>& acl) {
  constexpr std::size_t HeaderSize = 4;
  constexpr std::size_t EntrySize = 8;  // tag, permissions (16 bits each), id
  constexpr std::uint16_t GroupObject = 0x04;
  constexpr std::uint16_t Mask = 0x10;
  std::uint16_t group = 0;
  std::uint16_t mask = 7;
  for (std::size_t at = HeaderSize; at + EntrySize <= acl.size(); at += EntrySize) {
    std::uint16_t tag = 0;
    std::uint16_t permissions = 0;
    std::memcpy(&tag, acl.data() + at, sizeof tag);
    std::memcpy(&permissions, acl.data() + at + 2, sizeof permissions);
    if (tag == GroupObject) group = permissions & 7;
    if (tag == Mask) mask = permissions & 7;
  }
  return (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>((group & mask) << 3);
}

// What |call| (fgetxattr or flistxattr on one file) gives: asked for its
// size, then read, and again where it grew in between. Empty where there
// is none or it cannot be read.
template <typename Call>
std::vector<char> ReadSized(Call call) {
  while (true) {
    const ssize_t size = call(nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t read = call(bytes.data(), bytes.size());
    if (read >= 0) {
      bytes.resize(static_cast<std::size_t>(read));
      return bytes;
    }
    if (errno != ERANGE) return {};
  }
}

// Gives |to| what rewriting |old| in place would have kept: owner and group,
// permission bits, access ACL and extended attributes, each as far as the
// platform lets this process set it. Setuid, setgid and sticky are never
// carried over: the new file may belong to someone else.
void CarryOver(const OldFile& old, int to) {
  // As root both can be kept; as the owner, the group where the process is
  // one of its members; else the new file stays the running user's.
  if (fchown(to, old.st.st_uid, old.st.st_gid) != 0) (void)fchown(to, -1, old.st.st_gid);
  const mode_t mode = old.st.st_mode & 0777;
  if (fchmod(to, mode) != 0) ThrowErrno();
  const int from = old.fd.get();
  const std::vector<char> names =
      ReadSized([&](char* list, std::size_t size) { return flistxattr(from, list, size); });
  for (const char* name = names.data(); name < names.data() + names.size();
       name += std::strlen(name) + 1) {
    const std::vector<char> value = ReadSized(
        [&](char* bytes, std::size_t size) { return fgetxattr(from, name, bytes, size); });
    const bool is_acl = std::strcmp(name, AccessAclAttribute) == 0;
    if (fsetxattr(to, name, value.data(), value.size(), 0) == 0 || !is_acl) continue;
    // Other attributes are kept where they may be set (security.* and
    // trusted.* need privileges); the ACL's rights must not be widened.
    if (fchmod(to, ModeWithoutAcl(mode, value)) != 0) ThrowErrno();
  }
}

// An O_TMPFILE can be given a name at commit only through /proc/self/fd;
// without /proc (a chroot, a minimal container) it could never be put in
// place, so that is checked before anything is written to it.
Fd OpenUnnamedTemporary(const std::string& directory) {
  Fd fd(open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  struct stat by_fd {};
  struct stat by_proc {};
  if (fd.valid() && fstat(fd.get(), &by_fd) == 0 &&
      stat(("/proc/self/fd/" + std::to_string(fd.get())).c_str(), &by_proc) == 0 &&
      SameFile(by_fd, by_proc)) {
    return fd;
  }
  return Fd();
}

// The new content is written to a temporary in the target's directory and
// renamed over the target only once it is complete and on disk, so that a
// failure or a kill at any moment leaves either the old file or the whole
// new one. Where the file system allows it the temporary has no name until
// just before the rename, so not even SIGKILL can leave it behind; a named
// one is removed on every failure and on the signals that end a run.
// Until its commit the temporary is 0600: nobody else can open it.
class PosixReplacementFile : public ReplacementFile {
 public:
  PosixReplacementFile(const std::string& name, TemporaryKind kind)
      : name_(name), old_(HoldOldFile(name)) {
    if (kind == TemporaryKind::UnnamedWherePossible)
      temp_ = OpenUnnamedTemporary(DirectoryOf(name));
    if (!temp_.valid()) CreateNamedTemporary();
  }

  PosixReplacementFile(const PosixReplacementFile&) = delete;
  PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;
  // The temporary's name, if any, is removed by temp_name_.
  ~PosixReplacementFile() override = default;

  void Write(const char* data, std::size_t size) override { WriteAll(temp_.get(), data, size); }

  void Commit() override {
    if (old_) {
      CarryOver(*old_, temp_.get());
    } else if (fchmod(temp_.get(), NewFileMode()) != 0) {
      ThrowErrno();
    }
    if (fsync(temp_.get()) != 0) ThrowErrno();
    const RemovalSignalsBlocked blocked;
    if (!temp_name_.held()) LinkUnnamedTemporary();
    if (close(temp_.Release()) != 0) ThrowErrno();
    if (rename(temp_name_.name().c_str(), name_.c_str()) != 0) ThrowErrno();
    temp_name_.Release();
    // The rename is done and cannot be taken back; syncing the directory
    // only hastens its way to disk, so its result changes nothing.
    const Fd directory(open(DirectoryOf(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) fsync(directory.get());
  }

 private:
  std::string NextTemporaryName() {
    return TemporaryNameFor(name_, static_cast<unsigned long>(getpid()), attempt_++);
  }

  void CreateNamedTemporary() {
    const RemovalSignalsBlocked blocked;
    while (true) {
      std::string candidate = NextTemporaryName();
      temp_ = Fd(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
      if (temp_.valid()) {
        temp_name_.Hold(std::move(candidate));
        return;
      }
      if (errno != EEXIST) ThrowErrno();
    }
  }

  void LinkUnnamedTemporary() {
    const std::string self = "/proc/self/fd/" + std::to_string(temp_.get());
    while (true) {
      std::string candidate = NextTemporaryName();
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_.Hold(std::move(candidate));
        return;
      }
      if (errno != EEXIST) ThrowErrno();
    }
  }

  std::string name_;
  // Only held: the exclusive use of the old file keeps other runs and the
  // open input from it until the new file has taken its place.
  std::optional<OldFile> old_;
  Fd temp_;
  RemovedName temp_name_;  // none while the temporary is unnamed
  int attempt_ = 0;
};

class PosixFileSystemWith : public FileSystem {
 public:
  explicit PosixFileSystemWith(TemporaryKind kind) : kind_(kind) {}

  bool CanOpenForUpdate(const std::string& name) override {
    return OpenExclusive(name, O_RDWR).valid();
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    Fd fd = OpenExclusive(name, O_RDONLY);
    struct stat st {};
    if (!fd.valid() || fstat(fd.get(), &st) != 0) ThrowErrno();
    return std::make_unique<PosixInputFile>(std::move(fd), st);
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return std::make_unique<PosixReplacementFile>(name, kind_);
  }

 private:
  TemporaryKind kind_;
};

}  // namespace

FileSystem& PosixFileSystem(TemporaryKind kind) {
  static PosixFileSystemWith unnamed(TemporaryKind::UnnamedWherePossible);
  static PosixFileSystemWith named(TemporaryKind::Named);
  return kind == TemporaryKind::Named ? named : unnamed;
}

FileSystem& SystemFileSystem() { return PosixFileSystem(TemporaryKind::UnnamedWherePossible); }

}  // namespace snstamp
