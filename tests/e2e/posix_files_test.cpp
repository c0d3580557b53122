// The built tool on file systems that keep less than ext4 does, shown by
// the answers their calls give (injected by the fault library): no inode
// flags, no extended attributes, no Unix permissions. What a file system
// does not keep is the same on the old file and the new one, and stops
// neither the rename nor a new file.
#include <sys/stat.h>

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

// A new file where the temporary has a name from the start (FUSE has no
// O_TMPFILE): a file system without Unix permissions refuses their change,
// and the file is made all the same; a change that fails otherwise makes
// no file.
TEST_F(PosixFiles, NewFileWithoutUnixPermissionsIsMadeAndAFailedChangeMakesNone) {
  const BindfsMount fuse(*this);
  struct Case {
    const char* faults;
    bool made;
  };
  for (const Case& c :
       {Case{"fchmod:EPERM", true}, Case{"fchmod:EOPNOTSUPP", true}, Case{"fchmod:EIO", false}}) {
    SCOPED_TRACE(c.faults);
    std::filesystem::remove(fuse.path() + "/snstamp.hex");
    ExpectOutcome(RunIn(fuse.path(), c.faults), c.made ? Success : CannotCreate);
    EXPECT_EQ(ReadFile(fuse.path() + "/snstamp.hex"), c.made ? stamped : "");
    EXPECT_EQ(Names("fuse"),
              c.made ? std::set<std::string>{"snstamp.hex"} : std::set<std::string>{});
  }
}

}  // namespace
}  // namespace snstamp::e2e
