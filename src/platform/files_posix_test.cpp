#include "platform/files_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "tests/program.h"
#include "tests/replacement_cases.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

constexpr uid_t Nobody = 65534;

struct stat Status(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// Every replacement rule holds for both kinds of temporary: the unnamed one
// and the named one of file systems without O_TMPFILE or without /proc.
class PosixReplacement : public testing::TestWithParam<TemporaryKind>, protected ScratchDirectory {
 protected:
  mode_t Mode(const std::string& name) const { return Status(Path(name)).st_mode & 07777; }
  std::string Replace(const std::string& name, const std::string& content) {
    auto replacement = files.BeginReplacement(Path(name));
    replacement->Write(content.data(), content.size());
    replacement->Commit();
    return Get(name);
  }

  std::unique_ptr<FileSystem> owned = MakePosixFileSystem({.temporaries = GetParam(), .protected_regular = 0});
  FileSystem& files = *owned;
};

TEST_P(PosixReplacement, AppearsWholeOnlyAtCommit) {
  // Readers see the old file until then.
  ExpectReplacementAppearsWholeOnlyAtCommit(files, *this,
                                            [&] { EXPECT_EQ(Get("out.hex"), "old"); });
}

TEST_P(PosixReplacement, UncommittedLeavesTheDirectoryAsItWas) {
  ExpectUncommittedReplacementLeavesTheDirectoryAsItWas(files, *this);
}

TEST_P(PosixReplacement, TemporaryIsPrivateUntilCommitted) {
  Put("out.hex", "old", 0644);
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("secret", 6);
  for (const std::string& name : Names()) {
    if (name != "out.hex") EXPECT_EQ(Mode(name), 0600u) << name;
  }
  replacement->Commit();
  EXPECT_EQ(Mode("out.hex"), 0644u);
}

TEST_P(PosixReplacement, KeepsTheModeOfTheFileItReplaces) {
  const mode_t mask = umask(022);
  Put("out.hex", "old", 0755);
  Replace("out.hex", "new");
  EXPECT_EQ(Mode("out.hex"), 0755u);
  Put("out.hex", "old", 0640);
  Replace("out.hex", "new");
  EXPECT_EQ(Mode("out.hex"), 0640u);
  Replace("fresh.hex", "new");
  EXPECT_EQ(Mode("fresh.hex"), 0644u);  // a new file: 0666 less the umask
  umask(mask);
}

TEST_P(PosixReplacement, KeepsOwnerAndGroupButNeverSetuidSetgidOrSticky) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to give a file to another user";
  Put("out.hex", "old");
  ASSERT_EQ(chown(Path("out.hex").c_str(), Nobody, Nobody), 0);
  ASSERT_EQ(chmod(Path("out.hex").c_str(), 07755), 0);
  Replace("out.hex", "new");
  const struct stat st = Status(Path("out.hex"));
  EXPECT_EQ(st.st_uid, Nobody);
  EXPECT_EQ(st.st_gid, Nobody);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_P(PosixReplacement, KeepsTheAclAndTheExtendedAttributes) {
  Put("out.hex", "old", 0640);
  ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw,g::r,m::r", Path("out.hex")}));
  ASSERT_EQ(setxattr(Path("out.hex").c_str(), "user.batch", "42", 2, 0), 0);
  const auto attribute = [&](const char* name) {
    char value[256];
    const ssize_t size = getxattr(Path("out.hex").c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<std::size_t>(size));
  };
  const std::string acl = attribute("system.posix_acl_access");
  Replace("out.hex", "new");
  EXPECT_EQ(attribute("system.posix_acl_access"), acl);
  EXPECT_EQ(attribute("user.batch"), "42");
  EXPECT_EQ(Mode("out.hex"), 0640u);  // the group bits are the ACL's mask
}

TEST_P(PosixReplacement, ReplacesASymlinkWithoutFollowingIt) {
  Put("target.hex", "target", 0600);
  const mode_t mask = umask(077);
  for (const char* target : {"target.hex", "/dev/null", "missing.hex"}) {
    std::filesystem::remove(Path("out.hex"));
    ASSERT_EQ(symlink(target, Path("out.hex").c_str()), 0);
    EXPECT_EQ(Replace("out.hex", "new"), "new") << target;
    EXPECT_TRUE(S_ISREG(Status(Path("out.hex")).st_mode)) << target;
    EXPECT_EQ(Mode("out.hex"), 0600u) << target;  // a new file's mode, not the target's
  }
  umask(mask);
  EXPECT_EQ(Get("target.hex"), "target");
  EXPECT_EQ(Status("/dev/null").st_mode & 0777, 0666u);
  EXPECT_EQ(Names(), (std::set<std::string>{"out.hex", "target.hex"}));
}

TEST_P(PosixReplacement, RefusesSpecialFilesWithoutOpeningThem) {
  ASSERT_EQ(mkfifo(Path("fifo.hex").c_str(), 0666), 0);
  ASSERT_EQ(mknod(Path("null.hex").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  mkdir(Path("sub").c_str(), 0755);
  for (const char* name : {"fifo.hex", "null.hex", "sub"}) {
    EXPECT_THROW(files.BeginReplacement(Path(name)), FileError) << name;
  }
  EXPECT_TRUE(S_ISFIFO(Status(Path("fifo.hex")).st_mode));
  EXPECT_TRUE(S_ISCHR(Status(Path("null.hex")).st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"fifo.hex", "null.hex", "sub"}));
}

TEST_P(PosixReplacement, FileOpenForReadingCannotBeReplacedUnderAnyName) {
  Put("in.hex", "input");
  ASSERT_EQ(link(Path("in.hex").c_str(), Path("hard.hex").c_str()), 0);
  ASSERT_EQ(symlink("in.hex", Path("soft.hex").c_str()), 0);
  auto input = files.OpenForReading(Path("in.hex"));
  for (const char* name : {"in.hex", "hard.hex", "soft.hex"}) {
    EXPECT_THROW(files.BeginReplacement(Path(name)), FileError) << name;
    EXPECT_FALSE(files.CanOpenForUpdate(Path(name))) << name;
  }
  EXPECT_EQ(Get("in.hex"), "input");
  input.reset();
  EXPECT_TRUE(files.CanOpenForUpdate(Path("hard.hex")));
  EXPECT_EQ(Names(), (std::set<std::string>{"in.hex", "hard.hex", "soft.hex"}));
}

INSTANTIATE_TEST_SUITE_P(Temporaries, PosixReplacement,
                         testing::Values(TemporaryKind::UnnamedWherePossible, TemporaryKind::Named),
                         [](const auto& info) {
                           return info.param == TemporaryKind::Named ? "Named" : "Unnamed";
                         });

TEST(PosixFiles, DirectoriesAndMissingFilesCannotBeOpened) {
  const ScratchDirectory scratch;
  FileSystem& files = SystemFileSystem();
  mkdir(scratch.Path("sub").c_str(), 0755);
  EXPECT_FALSE(files.CanOpenForUpdate(scratch.Path("sub")));
  EXPECT_FALSE(files.CanOpenForUpdate(scratch.Path("missing")));
  try {
    files.OpenForReading(scratch.Path("missing"));
    FAIL();
  } catch (const FileError& error) {
    EXPECT_EQ(FileErrorText(error.code()), "File not found");
  }
}

// The function of this test binary that holds the module offset |address|,
// read from the binary's own symbol table.
std::string FunctionAt(std::uint32_t address) {
  std::map<std::uint64_t, std::string> by_address;
  std::istringstream symbols(ProgramOutput(
      {"nm", "--defined-only", "-C", std::filesystem::read_symlink("/proc/self/exe")}));
  for (std::string line; std::getline(symbols, line);) {
    if (line.size() < 20 || line[16] != ' ') continue;  // "0000000000001234 T name"
    by_address[std::stoull(line.substr(0, 16), nullptr, 16)] = line.substr(19);
  }
  const auto after = by_address.upper_bound(address);
  return after == by_address.begin() ? "" : std::prev(after)->second;
}

TEST(FileError, LocatesTheCodeThatRaisedIt) {
  const ScratchDirectory scratch;
  mkdir(scratch.Path("sub").c_str(), 0755);
  const auto first_address = [](const auto& fails) -> std::uint32_t {
    try {
      fails();
    } catch (const FileError& error) {
      return error.where().frames.empty() ? 0 : error.where().frames.front();
    }
    return 0;
  };
  const std::uint32_t opening =
      first_address([&] { SystemFileSystem().OpenForReading(scratch.Path("missing")); });
  const std::uint32_t replacing =
      first_address([&] { SystemFileSystem().BeginReplacement(scratch.Path("sub")); });
  EXPECT_NE(opening, replacing);
  EXPECT_NE(FunctionAt(opening).find("OpenForReading"), std::string::npos) << FunctionAt(opening);
  EXPECT_NE(FunctionAt(replacing).find("LookAtOldFile"), std::string::npos) << FunctionAt(replacing);
}

// The kinds that carry a rule of their own; every other code is a number.
TEST(FileErrorText, NamesALockAsAccessDeniedAndNumbersTheRest) {
  EXPECT_EQ(FileErrorText(EWOULDBLOCK), "Access denied");
  EXPECT_EQ(FileErrorText(EIO), "Unknown Run-Time error : 005");
  EXPECT_EQ(FileErrorText(EROFS), "Unknown Run-Time error : 030");
}

}  // namespace
}  // namespace snstamp
