#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/console_echo.h"
#include "platform/primitives_posix.h"

namespace snstamp {

namespace {

// Writes to a descriptor, owned (closed with the output) or not. A terminal
// left non-blocking by an earlier program and stopped (Ctrl-S) is waited
// for, as WriteAll waits.
class FdOutput : public TextOutput {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  explicit FdOutput(Fd owned) : fd_(owned.get()), owned_(std::move(owned)) {}
  void Write(std::string_view text) override { WriteAll(fd_, text.data(), text.size()); }

 private:
  int fd_;
  Fd owned_;
};

// A byte 0x80 to 0x9F of no UTF-8 character, which a terminal in an 8-bit
// code takes for a C1 control.
bool IsC1Byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x80 && byte <= 0x9F;
}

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
  // A terminal acts on control bytes: C0 controls and DEL are shown in caret
  // notation, C1 controls as "\xHH" for each of their bytes, so that an
  // argument cannot move the cursor, erase the line or draw a message of its
  // own; and a format character reorders the text around it or hides in
  // the line, so it is shown by its bytes too. Every other character,
  // printable UTF-8 ("café") included, and every byte of no UTF-8 character
  // but 0x80 to 0x9F is shown as typed.
  std::string shown;
  shown.reserve(typed.size());
  while (!typed.empty()) {
    const auto [length, code_point] = FirstUtf8Character(typed);
    const std::string_view character = typed.substr(0, length);
    if (code_point ? ShownByItsBytes(*code_point) : IsC1Byte(character.front())) {
      AppendInHexNotation(shown, character);
    } else if (!AppendInCaretNotation(shown, character.front())) {
      shown += character;
    }
    typed.remove_prefix(length);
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

std::string_view TextLineEnd() { return "\n"; }

bool StandardOutputIsCharacterDevice() {
  struct stat st {};
  return fstat(STDOUT_FILENO, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace snstamp
