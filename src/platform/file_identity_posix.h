// A file's identity as a rename would change it (owner, group, mode,
// extended attributes, inode flags, project), read by one function, and the
// rule that judges whether a temporary may take an old file's place: the
// rule is stated in docs/replacement.md. Not for use outside src/platform
// and the tests.
#ifndef SNSTAMP_PLATFORM_FILE_IDENTITY_POSIX_H_
#define SNSTAMP_PLATFORM_FILE_IDENTITY_POSIX_H_

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_identity.h"

namespace snstamp {

/// Extended attributes by name (the ACL and a file capability among them).
using FileAttributes = std::map<std::string, std::vector<char>>;

/// A file's project and extended flags (FS_IOC_FSGETXATTR).
struct FileProject {
  unsigned id{};
  unsigned flags{};
  bool operator==(const FileProject&) const = default;
};

/// What everyone who can reach a file under a name sees of it, which a
/// rename would replace; two files alike in every part are
/// indistinguishable there. A part is added here, in ReadIdentity() and in
/// ReadAndEqual().
struct PosixFileIdentity {
  Fact<uid_t> owner;
  Fact<gid_t> group;
  /// Permission bits with setuid, setgid and sticky.
  Fact<mode_t> mode;
  /// Every extended attribute this process can see.
  Fact<FileAttributes> attributes;
  /// FS_IOC_GETFLAGS (append-only, no-dump, no copy-on-write, ...).
  Fact<unsigned> inode_flags;
  Fact<FileProject> project;
};

/// True where every part of |a| and |b| was read and the two are alike.
bool ReadAndEqual(const PosixFileIdentity& a, const PosixFileIdentity& b);

/// The identity of the open file |fd|, each part that cannot be read left
/// unread.
PosixFileIdentity ReadIdentity(int fd);

/// What a commit knows: the identities of the old file, as it is at the
/// commit, and of the temporary that holds the new content, once it has the
/// old file's mode; and what is no pair.
struct PosixCommitFacts {
  PosixFileIdentity old_file, new_file;
  /// The old file's links; a temporary has one, or none while unnamed.
  nlink_t old_links{};
  /// The temporary is outside the target's directory (which takes no new
  /// file), where no rename can bring it.
  bool staged_outside = false;
  /// The directory lets no name go again (FS_APPEND_FL): the temporary was
  /// given none.
  bool append_only_directory = false;
  /// The name leads to the old file itself, not through a symbolic link.
  bool reached_by_its_own_name = false;
};

/// True where the temporary may be renamed over the old file: the two
/// identities alike, and an old file of one link, reached by its own name,
/// with no setuid, setgid or sticky bit, the temporary in a directory that
/// lets names go. Otherwise the old file is rewritten in place.
bool IndistinguishableAfterRename(const PosixCommitFacts& facts);

/// What the temporary of a commit is to be given before its rename: the old
/// file's permission bits, and its access ACL dropped first where, with
/// those bits, it would not be the old file's.
struct ChangeForRename {
  mode_t mode{};
  bool drop_acl = false;
};

/// The change that would make the temporary of |facts| indistinguishable
/// from the old file; nothing where none would (it is then left as it is,
/// open to nobody the old file keeps out).
std::optional<ChangeForRename> ChangeForRenameOf(PosixCommitFacts facts);

/// The attribute that holds a file's access ACL.
inline constexpr const char* AccessAclAttribute = "system.posix_acl_access";

/// The access ACL |acl| (the value of AccessAclAttribute) as a change of
/// the file's permission bits to |mode| leaves it: the owner's, the mask's
/// (the owning group's where there is no mask) and the others' entries take
/// those bits, as the kernel gives them.
std::vector<char> AclWithMode(std::vector<char> acl, mode_t mode);

/// The value of the extended attribute |name| of |fd|: nothing where it has
/// none or it cannot be read; empty where the file system keeps none.
std::optional<std::vector<char>> AttributeOf(int fd, const char* name);

/// The inode flags of |fd|: 0 where the file system keeps none, nothing
/// where they cannot be read.
std::optional<unsigned> InodeFlagsOf(int fd);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILE_IDENTITY_POSIX_H_
