#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

class Win32Files : public testing::Test, protected ScratchDirectory {
 protected:
  FileSystem& files = SystemFileSystem();
};

TEST_F(Win32Files, SecondOpeningOfAnOpenFileIsAccessDenied) {
  Put("in.hex", "input");
  auto input = files.OpenForReading(Path("in.hex"));
  EXPECT_FALSE(files.CanOpenForUpdate(Path("in.hex")));
  try {
    files.OpenForReading(Path("in.hex"));
    FAIL();
  } catch (const FileError& error) {
    EXPECT_EQ(FileErrorText(error.code()), "Access denied");
  }
  EXPECT_THROW(files.BeginReplacement(Path("in.hex")), FileError);
  input.reset();
  EXPECT_TRUE(files.CanOpenForUpdate(Path("in.hex")));
  EXPECT_EQ(Get("in.hex"), "input");
}

TEST_F(Win32Files, ReadOnlyInputFailsTheExistenceTest) {
  Put("in.hex", "input");
  ASSERT_TRUE(SetFileAttributesA(Path("in.hex").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(files.CanOpenForUpdate(Path("in.hex")));
  SetFileAttributesA(Path("in.hex").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(Win32Files, ReplacementAppearsWholeOnlyAtCommit) {
  Put("out.hex", "old");
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new content", 11);
  // The old file is held with exclusive use until the new one replaces it.
  const HANDLE reader = CreateFileA(Path("out.hex").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  replacement->Commit();
  replacement.reset();
  EXPECT_EQ(Get("out.hex"), "new content");
  EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
}

TEST_F(Win32Files, UncommittedReplacementLeavesTheDirectoryAsItWas) {
  Put("out.hex", "old");
  files.BeginReplacement(Path("out.hex"))->Write("new", 3);
  files.BeginReplacement(Path("new.hex"))->Write("new", 3);
  EXPECT_EQ(Get("out.hex"), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
}

TEST(Win32FileErrorText, NamesTheSharingViolationAndShowsCodesUnsigned) {
  EXPECT_EQ(FileErrorText(ERROR_SHARING_VIOLATION), "Access denied");
  EXPECT_EQ(FileErrorText(ERROR_PATH_NOT_FOUND), "File not found");
  // An HRESULT-style code above INT_MAX arrives as a negative int.
  EXPECT_EQ(FileErrorText(static_cast<int>(0x80070005u)), "Unknown Run-Time error : 2147942405");
}

}  // namespace
}  // namespace snstamp
