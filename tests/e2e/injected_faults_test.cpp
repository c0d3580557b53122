// The built tool with faults injected into its calls by the fault library
// (tests/e2e/faults_preload.c): writes that are short, interrupted or
// refused, a sync that fails, signals and kills at the moment a name is
// made. Whatever happens, "snstamp.hex" is the old file or the whole new
// one, and no temporary is left but where SIGKILL leaves one.
#include <signal.h>

#include "tests/e2e/mounts.h"
#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

class InjectedFaults : public ToolTest {
 protected:
  // Runs the tool with |faults| on "in.hex", an image of many blocks, in
  // the scratch directory's |sub| (itself where empty) over a previous
  // "snstamp.hex".
  ToolResult RunWithFaults(const std::string& sub, const std::string& faults) {
    const std::string directory = sub.empty() ? dir : Path(sub);
    std::ofstream(directory + "/in.hex", std::ios::binary) << image;
    std::ofstream(directory + "/snstamp.hex", std::ios::binary) << "previous";
    names_before_ = Names(sub);
    ToolRun run;
    run.arguments = {"in.hex", "001.234.567"};
    run.directory = directory;
    run.faults = faults;
    return RunTool(run);
  }
  // The names in |sub| that were not there before the last run.
  std::set<std::string> NewNames(const std::string& sub) const {
    std::set<std::string> names = Names(sub);
    for (const std::string& name : names_before_) names.erase(name);
    return names;
  }

  const std::string image = Image(20'000);

 private:
  std::set<std::string> names_before_;
};

// Where the temporary has no name until its commit (O_TMPFILE), and where
// it has one from the start (bindfs: FUSE has no O_TMPFILE).
const char* const Unnamed = "";
const char* const Named = "fuse";

TEST_F(InjectedFaults, ShortAndInterruptedWritesGiveTheWholeOutput) {
  for (const char* faults : {"write:short", "write:eintr", "write:short,write:eintr"}) {
    SCOPED_TRACE(faults);
    ExpectOutcome(RunWithFaults(Unnamed, faults), Success);
    EXPECT_EQ(Get("snstamp.hex"), StampedImage(image));
    EXPECT_EQ(NewNames(Unnamed), std::set<std::string>{});
  }
}

TEST_F(InjectedFaults, FailedWriteOrSyncKeepsThePreviousOutputAndLeavesNoTemporary) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  for (const char* sub : {Unnamed, Named}) {
    // A disk that fills after 5000 bytes, a write error from the first
    // write, a write that takes nothing, a failed sync.
    for (const char* faults : {"write:ENOSPC@5000", "write:EIO", "write:zero", "fsync:EIO"}) {
      SCOPED_TRACE(std::string(faults) + (sub == Named ? " named" : " unnamed"));
      ExpectOutcome(RunWithFaults(sub, faults), CannotCreate);
      EXPECT_EQ(ReadFile((sub == Named ? fuse.path() : dir) + "/snstamp.hex"), "previous");
      EXPECT_EQ(NewNames(sub), std::set<std::string>{});
    }
  }
}

// Every line fails on a terminal that takes no byte: the success line, then
// each guard's own line, until the run ends with the report of the last,
// a full disk, after the new file is in place.
TEST_F(InjectedFaults, TerminalThatTakesNoByteEndsWithTheReport) {
  const ToolResult result = RunWithFaults(Unnamed, "write-tty:zero");
  EXPECT_EQ(result.status, 217);
  EXPECT_EQ(result.terminal, "");
  EXPECT_TRUE(result.out.starts_with("An unhandled exception occurred at 0x")) << result.out;
  EXPECT_NE(result.out.find(" :\r\nUnknown Run-Time error : 028\r\n"), std::string::npos)
      << result.out;
  EXPECT_EQ(Get("snstamp.hex"), StampedImage(image));
}

// A signal that comes the moment a temporary's name is made (raised as the
// call that made it returns) ends the run, and the name goes with it.
TEST_F(InjectedFaults, SignalAsATemporaryNameIsMadeLeavesNoTemporary) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  struct Naming {
    const char* sub;
    const char* call;  // the call that makes the temporary's name
  };
  // The unnamed temporary is named just before its rename.
  for (const Naming& c : {Naming{Named, "open-tmp"}, Naming{Unnamed, "linkat-tmp"}}) {
    for (const char* signal_name : {"SIGINT", "SIGTERM", "SIGHUP"}) {
      const std::string faults = std::string(c.call) + ":" + signal_name;
      SCOPED_TRACE(faults);
      const ToolResult result = RunWithFaults(c.sub, faults);
      EXPECT_STREQ(sigabbrev_np(result.signal), signal_name + 3);
      EXPECT_EQ(result.out, "");
      const std::string output = ReadFile((c.sub == Named ? fuse.path() : dir) + "/snstamp.hex");
      EXPECT_TRUE(output == "previous" || output == StampedImage(image)) << output.substr(0, 50);
      EXPECT_EQ(NewNames(c.sub), std::set<std::string>{});
    }
  }
}

// SIGKILL inside the last calls of a run, before they act: the previous
// output stays. Linux cannot link an unnamed file over an existing name, so
// the unnamed temporary is named and then renamed over the old file: killed
// before its naming it leaves nothing, killed inside the rename it leaves
// the complete temporary under its name, as a named one does.
TEST_F(InjectedFaults, KilledBeforeTheRenameKeepsThePreviousOutput) {
  SNSTAMP_NEEDS_FUSE();
  const BindfsMount fuse(*this);
  struct Case {
    const char* sub;
    const char* faults;
    bool leaves_temporary;
  };
  for (const Case& c : {Case{Unnamed, "linkat:kill", false}, Case{Unnamed, "rename:kill", true},
                        Case{Named, "rename:kill", true}}) {
    SCOPED_TRACE(std::string(c.faults) + (c.sub == Named ? " named" : " unnamed"));
    const ToolResult result = RunWithFaults(c.sub, c.faults);
    const std::string directory = c.sub == Named ? fuse.path() : dir;
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(ReadFile(directory + "/snstamp.hex"), "previous");
    const std::set<std::string> left = NewNames(c.sub);
    ASSERT_EQ(left.size(), c.leaves_temporary ? 1u : 0u);
    if (c.leaves_temporary) {
      EXPECT_TRUE(left.begin()->starts_with("snstamp.hex.") && left.begin()->ends_with(".tmp"));
      EXPECT_EQ(ReadFile(directory + "/" + *left.begin()), StampedImage(image));
    }
  }
}

// Every file the run made is closed before its name is removed (the
// library ends a run that removes the name of a file it holds open): the
// copy of the old content after a rewrite in place, done or undone; a named
// temporary after a failure, and after a rename that the file system
// refused; with /proc and without it, where every file made has a name.
TEST_F(InjectedFaults, EveryFileIsClosedBeforeItsNameIsRemoved) {
  struct Case {
    const char* name;
    bool in_place;  // "snstamp.hex" has a second link
    bool bound;     // a file is bound over "snstamp.hex": no rename
    const char* faults;
    const std::string& terminal;
  };
  const Case cases[] = {
      {"rewritten in place", true, false, "", Success},
      {"rewrite in place undone", true, false, "fsync:EIO#3", CannotCreate},
      {"staging failed", false, false, "write:ENOSPC@5000", CannotCreate},
      {"rename refused", false, true, "", Success},
  };
  Put("host.hex", "previous");
  for (const bool with_proc : {true, !CanRunWithoutProc}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (with_proc ? "" : ", without /proc"));
      for (const std::string& name : Names()) {
        if (name.starts_with("snstamp.hex.") || name == "link.hex")
          std::filesystem::remove(Path(name));
      }
      const ToolResult previous = RunWithFaults(Unnamed, "");
      ASSERT_EQ(previous.terminal, Success);
      Put("snstamp.hex", "previous");
      if (c.in_place) {
        ASSERT_EQ(link(Path("snstamp.hex").c_str(), Path("link.hex").c_str()), 0);
      }
      ToolRun run;
      run.arguments = {"in.hex", "001.234.567"};
      run.directory = dir;
      run.faults = std::string(c.faults) + (*c.faults == '\0' ? "" : ",") + "unlink:held";
      const std::string source = Path("host.hex");
      const std::string target = Path("snstamp.hex");
      run.in_child = [&] {
        if (c.bound) child::BindOver(source.c_str(), target.c_str());
        if (!with_proc) child::WithoutProc();
      };
      const ToolResult result = RunTool(run);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.terminal, c.terminal);
      EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "in.hex", "host.hex", "snstamp.hex",
                                                c.in_place ? "link.hex" : "snstamp.hex"}));
    }
  }
}

// A rule the library cannot read ends the run at the first call it wraps,
// so that a mistyped fault cannot pass for one that changed nothing.
TEST_F(InjectedFaults, UnreadableRuleEndsTheRun) {
  for (const char* faults :
       {"write:shrt", "write", "fsync:short", "rename:EIO@x", "write:kill#2"}) {
    SCOPED_TRACE(faults);
    const ToolResult result = RunWithFaults(Unnamed, faults);
    EXPECT_EQ(result.status, 125);
    EXPECT_TRUE(result.err.starts_with("faults: cannot read the rule")) << result.err;
    EXPECT_EQ(Get("snstamp.hex"), "previous");
  }
}

}  // namespace
}  // namespace snstamp::e2e
