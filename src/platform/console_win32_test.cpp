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

// In 1252 the bytes 0x80 to 0x9F are characters ("€"), but for the five
// the code page leaves unused, which Windows makes C1 controls.
TEST(ShownOnConsole, BytesOf1252AsTypedButTheUnusedOnes) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string typed(1, static_cast<char>(byte));
    const bool unused =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    const std::string hex = "\\x" + std::string(1, "0123456789ABCDEF"[byte >> 4]) +
                            std::string(1, "0123456789ABCDEF"[byte & 0xF]);
    EXPECT_EQ(ShownOnConsoleIn(typed, 1252), unused ? hex : typed) << byte;
  }
}

// A double-byte character keeps its trail byte, whatever that byte is.
TEST(ShownOnConsole, DoubleByteCharacterWhole) {
  ExpectShown(932, {{"\x81\x81", "\x81\x81"}, {"\x93\xFA", "\x93\xFA"}});
}

}  // namespace
}  // namespace snstamp
