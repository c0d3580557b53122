// The Windows console's echo rule for a given code page, which the shipped
// tool applies in the process's ANSI code page, and what the cells make of
// the characters. Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_CONSOLE_WIN32_H_
#define SNSTAMP_PLATFORM_CONSOLE_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace snstamp {

/// ShownOnConsole for |typed| in |code_page|: the C0 controls but TAB, and
/// DEL, in caret notation; each byte of a character that the code page
/// makes a C1 control (U+0080 to U+009F: "\xC2\x9B" in UTF-8, the unused
/// byte 0x81 of 1252) or a format character ("\xE2\x80\xAE" in UTF-8, the
/// soft hyphen 0xAD of 1252) as "\xHH"; every other byte as given.
std::string ShownOnConsoleIn(std::string_view typed, UINT code_page);

/// |text| as the console's cells show it: each character as typed, but a
/// character and the combining marks after it composed into one where
/// Unicode's canonical decomposition of that one is exactly what was typed
/// ("e" and U+0301 become "é", one cell). Nothing else is normalized: the
/// ohm sign U+2126 stays itself, not U+03A9, and U+0344 one character.
std::wstring WithMarksComposed(std::wstring_view text);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_CONSOLE_WIN32_H_
