// The look at what a name leads to, without opening a device or taking a
// file from another program, and the waits for a program that holds a file
// for a moment. Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_LOOK_WIN32_H_
#define SNSTAMP_PLATFORM_LOOK_WIN32_H_

#include <windows.h>

#include <functional>
#include <string>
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

/// Refuses, before anything is opened, a |name| that leads to a device:
/// under Wine even an opening that asks for no access opens a Unix device
/// for reading, and on Windows opening a serial port raises DTR, which
/// resets many a board. Returns where |name| leads to no device, whether or
/// not there is a file.
void RefuseDevice(const std::string& name);

/// The handles of the inputs a file system holds open.
using OpenInputs = std::vector<HANDLE>;

/// How a file system waits for another program (a scanner, an indexer, an
/// editor) that holds a file for a moment.
struct Win32Waits {
  /// Milliseconds from any start that stays: GetTickCount64 in the tool.
  ULONGLONG(WINAPI* clock)();
  /// Waits between two attempts: Sleep in the tool.
  void(WINAPI* pause)(DWORD milliseconds);
  /// How long a hold is waited for in all, in milliseconds of |clock|.
  ULONGLONG limit = 3000;
};

/// How the shipped tool waits.
Win32Waits SystemWaits();

/// Between two attempts to open the input: a scanner that opens it again
/// and again lets go only for moments.
inline constexpr DWORD InputRetryMilliseconds = 1;
/// Between two attempts to open, or to rename over, the old file.
inline constexpr DWORD OldFileRetryMilliseconds = 50;

/// True where the error of an opening is another program holding the file.
bool OpeningHeld(DWORD error);
/// True where the error of a rename is another program holding the target:
/// the errors that Windows and Wine give for it.
bool RenameHeld(DWORD error);

/// Runs |attempt| until it returns true, again after |every| milliseconds
/// of |waits|' pause while the error it leaves is one that |held| takes for
/// another program holding the file, until |waits|' clock has passed its
/// limit (a Sleep of one millisecond may take a tick of the system clock);
/// then raises that error.
void WaitWhileHeld(const Win32Waits& waits, const std::function<bool()>& attempt,
                   bool (*held)(DWORD error), DWORD every);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_LOOK_WIN32_H_
