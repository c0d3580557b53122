#include "platform/files_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "platform/look_posix.h"
#include "platform/primitives_posix.h"
#include "platform/replacement.h"
#include "platform/replacement_steps_posix.h"

namespace snstamp {

namespace {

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
  int UpdateRefusal(const std::string& name) override {
    const std::optional<Look> look = LookAt(name);
    if (!look) return errno;
    if (S_ISDIR(look->st.st_mode)) return DirectoryErrorCode();
    if (!S_ISREG(look->st.st_mode) && !S_ISFIFO(look->st.st_mode)) return NotAFileErrorCode();
    if (faccessat(AT_FDCWD, name.c_str(), R_OK | W_OK, AT_EACCESS) != 0) return errno;
    if (S_ISFIFO(look->st.st_mode)) return 0;
    const Fd fd = Reopen(*look, name, O_RDONLY, choices_.proc);
    if (!fd.valid() || !Lock(fd)) return errno;
    return 0;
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
    return MakeReplacement(MakePosixReplacementSteps(name, choices_, inputs_));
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
