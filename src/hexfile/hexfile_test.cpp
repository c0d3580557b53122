#include "hexfile/hexfile.h"

#include <gtest/gtest.h>

#include "tests/fake_file_system.h"

namespace snstamp {
namespace {

using std::string_literals::operator""s;

// Reads the first line and copies the whole input, as a run does, with an
// input buffer of |buffer_size| bytes.
std::string CopyThrough(const std::string& input_bytes, std::size_t buffer_size) {
  FakeFileSystem fs;
  fs.files["in.hex"] = input_bytes;
  InputTextFile input(fs.OpenForReading("in.hex"), buffer_size);
  TextLine first_line;
  input.ReadTextLine(first_line);
  CopyToOutput(fs, input, first_line);
  return fs.files.at(OutputFileName);
}

struct LineCase {
  const char* name;
  std::string input;
  std::string output;
};

class LineRules : public testing::TestWithParam<std::size_t> {};

TEST_P(LineRules, EveryLineRuleHoldsAtThisBufferSize) {
  const std::string long_line(1000, 'x');
  const std::string block_end(FileBufferSize - 1, 'y');  // CR last in block, LF first in next
  const std::string to_last(FileBufferSize - 4, 'y');
  const LineCase cases[] = {
      {"crlf", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lf", "a\nb\n", "a\r\nb\r\n"},
      {"lone cr", "a\rb\r", "a\r\nb\r\n"},
      {"no final line end", "a\r\nb", "a\r\nb\r\n"},
      {"empty lines at the end", "a\n\n\n", "a\r\n\r\n\r\n"},
      {"lf then cr is two line ends", "a\n\rb", "a\r\n\r\nb\r\n"},
      {"lf then cr lf", "a\n\r\nb", "a\r\n\r\nb\r\n"},
      {"end mark at a line start",
       "a\r\n\x1A"
       "b\r\nc\r\n",
       "a\r\n"},
      {"end mark after an empty line", "a\r\n\r\n\x1A", "a\r\n\r\n"},
      {"end mark inside a line",
       "a\r\nb\x1A"
       "c\r\n",
       "a\r\nb\x1A"
       "c\r\n"},
      {"end mark opening the file", "\x1A\r\nb", "\x1A\r\nb\r\n"},
      {"one line", "a", "a\r\n"},
      {"empty input", "", "\r\n"},
      {"nul cuts the written line", "a\0b\r\nc\0\r\n\0"s, "a\r\nc\r\n\r\n"},
      {"long line", long_line + "\r\n" + long_line, long_line + "\r\n" + long_line + "\r\n"},
      {"cr lf across a block boundary", block_end + "\r\nb", block_end + "\r\nb\r\n"},
      // A later line copied a block at a time: "a\r\n" and |to_last| fill the
      // first block but its last byte, so the byte after them is the block's
      // last and the one after that the next block's first.
      {"nul last in a block", "a\r\n" + to_last + "\0z\r\nb"s, "a\r\n" + to_last + "\r\nb\r\n"},
      {"nul first in a block", "a\r\n" + to_last + "y\0z\r\nb"s, "a\r\n" + to_last + "y\r\nb\r\n"},
      {"nul cuts every later block of its line", "a\r\nq\0"s + long_line + "\r\nb",
       "a\r\nq\r\nb\r\n"},
      {"cr last in a block, lf first in the next", "a\r\n" + to_last + "\r\nb",
       "a\r\n" + to_last + "\r\nb\r\n"},
      {"lone cr last in a block", "a\r\n" + to_last + "\rb", "a\r\n" + to_last + "\r\nb\r\n"},
      {"lf first in a block", "a\r\n" + to_last + "y\nb", "a\r\n" + to_last + "y\r\nb\r\n"},
      {"end mark after a long line", "a\r\n" + long_line + "\r\n\x1A" + long_line,
       "a\r\n" + long_line + "\r\n"},
      {"end mark first in a block", "a\r\n" + to_last.substr(1) + "\r\n\x1A" + "b",
       "a\r\n" + to_last.substr(1) + "\r\n"},
      {"end mark after a lone cr last in a block", "a\r\n" + to_last + "\r\x1A" + "b",
       "a\r\n" + to_last + "\r\n"},
  };
  for (const LineCase& c : cases) {
    EXPECT_EQ(CopyThrough(c.input, GetParam()), c.output) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(BufferSizes, LineRules, testing::Values(1, 2, 3, FileBufferSize),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

TEST(InputTextFile, ReadsInBlocksOfTheBufferSize) {
  FakeFileSystem fs;
  fs.files["in.hex"] = std::string(600, 'x');
  InputTextFile input(fs.OpenForReading("in.hex"));
  TextLine line;
  input.ReadTextLine(line);
  EXPECT_EQ(line.size(), 600u);
  EXPECT_EQ(fs.reads, 4u);  // 256 + 256 + 88, then the read that finds the end
  input.ReadTextLine(line);
  EXPECT_EQ(line, "");  // past the end, the line given is emptied
}

TEST(OutputTextFile, HandsOverFullBlocksOnlyAndTheRestAtClosing) {
  struct Case {
    std::size_t bytes;
    std::vector<std::size_t> writes;
  };
  for (const Case& c : {Case{2, {2}}, Case{256, {256}}, Case{257, {256, 1}}, Case{512, {256, 256}},
                        Case{600, {256, 256, 88}}}) {
    FakeFileSystem fs;
    OutputTextFile output = CreateOutputFile(fs);
    output.WriteTextLine(std::string(c.bytes - 2, 'x'));  // the line plus CR LF
    EXPECT_FALSE(fs.files.contains(OutputFileName)) << c.bytes;
    output.Close();
    EXPECT_EQ(fs.write_sizes, c.writes) << c.bytes;
    EXPECT_EQ(fs.files.at(OutputFileName).size(), c.bytes);
  }
}

// Closing an output that got no byte hands the file nothing to write.
TEST(OutputTextFile, EmptyOutputIsPutInPlaceWithoutAWrite) {
  FakeFileSystem fs;
  OutputTextFile output = CreateOutputFile(fs);
  output.Close();
  EXPECT_EQ(fs.write_sizes, std::vector<std::size_t>{});
  EXPECT_EQ(fs.files.at(OutputFileName), "");
}

// The input is let go before the output takes its place, not after.
TEST(CopyToOutput, ClosesTheInputBeforeTheOutputIsPutInPlace) {
  FakeFileSystem fs;
  fs.files["in.hex"] = "a\r\nb\r\n";
  InputTextFile input = OpenInputFile(fs, "in.hex");
  TextLine first_line;
  input.ReadTextLine(first_line);
  CopyToOutput(fs, input, first_line);
  EXPECT_EQ(fs.events, (std::vector<std::string>{"open in.hex", "begin snstamp.hex", "close in.hex",
                                                 "commit snstamp.hex", "close snstamp.hex"}));
}

TEST(InputFileExists, IsFalseForEveryFileThatCannotBeOpenedForUpdate) {
  FakeFileSystem fs;
  fs.files["in.hex"] = "x";
  fs.files["read-only.hex"] = "x";
  fs.read_only.insert("read-only.hex");
  fs.files[""] = "x";  // an empty name names no file, whatever the platform says
  EXPECT_TRUE(InputFileExists(fs, "in.hex"));
  EXPECT_FALSE(InputFileExists(fs, "missing.hex"));
  EXPECT_FALSE(InputFileExists(fs, "read-only.hex"));
  EXPECT_FALSE(InputFileExists(fs, ""));
  InputTextFile held = OpenInputFile(fs, "in.hex");
  EXPECT_FALSE(InputFileExists(fs, "in.hex"));
}

// Every failure during the copy leaves the previous output as it was, and
// a replacement begun is discarded, once.
TEST(CopyToOutput, EveryFailureKeepsThePreviousOutputAndDiscardsTheReplacement) {
  struct Case {
    const char* name;
    void (*inject)(FakeFileSystem&);
    std::string input_name;
    std::vector<std::string> output_events;  // at the failure
  };
  const std::vector<std::string> discarded = {"begin snstamp.hex", "discard snstamp.hex"};
  const Case cases[] = {
      {"read error", [](FakeFileSystem& fs) { fs.failing_read = 10; }, "in.hex", discarded},
      {"short write", [](FakeFileSystem& fs) { fs.write_capacity = 300; }, "in.hex", discarded},
      {"commit fails",
       [](FakeFileSystem& fs) { fs.fail_commit = true; },
       "in.hex",
       {"begin snstamp.hex", "commit snstamp.hex", "discard snstamp.hex"}},
      // Held open as the input, the output cannot be replaced: none is begun.
      {"output is the open input", [](FakeFileSystem&) {}, OutputFileName, {"open snstamp.hex"}},
  };
  const std::string line(2000, 'x');
  const std::string three_lines = line + "\r\n" + line + "\r\n" + line + "\r\n";
  for (const Case& c : cases) {
    FakeFileSystem fs;
    fs.files["in.hex"] = three_lines;
    fs.files[OutputFileName] = "previous";
    c.inject(fs);
    InputTextFile input = OpenInputFile(fs, c.input_name);
    TextLine first_line;
    input.ReadTextLine(first_line);
    EXPECT_THROW(CopyToOutput(fs, input, first_line), PlatformError) << c.name;
    EXPECT_EQ(fs.files.at(OutputFileName), "previous") << c.name;
    EXPECT_EQ(fs.EventsOf(OutputFileName), c.output_events) << c.name;
  }
}

}  // namespace
}  // namespace snstamp
