#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace snstamp {
namespace {

// The rule of both platforms: a C0 control but TAB, and DEL, in caret
// notation; the boundaries on both sides of each range.
TEST(ShownOnConsole, ControlBytesInCaretNotationOnEveryPlatform) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(1, '\0'), "^@"},
      {"\x1B[2K\r", "^[[2K^M"},
      {"1\n2", "1^J2"},
      {"\x1F", "^_"},
      {" ", " "},
      {"\t", "\t"},
      {"~", "~"},
      {"\x7F", "^?"},
      {"001.234.567", "001.234.567"},
      {"^[", "^["},
  };
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(ShownOnConsole(typed), shown) << testing::PrintToString(typed);
  }
}

}  // namespace
}  // namespace snstamp
