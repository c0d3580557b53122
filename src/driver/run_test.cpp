#include "driver/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <set>

#include "driver/failure_report.h"
#include "platform/failure.h"
#include "tests/fake_file_system.h"
#include "tests/golden.h"

namespace snstamp {
namespace {

using namespace golden;  // NOLINT(google-build-using-namespace): the expected texts

// Records what is written; the writes numbered in |failing| (from 1) fail
// as a platform call does.
struct RecordingOutput : TextOutput {
  void Write(std::string_view text) override {
    if (failing.contains(++writes)) throw PlatformError(FakeFileSystem::FakeErrorCode);
    this->text += text;
  }
  std::string text;
  std::set<int> failing;
  int writes = 0;
};

// The second line of a report: what the failure was.
std::string ReportedFailure(const std::string& report) {
  const std::size_t start = report.find("\r\n") + 2;
  return report.substr(start, report.find("\r\n", start) - start);
}

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    fs.files["in.hex"] = std::string(Record) + "\r\n:00000001FF\r\n";
    fs.files["snstamp.hex"] = "previous";
  }
  int RunWith(const std::vector<std::string>& arguments) { return RunWith(arguments, fs, console); }
  int RunWith(const std::vector<std::string>& arguments, FakeFileSystem& files,
              RecordingOutput& console_output) {
    return snstamp::Run(
        arguments, RunServices{files, console_output, {standard_output, ConsoleReportCallers}});
  }
  // A script's run: the lines on |out|, the reason on |reasons|.
  int RunAsScript(const std::vector<std::string>& arguments, FakeFileSystem& files, TextOutput& out,
                  TextOutput& reasons) {
    const ScriptReporting script{reasons, "\n"};
    return snstamp::Run(arguments,
                        RunServices{files, out, {standard_output, ConsoleReportCallers}, &script});
  }
  std::string Output() const { return fs.files.at("snstamp.hex"); }

  FakeFileSystem fs;
  RecordingOutput console;
  RecordingOutput standard_output;
};

TEST_F(RunTest, EachOutcomePrintsOneMessageAndEndsWithStatusZero) {
  struct Case {
    std::vector<std::string> arguments;
    std::string console;
  };
  const Case cases[] = {
      {{}, Usage},
      {{"in.hex"}, Usage},
      {{"in.hex", "001.234.567", "x"}, Usage},
      {{"missing.hex", "001.234.567"}, NotFound},
      {{"missing.hex", "rubbish"}, NotFound},
      {{"", "001.234.567"}, NotFound},
      {{"in.hex", "12.345.678"}, WrongLength},
      {{"in.hex", "1234567890"}, WrongLength},
      {{"in.hex", ""}, NotANumber("")},
      {{"in.hex", "..."}, NotANumber("...")},
      {{"in.hex", "12.345.67x"}, NotANumber("12.345.67x")},
  };
  for (const Case& c : cases) {
    console.text.clear();
    EXPECT_EQ(RunWith(c.arguments), 0);
    EXPECT_EQ(console.text, c.console) << testing::PrintToString(c.arguments);
    EXPECT_EQ(Output(), "previous");
    EXPECT_EQ(fs.replacements_begun, 0u);
  }
  EXPECT_EQ(standard_output.text, "");
}

TEST_F(RunTest, SuccessWritesTheStampedImage) {
  EXPECT_EQ(RunWith({"in.hex", "001.234.567"}), 0);
  EXPECT_EQ(console.text, Success);
  EXPECT_EQ(Output(), std::string(StampedRecord) + "\r\n:00000001FF\r\n");
  EXPECT_EQ(fs.files.at("in.hex"), std::string(Record) + "\r\n:00000001FF\r\n");
}

// A failure before the copy (the first record unread) gives the
// not-a-number line, one during it the cannot-create line; neither touches
// the output, and the input is let go.
TEST_F(RunTest, EachFailureOfTheFilesGivesItsLineAndKeepsTheOutput) {
  struct Case {
    const char* name;
    void (*inject)(FakeFileSystem&);
    std::string console;
  };
  const std::string not_a_number = NotANumber("001.234.567");
  const Case cases[] = {
      {"first record unreadable", [](FakeFileSystem& f) { f.failing_read = 1; }, not_a_number},
      {"first record cut short", [](FakeFileSystem& f) { f.files["in.hex"] = ":10000000\r\n"; },
       not_a_number},
      {"read during the copy", [](FakeFileSystem& f) { f.failing_read = 3; }, CannotCreate},
      {"write taken in part", [](FakeFileSystem& f) { f.write_capacity = 300; }, CannotCreate},
      {"commit", [](FakeFileSystem& f) { f.fail_commit = true; }, CannotCreate},
  };
  fs.files["in.hex"] += std::string(5000, 'x');
  for (const Case& c : cases) {
    FakeFileSystem faulty = fs;
    c.inject(faulty);
    RecordingOutput out;
    EXPECT_EQ(RunWith({"in.hex", "001.234.567"}, faulty, out), 0) << c.name;
    EXPECT_EQ(out.text, c.console) << c.name;
    EXPECT_EQ(faulty.files.at("snstamp.hex"), "previous") << c.name;
    EXPECT_EQ(faulty.EventsOf("in.hex"), (std::vector<std::string>{"open in.hex", "close in.hex"}))
        << c.name;
  }
}

TEST_F(RunTest, InputThatIsTheOutputIsRefusedAndKept) {
  fs.files["snstamp.hex"] = fs.files["in.hex"];
  EXPECT_EQ(RunWith({"snstamp.hex", "001.234.567"}), 0);
  EXPECT_EQ(console.text, CannotCreate);
  EXPECT_EQ(Output(), fs.files["in.hex"]);
}

TEST_F(RunTest, InputThatCannotBeOpenedAfterTheTestIsReportedWithStatus217) {
  fs.fail_open_for_reading = true;
  EXPECT_EQ(RunWith({"in.hex", "001.234.567"}), 217);
  EXPECT_EQ(console.text, "");
  EXPECT_TRUE(standard_output.text.starts_with("An unhandled exception occurred at 0x"));
  EXPECT_NE(standard_output.text.find(" :\r\nUnknown Run-Time error : 1005\r\n  0x"),
            std::string::npos);
  EXPECT_TRUE(standard_output.text.ends_with("\r\n\r\n"));
}

// A line that cannot be printed is a failure of its guard like any other.
TEST_F(RunTest, FailuresWhilePrintingGoToTheEnclosingHandler) {
  struct Case {
    const char* name;
    std::string serial;
    std::set<int> failing;
    std::string console;
    int status;
  };
  const Case cases[] = {
      {"success line", "001.234.567", {1}, CannotCreate, 0},
      {"cannot-create line", "001.234.567", {1, 2}, NotANumber("001.234.567"), 0},
      {"wrong-length line", "12345678", {1}, NotANumber("12345678"), 0},
      {"not-a-number line", "x", {1}, "", 217},
  };
  for (const Case& c : cases) {
    RecordingOutput out;
    out.failing = c.failing;
    FakeFileSystem files = fs;
    EXPECT_EQ(RunWith({"in.hex", c.serial}, files, out), c.status) << c.name;
    EXPECT_EQ(out.text, c.console) << c.name;
  }
  // The failed print is named by its platform code, never by system text.
  EXPECT_EQ(ReportedFailure(standard_output.text), "Unknown Run-Time error : 1005");
}

// Whatever the console or the command line throws ends in an outcome.
TEST(RunProcess, EndsEveryFailureAroundTheRunWithAStatus) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<TextOutput>()> console;
    std::function<std::vector<std::string>()> arguments;
    int status;
    std::string error;   // on standard error
    std::string report;  // the failure the report names
  };
  const auto no_arguments = [] { return std::vector<std::string>{}; };
  const auto out_of_memory = []() -> std::vector<std::string> { throw std::bad_alloc(); };
  const auto console = [] { return std::make_unique<RecordingOutput>(); };
  const Case cases[] = {
      {"no console",
       []() -> std::unique_ptr<TextOutput> {
         throw ConsoleUnavailable("No way to get the console handle");
       },
       no_arguments, 1, "No way to get the console handle\r\n", ""},
      {"console out of memory", []() -> std::unique_ptr<TextOutput> { throw std::bad_alloc(); },
       no_arguments, 217, "", "Out of memory"},
      {"console failing otherwise",
       []() -> std::unique_ptr<TextOutput> { throw PlatformError(FakeFileSystem::FakeErrorCode); },
       no_arguments, 217, "", "Unknown Run-Time error : 1005"},
      {"arguments out of memory", console, out_of_memory, 217, "", "Out of memory"},
      {"failure of no known kind", console, []() -> std::vector<std::string> { throw 42; }, 217, "",
       "Unknown Run-Time error : 217"},
      {"usage", console, no_arguments, 0, "", ""},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    RecordingOutput out;
    RecordingOutput err;
    EXPECT_EQ(
        RunProcess(ProcessServices{c.console, c.arguments, fs, err, {out, ConsoleReportCallers}}),
        c.status)
        << c.name;
    EXPECT_EQ(err.text, c.error) << c.name;
    EXPECT_EQ(out.text.empty() ? "" : ReportedFailure(out.text), c.report) << c.name;
  }
}

// For a script: the same words, LF line ends, each outcome's own status
// and, on standard error, why.
TEST_F(RunTest, ForAScriptEachOutcomeHasItsStatusAndItsReason) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    void (*inject)(FakeFileSystem&);
    std::string out;
    std::string reason;
    int status;
  };
  const auto none = [](FakeFileSystem&) {};
  const std::string missing = PlatformErrorReason(MissingFileErrorCode());
  const std::string fake = PlatformErrorReason(FakeFileSystem::FakeErrorCode);
  const Case cases[] = {
      {"success",
       {"in.hex", "001.234.567"},
       none,
       "Serstamp. File snstamp.hex succesfully created\n",
       "",
       0},
      {"usage",
       {"in.hex"},
       none,
       "Serstamp. Wrong number of parameters.\nUsage:   snstamp <filename> <serial number>\n"
       "Example: snstamp image01.hex 001.234.567\n",
       "",
       2},
      {"missing",
       {"gone.hex", "001.234.567"},
       none,
       "Serstamp. Can't find file\n",
       "snstamp: gone.hex: " + missing + "\n",
       3},
      {"empty name",
       {"", "001.234.567"},
       none,
       "Serstamp. Can't find file\n",
       "snstamp: " + missing + "\n",
       3},
      {"held",
       {"in.hex", "001.234.567"},
       [](FakeFileSystem& f) { f.held.insert("in.hex"); },
       "Serstamp. Can't find file\n",
       "snstamp: in.hex: " + fake + "\n",
       3},
      {"wrong length",
       {"in.hex", "1234567890"},
       none,
       "Serstamp. Second parameter length must be 9\n",
       "snstamp: 1234567890: 10 characters without its dots\n",
       4},
      {"no digits",
       {"in.hex", "..."},
       none,
       "Serstamp. Inadequate parameter. ... doesn't seem to be a number\n",
       "snstamp: ...: no digits\n",
       5},
      {"first record unreadable",
       {"in.hex", "001.234.567"},
       [](FakeFileSystem& f) { f.failing_read = 1; },
       "Serstamp. Inadequate parameter. 001.234.567 doesn't seem to be a number\n",
       "snstamp: in.hex: " + fake + "\n",
       5},
      {"read during the copy",
       {"in.hex", "001.234.567"},
       [](FakeFileSystem& f) { f.failing_read = 3; },
       "Serstamp. Can't create file snstamp.hex\n",
       "snstamp: in.hex: " + fake + "\n",
       6},
      {"output refused",
       {"in.hex", "001.234.567"},
       [](FakeFileSystem& f) { f.read_only.insert("snstamp.hex"); },
       "Serstamp. Can't create file snstamp.hex\n",
       "snstamp: snstamp.hex: " + fake + "\n",
       6},
      {"commit",
       {"in.hex", "001.234.567"},
       [](FakeFileSystem& f) { f.fail_commit = true; },
       "Serstamp. Can't create file snstamp.hex\n",
       "snstamp: snstamp.hex: " + fake + "\n",
       6},
  };
  fs.files["in.hex"] += std::string(5000, 'x');
  for (const Case& c : cases) {
    FakeFileSystem files = fs;
    c.inject(files);
    RecordingOutput out;
    RecordingOutput err;
    EXPECT_EQ(RunAsScript(c.arguments, files, out, err), c.status) << c.name;
    EXPECT_EQ(out.text, c.out) << c.name;
    EXPECT_EQ(err.text, c.reason) << c.name;
  }
  EXPECT_EQ(standard_output.text, "");
}

// A line that cannot be printed moves a script's outcome as it moves the
// default one; a reason that cannot be written changes nothing.
TEST_F(RunTest, ForAScriptAFailedPrintGivesTheEnclosingOutcome) {
  RecordingOutput out;
  out.failing = {1};
  RecordingOutput err;
  EXPECT_EQ(RunAsScript({"in.hex", "001.234.567"}, fs, out, err), 6);
  EXPECT_EQ(out.text, "Serstamp. Can't create file snstamp.hex\n");
  EXPECT_EQ(err.text, "snstamp: " + PlatformErrorReason(FakeFileSystem::FakeErrorCode) + "\n");

  // A failure of no known kind has no reason to give.
  struct FailingOddly : RecordingOutput {
    void Write(std::string_view text) override {
      if (++odd_writes == 1) throw 42;
      RecordingOutput::Write(text);
    }
    int odd_writes = 0;
  } odd;
  RecordingOutput no_reason;
  EXPECT_EQ(RunAsScript({"in.hex", "001.234.567"}, fs, odd, no_reason), 6);
  EXPECT_EQ(odd.text, "Serstamp. Can't create file snstamp.hex\n");
  EXPECT_EQ(no_reason.text, "");

  RecordingOutput quiet;
  quiet.failing = {1};
  RecordingOutput shown;
  EXPECT_EQ(RunAsScript({"gone.hex", "1"}, fs, shown, quiet), 3);
  EXPECT_EQ(shown.text, "Serstamp. Can't find file\n");
}

// The setting is taken before anything else; help and version need no
// console in either mode.
TEST(RunProcess, TakesTheSettingAndAnswersHelpAndVersion) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;
  };
  const std::string usage =
      "Usage:   snstamp <filename> <serial number>\nExample: snstamp image01.hex 001.234.567\n";
  const std::string refused = "snstamp: SNSTAMP_SCRIPT: must be empty, 0 or 1\n";
  const Case cases[] = {
      {"script",
       "1",
       {"gone.hex", "1"},
       3,
       "Serstamp. Can't find file\n",
       "snstamp: gone.hex: " + PlatformErrorReason(MissingFileErrorCode()) + "\n"},
      {"script usage",
       "1",
       {"-h", "--help", "x"},
       2,
       "Serstamp. Wrong number of parameters.\n" + usage,
       ""},
      {"unset", std::nullopt, {"gone.hex", "1"}, 1, "", "No way to get the console handle\r\n"},
      {"empty", "", {"gone.hex", "1"}, 1, "", "No way to get the console handle\r\n"},
      {"zero", "0", {"gone.hex", "1"}, 1, "", "No way to get the console handle\r\n"},
      {"two", "2", {"gone.hex", "1"}, 7, "", refused},
      {"word", "yes", {"--version"}, 7, "", refused},
      {"help", std::nullopt, {"--help"}, 0, usage, ""},
      {"short help", "1", {"-h"}, 0, usage, ""},
      {"version", "0", {"--version"}, 0, "snstamp " SNSTAMP_VERSION "\n", ""},
      {"version for a script", "1", {"--version"}, 0, "snstamp " SNSTAMP_VERSION "\n", ""},
  };
  for (const Case& c : cases) {
    FakeFileSystem fs;
    RecordingOutput out;
    RecordingOutput err;
    const ProcessServices services{[]() -> std::unique_ptr<TextOutput> {
                                     throw ConsoleUnavailable("No way to get the console handle");
                                   },
                                   [&] { return c.arguments; },
                                   fs,
                                   err,
                                   {out, ConsoleReportCallers},
                                   [&] { return c.setting; },
                                   "\n"};
    EXPECT_EQ(RunProcess(services), c.status) << c.name;
    EXPECT_EQ(out.text, c.out) << c.name;
    EXPECT_EQ(err.text, c.err) << c.name;
  }
}

}  // namespace
}  // namespace snstamp
