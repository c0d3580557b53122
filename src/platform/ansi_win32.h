// Text between the ANSI code page, in which the tool works, and the UTF-16
// of Windows's wide calls. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_ANSI_WIN32_H_
#define SNSTAMP_PLATFORM_ANSI_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>

namespace snstamp {

/// |ansi|, text in |code_page|, in UTF-16. Throws FileError where the
/// conversion fails.
std::wstring FromAnsi(std::string_view ansi, UINT code_page = GetACP());

/// |wide| in |code_page|, never best fit: a character that has no exact form
/// there becomes "?" (UTF-8 has one for every character). Throws FileError
/// where the conversion fails: a text is never cut short or left empty.
std::string ToAnsi(std::wstring_view wide, UINT code_page = GetACP());

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_ANSI_WIN32_H_
