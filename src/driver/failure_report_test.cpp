#include "driver/failure_report.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

TEST(FormatFailureReport, ShowsTheFailureAndAtMostTheCallersAsked) {
  struct Case {
    std::vector<std::uint32_t> frames;
    std::size_t max_callers;
    const char* callers;  // the lines after the failure's own address
  };
  const Case cases[] = {
      {{0x1234, 0xABCDEF01, 0x10, 0x20}, 2, "  0xABCDEF01\r\n  0x00000010\r\n"},
      {{0x1234, 0xABCDEF01, 0x10}, 2, "  0xABCDEF01\r\n  0x00000010\r\n"},
      {{0x1234, 0xABCDEF01, 0x10}, 9, "  0xABCDEF01\r\n  0x00000010\r\n"},
      {{0x1234, 0xABCDEF01}, 0, ""},
      {{0x1234}, 9, ""},
  };
  for (const Case& c : cases) {
    StackTrace trace;
    trace.frames = c.frames;
    EXPECT_EQ(FormatFailureReport("File not found", trace, c.max_callers),
              std::string("An unhandled exception occurred at 0x00001234 :\r\n"
                          "File not found\r\n"
                          "  0x00001234\r\n") +
                  c.callers + "\r\n")
        << testing::PrintToString(c.frames) << " " << c.max_callers;
  }
}

// Of a deep stack, a console shows 9 callers and a file 257.
TEST(FormatFailureReport, ShowsNineCallersOnAConsoleAndTwoHundredFiftySevenInAFile) {
  StackTrace deep;
  deep.frames.assign(400, 0x1234);
  for (const auto& [max_callers, lines] :
       {std::pair{ConsoleReportCallers, 9u}, std::pair{FileReportCallers, 257u}}) {
    const std::string report = FormatFailureReport("x", deep, max_callers);
    std::size_t address_lines = 0;
    for (std::size_t at = 0; (at = report.find("\r\n  0x", at)) != std::string::npos; ++at) {
      ++address_lines;
    }
    EXPECT_EQ(address_lines, 1 + lines) << max_callers;  // the failure's own, then the callers
  }
}

// A stack that could not be captured still gives a well-formed report.
TEST(FormatFailureReport, WithoutAStackShowsAddressZero) {
  EXPECT_EQ(FormatFailureReport("Out of memory", StackTrace{}, 9),
            "An unhandled exception occurred at 0x00000000 :\r\n"
            "Out of memory\r\n"
            "  0x00000000\r\n"
            "\r\n");
}

// The report names a failed call's error by its kind where it has one.
TEST(PlatformErrorText, NamesTheKindOfTheError) {
  const ScratchDirectory scratch;
  try {
    SystemFileSystem().OpenForReading(scratch.Path("missing"));
    FAIL();
  } catch (const PlatformError& error) {
    EXPECT_EQ(PlatformErrorText(error.code()), "File not found");
  }
}

TEST(RunTimeErrorText, HasAtLeastThreeDigitsAndCodesAreUnsigned) {
  struct Case {
    unsigned number;
    const char* digits;
  };
  // Each side of each padding boundary.
  for (const Case& c : {Case{0, "000"}, Case{5, "005"}, Case{9, "009"}, Case{10, "010"},
                        Case{30, "030"}, Case{99, "099"}, Case{100, "100"}, Case{999, "999"},
                        Case{1000, "1000"}, Case{1005, "1005"}, Case{4294967295u, "4294967295"}}) {
    EXPECT_EQ(RunTimeErrorText(c.number), std::string("Unknown Run-Time error : ") + c.digits);
  }
  EXPECT_EQ(PlatformErrorText(-1), "Unknown Run-Time error : 4294967295");
  // An HRESULT-style code above INT_MAX arrives as a negative int.
  EXPECT_EQ(PlatformErrorText(static_cast<int>(0x80070005u)),
            "Unknown Run-Time error : 2147942405");
}

}  // namespace
}  // namespace snstamp
