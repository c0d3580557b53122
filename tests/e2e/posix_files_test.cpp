// The built tool where the file system keeps less than ext4 does, or
// refuses a step of the replacement, shown by the answers its calls give
// (injected by the fault library): no inode flags, no extended attributes,
// no Unix permissions, a naming or a rename that fails. What a file system
// does not keep stops no rename; a step that fails leaves the old file or
// no file, and no name behind.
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

// A new file, where the temporary is unnamed until it takes the name and
// where it has a name from the start (FUSE has no O_TMPFILE). A file
// system without Unix permissions refuses their change, and the file is
// made all the same; a change that fails otherwise, and a naming that
// fails, make no file and leave no name.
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

}  // namespace
}  // namespace snstamp::e2e
