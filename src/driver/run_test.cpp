#include "driver/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>

#include "driver/failure_report.h"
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

}  // namespace
}  // namespace snstamp
