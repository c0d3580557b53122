#include "platform/files_win32.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string_view>
#include <vector>

#include "platform/look_win32.h"
#include "platform/primitives_win32.h"
#include "tests/replacement_cases.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

// Told from Wine's own registry key, which every Wine prefix holds and
// Windows never has.
bool RunsUnderWine() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A file made as the tool makes a new one, with a new file's owner, DACL and
// attributes.
void PutAsNewFile(const std::string& path, const std::string& content) {
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

// Which file |path| leads to on its volume: a rename puts another one there,
// a rewrite in place keeps it.
ULONGLONG FileIndexOf(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  return (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Gives |path| the DACL |sddl|, protected from inheritance.
void SetDacl(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1,
                                                                   &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  const DWORD set =
      SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << path;
}

// The waits of the shipped tool, but for none at all: for the cases where
// a file is held for good, whose waits have tests of their own below.
Win32Waits NoWaits() {
  Win32Waits waits = SystemWaits();
  waits.limit = 0;
  return waits;
}

class Win32Files : public testing::Test, protected ScratchDirectory {
 protected:
  FileSystem& files = SystemFileSystem();
  const std::unique_ptr<FileSystem> unwaiting =
      MakeWin32FileSystem(WineRule::RewriteInPlace, NoWaits());
};

TEST_F(Win32Files, DirectoriesAndMissingFilesAreNoInput) {
  ExpectDirectoriesAndMissingFilesAreNoInput(files, *this);
}

TEST_F(Win32Files, SecondOpeningOfAnOpenFileIsAccessDenied) {
  ExpectOpenInputRefusedUnderEveryName(*unwaiting, *this);
  auto input = unwaiting->OpenForReading(Path("in.hex"));
  try {
    unwaiting->OpenForReading(Path("in.hex"));
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_STREQ(PlatformErrorKind(error.code()), "Access denied");
  }
}

TEST_F(Win32Files, SecondReplacementOfAFileIsRefusedWhileTheFirstRuns) {
  ExpectSecondReplacementRefusedWhileTheFirstRuns(files, *unwaiting, *this);
}

// Wine makes no symbolic link for a Windows program (CreateSymbolicLink
// succeeds and makes none): the Wine suite makes its links from Linux and
// shows them followed there.
TEST_F(Win32Files, LinkToARegularFileIsFollowed) {
  if (!RunsUnderWine()) ExpectLinkToARegularFileIsFollowed(files, *this);
}

TEST_F(Win32Files, ReadOnlyInputFailsTheExistenceTestAndIsNoOutput) {
  ExpectReadOnlyFileIsNoInputAndNoOutput(files, *this, [](const std::string& path, bool read_only) {
    EXPECT_TRUE(SetFileAttributesA(path.c_str(),
                                   read_only ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL));
  });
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
    EXPECT_THROW(files.BeginReplacement(Path("out.hex")), PlatformError) << attribute;
    SetFileAttributesA(Path("out.hex").c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Get("out.hex"), "old");
  }
  ExpectDeviceIsNoInputAndNoOutput(files, "NUL");
}

// A path of the object namespace ("\??\C:\x.hex"), which every opening
// takes as it stands, is judged as it is, not as the folder "C:\??" that
// GetFullPathNameW makes of it.
TEST_F(Win32Files, PathOfTheObjectNamespaceIsJudgedAsItStands) {
  Put("in.hex", "input");
  const std::string object = "\\??\\" + ToAnsi(FullPathOf(Path("in.hex")));
  EXPECT_EQ(FullPathOf(object), FromAnsi(object));
  EXPECT_EQ(FullPathOf("\\??\\COM7"), L"\\??\\COM7");
  EXPECT_TRUE(files.CanOpenForUpdate(object));
  char content[8]{};
  EXPECT_EQ(files.OpenForReading(object)->Read(content, sizeof content), 5u);
  EXPECT_STREQ(content, "input");
  EXPECT_FALSE(files.CanOpenForUpdate("\\??\\NUL"));
}

// The program that holds the input in the cases below, and the pauses of
// the file system under test, whose first lets that program go.
HANDLE holder = INVALID_HANDLE_VALUE;
int pauses = 0;
void WINAPI HolderLetsGo(DWORD /*milliseconds*/) {
  ++pauses;
  if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
  holder = INVALID_HANDLE_VALUE;
}

// A program that holds the input, whatever it shares, is waited for by the
// existence test and by the opening alike; access denied is not waited for.
TEST_F(Win32Files, InputHeldByAnotherProgramIsWaitedFor) {
  Put("in.hex", "input");
  const std::unique_ptr<FileSystem> waiting = MakeWin32FileSystem(
      WineRule::RewriteInPlace, {.clock = GetTickCount64, .pause = HolderLetsGo});
  for (const DWORD share :
       {DWORD{0}, DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_WRITE}, DWORD{FILE_SHARE_DELETE},
        DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE}}) {
    for (const bool opening : {false, true}) {
      SCOPED_TRACE(std::to_string(share) + (opening ? ", opening" : ", existence test"));
      holder = CreateFileA(Path("in.hex").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
      pauses = 0;
      if (opening) {
        EXPECT_NO_THROW(waiting->OpenForReading(Path("in.hex")));
      } else {
        EXPECT_TRUE(waiting->CanOpenForUpdate(Path("in.hex")));
      }
      EXPECT_GE(pauses, 1);
      HolderLetsGo(0);
    }
  }
  ASSERT_TRUE(SetFileAttributesA(Path("in.hex").c_str(), FILE_ATTRIBUTE_READONLY));
  pauses = 0;
  EXPECT_FALSE(waiting->CanOpenForUpdate(Path("in.hex")));
  EXPECT_EQ(pauses, 0);
  SetFileAttributesA(Path("in.hex").c_str(), FILE_ATTRIBUTE_NORMAL);
}

// The clock and the pauses of the file system under test below: only a
// pause moves the clock on.
ULONGLONG fake_now = 0;
std::vector<DWORD> fake_pauses;
ULONGLONG WINAPI FakeClock() { return fake_now; }
void WINAPI FakePause(DWORD milliseconds) {
  fake_pauses.push_back(milliseconds);
  fake_now += milliseconds;
}

// True where |act| raises the error that the report names "Access denied".
bool DeniedAccess(const std::function<void()>& act) {
  try {
    act();
  } catch (const PlatformError& error) {
    const char* kind = PlatformErrorKind(error.code());
    return kind != nullptr && std::string_view(kind) == "Access denied";
  }
  return false;
}

// A program that never lets go is waited for until the clock has passed the
// limit, in pauses of a millisecond for the input and of 50 for the old
// file and a rename over it, and then refused with the error it left.
TEST_F(Win32Files, HoldThatLastsIsWaitedForUntilTheLimitThenRefused) {
  struct Case {
    const char* what;
    DWORD holder_access;
    DWORD holder_share;
    DWORD every;
    // True where |files| refuses what the case does with "held.hex".
    bool (*refused)(FileSystem& files, const std::string& path);
  };
  const Case cases[] = {
      {"the existence test", GENERIC_READ, 0, 1,
       [](FileSystem& files, const std::string& path) { return !files.CanOpenForUpdate(path); }},
      {"the opening of the input", GENERIC_READ, 0, 1,
       [](FileSystem& files, const std::string& path) {
         return DeniedAccess([&] { files.OpenForReading(path); });
       }},
      {"the opening of the old file", GENERIC_READ, 0, 50,
       [](FileSystem& files, const std::string& path) {
         return DeniedAccess([&] { files.BeginReplacement(path); });
       }},
      // No file held open can be renamed over without POSIX semantics.
      {"the rename over the old file", FILE_READ_ATTRIBUTES,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 50,
       [](FileSystem& files, const std::string& path) {
         auto replacement = files.BeginReplacement(path);
         replacement->Write("new", 3);
         return DeniedAccess([&] { replacement->Commit(); });
       }},
  };
  // The shipped limit, three seconds, with the clock and the pauses above.
  constexpr ULONGLONG Limit = 3000;
  Win32Waits waits = SystemWaits();
  waits.clock = FakeClock;
  waits.pause = FakePause;
  const std::unique_ptr<FileSystem> waiting =
      MakeWin32FileSystem(WineRule::JudgeAsOnWindows, waits);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PutAsNewFile(Path("held.hex"), "old");
    const HANDLE holder = CreateFileA(Path("held.hex").c_str(), c.holder_access, c.holder_share,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    fake_now = 1'000'000;
    fake_pauses.clear();
    EXPECT_TRUE(c.refused(*waiting, Path("held.hex")));
    CloseHandle(holder);
    EXPECT_EQ(fake_pauses.size(), Limit / c.every);
    EXPECT_EQ(std::set<DWORD>(fake_pauses.begin(), fake_pauses.end()), std::set<DWORD>{c.every});
    EXPECT_EQ(Get("held.hex"), "old");
    ASSERT_TRUE(DeleteFileA(Path("held.hex").c_str()));
  }
}

// The DACL of |path| as the bytes of its ACL, read by name through
// GetFileSecurity: compared before and after, not interpreted.
std::string DaclOf(const std::string& path) {
  DWORD size = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
  std::string descriptor(size, '\0');
  if (size == 0 ||
      !GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size, &size)) {
    return "(none)";
  }
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    return "(none)";
  }
  return std::string(reinterpret_cast<const char*>(dacl), dacl->AclSize);
}

TEST_F(Win32Files, ReplacementKeepsTheProtectionAndAttributes) {
  Put("out.hex", "old");
  SetDacl(Path("out.hex"), "D:P(A;;FA;;;OW)");  // only the owner may read and write it
  ASSERT_TRUE(SetFileAttributesA(Path("out.hex").c_str(), FILE_ATTRIBUTE_ARCHIVE));
  const std::string before = DaclOf(Path("out.hex"));
  ASSERT_NE(before, "(none)");
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new", 3);
  replacement->Commit();
  replacement.reset();
  EXPECT_EQ(Get("out.hex"), "new");
  EXPECT_EQ(DaclOf(Path("out.hex")), before);
  EXPECT_NE(GetFileAttributesA(Path("out.hex").c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);
}

// Which path each commit takes, seen in the file left at the name: a rename
// puts the temporary there, a rewrite in place keeps the old file. The old
// file is judged as it is at the commit. Under Wine the system's rule
// always rewrites in place, whatever the facts.
TEST_F(Win32Files, CommitRenamesOnlyAFileLikeANewOneAndNeverUnderWine) {
  struct Case {
    const char* what;
    void (*during_the_run)(const ScratchDirectory&);
    bool renamed;  // where the facts alone decide
  };
  const Case cases[] = {
      {"a file like a new one", [](const ScratchDirectory&) {}, true},
      {"a second link",
       [](const ScratchDirectory& scratch) {
         ASSERT_TRUE(CreateHardLinkA(scratch.Path("link.hex").c_str(),
                                     scratch.Path("out.hex").c_str(), nullptr));
       },
       false},
      {"hidden",
       [](const ScratchDirectory& scratch) {
         ASSERT_TRUE(SetFileAttributesA(scratch.Path("out.hex").c_str(), FILE_ATTRIBUTE_HIDDEN));
       },
       false},
  };
  for (const WineRule rule : {WineRule::JudgeAsOnWindows, WineRule::RewriteInPlace}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (rule == WineRule::RewriteInPlace ? ", system" : ""));
      const ScratchDirectory scratch;
      PutAsNewFile(scratch.Path("out.hex"), "old");
      const ULONGLONG before = FileIndexOf(scratch.Path("out.hex"));
      const std::unique_ptr<FileSystem> files = MakeWin32FileSystem(rule, SystemWaits());
      auto replacement = files->BeginReplacement(scratch.Path("out.hex"));
      replacement->Write("new content", 11);
      c.during_the_run(scratch);
      const std::string dacl = DaclOf(scratch.Path("out.hex"));
      const DWORD attributes = GetFileAttributesA(scratch.Path("out.hex").c_str());
      replacement->Commit();
      replacement.reset();
      const bool renamed = c.renamed && !(rule == WineRule::RewriteInPlace && RunsUnderWine());
      EXPECT_EQ(FileIndexOf(scratch.Path("out.hex")) != before, renamed);
      EXPECT_EQ(DaclOf(scratch.Path("out.hex")), dacl);
      EXPECT_EQ(GetFileAttributesA(scratch.Path("out.hex").c_str()), attributes);
      for (const std::string& name : scratch.Names()) {
        EXPECT_EQ(scratch.Get(name), "new content") << name;  // other links too
      }
    }
  }
}

// A new file replaces nothing: not a file that appeared at the name during
// the run, nor (on Windows) a dangling link.
TEST_F(Win32Files, NewFileReplacesNothingThatAppearedMeanwhile) {
  auto replacement = files.BeginReplacement(Path("out.hex"));
  replacement->Write("new", 3);
  Put("out.hex", "theirs");
  EXPECT_THROW(replacement->Commit(), PlatformError);
  replacement.reset();
  EXPECT_EQ(Get("out.hex"), "theirs");
  EXPECT_EQ(Names(), std::set<std::string>{"out.hex"});
}

constexpr char CommitDirectoryVariable[] = "SNSTAMP_TEST_COMMIT_IN";

// Writes "waiting" in the directory SNSTAMP_TEST_COMMIT_IN names and stops
// there for good: the child below is killed in its first wait.
void WINAPI WaitUntilKilled(DWORD /*milliseconds*/) {
  if (const char* directory = std::getenv(CommitDirectoryVariable)) {
    std::ofstream(std::string(directory) + "/waiting") << "now";
  }
  Sleep(INFINITE);
}

// Only in a child process of the tests, started with SNSTAMP_TEST_COMMIT_IN
// naming a directory, and before any test runs: replaces "out.hex" there on
// the rename path, until its rename waits for the program that holds it.
const bool commits_as_a_child = [] {
  const char* directory = std::getenv(CommitDirectoryVariable);
  if (directory == nullptr) return false;
  const std::unique_ptr<FileSystem> files = MakeWin32FileSystem(
      WineRule::JudgeAsOnWindows, {.clock = GetTickCount64, .pause = WaitUntilKilled});
  auto replacement = files->BeginReplacement(std::string(directory) + "/out.hex");
  replacement->Write("new", 3);
  replacement->Commit();
  ExitProcess(0);
}();

// While a rename waits for the program that holds the old file, the
// temporary is marked for deletion again: a kill then leaves nothing.
TEST_F(Win32Files, KilledWhileTheRenameWaitsLeavesNothing) {
  PutAsNewFile(Path("out.hex"), "old");
  // A handle for its attributes alone: no sharing refuses it, and no file
  // held open can be renamed over without POSIX semantics.
  const HANDLE holder = CreateFileA(Path("out.hex").c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  char program[MAX_PATH];
  ASSERT_NE(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
  SetEnvironmentVariableA(CommitDirectoryVariable, dir.c_str());
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(program, nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &child);
  SetEnvironmentVariableA(CommitDirectoryVariable, nullptr);
  ASSERT_TRUE(started);
  // Until the child waits (or ends: a hang guard).
  while (GetFileAttributesA(Path("waiting").c_str()) == INVALID_FILE_ATTRIBUTES &&
         WaitForSingleObject(child.hProcess, 10) == WAIT_TIMEOUT) {
  }
  constexpr UINT Killed = 9;
  TerminateProcess(child.hProcess, Killed);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  EXPECT_EQ(status, Killed) << "the child ended before its rename waited";
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  CloseHandle(holder);
  // Wine deletes a dead process's files a moment after it has ended.
  const std::set<std::string> expected{"out.hex", "waiting"};
  for (int wait = 0; wait < 500 && Names() != expected; ++wait) Sleep(10);
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(Get("out.hex"), "old");
}

// A name outside the ANSI code page reaches no look-alike: its "?" is in
// no file name, so with "Omega.hex" at hand "\u03A9mega.hex" is still none.
TEST_F(Win32Files, NameOutsideTheCodePageReachesNoLookAlike) {
  Put("Omega.hex", "look-alike");
  const std::string omega = Path(ToAnsi(L"\u03A9mega.hex"));
  EXPECT_FALSE(files.CanOpenForUpdate(omega));
  EXPECT_THROW(files.OpenForReading(omega), PlatformError);
  EXPECT_EQ(Get("Omega.hex"), "look-alike");
}

}  // namespace
}  // namespace snstamp
