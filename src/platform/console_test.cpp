#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <optional>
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

// The UTF-8 reader of the echo: each well-formed sequence at both ends of
// its range, and what is none (a stray continuation byte, a lead that no
// sequence has, an overlong form, a surrogate, a code point past
// U+10FFFF, a cut sequence, a byte that does not continue one), read as
// one byte with no code point.
TEST(FirstUtf8Character, WellFormedSequencesAndTheBytesThatStartNone) {
  struct Case {
    std::string text;
    std::size_t length;
    std::optional<char32_t> code_point;
  };
  const Case cases[] = {
      {"A", 1, U'A'},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 1, std::nullopt},
      {"\xBF", 1, std::nullopt},
      {"\xC1\xBF", 1, std::nullopt},
      {"\xF5\x80\x80\x80", 1, std::nullopt},
      {"\xE0\x9F\xBF", 1, std::nullopt},
      {"\xED\xA0\x80", 1, std::nullopt},
      {"\xF0\x8F\xBF\xBF", 1, std::nullopt},
      {"\xF4\x90\x80\x80", 1, std::nullopt},
      {"\xE2\x80", 1, std::nullopt},
      {"\xC2\x7F", 1, std::nullopt},
      {"\xC2\xC0", 1, std::nullopt},
      {"\xE2\x80\x7F", 1, std::nullopt},
      {"\xE2\x80\xC0", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    const Character read = FirstUtf8Character(c.text);
    EXPECT_EQ(read.length, c.length) << testing::PrintToString(c.text);
    EXPECT_EQ(read.code_point, c.code_point) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace snstamp
