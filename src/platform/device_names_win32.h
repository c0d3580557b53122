// The names by which Windows reaches a device instead of a file: the rule
// alone, on the name as given, so that a device is refused before anything
// is opened (opening a serial port raises DTR, which resets many a board).
// Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_
#define SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_

#include <string_view>

namespace snstamp {

/// True where |path| names a device: its last component is CON, PRN, AUX,
/// NUL, COM0 to COM9, LPT0 to LPT9 (the superscript digits 1, 2 and 3
/// too), CONIN$ or CONOUT$, in any case, with any extension, trailing dots
/// or spaces, or a colon and what follows it, in any directory; or it is a
/// path of the device namespace (\\.\ or \\?\) that leads to no drive,
/// volume or share.
bool NamesADevice(std::wstring_view path);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_
