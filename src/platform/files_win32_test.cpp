#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include "platform/ansi_win32.h"
#include "platform/files.h"
#include "tests/replacement_cases.h"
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
  // The old file is held with exclusive use until the new one replaces it.
  ExpectReplacementAppearsWholeOnlyAtCommit(files, *this, [&] {
    const HANDLE reader = CreateFileA(Path("out.hex").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  });
}

TEST_F(Win32Files, UncommittedReplacementLeavesTheDirectoryAsItWas) {
  ExpectUncommittedReplacementLeavesTheDirectoryAsItWas(files, *this);
}

TEST_F(Win32Files, TemporaryCannotBeOpenedByAnotherProgram) {
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new", 3);
  for (const std::string& name : Names()) {
    const HANDLE scanner =
        CreateFileA(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(scanner, INVALID_HANDLE_VALUE) << name;
    if (scanner != INVALID_HANDLE_VALUE) CloseHandle(scanner);
  }
  replacement->Commit();
  EXPECT_EQ(Get("out.hex"), "new");
}

TEST_F(Win32Files, HiddenOrSystemOutputIsRefusedAndDevicesAreNoInput) {
  for (const DWORD attribute : {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Put("out.hex", "old");
    ASSERT_TRUE(SetFileAttributesA(Path("out.hex").c_str(), attribute));
    EXPECT_THROW(files.BeginReplacement(Path("out.hex")), FileError) << attribute;
    SetFileAttributesA(Path("out.hex").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Get("out.hex"), "old");
  }
  EXPECT_FALSE(files.CanOpenForUpdate("NUL"));
  EXPECT_THROW(files.OpenForReading("NUL"), FileError);
}

// The protection of |path| as SDDL text: its DACL alone.
std::string DaclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return "(none)";
  }
  char* text = nullptr;
  std::string sddl = "(none)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

TEST_F(Win32Files, ReplacementKeepsTheProtectionAndAttributes) {
  Put("out.hex", "old");
  // Only the owner may read and write it.
  PSECURITY_DESCRIPTOR owner_only = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "D:P(A;;FA;;;OW)", SDDL_REVISION_1, &owner_only, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(owner_only, &present, &dacl, &defaulted);
  ASSERT_EQ(SetNamedSecurityInfoA(const_cast<char*>(Path("out.hex").c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                  nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(owner_only);
  ASSERT_TRUE(SetFileAttributesA(Path("out.hex").c_str(), FILE_ATTRIBUTE_ARCHIVE));
  const std::string before = DaclOf(Path("out.hex"));
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new", 3);
  replacement->Commit();
  replacement.reset();
  EXPECT_EQ(Get("out.hex"), "new");
  EXPECT_EQ(DaclOf(Path("out.hex")), before);
  EXPECT_NE(GetFileAttributesA(Path("out.hex").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

// A name outside the ANSI code page never turns into a look-alike: it
// keeps a "?" that no file name holds, so it names no file this tool opens.
TEST(Win32Ansi, ConvertsExactlyOrNotAtAll) {
  const std::string omega = ToAnsi(L"\u03A9mega.hex");
  EXPECT_NE(omega, "Omega.hex");
  EXPECT_TRUE(omega == "?mega.hex" || FromAnsi(omega) == L"\u03A9mega.hex") << omega;
  EXPECT_EQ(ToAnsi(L"001.234.567"), "001.234.567");
  EXPECT_EQ(FromAnsi(ToAnsi(L"caf\u00E9")), L"caf\u00E9");  // in the ANSI code page
  EXPECT_FALSE(SystemFileSystem().CanOpenForUpdate(ToAnsi(L"\u03A9mega.hex")));
}

TEST(Win32FileErrorText, NamesTheSharingViolationAndShowsCodesUnsigned) {
  EXPECT_EQ(FileErrorText(ERROR_SHARING_VIOLATION), "Access denied");
  EXPECT_EQ(FileErrorText(ERROR_PATH_NOT_FOUND), "File not found");
  // An HRESULT-style code above INT_MAX arrives as a negative int.
  EXPECT_EQ(FileErrorText(static_cast<int>(0x80070005u)), "Unknown Run-Time error : 2147942405");
}

}  // namespace
}  // namespace snstamp
