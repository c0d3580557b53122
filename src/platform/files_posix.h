// The POSIX file system with the choices that the shipped tool makes for
// itself and tests make for it. Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_FILES_POSIX_H_
#define SNSTAMP_PLATFORM_FILES_POSIX_H_

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace snstamp {

/// Where a replacement's temporary comes from.
enum class TemporaryKind {
  /// An unnamed O_TMPFILE, named only at commit, wherever the file system
  /// and /proc allow it; else a named one. What SystemFileSystem() does.
  UnnamedWherePossible,
  /// Always a named temporary, as on a file system without O_TMPFILE.
  Named,
};

struct PosixFileSystemChoices {
  TemporaryKind temporaries = TemporaryKind::UnnamedWherePossible;
  /// The kernel's fs.protected_regular (0 off, 1 world-writable sticky
  /// directories, 2 also group-writable ones), read from /proc where
  /// unset. Tests set it: a machine may have the protection off.
  std::optional<int> protected_regular;
  /// Where the proc file system is mounted; tests name a directory that is
  /// none, as on a machine without /proc.
  std::string proc = "/proc";
  /// Runs between the look at an old file and its opening, where tests put
  /// another file under the name. The shipped tool sets none.
  std::function<void()> after_look;
};

/// Extended attributes by name (the ACL and a file capability among them).
using FileAttributes = std::map<std::string, std::vector<char>>;

/// A file's project and extended flags (FS_IOC_FSGETXATTR).
struct FileProject {
  unsigned id{};
  unsigned flags{};
  bool operator==(const FileProject&) const = default;
};

/// What a commit knows of the old file, as it is at the commit, and of the
/// temporary that holds the new content, once it has the old file's mode.
struct PosixCommitFacts {
  /// The temporary is outside the target's directory (which takes no new
  /// file), where no rename can bring it.
  bool staged_outside = false;
  /// The directory lets no name go again (FS_APPEND_FL): the temporary was
  /// given none.
  bool append_only_directory = false;
  /// The name leads to the old file itself, not through a symbolic link.
  bool reached_by_its_own_name = false;
  nlink_t old_links{};
  /// Permission bits with setuid, setgid and sticky.
  mode_t old_mode{}, new_mode{};
  uid_t old_owner{}, new_owner{};
  gid_t old_group{}, new_group{};
  /// Every attribute this process can see; nothing where one cannot be read.
  std::optional<FileAttributes> old_attributes, new_attributes;
  /// FS_IOC_GETFLAGS and FS_IOC_FSGETXATTR, which a rename would not carry
  /// over; nothing where they cannot be read.
  std::optional<unsigned> old_inode_flags, new_inode_flags;
  std::optional<FileProject> old_project, new_project;
};

/// True where the temporary may be renamed over the old file, by the rule
/// of docs/replacement.md, judged from |facts|; otherwise the old file is
/// rewritten in place.
bool CanRenameIntoPlace(const PosixCommitFacts& facts);

/// A file system of its own with |choices|; the shipped tool uses
/// SystemFileSystem().
std::unique_ptr<FileSystem> MakePosixFileSystem(const PosixFileSystemChoices& choices);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_POSIX_H_
