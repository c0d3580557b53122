// FUSE and loop mounts that the end-to-end tests run the tool on, each
// made by programs from Debian's packages and unmounted when it goes. A
// test says first what its mounts need (SNSTAMP_NEEDS_FUSE(), root for a
// loop mount); a mount that cannot be made then throws: the test fails.
#ifndef SNSTAMP_TESTS_E2E_MOUNTS_H_
#define SNSTAMP_TESTS_E2E_MOUNTS_H_

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/needs.h"
#include "tests/program.h"
#include "tests/scratch_directory.h"

namespace snstamp::e2e {

/// Runs |command| with its standard output (the chatter of mkfs.vfat and
/// fusefat) thrown away; true where it ended with status 0.
inline bool RunQuietly(const std::vector<std::string>& command) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool succeeded = RunProgram(command, null);
  close(null);
  return succeeded;
}

class FuseMount {
 public:
  ~FuseMount() {
    if (!RunProgram({"fusermount", "-u", mount_point_})) {
      RunProgram({"fusermount", "-u", "-z", mount_point_});
    }
    rmdir(mount_point_.c_str());
  }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;
  const std::string& path() const { return mount_point_; }

 protected:
  /// Makes the directory |mount_point| and runs |command|, which mounts a
  /// FUSE file system there. Returns once the file system answers: its
  /// program has put it in place before it ends, and a look at the mount
  /// point waits for the file system to serve it.
  FuseMount(std::string mount_point, const std::vector<std::string>& command)
      : mount_point_(std::move(mount_point)) {
    mkdir(mount_point_.c_str(), 0777);
    struct stat before {};
    struct stat after {};
    const std::string parent = mount_point_ + "/..";
    if (stat(parent.c_str(), &before) != 0 || !RunQuietly(command) ||
        stat(mount_point_.c_str(), &after) != 0 || after.st_dev == before.st_dev) {
      rmdir(mount_point_.c_str());
      throw std::runtime_error("cannot mount " + command.front() + " at " + mount_point_);
    }
  }

 private:
  std::string mount_point_;
};

/// bindfs showing |source| at |target|, with bindfs |options| (none where
/// empty). Mounted by root, the file system is open to every user, as the
/// tool may run as nobody; an ordinary user may not open it to others
/// (fuse.conf's user_allow_other) and runs the tool as themselves.
inline std::vector<std::string> Bindfs(const std::string& source, const std::string& target,
                                       const std::string& options = "") {
  std::vector<std::string> command{"bindfs"};
  if (!RunsAsRoot()) command.emplace_back("--no-allow-other");
  if (!options.empty()) command.push_back(options);
  command.push_back(source);
  command.push_back(target);
  return command;
}

/// |directory|'s "real" seen through bindfs, with bindfs |options| (none
/// where empty), at its "fuse": a FUSE file system has no O_TMPFILE, so the
/// temporary has a name there.
class BindfsMount : public FuseMount {
 public:
  explicit BindfsMount(const ScratchDirectory& directory, const std::string& options = "")
      : FuseMount(directory.Path("fuse"), Command(directory, options)) {}

 private:
  static std::vector<std::string> Command(const ScratchDirectory& directory,
                                          const std::string& options) {
    mkdir(directory.Path("real").c_str(), 0777);
    return Bindfs(directory.Path("real"), directory.Path("fuse"), options);
  }
};

/// The whole of |directory| seen again through bindfs, at a directory
/// beside it: the same files, with the same inode numbers, sizes and times,
/// on another device, and with no lock passed through.
class MirrorMount : public FuseMount {
 public:
  explicit MirrorMount(const ScratchDirectory& directory)
      : FuseMount(directory.dir + ".mirror", Bindfs(directory.dir, directory.dir + ".mirror")) {}
};

/// A FAT file system made by mkfs.vfat in |directory|'s "fat.img" and
/// mounted read-write by fusefat ("rw+") at its "fat", as any user could
/// mount it. Every file there shows as the mounting user's with mode 0700,
/// and a change of mode or owner fails with ENOSYS.
class FatMount : public FuseMount {
 public:
  explicit FatMount(const ScratchDirectory& directory)
      : FuseMount(directory.Path("fat"), Command(directory)) {}

 private:
  static std::vector<std::string> Command(const ScratchDirectory& directory) {
    const std::string image = directory.Path("fat.img");
    // By its path: an ordinary user's PATH leaves /sbin out.
    if (!RunQuietly({"/sbin/mkfs.vfat", "-C", image, "16384"})) {
      throw std::runtime_error("mkfs.vfat " + image);
    }
    return {"fusefat", "-o", "rw+", image, directory.Path("fat")};
  }
};

/// Makes this process's mount namespace its own, once: the loop mounts it
/// makes are then seen by no other process's namespace, where a copy would
/// hold the file system busy, and go with the process however it ends.
inline void PrivateMountNamespace() {
  static const bool done = [] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      throw std::runtime_error("no private mount namespace");
    }
    return true;
  }();
  (void)done;
}

/// A file system made by |mkfs| (its program and options; the image's path
/// goes last) in a sparse image of |megabytes| at |directory|'s
/// "<name>.img", mounted through a loop device at its "<name>", whose root
/// is open to every user. Unmounted when it goes, which frees the loop
/// device (mount sets it to clear itself); lazily where something still
/// holds it. Made in the process's own mount namespace.
class LoopMount {
 public:
  LoopMount(const ScratchDirectory& directory, const std::string& name, unsigned megabytes,
            std::vector<std::string> mkfs)
      : mount_point_(directory.Path(name)) {
    PrivateMountNamespace();
    const std::string image = directory.Path(name + ".img");
    mkfs.push_back(image);
    mkdir(mount_point_.c_str(), 0777);
    std::ofstream(image, std::ios::binary).close();
    if (truncate(image.c_str(), static_cast<off_t>(megabytes) << 20) != 0 || !RunQuietly(mkfs)) {
      throw std::runtime_error("cannot make " + mkfs.front() + " in " + image);
    }
    if (!RunQuietly({"mount", "-o", "loop", image, mount_point_})) {
      throw std::runtime_error("cannot mount " + image);
    }
    chmod(mount_point_.c_str(), 0777);
  }
  ~LoopMount() {
    if (!RunProgram({"umount", mount_point_})) RunProgram({"umount", "-l", mount_point_});
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;
  const std::string& path() const { return mount_point_; }

 private:
  std::string mount_point_;
};

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_MOUNTS_H_
