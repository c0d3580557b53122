// The built tool where the file system keeps less than ext4 does, or
// refuses a step of the replacement, shown by the answers its calls give
// (injected by the fault library): no inode flags, no extended attributes,
// no Unix permissions, a naming or a rename that fails. What a file system
// does not keep stops no rename; a step that fails leaves the old file or
// no file, and no name behind.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string_view>

#include "tests/e2e/mounts.h"
#include "tests/e2e/tool_test.h"
#include "tests/file_facts_posix.h"

namespace snstamp::e2e {
namespace {

class PosixFiles : public ToolTest {
 protected:
  ToolResult RunIn(const std::string& directory, const std::string& faults) {
    ToolRun run;
    run.arguments = {dir + "/image01.hex", "001.234.567"};
    run.directory = directory;
    run.faults = faults;
    return RunTool(run);
  }
};

// The old file is renamed over (a reader that holds it keeps the old
// content) where inode flags, projects or attributes are not kept at all.
TEST_F(PosixFiles, WhatNoFileKeepsStopsNoRename) {
  for (const char* faults : {"ioctl:ENOTTY", "ioctl:EOPNOTSUPP", "ioctl:EINVAL", "ioctl:ENOSYS",
                             "flistxattr:EOPNOTSUPP"}) {
    SCOPED_TRACE(faults);
    Put("snstamp.hex", "previous");
    const ino_t old_file = Status(Path("snstamp.hex")).st_ino;
    ExpectOutcome(RunIn(dir, faults), Success);
    EXPECT_EQ(Get("snstamp.hex"), stamped);
    EXPECT_NE(Status(Path("snstamp.hex")).st_ino, old_file) << "rewritten in place";
    EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
  }
}

// A new file, where the temporary is unnamed until it takes the name and
// where it has a name from the start (FUSE has no O_TMPFILE). A file
// system without Unix permissions refuses their change, and the file is
// made all the same, as it is by one that cannot refuse to replace a name
// (EINVAL); a change that fails otherwise, and a naming that fails, make
// no file and leave no name.
TEST_F(PosixFiles, NewFileIsMadeWholeOrNotAtAll) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  struct Case {
    bool named;
    const char* faults;
    bool made;
  };
  for (const Case& c : {Case{true, "fchmod:EPERM", true}, Case{true, "fchmod:EOPNOTSUPP", true},
                        Case{true, "fchmod:EIO", false}, Case{true, "fchmod:EIO#2", false},
                        Case{true, "rename:EIO", false}, Case{false, "linkat:EIO", false},
                        Case{true, "rename:EINVAL#1", true}, Case{true, "rename:EIO#1", false},
                        Case{true, "open-tmp:EIO", false}}) {
    SCOPED_TRACE(std::string(c.faults) + (c.named ? " named" : " unnamed"));
    const std::string sub = c.named ? "fuse" : "new";
    const std::string directory = c.named ? fuse.path() : Path(sub);
    std::filesystem::create_directory(directory);
    std::filesystem::remove(directory + "/snstamp.hex");
    ExpectOutcome(RunIn(directory, c.faults), c.made ? Success : CannotCreate);
    EXPECT_EQ(ReadFile(directory + "/snstamp.hex"), c.made ? stamped : "");
    EXPECT_EQ(Names(sub), c.made ? std::set<std::string>{"snstamp.hex"} : std::set<std::string>{});
  }
}

// A temporary beside an old file that fails to be made for another reason
// than a directory that takes no new file ends the run, the old file kept.
TEST_F(PosixFiles, TemporaryThatCannotBeMadeEndsTheRun) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  std::ofstream(fuse.path() + "/snstamp.hex", std::ios::binary) << "previous";
  ExpectOutcome(RunIn(fuse.path(), "open-tmp:EIO"), CannotCreate);
  EXPECT_EQ(ReadFile(fuse.path() + "/snstamp.hex"), "previous");
  EXPECT_EQ(Names("fuse"), std::set<std::string>{"snstamp.hex"});
}

// A rename over the old file that the file system refuses (a file mounted
// over the name, a directory that lets no name go) sends it in place; any
// other failure of the rename or of the naming before it is the run's.
TEST_F(PosixFiles, RenameRefusedSendsTheFileInPlaceAndOneThatFailsEndsTheRun) {
  struct Case {
    const char* faults;
    bool made;
  };
  for (const Case& c :
       {Case{"rename:EBUSY", true}, Case{"rename:EPERM", true}, Case{"linkat:EEXIST#1", true},
        Case{"rename:EIO", false}, Case{"linkat:EIO", false}}) {
    SCOPED_TRACE(c.faults);
    Put("snstamp.hex", "previous");
    ExpectOutcome(RunIn(dir, c.faults), c.made ? Success : CannotCreate);
    EXPECT_EQ(Get("snstamp.hex"), c.made ? stamped : "previous");
    EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
  }
}

// The name that a new file or a rename puts in place is synced with its
// directory before the run ends, so that a power cut after the success
// line keeps it: strace sees the directory's fsync after the call that
// made the name, with an unnamed temporary and a named one.
TEST_F(PosixFiles, NameInPlaceIsSyncedWithItsDirectory) {
  for (const bool previous : {false, true}) {
    for (const bool with_proc : {true, !CanRunWithoutProc}) {
      SCOPED_TRACE(std::string(previous ? "a rename" : "a new file") +
                   (with_proc ? "" : ", without /proc"));
      std::filesystem::remove(Path("snstamp.hex"));
      if (previous) Put("snstamp.hex", "previous");
      ToolRun run;
      run.arguments = {"image01.hex", "001.234.567"};
      run.directory = dir;
      if (!with_proc) run.in_child = child::WithoutProc;
      run.run_under = {"/usr/bin/strace",
                       "-f",
                       "-qq",
                       "-o",
                       Path("trace.log"),
                       "-e",
                       "trace=openat,rename,renameat2,linkat,fsync",
                       "--"};
      ExpectOutcome(RunTool(run), Success);
      std::istringstream trace(Get("trace.log"));
      std::set<std::string> directories;  // descriptors, as strace prints them
      bool named = false;
      bool synced_after = false;
      for (std::string line; std::getline(trace, line);) {
        const std::size_t result = line.rfind(" = ");
        if (result == std::string::npos || line.compare(result + 3, 1, "-") == 0) continue;
        const std::size_t open = line.find('(') + 1;
        if (line.find("openat(") != std::string::npos) {
          if (line.find("O_DIRECTORY") != std::string::npos) {
            directories.insert(line.substr(result + 3));
          }
        } else if (line.find("fsync(") != std::string::npos) {
          synced_after = synced_after ||
                         (named && directories.contains(line.substr(open, line.find(')') - open)));
        } else if (line.find("snstamp.hex\"") != std::string::npos) {
          named = true;
        }
      }
      EXPECT_TRUE(named) << Get("trace.log");
      EXPECT_TRUE(synced_after) << Get("trace.log");
    }
  }
}

// True where the user "nobody" may open |path| for reading.
bool NobodyCanRead(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(Nobody) != 0 || setuid(Nobody) != 0) _exit(2);
    _exit(open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// A named temporary (without /proc) in a directory whose default ACL names
// another user is never open to that user where the old file is not, at
// any instant: the run is killed right after each call that makes the
// temporary (or the copy of the old content) or changes who may open it,
// and the file it leaves is tried. The old file has no ACL (the temporary's goes, then it is
// renamed) or one of its own (in place).
TEST_F(PosixFiles, NamedTemporaryIsNeverOpenToMoreThanTheOldFile) {
  SNSTAMP_NEEDS_ROOT("opens files as another user");
  if (!CanRunWithoutProc) GTEST_SKIP() << "the sanitizer needs /proc";
  const std::string directory = Path("shared");
  std::filesystem::create_directory(directory);
  ASSERT_TRUE(RunProgram({"setfacl", "-d", "-m", "u:nobody:rw", directory}));
  const std::string output = directory + "/snstamp.hex";
  for (const char* old_acl : {"", "u:daemon:r"}) {
    for (const char* faults :
         {"open-tmp:SIGKILL", "open-tmp:SIGKILL@2", "fremovexattr:SIGKILL", "fchmod:SIGKILL"}) {
      SCOPED_TRACE(std::string(faults) + (*old_acl == '\0' ? "" : ", the old file's ACL"));
      for (const std::string& name : Names("shared")) {
        std::filesystem::remove(Path("shared/" + name));
      }
      Put("shared/snstamp.hex", "previous", 0640);
      ASSERT_TRUE(RunProgram({"setfacl", "-b", output}));
      if (*old_acl != '\0') {
        ASSERT_TRUE(RunProgram({"setfacl", "-m", old_acl, output}));
      }
      ASSERT_FALSE(NobodyCanRead(output));
      ToolRun run;
      run.arguments = {dir + "/image01.hex", "001.234.567"};
      run.directory = directory;
      run.faults = faults;
      run.in_child = child::WithoutProc;
      const ToolResult result = RunTool(run);
      for (const std::string& name : Names("shared")) {
        if (name == "snstamp.hex") continue;
        EXPECT_FALSE(NobodyCanRead(Path("shared/" + name))) << name << "\n"
                                                            << AclOf(Path("shared/" + name));
        if (std::string_view(faults).starts_with("open-tmp")) {  // as made: the runner's alone
          EXPECT_EQ(Status(Path("shared/" + name)).st_mode & 0777 & ~0600u, 0u) << name;
        }
      }
      if (result.signal != SIGKILL) {
        EXPECT_EQ(result.terminal, Success);
      }
    }
  }
}

}  // namespace
}  // namespace snstamp::e2e
