#include "platform/console_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace snstamp {
namespace {

using Shown = std::pair<std::string, std::string>;

void ExpectShown(UINT code_page, std::initializer_list<Shown> cases) {
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(ShownOnConsoleIn(typed, code_page), shown)
        << code_page << " " << testing::PrintToString(typed);
  }
}

// In the UTF-8 code page that the manifest asks for, U+0080 to U+009F are
// C1 controls, shown by their bytes; every other character as typed.
TEST(ShownOnConsole, C1ControlsOfUtf8ByTheirBytes) {
  ExpectShown(CP_UTF8, {
                           {"\xC2\x9B", "\\xC2\\x9B"},
                           {"\xC2\x80", "\\xC2\\x80"},
                           {"\xC2\x9F", "\\xC2\\x9F"},
                           {"\xC2\xA0", "\xC2\xA0"},
                           {"caf\xC3\xA9", "caf\xC3\xA9"},
                           {"\xE2\x82\xAC", "\xE2\x82\xAC"},
                           {"\x9B", "\x9B"},
                           {"\xC2", "\xC2"},
                           {"1\0332", "1^[2"},  // ESC between two digits
                       });
}

// In the UTF-8 code page a format character is shown by its bytes: U+202E
// would turn the rest of the line right to left, U+200B take a blank cell.
TEST(ShownOnConsole, FormatCharactersOfUtf8ByTheirBytes) {
  ExpectShown(CP_UTF8, {
                           {"12\u202E34", "12\\xE2\\x80\\xAE34"},
                           {"12\u200B34", "12\\xE2\\x80\\x8B34"},
                           {"\u200D\u2066\uFEFF", "\\xE2\\x80\\x8D\\xE2\\x81\\xA6\\xEF\\xBB\\xBF"},
                           {"1\u00AD2", "1\\xC2\\xAD2"},
                           {"\U000E0041", "\\xF3\\xA0\\x81\\x81"},
                           {"\u231A\u2615\u2010", "\u231A\u2615\u2010"},
                       });
}

// In 1252 the bytes 0x80 to 0x9F are characters ("€"), but for the five
// the code page leaves unused, which Windows makes C1 controls; 0xAD is the
// soft hyphen, a format character.
TEST(ShownOnConsole, BytesOf1252AsTypedButTheUnusedOnesAndTheSoftHyphen) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string typed(1, static_cast<char>(byte));
    const bool escaped = byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 ||
                         byte == 0x9D || byte == 0xAD;
    const std::string hex = "\\x" + std::string(1, "0123456789ABCDEF"[byte >> 4]) +
                            std::string(1, "0123456789ABCDEF"[byte & 0xF]);
    EXPECT_EQ(ShownOnConsoleIn(typed, 1252), escaped ? hex : typed) << byte;
  }
}

// A double-byte character keeps its trail byte, whatever that byte is.
TEST(ShownOnConsole, DoubleByteCharacterWhole) {
  ExpectShown(932, {{"\x81\x81", "\x81\x81"}, {"\x93\xFA", "\x93\xFA"}});
}

// The cells show what was typed: a combining mark joins its base only where
// Unicode composes exactly that sequence, and no character is replaced by
// its normal form or taken apart.
TEST(CellsOnConsole, MarksComposedWithTheirBaseAndNothingElseNormalized) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"e\u0301x", L"\u00E9x"},
      {L"e\u0302\u0301", L"\u1EBF"},        // two marks, one character
      {L"e\u0301\u0302", L"\u00E9\u0302"},  // no character for the second
      {L"e\u0302\u0323", L"\u00EA\u0323"},  // not in Unicode's order
      {L"\u1100\u1161", L"\uAC00"},         // Hangul jamo
      {L"12\u2126\u212B\uF91Dx", L"12\u2126\u212B\uF91Dx"},
      {L"\u2126\u0301", L"\u2126\u0301"},
      {L"\u0958x\u0344", L"\u0958x\u0344"},
      {L"\u0915\u093C", L"\u0915\u093C"},  // excluded from composition
      {L"caf\u00E9 \U0001F600", L"caf\u00E9 \U0001F600"},
      {L"\u0301", L"\u0301"},
      {std::wstring(1, L'\xD800') + L"\u0301", std::wstring(1, L'\xD800') + L"\u0301"},
      {L"", L""},
  };
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(WithMarksComposed(typed), shown) << testing::PrintToString(typed);
  }
}

}  // namespace
}  // namespace snstamp
