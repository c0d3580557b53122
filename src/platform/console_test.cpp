#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <string>
#include <utility>

#include "platform/console_echo.h"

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

// The characters shown by their bytes on every platform: the C1 controls
// and the format characters (the bidi controls, the zero-width ones, the
// soft hyphen, the tags), and the characters on both sides of each range.
TEST(ShownByItsBytes, C1ControlsAndFormatCharacters) {
  const std::pair<char32_t, bool> cases[] = {
      {0x7F, false},   {0x80, true},     {0x9F, true},     {0xA0, false},     {0xAC, false},
      {0xAD, true},    {0xAE, false},    {0x600, true},    {0x200A, false},   {0x200B, true},
      {0x200D, true},  {0x200E, true},   {0x200F, true},   {0x2010, false},   {0x2029, false},
      {0x202A, true},  {0x202C, true},   {0x202E, true},   {0x202F, false},   {0x205F, false},
      {0x2060, true},  {0x2064, true},   {0x2065, false},  {0x2066, true},    {0x2069, true},
      {0x206F, true},  {0x2070, false},  {0xFEFE, false},  {0xFEFF, true},    {0xFF00, false},
      {0xFFFB, true},  {0xFFFC, false},  {0xE0000, false}, {0xE0001, true},   {0xE0020, true},
      {0xE007F, true}, {0xE0080, false}, {0x231A, false},  {0x10FFFF, false}, {'A', false},
  };
  for (const auto& [c, escaped] : cases) {
    EXPECT_EQ(ShownByItsBytes(c), escaped) << std::hex << static_cast<std::uint32_t>(c);
  }
}

}  // namespace
}  // namespace snstamp
