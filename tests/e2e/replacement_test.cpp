// The built tool writing over an existing "snstamp.hex" as users on shared
// machines meet it: other owners and groups, ACLs and attributes, links,
// directories it may not write, another mount of the same directory, and
// calls that fail at the worst moment. The old file keeps who may reach it,
// and holds the old or the whole new content.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tests/e2e/mounts.h"
#include "tests/e2e/tool_test.h"
#include "tests/file_facts_posix.h"
#include "tests/needs.h"
#include "tests/program.h"

namespace snstamp::e2e {
namespace {

constexpr gid_t Users = 100;  // a group that nobody is no member of

class Replacement : public ToolTest {
 protected:
  // "snstamp.hex" in |sub| (made 0777 where missing), "previous", owned by
  // |uid|:|gid| with |mode|, beside a copy of the example image.
  std::string PutPrevious(const std::string& sub, uid_t uid, gid_t gid, mode_t mode) {
    mkdir(Path(sub).c_str(), 0777);
    chmod(Path(sub).c_str(), 0777);
    Put(sub + "/image01.hex", Get("image01.hex"), 0666);
    std::string output = Path(sub + "/snstamp.hex");
    Put(sub + "/snstamp.hex", "previous");
    EXPECT_EQ(chown(output.c_str(), uid, gid), 0);
    EXPECT_EQ(chmod(output.c_str(), mode), 0);
    return output;
  }
  ToolResult RunIn(const std::string& sub, bool unprivileged, const std::string& faults = "") {
    ToolRun run;
    run.arguments = {"image01.hex", "001.234.567"};
    run.directory = Path(sub);
    run.unprivileged = unprivileged;
    run.faults = faults;
    return RunTool(run);
  }
};

// A user who may write another's file rewrites it; it stays the owner's,
// with the owner's group, mode and ACL, even where the directory would give
// a new file another group.
TEST_F(Replacement, WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl) {
  SNSTAMP_NEEDS_ROOT("gives files to other users and drops to one");
  struct Case {
    const char* sub;
    mode_t directory;
    uid_t owner;
    mode_t mode;
    const char* acl;  // setfacl -m entries, or none
  };
  for (const Case& c : {Case{"acl-for-nobody", 0777, 0, 0600, "u:nobody:rw"},
                        Case{"setgid-directory", 02777, Nobody, 0640, nullptr}}) {
    SCOPED_TRACE(c.sub);
    const std::string output = PutPrevious(c.sub, c.owner, Users, c.mode);
    ASSERT_EQ(chmod(Path(c.sub).c_str(), c.directory), 0);
    if (c.acl != nullptr) {
      ASSERT_TRUE(RunProgram({"setfacl", "-m", c.acl, output}));
    }
    const std::string acl = AclOf(output);
    const mode_t mode = Status(output).st_mode & 07777;  // with an ACL, its mask as group bits
    ExpectOutcome(RunIn(c.sub, true), Success);
    EXPECT_EQ(ReadFile(output), stamped);
    const struct stat st = Status(output);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, Users);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(AclOf(output), acl);
  }
}

// A directory that takes no new file is no obstacle to rewriting a file in
// it that the user may write.
TEST_F(Replacement, WritableFileInADirectoryThatIsNotIsRewritten) {
  SNSTAMP_NEEDS_ROOT("gives files to other users and drops to one");
  const std::string output = PutPrevious("read-only", Nobody, Nobody, 0644);
  ASSERT_EQ(chmod(Path("read-only").c_str(), 0555), 0);
  ExpectOutcome(RunIn("read-only", true), Success);
  EXPECT_EQ(ReadFile(output), stamped);
  EXPECT_EQ(Names("read-only"), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

// An attribute the user may not read cannot be shown to be the same on a
// new file, and a file the user may not read cannot be copied aside before
// it is rewritten: refused, the file as it was.
TEST_F(Replacement, WriteOnlyFileWithAnAttributeIsRefusedUnchanged) {
  SNSTAMP_NEEDS_ROOT("gives files to other users and drops to one");
  const std::string output = PutPrevious("write-only", Nobody, Nobody, 0200);
  ASSERT_EQ(setxattr(output.c_str(), "user.batch", "42", 2, 0), 0);
  ExpectOutcome(RunIn("write-only", true), CannotCreate);
  EXPECT_EQ(ReadFile(output), "previous");
  EXPECT_EQ(AttributeOf(output, "user.batch"), "42");
  EXPECT_EQ(Status(output).st_mode & 07777, 0200u);
}

// Attributes that cannot be read (one gone between the list and its read
// among them) are never taken for none, and a removal the file system
// refuses (the temporary's ACL, the old file's capability) stops nothing:
// the file is rewritten in place and keeps them.
TEST_F(Replacement, AttributesThatCannotBeReadOrSetAreKept) {
  SNSTAMP_NEEDS_ROOT("gives files to other users");
  const std::string output = PutPrevious("attributes", 0, 0, 0640);
  ASSERT_TRUE(RunProgram({"setfacl", "-m", "u:nobody:rw,g::r", output}));
  ASSERT_EQ(setxattr(output.c_str(), "user.batch", "42", 2, 0), 0);
  const std::string acl = AclOf(output);
  for (const char* faults : {"fgetxattr:EIO", "fgetxattr:ENOMEM", "fgetxattr:ENODATA",
                             "flistxattr:EIO", "fremovexattr:EPERM"}) {
    SCOPED_TRACE(faults);
    ExpectOutcome(RunIn("attributes", false, faults), Success);
    EXPECT_EQ(ReadFile(output), stamped);
    EXPECT_EQ(AclOf(output), acl);
    EXPECT_EQ(AttributeOf(output, "user.batch"), "42");
  }
}

// A failure while the old file is rewritten in place puts its content back
// (a failed sync), or comes before its first byte changes (no room).
TEST_F(Replacement, FailedRewriteInPlaceLeavesTheOldContent) {
  SNSTAMP_NEEDS_ROOT("gives files to other users");
  for (const char* faults : {"fsync:EIO", "fallocate:ENOSPC"}) {
    SCOPED_TRACE(faults);
    const std::string output = PutPrevious("linked", 0, 0, 0644);
    std::filesystem::remove(Path("linked/other.hex"));
    ASSERT_EQ(link(output.c_str(), Path("linked/other.hex").c_str()), 0);  // so in place
    ExpectOutcome(RunIn("linked", false, faults), CannotCreate);
    EXPECT_EQ(ReadFile(output), "previous");
    EXPECT_EQ(Names("linked"), (std::set<std::string>{"image01.hex", "other.hex", "snstamp.hex"}));
  }
}

// The input seen through another mount of its own directory (a bindfs
// mirror) is the output: refused, and left whole.
TEST_F(Replacement, InputThroughAnotherMountOfTheOutputIsRefused) {
  SNSTAMP_NEEDS_FUSE();
  const MirrorMount mirror(*this);
  const std::string image = Get("image01.hex") + '\x1A' + "after the mark\r\n";
  Put("snstamp.hex", image);
  ToolRun run;
  run.arguments = {mirror.path() + "/snstamp.hex", "001.234.567"};
  run.directory = dir;
  ExpectOutcome(RunTool(run), CannotCreate);
  EXPECT_EQ(Get("snstamp.hex"), image);
}

}  // namespace
}  // namespace snstamp::e2e
