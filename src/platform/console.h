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
/// and DEL, in caret notation ("^[", "^M", "^?"); on a POSIX terminal also
/// every byte of a C1 control (U+0080 to U+009F in UTF-8, or a byte 0x80 to
/// 0x9F of no UTF-8 character) as "\xHH" ("\xC2\x9B", "\x9B"); every
/// other byte as given.
std::string ShownOnConsole(std::string_view typed);

/// Appends |c| to |shown| in caret notation ("^[", "^M", "^J", "^?") where
/// it is a control byte that the console would act on on every platform: a
/// C0 control but TAB, or DEL; returns false, and appends nothing, for any
/// other byte.
/// The rule that both platforms' ShownOnConsole share.
bool AppendInCaretNotation(std::string& shown, char c);

TextOutput& StandardOutput();
TextOutput& StandardError();

/// True when standard output is a character device, such as a console.
bool StandardOutputIsCharacterDevice();

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_CONSOLE_H_
