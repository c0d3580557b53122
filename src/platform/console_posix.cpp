#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/fd_posix.h"

namespace snstamp {

namespace {

// Writes to a descriptor, owned (closed with the output) or not.
class FdOutput : public TextOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  explicit FdOutput(Fd owned) : fd_(owned.get()), owned_(std::move(owned)) {}
  void Write(std::string_view text) override { WriteAll(fd_, text.data(), text.size()); }

 private:
  int fd_;
  Fd owned_;
};

}  // namespace

std::unique_ptr<TextOutput> AcquireConsole() {
  if (isatty(STDOUT_FILENO)) return std::make_unique<FdOutput>(STDOUT_FILENO);
  // Standard output is redirected: the messages still belong on the
  // terminal the tool was started from. O_NOCTTY keeps a process without one
  // from acquiring it here; a /dev/tty that is no terminal is no console.
  Fd tty(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!tty.valid() || !isatty(tty.get())) {
    throw ConsoleUnavailable("No way to get the console handle");
  }
  return std::make_unique<FdOutput>(std::move(tty));
}

std::string ShownOnConsole(std::string_view typed) {
  // A terminal acts on control bytes: shown in caret notation, an argument
  // cannot move the cursor, erase the line or draw a message of its own.
  std::string shown;
  shown.reserve(typed.size());
  for (const char c : typed) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      shown += '^';
      shown += static_cast<char>(byte ^ 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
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
