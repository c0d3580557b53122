#include <gtest/gtest.h>

#include "platform/process.h"

namespace snstamp {
namespace {

// The program name is no argument; a process started with no argv at all
// (execve with an empty list) has none either.
TEST(CommandLineArguments, AreArgvAfterTheProgramName) {
  char program[] = "snstamp";
  char image[] = "image01.hex";
  char serial[] = "001.234.567";
  char* argv[] = {program, image, serial, nullptr};
  using Words = std::vector<std::string>;
  EXPECT_EQ(CommandLineArguments(3, argv), (Words{"image01.hex", "001.234.567"}));
  EXPECT_EQ(CommandLineArguments(1, argv), Words{});
  char* none[] = {nullptr};
  EXPECT_EQ(CommandLineArguments(0, none), Words{});
}

}  // namespace
}  // namespace snstamp
