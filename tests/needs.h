// What a POSIX test needs that an ordinary user may lack: root (mounts of
// disk images, files given to another user, a drop to another user, file
// capabilities and inode flags), or FUSE. An ordinary user's run skips a
// test without it, with the reason. A run as root has every set-up at hand:
// CI runs as root, so there a set-up that is missing fails the test rather
// than skipping it, and no skip can hide what the test guards.
#ifndef SNSTAMP_TESTS_NEEDS_H_
#define SNSTAMP_TESTS_NEEDS_H_

#include <gtest/gtest.h>
#include <unistd.h>

namespace snstamp {

/// True where the tests run as root.
inline bool RunsAsRoot() { return geteuid() == 0; }

/// True where this user may mount FUSE file systems: /dev/fuse is open to
/// them (Debian makes it open to all; a container may not).
inline bool HasFuse() { return access("/dev/fuse", R_OK | W_OK) == 0; }

}  // namespace snstamp

/// Skips the test, with |reason| (a string literal), where |available| is
/// false and the run is an ordinary user's; fails it where the run is
/// root's.
#define SNSTAMP_NEEDS(available, reason)                        \
  GTEST_AMBIGUOUS_ELSE_BLOCKER_                                 \
  if (available) {                                              \
  } else if (snstamp::RunsAsRoot())                             \
    GTEST_FAIL() << "missing from a run as root: " << (reason); \
  else                                                          \
    GTEST_SKIP() << (reason)

/// Skips the test where the run is not root's: "needs root: " |reason|
/// ("mounts a btrfs image").
#define SNSTAMP_NEEDS_ROOT(reason) SNSTAMP_NEEDS(snstamp::RunsAsRoot(), "needs root: " reason)

/// Skips the test where this user may not mount FUSE file systems.
#define SNSTAMP_NEEDS_FUSE() \
  SNSTAMP_NEEDS(snstamp::HasFuse(), "needs FUSE: /dev/fuse is not open to this user")

#endif  // SNSTAMP_TESTS_NEEDS_H_
