#include "platform/look_posix.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>

namespace snstamp {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool MaybeSameFile(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) ||
         (a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
          a.st_mtim.tv_nsec == b.st_mtim.tv_nsec);
}

std::string ProcPath(const std::string& proc, int fd) {
  return proc + "/self/fd/" + std::to_string(fd);
}

std::string DirectoryOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : name.substr(0, slash);
}

std::optional<Look> LookAt(const std::string& name) {
  Look look{Fd(open(name.c_str(), O_PATH | O_CLOEXEC))};
  if (!look.path.valid() || fstat(look.path.get(), &look.st) != 0) return std::nullopt;
  return look;
}

Fd Reopen(const Look& look, const std::string& name, int access, const std::string& proc) {
  Fd fd(open(ProcPath(proc, look.path.get()).c_str(), access | O_CLOEXEC | O_NOCTTY));
  if (fd.valid() || errno != ENOENT) return fd;
  const int no_wait = S_ISREG(look.st.st_mode) ? O_NONBLOCK : 0;
  fd = Fd(open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | no_wait));
  if (!fd.valid()) return fd;
  struct stat st {};
  const int flags = fcntl(fd.get(), F_GETFL);
  if (fstat(fd.get(), &st) != 0 || !SameFile(st, look.st) || flags < 0 ||
      fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    fd.Reset();
    errno = EWOULDBLOCK;
  }
  return fd;
}

bool Lock(const Fd& fd) { return flock(fd.get(), LOCK_EX | LOCK_NB) == 0; }

void OpenInputs::Add(const struct stat& st) { files_.push_back(st); }

void OpenInputs::Remove(const struct stat& st) {
  const auto it =
      std::ranges::find_if(files_, [&](const struct stat& file) { return SameFile(file, st); });
  if (it != files_.end()) files_.erase(it);
}

bool OpenInputs::Holds(const struct stat& st) const {
  return std::ranges::any_of(files_,
                             [&](const struct stat& file) { return MaybeSameFile(file, st); });
}

}  // namespace snstamp
