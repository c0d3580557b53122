#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/console.h"

namespace snstamp {

namespace {

// Writes all of |text| to |fd|, retrying partial writes and interruptions.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::system_error(errno, std::generic_category(), "write");
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

class FdOutput : public TextOutput {
 public:
  explicit FdOutput(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
  ~FdOutput() override {
    if (owned_) close(fd_);
  }
  FdOutput(const FdOutput&) = delete;
  FdOutput& operator=(const FdOutput&) = delete;
  void Write(std::string_view text) override { WriteAll(fd_, text); }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::unique_ptr<TextOutput> AcquireConsole() {
  if (isatty(STDOUT_FILENO)) return std::make_unique<FdOutput>(STDOUT_FILENO);
  // Standard output is redirected: the messages still belong on the
  // terminal the tool was started from. O_NOCTTY keeps a process without one
  // from acquiring it here.
  const int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw ConsoleUnavailable("No way to get the console handle");
  if (!isatty(fd)) {
    close(fd);
    throw ConsoleUnavailable("No way to get console screen buffer info");
  }
  return std::make_unique<FdOutput>(fd, /*owned=*/true);
}

TextOutput& StandardOutput() {
  static FdOutput output(STDOUT_FILENO);
  return output;
}

TextOutput& StandardError() {
  static FdOutput output(STDERR_FILENO);
  return output;
}

bool StandardOutputIsCharacterDevice() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace snstamp
