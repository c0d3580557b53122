#include "platform/replacement_steps_posix.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_identity_posix.h"
#include "platform/primitives_posix.h"
#include "platform/run_files_posix.h"
#include "platform/terminating_signals_posix.h"

namespace snstamp {

namespace {

constexpr const char* CapabilityAttribute = "security.capability";

// An ordinary create, where fs.protected_regular is on, refuses to open an
// existing file in a sticky directory that others may write (a shared
// /tmp) when the file belongs neither to the runner nor to the directory's
// owner: a file planted there for root to write into. The old file is
// opened without O_CREAT, so the check is made here, on the directory that
// holds the file the name leads to.
bool PlantedInASharedDirectory(const std::string& name, const struct stat& file, int level) {
  if (level <= 0) return false;
  char resolved[PATH_MAX];
  struct stat directory {};
  if (realpath(name.c_str(), resolved) == nullptr ||
      stat(DirectoryOf(resolved).c_str(), &directory) != 0) {
    return false;
  }
  if ((directory.st_mode & S_ISVTX) == 0 || file.st_uid == directory.st_uid ||
      file.st_uid == geteuid()) {
    return false;
  }
  return (directory.st_mode & S_IWOTH) != 0 || (level >= 2 && (directory.st_mode & S_IWGRP) != 0);
}

// True where the runner's effective set holds |capability| (CAP_SETFCAP,
// ...).
bool HasCapability(unsigned capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3]{};
  return syscall(SYS_capget, &header, sets) == 0 &&
         (sets[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// True where the runner may give the file |file| its setuid and setgid
// bits again: its owner (or one who may change any file's mode), and for
// setgid one of its group (or one whom the kernel lets keep it).
bool MaySetAgain(const struct stat& file) {
  if (file.st_uid != geteuid() && !HasCapability(CAP_FOWNER)) return false;
  if ((file.st_mode & S_ISGID) == 0 || file.st_gid == getegid() || HasCapability(CAP_FSETID)) {
    return true;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  return count >= 0 &&
         std::find(groups.begin(), groups.begin() + count, file.st_gid) != groups.begin() + count;
}

int KernelProtectedRegular() {
  int level = 0;
  std::ifstream("/proc/sys/fs/protected_regular") >> level;
  return level;
}

// The regular file that |name| leads to, open for writing (and reading,
// where the runner may) and locked; an invalid Fd where nothing is there.
// Nothing but a regular file is ever opened as the old file; a symbolic
// link is followed to it, and one that leads nowhere, in a loop, or to
// anything else is refused, as is one of |inputs|.
Fd OpenOldFile(const std::string& name, const PosixFileSystemChoices& choices,
               const OpenInputs& inputs) {
  const std::optional<Look> look = LookAt(name);
  if (!look) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(name.c_str(), &link) != 0 && errno == ENOENT) return Fd();
    throw PlatformError(error);  // a dangling link (ENOENT), a loop (ELOOP), no access
  }
  const struct stat& st = look->st;
  if (S_ISDIR(st.st_mode)) throw PlatformError(EISDIR);
  if (!S_ISREG(st.st_mode)) throw PlatformError(EPERM);  // a FIFO, socket or device
  if (inputs.Holds(st)) throw PlatformError(EWOULDBLOCK);
  if (PlantedInASharedDirectory(name, st,
                                choices.protected_regular.value_or(KernelProtectedRegular()))) {
    throw PlatformError(EACCES);
  }
  if (choices.after_look) choices.after_look();
  Fd fd = Reopen(*look, name, O_RDWR, choices.proc);
  if (!fd.valid() && errno == EACCES) fd = Reopen(*look, name, O_WRONLY, choices.proc);
  if (!fd.valid() || !Lock(fd)) ThrowErrno();
  return fd;
}

// What a write of the old file clears and the rewrite puts back: setuid,
// setgid and a file capability. A write by root keeps setuid and setgid;
// the kernel drops them for other writers, and a file capability for every
// writer, itself, and so does a reservation of room: they are noted and
// cleared first, and a runner who could not set them again is refused
// before anything changes.
class ClearedForWriting {
 public:
  void Clear(int old) {
    struct stat st {};
    if (fstat(old, &st) != 0) ThrowErrno();
    std::optional<std::vector<char>> capability = AttributeOf(old, CapabilityAttribute);
    if (capability && capability->empty()) capability.reset();
    if ((capability && !HasCapability(CAP_SETFCAP)) ||
        ((st.st_mode & 06000) != 0 && !MaySetAgain(st))) {
      throw PlatformError(EPERM);
    }
    if ((st.st_mode & 06000) != 0) {
      mode_ = st.st_mode & 07777;
      (void)fchmod(old, st.st_mode & 01777);
    }
    if (capability) {
      capability_ = std::move(capability);
      (void)fremovexattr(old, CapabilityAttribute);
    }
  }

  // No capability is carried onto new content.
  void Restore(int old, bool old_content) {
    if (mode_) (void)fchmod(old, *mode_);
    if (old_content && capability_) {
      (void)fsetxattr(old, CapabilityAttribute, capability_->data(), capability_->size(), 0);
    }
  }

 private:
  std::optional<mode_t> mode_;
  std::optional<std::vector<char>> capability_;
};

// The steps of a replacement with POSIX calls. The temporary is made in
// the target's directory, unnamed where the file system and /proc allow it.
class PosixReplacementSteps : public ReplacementSteps {
 public:
  PosixReplacementSteps(std::string name, const PosixFileSystemChoices& choices,
                        const OpenInputs& inputs)
      : name_(std::move(name)),
        run_files_(name_, choices.proc),
        choices_(choices),
        inputs_(inputs) {}

  std::unique_ptr<StagedFile> HoldOldFile() override {
    Fd fd = OpenOldFile(name_, choices_, inputs_);
    if (!fd.valid()) return nullptr;
    auto old = std::make_unique<FdFile>(std::move(fd));
    old_ = old.get();
    return old;
  }

  // A directory that takes no new name (read-only, or not the runner's) is
  // no obstacle where an old file is there to be rewritten in place: the
  // content is then staged outside it. A directory that lets no name go
  // again (append-only) gets no named temporary where an old file is there.
  // A named temporary is private while it is written. Where no old file is
  // there, the new one gets what an ordinary create gives: created 0666 so
  // that the kernel decides, that mode noted, narrowed to 0600 at once and
  // given back at commit (whoever could open it in that instant may read the
  // finished file anyway).
  std::unique_ptr<StagedFile> CreateTemporary() override {
    append_only_directory_ =
        (InodeFlagsOf(run_files_.OpenDirectory().get()).value_or(0) & FS_APPEND_FL) != 0;
    std::unique_ptr<RunFile> temp;
    if (choices_.temporaries == TemporaryKind::UnnamedWherePossible || append_only_directory_) {
      // Created 0666, so that the kernel gives it what an ordinary create
      // would (the umask, the directory's default ACL).
      temp = run_files_.OpenLinkableUnnamed(0666);
    }
    if (!temp && old_ && append_only_directory_) temp = run_files_.OpenPrivateUnnamed();
    if (!temp) {
      temp = run_files_.CreateNamed(old_ ? 0600 : 0666);
      if (!temp && old_ && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        temp = run_files_.OpenPrivateUnnamed();
      }
      if (!temp) ThrowErrno();
      if (!old_ && fchmod(temp->get(), 0600) != 0 && !WithoutUnixPermissions(errno)) {
        ThrowErrno();
      }
    }
    temp_ = temp.get();
    return temp;
  }

  void PlaceNewFile() override { temp_->PlaceAt(name_); }

  // What else was put under the name meanwhile is neither opened nor
  // replaced.
  void CheckStillUnderTheName() override {
    struct stat old {};
    struct stat by_name {};
    if (fstat(old_->get(), &old) != 0 || stat(name_.c_str(), &by_name) != 0 ||
        !SameFile(old, by_name)) {
      throw PlatformError(EWOULDBLOCK);
    }
  }

  // The temporary gets the old file's permission bits (which set an ACL's
  // mask too); the access ACL that the directory's default ACL gave it is
  // kept where the old file has the same, else dropped, before the bits
  // change, so that the mask never lets in whom it names. The temporary as
  // that would leave it is judged first: both are done only where it would
  // then be indistinguishable from the old file. Where either cannot be
  // done, the facts show it.
  void PrepareTemporaryForRename() override {
    const std::optional<ChangeForRename> change = ChangeForRenameOf(FactsNow());
    if (!change) return;
    if (change->drop_acl) (void)fremovexattr(temp_->get(), AccessAclAttribute);
    (void)fchmod(temp_->get(), change->mode);
  }

  bool CanRenameIntoPlace() override { return IndistinguishableAfterRename(FactsNow()); }

  // The old file or the whole new one under the name, whatever happens, a
  // power cut included. Linux cannot link an unnamed file over an existing
  // name, so an unnamed temporary is named first and renamed at once: a
  // SIGKILL between the two leaves that complete temporary behind as
  // snstamp.hex.<pid>.<n>.tmp. Every catchable terminating signal is held
  // from the naming to the rename. A file mounted over the name (EBUSY)
  // and a directory that lets no name go (EPERM) refuse the rename, and
  // the name the temporary got goes with it at the end.
  bool RenameIntoPlace() override { return temp_->RenameOver(name_); }

  // Without a copy of the old content a failed write could not be undone.
  std::unique_ptr<CopyOfOld> CreateCopyOfOld() override {
    return std::make_unique<PosixCopyOfOld>(run_files_, old_->get(), !append_only_directory_);
  }

  // Reserves room for what the new content adds, before the first byte of
  // the old file changes, so that a full disk refuses the rewrite instead
  // of cutting it short. FALLOC_FL_KEEP_SIZE leaves the size as it is
  // (posix_fallocate would grow the file, and the C library emulates it by
  // writing); only growth is reserved. Where the file system cannot
  // reserve, a full disk mid-write is undone by writing the old content
  // back. What a write clears is cleared first.
  void PrepareOverwrite(std::uint64_t size) override {
    const int old = old_->get();
    cleared_.Clear(old);
    struct stat st {};
    if (fstat(old, &st) != 0) ThrowErrno();
    const auto from = static_cast<off_t>(st.st_size);
    const auto to = static_cast<off_t>(size);
    if (to <= from || fallocate(old, FALLOC_FL_KEEP_SIZE, from, to - from) == 0) return;
    if (errno != EOPNOTSUPP && errno != ENOSYS) ThrowErrno();
  }

  void RestoreAfterOverwrite(bool old_content) override {
    cleared_.Restore(old_->get(), old_content);
  }

  class SignalsHeld : public Held {
    TerminatingSignalsHeld held_;
  };
  std::unique_ptr<Held> HoldInterruptions() override { return std::make_unique<SignalsHeld>(); }

 private:
  // The facts as they are now.
  PosixCommitFacts FactsNow() const {
    PosixCommitFacts facts;
    facts.old_file = ReadIdentity(old_->get());
    facts.new_file = ReadIdentity(temp_->get());
    struct stat old {};
    struct stat by_name {};
    facts.reached_by_its_own_name = fstat(old_->get(), &old) == 0 &&
                                    lstat(name_.c_str(), &by_name) == 0 && SameFile(old, by_name);
    facts.old_links = old.st_nlink;
    facts.staged_outside = temp_->outside();
    facts.append_only_directory = append_only_directory_;
    return facts;
  }

  std::string name_;
  RunFiles run_files_;
  const PosixFileSystemChoices& choices_;
  const OpenInputs& inputs_;
  FdFile* old_ = nullptr;  // the protocol's, as is the temporary
  RunFile* temp_ = nullptr;
  ClearedForWriting cleared_;
  bool append_only_directory_ = false;
};

}  // namespace

std::unique_ptr<ReplacementSteps> MakePosixReplacementSteps(std::string name,
                                                            const PosixFileSystemChoices& choices,
                                                            const OpenInputs& inputs) {
  return std::make_unique<PosixReplacementSteps>(std::move(name), choices, inputs);
}

}  // namespace snstamp
