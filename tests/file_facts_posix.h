// What POSIX tests look at on a file: its status, its ACL and an extended
// attribute, read without following a symbolic link where that matters;
// and the unprivileged user the tests hand files to.
#ifndef SNSTAMP_TESTS_FILE_FACTS_POSIX_H_
#define SNSTAMP_TESTS_FILE_FACTS_POSIX_H_

#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "tests/program.h"

namespace snstamp {

/// The user "nobody", and its group, that tests hand files to and drop to.
inline constexpr uid_t Nobody = 65534;

/// The status of |path| itself (a link is not followed).
inline struct stat Status(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

/// The access ACL of |path| as getfacl prints it, with no header.
inline std::string AclOf(const std::string& path) {
  return ProgramOutput({"getfacl", "-cp", path});
}

/// The value of the extended attribute |name| of |path|, or "(none)".
inline std::string AttributeOf(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_FILE_FACTS_POSIX_H_
