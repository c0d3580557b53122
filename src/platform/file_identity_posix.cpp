#include "platform/file_identity_posix.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace snstamp {

namespace {

// What |call| (fgetxattr or flistxattr on one file) gives: asked for its
// size, then read, and again where it grew in between. Nothing where it
// cannot be read; empty where the file system keeps no attributes.
template <typename Call>
std::optional<std::vector<char>> ReadSized(Call call) {
  while (true) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0 && errno == EOPNOTSUPP) return std::vector<char>();
    if (size < 0) return std::nullopt;
    std::vector<char> bytes(static_cast<std::size_t>(size));
    const ssize_t read = call(bytes.data(), bytes.size());
    if (read >= 0) {
      bytes.resize(static_cast<std::size_t>(read));
      return bytes;
    }
    if (errno != ERANGE) return std::nullopt;
  }
}

// Every extended attribute of |fd| that this process can see, or nothing
// where one cannot be read.
std::optional<FileAttributes> ReadAttributes(int fd) {
  const auto names =
      ReadSized([&](char* list, std::size_t size) { return flistxattr(fd, list, size); });
  if (!names) return std::nullopt;
  FileAttributes attributes;
  for (const char* name = names->data(); name < names->data() + names->size();
       name += std::strlen(name) + 1) {
    auto value = AttributeOf(fd, name);
    if (!value) return std::nullopt;
    attributes.emplace(name, std::move(*value));
  }
  return attributes;
}

// True where an ioctl's |error| says that the file system keeps no such
// thing.
bool KeepsNone(int error) {
  return error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == ENOSYS;
}

// The project and extended flags of |fd|, as FS_IOC_FSGETXATTR gives them;
// none where the file system keeps none.
std::optional<FileProject> ProjectOf(int fd) {
  fsxattr attributes{};
  if (ioctl(fd, FS_IOC_FSGETXATTR, &attributes) == 0) {
    return FileProject{attributes.fsx_projid, attributes.fsx_xflags};
  }
  if (KeepsNone(errno)) return FileProject{};
  return std::nullopt;
}

}  // namespace

PosixFileIdentity ReadIdentity(int fd) {
  PosixFileIdentity identity;
  struct stat st {};
  if (fstat(fd, &st) == 0) {
    identity.owner.value = st.st_uid;
    identity.group.value = st.st_gid;
    identity.mode.value = st.st_mode & 07777;
  }
  identity.attributes.value = ReadAttributes(fd);
  identity.inode_flags.value = InodeFlagsOf(fd);
  identity.project.value = ProjectOf(fd);
  return identity;
}

bool ReadAndEqual(const PosixFileIdentity& a, const PosixFileIdentity& b) {
  return ReadAndEqual(a.owner, b.owner) && ReadAndEqual(a.group, b.group) &&
         ReadAndEqual(a.mode, b.mode) && ReadAndEqual(a.attributes, b.attributes) &&
         ReadAndEqual(a.inode_flags, b.inode_flags) && ReadAndEqual(a.project, b.project);
}

bool IndistinguishableAfterRename(const PosixCommitFacts& facts) {
  const std::optional<mode_t>& old_mode = facts.old_file.mode.value;
  return !facts.staged_outside && !facts.append_only_directory && facts.reached_by_its_own_name &&
         facts.old_links == 1 && old_mode && (*old_mode & 07000) == 0 &&
         ReadAndEqual(facts.old_file, facts.new_file);
}

std::vector<char> AclWithMode(std::vector<char> acl, mode_t mode) {
  // A version of 4 bytes, then entries of a tag (2 bytes), permissions (2)
  // and an id (4), little-endian.
  constexpr std::size_t Header = 4;
  constexpr std::size_t Entry = 8;
  enum : unsigned { Owner = 0x01, OwningGroup = 0x04, Mask = 0x10, Others = 0x20 };
  const auto tag_at = [&acl](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(acl[at]) |
                                 static_cast<unsigned char>(acl[at + 1]) << 8);
  };
  bool has_mask = false;
  for (std::size_t at = Header; at + Entry <= acl.size(); at += Entry) {
    has_mask = has_mask || tag_at(at) == Mask;
  }
  for (std::size_t at = Header; at + Entry <= acl.size(); at += Entry) {
    const unsigned tag = tag_at(at);
    int shift = -1;
    if (tag == Owner) shift = 6;
    if (tag == (has_mask ? Mask : OwningGroup)) shift = 3;
    if (tag == Others) shift = 0;
    if (shift < 0) continue;
    acl[at + 2] = static_cast<char>((mode >> shift) & 7);
    acl[at + 3] = 0;
  }
  return acl;
}

std::optional<ChangeForRename> ChangeForRenameOf(PosixCommitFacts facts) {
  if (facts.staged_outside || !facts.old_file.mode.value) return std::nullopt;
  ChangeForRename change{*facts.old_file.mode.value & 0777};
  if (facts.new_file.mode.value) *facts.new_file.mode.value = change.mode;
  if (auto& attributes = facts.new_file.attributes.value) {
    const auto acl = attributes->find(AccessAclAttribute);
    if (acl != attributes->end()) {
      acl->second = AclWithMode(acl->second, change.mode);
      const auto& old_attributes = facts.old_file.attributes.value;
      change.drop_acl = !old_attributes || !old_attributes->contains(AccessAclAttribute) ||
                        old_attributes->at(AccessAclAttribute) != acl->second;
      if (change.drop_acl) attributes->erase(acl);
    }
  }
  if (!IndistinguishableAfterRename(facts)) return std::nullopt;
  return change;
}

std::optional<std::vector<char>> AttributeOf(int fd, const char* name) {
  return ReadSized([&](char* bytes, std::size_t size) { return fgetxattr(fd, name, bytes, size); });
}

std::optional<unsigned> InodeFlagsOf(int fd) {
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) return static_cast<unsigned>(flags);
  if (KeepsNone(errno)) return 0u;
  return std::nullopt;
}

}  // namespace snstamp
