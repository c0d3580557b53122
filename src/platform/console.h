// The console the tool's messages go to, and the standard streams.
#ifndef SNSTAMP_PLATFORM_CONSOLE_H_
#define SNSTAMP_PLATFORM_CONSOLE_H_

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace snstamp {

/// A place text is written to, all bytes of one call at once.
class TextOutput {
 public:
  virtual ~TextOutput() = default;
  /// Writes |text| whole, so that it is visible when the call returns.
  /// Throws (PlatformError for a failed platform call) when the text cannot be
  /// written.
  virtual void Write(std::string_view text) = 0;
};

/// No console could be had at start-up; what() is the line for stderr.
class ConsoleUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The console the tool runs in, even when standard output is redirected.
/// Throws ConsoleUnavailable.
std::unique_ptr<TextOutput> AcquireConsole();

/// |typed|, a text the user gave, as the console shows it inside a message,
/// so that none of its bytes acts on the console: every C0 control but TAB,
/// and DEL, in caret notation ("^[", "^M", "^?"); every byte of a C1
/// control (U+0080 to U+009F) and of a format character (U+202E, U+200B,
/// the soft hyphen) as "\xHH" ("\xC2\x9B", "\xE2\x80\xAE"), and on a POSIX
/// terminal also a byte 0x80 to 0x9F of no UTF-8 character ("\x9B"); every
/// other byte as given.
std::string ShownOnConsole(std::string_view typed);

TextOutput& StandardOutput();
TextOutput& StandardError();

/// The line end of text that the tool writes to the standard streams for a
/// program to read: LF on POSIX, CR LF on Windows.
std::string_view TextLineEnd();

/// True when standard output is a character device, such as a console.
bool StandardOutputIsCharacterDevice();

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_CONSOLE_H_
