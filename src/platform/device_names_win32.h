// Whether opening a name would reach a device instead of a file, told
// before anything is opened (opening a serial port raises DTR, which resets
// many a board). The running system's own rule decides, through its answer
// for the name, so that every name it takes as a file is one here too.
// Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_
#define SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_

#include <string_view>

namespace snstamp {

/// True where a name would open a device. |full_path| is the running
/// system's answer for the name: the full path that GetFullPathNameW makes
/// of it, opening nothing. The system answers with a path of the device
/// namespace where it takes the name for a device: "\\.\COM7" for
/// "COM7.hex", "sub\COM7.hex" and "COM7:" under Windows 10 and Wine, for
/// "COM7" and "COM7 ." alone under Windows 11; for "COM0.hex", "LPT0.hex"
/// and a Windows 11 "aux.hex", a path in the directory. A path of the
/// device namespace (\\.\ or \\?\), which the system leaves as it is, or of
/// the object namespace (\??\), which every opening takes as it stands, is
/// a device unless it leads into a drive, volume or share ("\\?\C:\x.hex",
/// "\??\C:\x.hex").
bool NamesADevice(std::wstring_view full_path);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_DEVICE_NAMES_WIN32_H_
