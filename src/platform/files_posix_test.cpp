#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

class PosixFiles : public testing::Test, protected ScratchDirectory {
 protected:
  mode_t Mode(const std::string& name) const {
    struct stat st {};
    stat(Path(name).c_str(), &st);
    return st.st_mode & 07777;
  }

  FileSystem& files = SystemFileSystem();
};

TEST_F(PosixFiles, ReplacementAppearsWholeOnlyAtCommit) {
  Put("out.hex", "old");
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new content", 11);
  EXPECT_EQ(Get("out.hex"), "old");
  replacement->Commit();
  replacement.reset();
  EXPECT_EQ(Get("out.hex"), "new content");
  EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
}

TEST_F(PosixFiles, UncommittedReplacementLeavesTheDirectoryAsItWas) {
  Put("out.hex", "old");
  files.BeginReplacement(Path("out.hex"))->Write("new", 3);
  files.BeginReplacement(Path("new.hex"))->Write("new", 3);
  EXPECT_EQ(Get("out.hex"), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
}

TEST_F(PosixFiles, ReplacementKeepsThePermissionsOfTheFileItReplaces) {
  Put("out.hex", "old");
  chmod(Path("out.hex").c_str(), 0640);
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Commit();
  EXPECT_EQ(Mode("out.hex"), 0640u);

  const mode_t mask = umask(027);
  auto fresh = files.BeginReplacement(Path("fresh.hex"));
  fresh->Commit();
  umask(mask);
  EXPECT_EQ(Mode("fresh.hex"), 0640u);
}

TEST_F(PosixFiles, FileOpenForReadingCannotBeReplacedUnderAnyName) {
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
}

TEST_F(PosixFiles, DirectoriesAndMissingFilesCannotBeOpened) {
  mkdir(Path("sub").c_str(), 0755);
  EXPECT_FALSE(files.CanOpenForUpdate(Path("sub")));
  EXPECT_FALSE(files.CanOpenForUpdate(Path("missing")));
  EXPECT_THROW(files.BeginReplacement(Path("sub")), FileError);
  try {
    files.OpenForReading(Path("missing"));
    FAIL();
  } catch (const FileError& error) {
    EXPECT_EQ(FileErrorText(error.code()), "File not found");
  }
}

// The kinds that carry a rule of their own; every other code is a number.
TEST(FileErrorText, NamesALockAsAccessDeniedAndNumbersTheRest) {
  EXPECT_EQ(FileErrorText(EWOULDBLOCK), "Access denied");
  EXPECT_EQ(FileErrorText(EIO), "Unknown Run-Time error : 005");
  EXPECT_EQ(FileErrorText(EROFS), "Unknown Run-Time error : 030");
}

}  // namespace
}  // namespace snstamp
