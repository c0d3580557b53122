#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "digits/hex_digits.h"
#include "platform/console.h"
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

// The length of the well-formed UTF-8 sequence of two or more bytes at the
// start of |text|, or 0 where none starts there: an ASCII byte, a stray
// continuation byte, a cut sequence, an overlong form, a surrogate or a
// code point past U+10FFFF.
std::size_t SequenceLength(std::string_view text) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The second byte's range: narrower after the leads that could otherwise
  // start an overlong form, a surrogate or a code point past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// |character|, one UTF-8 character or one byte of none, is a C1 control:
// U+0080 to U+009F (C2 80 to C2 9F), or a byte 0x80 to 0x9F of no UTF-8
// character, which a terminal in an 8-bit code takes for one.
bool IsC1Control(std::string_view character) {
  const auto last = static_cast<unsigned char>(character.back());
  return last >= 0x80 && last <= 0x9F &&
         (character.size() == 1 || (character.size() == 2 && character.front() == '\xC2'));
}

void AppendEscaped(std::string& shown, char c) {
  char digits[2];
  EncodeHexUpper(static_cast<unsigned char>(c), digits);
  shown += "\\x";
  shown.append(digits, sizeof digits);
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
  // own. Every other character, printable UTF-8 ("café") included, and
  // every byte of no UTF-8 character but 0x80 to 0x9F is shown as typed.
  std::string shown;
  shown.reserve(typed.size());
  while (!typed.empty()) {
    const std::string_view character =
        typed.substr(0, std::max<std::size_t>(SequenceLength(typed), 1));
    if (IsC1Control(character)) {
      for (const char c : character) AppendEscaped(shown, c);
    } else if (!AppendInCaretNotation(shown, character.front())) {
      shown += character;
    }
    typed.remove_prefix(character.size());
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
