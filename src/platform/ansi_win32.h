// Text between the ANSI code page, in which the tool works, and the UTF-16
// of Windows's wide calls. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_ANSI_WIN32_H_
#define SNSTAMP_PLATFORM_ANSI_WIN32_H_

#include <string>
#include <string_view>

namespace snstamp {

/// |ansi| in UTF-16.
std::wstring FromAnsi(std::string_view ansi);

/// |wide| in the ANSI code page, never best fit: a character that has no
/// exact form there becomes "?".
std::string ToAnsi(std::wstring_view wide);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_ANSI_WIN32_H_
