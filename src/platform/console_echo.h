// What both platforms' ShownOnConsole share: the characters that a console
// or a terminal acts on, and the notations in which they are shown instead.
// Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_CONSOLE_ECHO_H_
#define SNSTAMP_PLATFORM_CONSOLE_ECHO_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace snstamp {

/// The code points |first| to |last|, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

/// True where |c| lies in one of |ranges|, which are in ascending order and
/// apart.
bool InRanges(char32_t c, std::span<const CodePointRange> ranges);

/// A character at the start of a text: its length in bytes, and its code
/// point where it has one.
struct Character {
  std::size_t length;
  std::optional<char32_t> code_point;
};

/// The first character of |text|, which is not empty, read as UTF-8: the
/// well-formed sequence that starts it; one byte and no code point where
/// none starts there (a stray continuation byte, a cut sequence, an
/// overlong form, a surrogate, a code point past U+10FFFF).
Character FirstUtf8Character(std::string_view text);

/// True where |c| is a character that a console or terminal acts on or
/// draws as no character, to be shown by its bytes: a C1 control (U+0080 to
/// U+009F), or a format character (general category Cf: the bidi controls,
/// which reorder the text around them, the zero-width ones, which take no
/// cell or a blank one, the soft hyphen, the tags).
bool ShownByItsBytes(char32_t c);

/// Appends each byte of |bytes| to |shown| as "\x" and two upper-case
/// hexadecimal digits ("\xE2\x80\xAE" for U+202E in UTF-8).
void AppendInHexNotation(std::string& shown, std::string_view bytes);

/// Appends |c| to |shown| in caret notation ("^[", "^M", "^J", "^?") where
/// it is a control byte that the console would act on on every platform: a
/// C0 control but TAB, or DEL; returns false, and appends nothing, for any
/// other byte.
bool AppendInCaretNotation(std::string& shown, char c);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_CONSOLE_ECHO_H_
