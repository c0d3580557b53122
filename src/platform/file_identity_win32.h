// A file's identity as a rename would change it (owner, DACL, attributes,
// links, named streams), read by one function, and the rule that judges
// whether a temporary may take an old file's place: the rule is stated in
// docs/replacement.md. Not for use outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_FILE_IDENTITY_WIN32_H_
#define SNSTAMP_PLATFORM_FILE_IDENTITY_WIN32_H_

#include <windows.h>

#include <string>

#include "platform/file_identity.h"

namespace snstamp {

/// What everyone who can reach a file under a name sees of it, which a
/// rename would replace; each part unread where it cannot be read. A part
/// is added here and in IdentityOf().
struct Win32FileIdentity {
  /// Owner and DACL as SDDL text ("O:S-1-5-21-...", "D:AI(A;ID;FA;;;SY)").
  Fact<std::string> owner;
  Fact<std::string> dacl;
  /// FILE_ATTRIBUTE_* bits (read-only, hidden, system, encrypted,
  /// compressed, not indexed, ...).
  Fact<DWORD> attributes{FILE_ATTRIBUTE_ARCHIVE};
  Fact<DWORD> links{1};
  /// A stream besides the unnamed data stream, or streams that cannot be
  /// listed on a file system that has them.
  bool has_named_streams = false;
};

/// The identity of the open |file|, each part that cannot be read left
/// unread.
Win32FileIdentity IdentityOf(HANDLE file);

/// What a commit knows: the identities of the old file, as it is at the
/// commit, and of the temporary that holds the new content; and what is no
/// pair.
struct Win32CommitFacts {
  Win32FileIdentity old_file, new_file;
  /// The name "snstamp.hex" is itself a reparse point (a symbolic link, a
  /// mount point), followed to reach the old file.
  bool name_is_reparse_point = false;
};

/// True where the temporary may be renamed over the old file: owners,
/// DACLs and attributes read and alike, but for the archive bit, and an old
/// file neither encrypted nor compressed, of one link, with no named stream,
/// reached by its own name. Otherwise the old file is rewritten in place.
bool IndistinguishableAfterRename(const Win32CommitFacts& facts);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILE_IDENTITY_WIN32_H_
