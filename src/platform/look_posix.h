// The look at what a name leads to, and the reopening of that very file:
// through an O_PATH descriptor, which opens nothing, so that no FIFO's
// reader or writer wakes and no serial port resets. Also how two looks are
// told to be one file, and the inputs a file system holds open. Not for
// use outside src/platform.
#ifndef SNSTAMP_PLATFORM_LOOK_POSIX_H_
#define SNSTAMP_PLATFORM_LOOK_POSIX_H_

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/primitives_posix.h"

namespace snstamp {

/// The same device and inode.
bool SameFile(const struct stat& a, const struct stat& b);

/// SameFile, or seen through two mounts (a bindfs mirror, an overlayfs
/// merged view): two device numbers but the same inode number, size and
/// modification time to the nanosecond. Two distinct files alike in all
/// three are taken for one: a rare refusal, never a lost input.
bool MaybeSameFile(const struct stat& a, const struct stat& b);

/// The name of descriptor |fd| in the proc file system mounted at |proc|.
std::string ProcPath(const std::string& proc, int fd);

/// The directory that holds |name|: "." for a name without a slash.
std::string DirectoryOf(const std::string& name);

/// What a name leads to, followed through symbolic links as an open follows
/// them (so the kernel's link protections apply), held by an O_PATH
/// descriptor.
struct Look {
  Fd path;
  struct stat st {};
};

/// The look at |name|, or nothing with errno set.
std::optional<Look> LookAt(const std::string& name);

/// Opens the very file that |look| holds, with |access|, even where another
/// file has taken its name since: through /proc at |proc|. Without /proc, by
/// |name|, then checked to be the same file (a FIFO swapped in for a regular
/// file is opened without waiting, and refused). An invalid Fd with errno
/// set on failure.
Fd Reopen(const Look& look, const std::string& name, int access, const std::string& proc);

/// Exclusive use among the tool's own openings of regular files: an
/// advisory lock that a second opening of the same file, by this run or
/// another, under any name, cannot take. Programs that take no lock are not
/// kept out.
bool Lock(const Fd& fd);

/// The files a file system holds open for reading, so that a replacement
/// can refuse any of them, whatever name or mount it is reached by.
class OpenInputs {
 public:
  void Add(const struct stat& st);
  void Remove(const struct stat& st);
  bool Holds(const struct stat& st) const;

 private:
  std::vector<struct stat> files_;
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_LOOK_POSIX_H_
