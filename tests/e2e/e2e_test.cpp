// The built tool, run as a user runs it, under a pseudo-terminal.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/e2e/pty_run.h"

namespace snstamp::e2e {
namespace {

const std::string Usage =
    "Serstamp. Wrong number of parameters.\r\n"
    "Usage:   snstamp <filename> <serial number>\r\n"
    "Example: snstamp image01.hex 001.234.567\r\n";
const std::string NotFound = "Serstamp. Can't find file\r\n";
const std::string WrongLength = "Serstamp. Second parameter length must be 9\r\n";
const std::string CannotCreate = "Serstamp. Can't create file snstamp.hex\r\n";
const std::string Success = "Serstamp. File snstamp.hex succesfully created\r\n";

std::string NotANumber(const std::string& serial) {
  return "Serstamp. Inadequate parameter. " + serial + " doesn't seem to be a number\r\n";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/snstamp-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    chmod(dir.c_str(), 0777);  // open to the unprivileged user as well
    Put("image01.hex", ReadFile(SNSTAMP_SOURCE_DIR "/examples/image01.hex"), 0666);
  }
  void TearDown() override {
    chmod(dir.c_str(), 0777);
    std::filesystem::remove_all(dir);
  }

  std::string Path(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& content, mode_t mode = 0644) const {
    std::ofstream(Path(name), std::ios::binary) << content;
    chmod(Path(name).c_str(), mode);
  }
  std::string Get(const std::string& name) const { return ReadFile(Path(name)); }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
    names.erase(".");
    names.erase("..");
    return names;
  }

  ToolResult Run(std::vector<std::string> arguments) const {
    ToolRun run;
    run.arguments = std::move(arguments);
    run.directory = dir;
    return RunTool(run);
  }
  ToolResult Run(ToolRun run) const {
    run.directory = dir;
    return RunTool(run);
  }

  // A run that printed |terminal| on the terminal alone and ended with 0.
  static void ExpectOutcome(const ToolResult& result, const std::string& terminal) {
    EXPECT_EQ(result.terminal, terminal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  std::string dir;
  const std::string stamped = ReadFile(SNSTAMP_SOURCE_DIR "/tests/e2e/image01.stamped.hex");
};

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
