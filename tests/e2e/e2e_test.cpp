// The built tool, run as a user runs it, under a pseudo-terminal.
#include <unistd.h>

#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

using EndToEnd = ToolTest;

TEST_F(EndToEnd, StampsTheExampleImageByteForByte) {
  ExpectOutcome(Run({"image01.hex", "001.234.567"}), Success);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

TEST_F(EndToEnd, MessagesGoToTheTerminalAlsoWhenStdoutIsTheTerminal) {
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.stdout_on_terminal = true;
  ExpectOutcome(Run(run), Success);
}

TEST_F(EndToEnd, WrongArgumentCountPrintsUsageAndTouchesNoFile) {
  const std::vector<std::string> cases[] = {
      {},
      {"image01.hex"},
      {"image01.hex", "001.234.567", "x"},
      std::vector<std::string>(50, "image01.hex"),
  };
  for (const auto& arguments : cases) {
    ExpectOutcome(Run(arguments), Usage);
  }
  EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"});
}

TEST_F(EndToEnd, InputThatCannotBeOpenedForUpdateIsNotFound) {
  mkdir(Path("folder.hex").c_str(), 0777);
  Put("read-only.hex", Get("image01.hex"), 0444);
  for (const std::string name : {"missing.hex", "", "folder.hex"}) {
    ExpectOutcome(Run({name, "001.234.567"}), NotFound);
  }
  ExpectOutcome(Run({"missing.hex", "not a number"}), NotFound);
  ToolRun read_only;
  read_only.arguments = {"read-only.hex", "001.234.567"};
  read_only.as_nobody = true;
  ExpectOutcome(Run(read_only), NotFound);
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "folder.hex", "read-only.hex"}));
}

TEST_F(EndToEnd, RefusedSerialNumbersLeaveTheOutputAlone) {
  // The first line cannot be stamped: a run that read it would say so.
  Put("bad.hex", "not a record\r\n");
  Put("snstamp.hex", "previous");
  struct stat before {};
  stat(Path("snstamp.hex").c_str(), &before);
  const std::pair<std::string, std::string> cases[] = {
      {"12.345.678", WrongLength},
      {"1234567890", WrongLength},
      {"", NotANumber("")},
      {"...", NotANumber("...")},
      {"2147483648", NotANumber("2147483648")},
      {"12345678a", NotANumber("12345678a")},
  };
  for (const auto& [serial, terminal] : cases) {
    for (const char* input : {"image01.hex", "bad.hex"}) {
      ExpectOutcome(Run({input, serial}), terminal);
    }
  }
  struct stat after {};
  stat(Path("snstamp.hex").c_str(), &after);
  EXPECT_EQ(Get("snstamp.hex"), "previous");
  EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(EndToEnd, FirstLineThatCannotBeStampedIsRefusedAndTheOutputKept) {
  Put("snstamp.hex", "previous");
  const std::string cases[] = {"", ":10000000\r\n",
                               ":200000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277\r\n"};
  for (const std::string& content : cases) {
    Put("bad.hex", content);
    ExpectOutcome(Run({"bad.hex", "001.234.567"}), NotANumber("001.234.567"));
  }
  EXPECT_EQ(Get("snstamp.hex"), "previous");
}

TEST_F(EndToEnd, InputThatIsTheOutputIsRefusedUnderAnyName) {
  Put("snstamp.hex", Get("image01.hex"));
  ASSERT_EQ(link(Path("snstamp.hex").c_str(), Path("hard.hex").c_str()), 0);
  ASSERT_EQ(symlink("snstamp.hex", Path("soft.hex").c_str()), 0);
  const std::string names[] = {"snstamp.hex", "./snstamp.hex", Path("snstamp.hex"), "hard.hex",
                               "soft.hex"};
  for (const std::string& name : names) {
    ExpectOutcome(Run({name, "001.234.567"}), CannotCreate);
    EXPECT_EQ(Get("snstamp.hex"), Get("image01.hex")) << name;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex", "hard.hex", "soft.hex"}));
}

TEST_F(EndToEnd, ExistingOutputIsReplacedWhenWritableAndKeptWhenNot) {
  Put("snstamp.hex", "previous", 0640);
  ExpectOutcome(Run({"image01.hex", "001.234.567"}), Success);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
  struct stat st {};
  stat(Path("snstamp.hex").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  Put("snstamp.hex", "read-only", 0444);
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.as_nobody = true;
  ExpectOutcome(Run(run), CannotCreate);
  EXPECT_EQ(Get("snstamp.hex"), "read-only");
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

TEST_F(EndToEnd, FullDiskMidCopyKeepsThePreviousOutputAndLeavesNoTemporary) {
  std::string large = Get("image01.hex");
  while (large.size() < 100000) large += ":10001000A54DCA182530BB1D6D132CDED6237B2EB3\r\n";
  Put("large.hex", large);
  for (const bool previous : {false, true}) {
    if (previous) Put("snstamp.hex", "previous");
    ToolRun run;
    run.arguments = {"large.hex", "001.234.567"};
    run.file_size_limit = 20000;
    ExpectOutcome(Run(run), CannotCreate);
    if (previous) {
      EXPECT_EQ(Get("snstamp.hex"), "previous");
      EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "large.hex", "snstamp.hex"}));
    } else {
      EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "large.hex"}));
    }
  }
}

TEST_F(EndToEnd, DirectoryThatCannotTakeTheOutputGivesCannotCreate) {
  Put("snstamp.hex", "previous");
  chmod(dir.c_str(), 0555);
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.as_nobody = true;
  ExpectOutcome(Run(run), CannotCreate);
  EXPECT_EQ(Get("snstamp.hex"), "previous");
}

TEST_F(EndToEnd, WithoutATerminalTheToolEndsWithStatusOne) {
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.controlling_terminal = false;
  const ToolResult result = Run(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "No way to get the console handle\r\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"});
}

TEST_F(EndToEnd, LongInputNameIsUsedWhole) {
  std::string sub = dir;
  std::string relative;
  while (relative.size() <= 300) {
    relative += (relative.empty() ? "" : "/") + std::string(60, 'd');
    sub = dir + "/" + relative;
    mkdir(sub.c_str(), 0777);
  }
  const std::string name = relative + "/image01.hex";
  std::ofstream(Path(name), std::ios::binary) << Get("image01.hex");
  ExpectOutcome(Run({name, "001.234.567"}), Success);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
}

}  // namespace
}  // namespace snstamp::e2e
