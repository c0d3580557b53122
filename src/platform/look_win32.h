// The look at what a name leads to, without opening a device or taking a
// file from another program: whether a name would open a device is told
// before anything is opened (opening a serial port raises DTR, which resets
// many a board), by the running system's own answer for the name, so that
// every name it takes as a file is one here too. Not for use outside
// src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_LOOK_WIN32_H_
#define SNSTAMP_PLATFORM_LOOK_WIN32_H_

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/primitives_win32.h"

namespace snstamp {

/// An opening for FILE_READ_ATTRIBUTES alone, which no other program's
/// sharing refuses and which opens no device or pipe end for use: enough to
/// see what |name| leads to, following links as every opening does. Invalid,
/// with the last error, where nothing can be seen.
Handle OpenToLook(const std::string& name);

/// What GetFileInformationByHandle tells of |file|; raises where it fails.
BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE file);

/// True where |a| and |b| may be one file: the same volume and file index;
/// or, on another volume, the same index, size and last write, as a mirror
/// of a directory (bindfs) shows a file with the index it has in the
/// original. A volume serial of 0, which Wine gives every volume that has
/// none, tells no volume apart: there too the index, size and last write
/// decide. Two different files alike in all three are taken for one: a
/// rare refusal that is never a loss.
bool MaybeSameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b);

/// True for the errors of a call that the file system does not offer (Wine,
/// FAT, some network redirectors).
bool NotSupported(DWORD error);

/// The full path that an opening of |name| reaches: what GetFullPathNameW
/// makes of it; but a path of the object namespace ("\??\C:\x.hex"),
/// which every opening takes as it stands, as it is, as GetFullPathNameW
/// leaves a "\\?\" path.
std::wstring FullPathOf(const std::string& name);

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

/// Refuses, before anything is opened, a |name| that leads to a device:
/// under Wine even an opening that asks for no access opens a Unix device
/// for reading, and on Windows opening a serial port raises DTR, which
/// resets many a board. Returns where |name| leads to no device, whether or
/// not there is a file.
void RefuseDevice(const std::string& name);

/// The handles of the inputs a file system holds open.
using OpenInputs = std::vector<HANDLE>;

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_LOOK_WIN32_H_
