// The built tool, run as a user runs it, under a pseudo-terminal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

using EndToEnd = ToolTest;

TEST_F(EndToEnd, StampsTheExampleImageByteForByte) {
  ExpectOutcome(Run({"image01.hex", "001.234.567"}), Success);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
  // Comparing the whole set of names also catches a temporary file left behind, which a look at
  // the output alone would miss.
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

TEST_F(EndToEnd, MessagesGoToTheTerminalAlsoWhenStdoutIsTheTerminal) {
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.stdout_on_terminal = true;
  ExpectOutcome(Run(run), Success);
}

TEST_F(EndToEnd, WrongArgumentCountPrintsUsageAndTouchesNoFile) {
  // Two arguments are the accepted count, so the cases are none, one, three and fifty. The third
  // case starts with a valid pair, and the extra argument must still stop it before any output is
  // made.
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
  read_only.unprivileged = true;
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
      // Control bytes cannot drive the terminal: shown in caret notation.
      {"\x1b[2K\r" + Success.substr(0, Success.size() - 2),
       NotANumber("^[[2K^M" + Success.substr(0, Success.size() - 2))},
      {"1\n2\x7f"
       "3\t4",
       NotANumber("1^J2^?3\t4")},
      // C1 controls (CSI in UTF-8, and as a byte of no UTF-8 character) as
      // \xHH; printable UTF-8 as typed.
      {"\xC2\x9B"
       "2J 1\x9B"
       "2J",
       NotANumber("\\xC2\\x9B2J 1\\x9B2J")},
      {"caf\xC3\xA9", NotANumber("caf\xC3\xA9")},
      // Format characters by their bytes: U+202E would turn the rest of
      // the line right to left, U+200B hide in it.
      {"12\u202E34\u200B56", NotANumber("12\\xE2\\x80\\xAE34\\xE2\\x80\\x8B56")},
      {"\u2066\u00AD\uFEFF", NotANumber("\\xE2\\x81\\xA6\\xC2\\xAD\\xEF\\xBB\\xBF")},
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
  // A good record here has 16 data bytes, announced by the hexadecimal count 10. The second case
  // announces them and ends, and the third announces 32 (hexadecimal 20) but carries 16. The last
  // one builds its leading NUL as a std::string, since a literal that began with it would convert
  // to an empty string.
  const std::string cases[] = {
      "",
      ":10000000\r\n",
      ":200000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277\r\n",
      "X100000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277\r\n",  // no start code
      ":100000050A1B2C3DFFFFFFFFE8090A0B0C0D0EC277\r\n",  // record type 05
      std::string(1, '\0') + ":100000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277\r\n",
  };
  for (const std::string& content : cases) {
    Put("bad.hex", content);
    // The message is the one for a bad serial number and quotes the argument, although the number
    // is fine and the input's first line is the reason.
    ExpectOutcome(Run({"bad.hex", "001.234.567"}), NotANumber("001.234.567"));
  }
  EXPECT_EQ(Get("snstamp.hex"), "previous");
}

TEST_F(EndToEnd, InputThatIsTheOutputIsRefusedUnderAnyName) {
  Put("snstamp.hex", Get("image01.hex"));
  ASSERT_EQ(link(Path("snstamp.hex").c_str(), Path("hard.hex").c_str()), 0);
  ASSERT_EQ(symlink("snstamp.hex", Path("soft.hex").c_str()), 0);
  // Comparing names as text would miss most of these: the file is reached by a plain, a dotted and
  // an absolute path, by a second link to its inode and through a symbolic link.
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
  run.unprivileged = true;
  ExpectOutcome(Run(run), CannotCreate);
  EXPECT_EQ(Get("snstamp.hex"), "read-only");
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

TEST_F(EndToEnd, FullDiskMidCopyKeepsThePreviousOutputAndLeavesNoTemporary) {
  // The image grows to at least 100000 bytes, five times the limit set below, so writing fails
  // part of the way through and not at the start.
  std::string large = Get("image01.hex");
  while (large.size() < 100000) large += std::string(FillerRecord) + "\r\n";
  Put("large.hex", large);
  // The round without a previous output has to come first, because the other leaves snstamp.hex in
  // the directory.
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
  for (const bool previous : {true, false}) {
    for (const bool with_proc : {true, !CanRunWithoutProc}) {  // without, a named temporary
      chmod(dir.c_str(), 0755);  // open to the test alone while it puts the old output
      if (previous) Put("snstamp.hex", "previous", 0444);  // nor the old output
      chmod(dir.c_str(), 0555);
      ToolRun run;
      run.arguments = {"image01.hex", "001.234.567"};
      run.unprivileged = true;
      if (!with_proc) run.in_child = child::WithoutProc;
      ExpectOutcome(Run(run), CannotCreate);
      if (previous) {
        EXPECT_EQ(Get("snstamp.hex"), "previous");
        chmod(dir.c_str(), 0755);
        std::filesystem::remove(Path("snstamp.hex"));
      }
      EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"});
    }
  }
}

TEST_F(EndToEnd, WithoutATerminalTheToolEndsWithStatusOne) {
  struct Case {
    const char* name;
    bool controlling_terminal;
    std::function<void()> in_child;
    std::string err;
  };
  // The second case has a /dev/tty that opens but is no terminal. In the third, writing the
  // message raises SIGPIPE, which kills a process by default, so status 1 requires the tool to
  // outlive it.
  const Case cases[] = {
      {"no controlling terminal", false, nullptr, "No way to get the console handle\r\n"},
      {"/dev/tty no terminal", true, [] { child::BindOver("/dev/null", "/dev/tty"); },
       "No way to get the console handle\r\n"},
      {"stderr a closed pipe", false, [] { child::ClosedPipeAs(STDERR_FILENO); }, ""},
  };
  for (const Case& c : cases) {
    ToolRun run;
    run.arguments = {"image01.hex", "001.234.567"};
    run.controlling_terminal = c.controlling_terminal;
    run.in_child = c.in_child;
    const ToolResult result = Run(run);
    EXPECT_EQ(result.status, 1) << c.name << ", signal " << result.signal;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"}) << c.name;
  }
}

// Set-ups a run may meet on a production machine that still give a console
// and the output.
TEST_F(EndToEnd, StampsInEveryUsualProcessSetUp) {
  struct Case {
    const char* name;
    bool controlling_terminal;
    bool stdout_on_terminal;
    std::function<void()> in_child;
    // A std::function cannot be compared with child::WithoutProc, so the case itself has to say
    // when it depends on CanRunWithoutProc.
    bool without_proc;
  };
  // The first case differs from the failing one above in its stdout, which is then the only
  // console. In the second, descriptor 0 is free, so the tool's next open may return 0, which must
  // count as valid.
  const Case cases[] = {
      {"no controlling terminal, stdout a terminal", false, true, nullptr, false},
      {"standard input closed", true, false, [] { close(STDIN_FILENO); }, false},
      {"no /proc", true, false, child::WithoutProc, true},
  };
  for (const Case& c : cases) {
    if (c.without_proc && !CanRunWithoutProc) continue;
    // Without this, a run that wrote nothing would pass on the output of the round before.
    // Removing a missing file is no error, so the first round may do it too.
    std::filesystem::remove(Path("snstamp.hex"));
    ToolRun run;
    run.arguments = {"image01.hex", "001.234.567"};
    run.controlling_terminal = c.controlling_terminal;
    run.stdout_on_terminal = c.stdout_on_terminal;
    run.in_child = c.in_child;
    ExpectOutcome(Run(run), Success);
    EXPECT_EQ(Get("snstamp.hex"), stamped) << c.name;
    EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"})) << c.name;
  }
}

TEST_F(EndToEnd, InputsThatAreNoPlainFileAreReadAsTheyCome) {
  // One full block and one byte of output: the last byte is written too.
  const std::string block_and_one = std::string(Record) + "\r\n" + std::string(210, 'x') + "\r\n";
  // 43 characters of record, 2 of line end, 210 of filler and 2 more make 257, one past a block of
  // 256. The check stops the test if Record changes length.
  ASSERT_EQ(block_and_one.size(), 257u);
  Put("257.hex", block_and_one);
  ExpectOutcome(Run({"257.hex", "001.234.567"}), Success);
  EXPECT_EQ(Get("snstamp.hex"), StampedImage(block_and_one));

  // A FIFO whose writer comes after the tool has started: the tool waits for
  // it, as any reader does. The writer opens once the tool is there to read
  // (until then its opening finds no reader), then writes the image; a
  // writer that writes nothing gives an empty input.
  ASSERT_EQ(mkfifo(Path("fifo.hex").c_str(), 0666), 0);
  for (const bool writes : {true, false}) {
    std::filesystem::remove(Path("snstamp.hex"));
    ToolRun run;
    run.arguments = {"fifo.hex", "001.234.567"};
    run.meanwhile = [&](RunningTool& tool) {
      int fifo = -1;
      WaitUntil(tool, [&] {
        // O_NONBLOCK makes the open fail at once while there is no reader; a blocking open would
        // hang the test if the tool never came.
        return (fifo = open(Path("fifo.hex").c_str(), O_WRONLY | O_NONBLOCK)) >= 0;
      });
      ASSERT_GE(fifo, 0) << "the tool never opened the FIFO";
      const std::string image = writes ? Get("image01.hex") : "";
      // The descriptor is still non-blocking, so an image larger than the pipe's room would be
      // taken only in part, which the count reveals. The empty image writes 0 bytes.
      EXPECT_EQ(write(fifo, image.data(), image.size()), static_cast<ssize_t>(image.size()));
      // Closing the only writer gives the tool its end of file; otherwise it would wait for more.
      close(fifo);
    };
    ExpectOutcome(Run(run), writes ? Success : NotANumber("001.234.567"));
    EXPECT_EQ(std::filesystem::exists(Path("snstamp.hex")), writes);
    if (writes) {
      EXPECT_EQ(Get("snstamp.hex"), stamped);
    }
  }

  // A first read that fails (EIO) is a first line that cannot be read.
  std::filesystem::remove(Path("snstamp.hex"));
  // The tool can open its own memory, but the read starts at address 0, which is not mapped, so
  // the opening succeeds and the read fails.
  ExpectOutcome(Run({"/proc/self/mem", "001.234.567"}), NotANumber("001.234.567"));
  EXPECT_FALSE(std::filesystem::exists(Path("snstamp.hex")));
}

TEST_F(EndToEnd, LongInputNameIsUsedWhole) {
  std::string sub = dir;
  std::string relative;
  // The path grows to 60, 121, 182, 243 and then 304 characters, each part short enough for a file
  // name. mkdir makes one level at a time, so every parent is created before its child. With the
  // file name the argument has 316 characters.
  while (relative.size() <= 300) {
    relative += (relative.empty() ? "" : "/") + std::string(60, 'd');
    sub = dir + "/" + relative;
    mkdir(sub.c_str(), 0777);
  }
  const std::string name = relative + "/image01.hex";
  // The temporary stream is closed at the end of this statement, so the copy is complete before
  // the tool starts.
  std::ofstream(Path(name), std::ios::binary) << Get("image01.hex");
  ExpectOutcome(Run({name, "001.234.567"}), Success);
  // The output appears at the top of the test directory, not beside the deeply nested input.
  EXPECT_EQ(Get("snstamp.hex"), stamped);
}

}  // namespace
}  // namespace snstamp::e2e
