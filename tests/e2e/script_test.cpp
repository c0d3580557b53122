// The tool run by a script: SNSTAMP_SCRIPT=1, no terminal at all (a new
// session, standard input /dev/null, standard output a pipe). Each outcome
// has its own status, its lines on standard output end in LF, and a reason
// line on standard error says why where the tool knows.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

// A message line as a script reads it.
std::string Line(const std::string& text) { return text + "\n"; }

class FromAScript : public ToolTest {
 protected:
  ToolResult RunScript(std::vector<std::string> arguments, bool unprivileged = false,
                       const std::string& setting = "1") const {
    ToolRun run;
    run.arguments = std::move(arguments);
    run.controlling_terminal = false;
    run.unprivileged = unprivileged;
    run.environment = {"SNSTAMP_SCRIPT=" + setting};
    return Run(run);
  }
};

TEST_F(FromAScript, EachOutcomeHasItsStatusItsLinesAndWhy) {
  Put("short.hex", ":00000001FF\r\n");
  Put("snstamp.hex", "previous", 0444);
  mkdir(Path("folder.hex").c_str(), 0755);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"no arguments",
       {},
       "Serstamp. Wrong number of parameters.\n"
       "Usage:   snstamp <filename> <serial number>\n"
       "Example: snstamp image01.hex 001.234.567\n",
       "",
       2},
      {"missing",
       {"missing.hex", "001.234.567"},
       Line("Serstamp. Can't find file"),
       "snstamp: missing.hex: No such file or directory\n",
       3},
      {"a directory",
       {"folder.hex", "001.234.567"},
       Line("Serstamp. Can't find file"),
       "snstamp: folder.hex: a directory\n",
       3},
      {"a device",
       {"/dev/null", "001.234.567"},
       Line("Serstamp. Can't find file"),
       "snstamp: /dev/null: not a regular file\n",
       3},
      {"wrong length",
       {"image01.hex", "12.345.678"},
       Line("Serstamp. Second parameter length must be 9"),
       "snstamp: 12.345.678: 8 characters without its dots\n",
       4},
      {"out of range",
       {"image01.hex", "2147483648"},
       Line("Serstamp. Inadequate parameter. 2147483648 doesn't seem to be a number"),
       "snstamp: 2147483648: out of range\n",
       5},
      {"escaped echo",
       {"image01.hex", "\x1b[2J\r"},
       Line("Serstamp. Inadequate parameter. ^[[2J^M doesn't seem to be a number"),
       "snstamp: ^[[2J^M: a character that is not a digit\n",
       5},
      {"no record",
       {"short.hex", "001.234.567"},
       Line("Serstamp. Inadequate parameter. 001.234.567 doesn't seem to be a number"),
       "snstamp: short.hex: the first line is not a data record of 16 bytes\n",
       5},
  };
  for (const Case& c : cases) {
    const ToolResult result = RunScript(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
    EXPECT_EQ(result.status, c.status) << c.name << ", signal " << result.signal;
    EXPECT_EQ(Get("snstamp.hex"), "previous") << c.name;
  }
}

// Permissions bind the tool: the reason is the system's.
TEST_F(FromAScript, AnOutputThatMayNotBeWrittenSaysSo) {
  Put("snstamp.hex", "previous", 0444);
  const ToolResult result = RunScript({"image01.hex", "001.234.567"}, true);
  EXPECT_EQ(result.out, Line("Serstamp. Can't create file snstamp.hex"));
  EXPECT_EQ(result.err, "snstamp: snstamp.hex: Permission denied\n");
  EXPECT_EQ(result.status, 6);
  EXPECT_EQ(Get("snstamp.hex"), "previous");
}

TEST_F(FromAScript, AnOutputThatIsADirectorySaysSo) {
  mkdir(Path("snstamp.hex").c_str(), 0755);
  const ToolResult result = RunScript({"image01.hex", "001.234.567"});
  EXPECT_EQ(result.out, Line("Serstamp. Can't create file snstamp.hex"));
  EXPECT_EQ(result.err, "snstamp: snstamp.hex: a directory\n");
  EXPECT_EQ(result.status, 6);
}

TEST_F(FromAScript, SuccessNeedsNoTerminalAndSaysNothingOnStandardError) {
  const ToolResult result = RunScript({"image01.hex", "001.234.567"});
  EXPECT_EQ(result.out, Line("Serstamp. File snstamp.hex succesfully created"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
}

// Another program's lock on the input: the existence test says who.
TEST_F(FromAScript, AHeldInputIsNamedAsHeld) {
  const int held = open(Path("image01.hex").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const ToolResult result = RunScript({"image01.hex", "001.234.567"});
  close(held);
  EXPECT_EQ(result.out, Line("Serstamp. Can't find file"));
  EXPECT_EQ(result.err, "snstamp: image01.hex: held by another program\n");
  EXPECT_EQ(result.status, 3);
}

// A terminal that is there is not used: everything goes to the pipe.
TEST_F(FromAScript, ATerminalThatIsThereStaysUntouched) {
  ToolRun run;
  run.arguments = {"missing.hex", "001.234.567"};
  run.environment = {"SNSTAMP_SCRIPT=1"};
  const ToolResult result = Run(run);
  EXPECT_EQ(result.terminal, "");
  EXPECT_EQ(result.out, Line("Serstamp. Can't find file"));
  EXPECT_EQ(result.status, 3);
}

// Only "1" asks for a script, only unset, empty and "0" for the default;
// anything else is refused before a file is looked at.
TEST_F(FromAScript, AnUnknownSettingIsRefusedBeforeAnythingIsTouched) {
  for (const char* setting : {"2", "yes", "true", " 1", "1 ", "01", "\xef\xbc\x91"}) {
    for (const bool terminal : {false, true}) {
      ToolRun run;
      run.arguments = {"image01.hex", "001.234.567"};
      run.controlling_terminal = terminal;
      run.environment = {std::string("SNSTAMP_SCRIPT=") + setting};
      const ToolResult result = Run(run);
      EXPECT_EQ(result.err, "snstamp: SNSTAMP_SCRIPT: must be empty, 0 or 1\n") << setting;
      EXPECT_EQ(result.out, "") << setting;
      EXPECT_EQ(result.terminal, "") << setting;
      EXPECT_EQ(result.status, 7) << setting;
      EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"}) << setting;
    }
  }
}

TEST_F(FromAScript, EmptyAndZeroAreTheDefaultPath) {
  for (const char* setting : {"", "0"}) {
    ToolRun run;
    run.arguments = {"missing.hex", "001.234.567"};
    run.environment = {std::string("SNSTAMP_SCRIPT=") + setting};
    ExpectOutcome(Run(run), NotFound);
    run.controlling_terminal = false;
    const ToolResult result = Run(run);
    EXPECT_EQ(result.err, "No way to get the console handle\r\n") << setting;
    EXPECT_EQ(result.status, 1) << setting;
  }
}

// The usage and the version on standard output, in both modes and with no
// terminal; any other single argument, or more, is the wrong number.
TEST_F(FromAScript, HelpAndVersionNeedNoTerminal) {
  const std::string usage =
      "Usage:   snstamp <filename> <serial number>\n"
      "Example: snstamp image01.hex 001.234.567\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {{"--help"}, usage},
      {{"-h"}, usage},
      {{"--version"}, "snstamp " SNSTAMP_VERSION "\n"},
  };
  for (const std::string setting : {"1", "0"}) {
    for (const Case& c : cases) {
      const ToolResult result = RunScript(c.arguments, false, setting);
      EXPECT_EQ(result.out, c.out) << c.arguments[0] << " " << setting;
      EXPECT_EQ(result.err, "") << c.arguments[0];
      EXPECT_EQ(result.status, 0) << c.arguments[0];
    }
  }
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--help", "--version", "x"}, {"-H"}, {"--versio"}, {"-help"}}) {
    ExpectOutcome(Run(arguments), Usage);
    EXPECT_EQ(RunScript(arguments).status, 2) << arguments[0];
  }
  EXPECT_EQ(Names(), std::set<std::string>{"image01.hex"});
}

}  // namespace
}  // namespace snstamp::e2e
