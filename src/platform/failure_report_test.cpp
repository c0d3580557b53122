#include "platform/failure_report.h"

#include <gtest/gtest.h>

namespace snstamp {
namespace {

TEST(FormatFailureReport, ShowsTheFailureAndAtMostTheCallersAsked) {
  StackTrace trace;
  trace.frames = {0x1234, 0xABCDEF01, 0x10, 0x20};
  EXPECT_EQ(FormatFailureReport("File not found", trace, 2),
            "An unhandled exception occurred at 0x00001234 :\r\n"
            "File not found\r\n"
            "  0x00001234\r\n"
            "  0xABCDEF01\r\n"
            "  0x00000010\r\n"
            "\r\n");
  EXPECT_EQ(FormatFailureReport("Out of memory", StackTrace{}, 9),
            "An unhandled exception occurred at 0x00000000 :\r\n"
            "Out of memory\r\n"
            "  0x00000000\r\n"
            "\r\n");
}

TEST(FormatFailureReport, ShowsEveryFrameOfAShortTrace) {
  StackTrace trace;
  trace.frames = {0x1234};
  EXPECT_EQ(FormatFailureReport("File not found", trace, 9),
            "An unhandled exception occurred at 0x00001234 :\r\n"
            "File not found\r\n"
            "  0x00001234\r\n"
            "\r\n");
  trace.frames = {0x1, 0x2, 0x3};
  EXPECT_EQ(FormatFailureReport("x", trace, 9),
            "An unhandled exception occurred at 0x00000001 :\r\n"
            "x\r\n  0x00000001\r\n  0x00000002\r\n  0x00000003\r\n\r\n");
}

TEST(RunTimeErrorText, HasAtLeastThreeDigitsAndCodesAreUnsigned) {
  EXPECT_EQ(RunTimeErrorText(5), "Unknown Run-Time error : 005");
  EXPECT_EQ(RunTimeErrorText(30), "Unknown Run-Time error : 030");
  EXPECT_EQ(RunTimeErrorText(1005), "Unknown Run-Time error : 1005");
  EXPECT_EQ(FileErrorText(-1), "Unknown Run-Time error : 4294967295");
}

TEST(StackTrace, CapturesTheCallers) {
  const StackTrace trace = StackTrace::Capture();
  EXPECT_GE(trace.frames.size(), 2u);
}

}  // namespace
}  // namespace snstamp
