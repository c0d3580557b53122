// The Windows file system with the choice of each commit's path laid open:
// the facts a commit judges, the judgement, and the rule that the shipped
// tool applies under Wine, which tests may set aside, as they may set how it
// waits for another program. Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_FILES_WIN32_H_
#define SNSTAMP_PLATFORM_FILES_WIN32_H_

#include <windows.h>

#include <memory>
#include <string>

#include "platform/files.h"

namespace snstamp {

/// What a commit knows of the old file, as it is at the commit, and of the
/// temporary that holds the new content.
struct CommitFacts {
  /// Owners and DACLs as SDDL text ("O:S-1-5-21-...", "D:AI(A;ID;FA;;;SY)"),
  /// empty where they cannot be read.
  std::string old_owner, new_owner;
  std::string old_dacl, new_dacl;
  /// FILE_ATTRIBUTE_* bits (read-only, hidden, system, encrypted,
  /// compressed, not indexed, ...).
  DWORD old_attributes = FILE_ATTRIBUTE_ARCHIVE;
  DWORD new_attributes = FILE_ATTRIBUTE_ARCHIVE;
  /// The name "snstamp.hex" is itself a reparse point (a symbolic link, a
  /// mount point), followed to reach the old file.
  bool name_is_reparse_point = false;
  DWORD old_links = 1;
  /// The old file has a stream besides its unnamed data stream, or its
  /// streams cannot be listed on a file system that has them.
  bool old_has_named_streams = false;
  /// Wine maps a DACL to Unix permission bits and back, and different modes
  /// (0600, 0640) read as the same DACL.
  bool under_wine = false;
};

/// True where the temporary may be renamed over the old file, by the rule
/// of docs/replacement.md, judged from |facts|; otherwise the old file is
/// rewritten in place.
bool CanRenameIntoPlace(const CommitFacts& facts);

/// What the file system makes of running under Wine.
enum class WineRule {
  /// Every old file is rewritten in place, so that its Unix mode stays as
  /// it was. What SystemFileSystem() does.
  RewriteInPlace,
  /// Judged as on Windows, from the facts alone: lets the tests, which run
  /// under Wine, take the rename path too.
  JudgeAsOnWindows,
};

/// How the file system waits between two attempts to open, or to rename
/// over, a file that another program holds: Sleep in the shipped tool.
using Pause = void(WINAPI*)(DWORD milliseconds);

/// The console control handler that a rewrite in place installs: every
/// event (Ctrl+C, Ctrl+Break, a closed console, a logoff, a shutdown) waits
/// while a ConsoleEventsHeld lives, then goes on to the system's handler,
/// which ends the process.
BOOL WINAPI WaitForTheRewrite(DWORD event);

/// Holds every console event while it lives: the rewrite in place.
class ConsoleEventsHeld {
 public:
  ConsoleEventsHeld();
  ~ConsoleEventsHeld();
  ConsoleEventsHeld(const ConsoleEventsHeld&) = delete;
  ConsoleEventsHeld& operator=(const ConsoleEventsHeld&) = delete;
};

/// A file system of the platform with |rule| under Wine, waiting by |pause|.
std::unique_ptr<FileSystem> MakeWindowsFileSystem(WineRule rule, Pause pause);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_WIN32_H_
