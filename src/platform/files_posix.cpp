#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace snstamp {

const char* FileErrorKind(int code) {
  switch (code) {
    case ENOENT:
      return "File not found";
    case ENAMETOOLONG:
      return "Invalid filename";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case EACCES:
    case EPERM:
    case EWOULDBLOCK:  // the file is locked by another opening
      return "Access denied";
    case EBADF:
      return "Invalid file handle";
    default:
      return nullptr;
  }
}

int DiskFullErrorCode() { return ENOSPC; }

namespace {

/// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Opens an existing file with exclusive use, or gives an invalid Fd with
// errno set. The lock is what makes a second opening of the same file fail,
// whatever name it goes by (hard link, symlink, "./"), the tool's own input
// included. O_NONBLOCK only keeps the open itself from waiting (on a FIFO
// without a writer); reads and writes block as usual afterwards.
Fd OpenExclusive(const std::string& name, int access) {
  Fd fd(open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return fd;
  if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
    return fd;
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    fd.Reset();
    errno = error;
  }
  return fd;
}

class PosixInputFile : public InputFile {
 public:
  explicit PosixInputFile(Fd fd) : fd_(std::move(fd)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    while (true) {
      const ssize_t count = read(fd_.get(), buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      if (errno != EINTR) throw FileError(errno);
    }
  }

 private:
  Fd fd_;
};

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

// The new content is written to a temporary in the target's directory and
// renamed over the target only once it is complete and on disk, so that a
// failure or a kill at any moment leaves either the old file or the whole
// new one. Where the file system allows it the temporary has no name until
// just before the rename, so not even a kill can leave it behind.
class PosixReplacementFile : public ReplacementFile {
 public:
  explicit PosixReplacementFile(const std::string& name) : name_(name) {
    // Held until the replacement ends: another run or program that holds
    // the target, the open input among them, refuses the replacement here.
    target_ = OpenExclusive(name, O_WRONLY);
    if (!target_.valid() && errno != ENOENT) throw FileError(errno);

    temp_ = Fd(open(DirectoryOf(name).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!temp_.valid()) CreateNamedTemporary();
    if (target_.valid()) {
      // The replacement keeps the permissions of the file it replaces.
      struct stat st {};
      if (fstat(target_.get(), &st) != 0 || fchmod(temp_.get(), st.st_mode & 07777) != 0) {
        throw FileError(errno);
      }
    }
  }

  ~PosixReplacementFile() override {
    temp_.Reset();
    if (!temp_name_.empty()) unlink(temp_name_.c_str());
  }

  PosixReplacementFile(const PosixReplacementFile&) = delete;
  PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

  void Write(const char* data, std::size_t size) override {
    while (size > 0) {
      const ssize_t written = write(temp_.get(), data, size);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) throw FileError(errno);
      if (written == 0) throw FileError(DiskFullErrorCode());
      data += written;
      size -= static_cast<std::size_t>(written);
    }
  }

  void Commit() override {
    if (fsync(temp_.get()) != 0) throw FileError(errno);
    if (temp_name_.empty()) LinkAnonymousTemporary();
    if (close(temp_.Release()) != 0) throw FileError(errno);
    if (rename(temp_name_.c_str(), name_.c_str()) != 0) throw FileError(errno);
    temp_name_.clear();
    // The rename is done and cannot be taken back; syncing the directory
    // only hastens its way to disk, so its result changes nothing.
    Fd directory(open(DirectoryOf(name_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) fsync(directory.get());
  }

 private:
  std::string NextTemporaryName() {
    return TemporaryNameFor(name_, static_cast<unsigned long>(getpid()), attempt_++);
  }

  void CreateNamedTemporary() {
    while (true) {
      std::string candidate = NextTemporaryName();
      temp_ = Fd(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
      if (temp_.valid()) {
        temp_name_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST) throw FileError(errno);
    }
  }

  void LinkAnonymousTemporary() {
    const std::string self = "/proc/self/fd/" + std::to_string(temp_.get());
    while (true) {
      std::string candidate = NextTemporaryName();
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_name_ = std::move(candidate);
        return;
      }
      if (errno != EEXIST) throw FileError(errno);
    }
  }

  std::string name_;
  Fd target_;
  Fd temp_;
  std::string temp_name_;  // empty while the temporary has no name
  int attempt_ = 0;
};

class PosixFileSystem : public FileSystem {
 public:
  bool CanOpenForUpdate(const std::string& name) override {
    return OpenExclusive(name, O_RDWR).valid();
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    Fd fd = OpenExclusive(name, O_RDONLY);
    if (!fd.valid()) throw FileError(errno);
    return std::make_unique<PosixInputFile>(std::move(fd));
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return std::make_unique<PosixReplacementFile>(name);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace snstamp
