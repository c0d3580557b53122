#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"

namespace snstamp {
namespace {

// The console's cells show 0x80 to 0x9F as characters of the code page
// ("€" in 1252) and act on none of them: shown as typed, in UTF-8 too.
TEST(ShownOnConsole, BytesPastAsciiAsTypedOnAWindowsConsole) {
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    const std::string typed(1, static_cast<char>(byte));
    EXPECT_EQ(ShownOnConsole(typed), typed) << byte;
  }
  EXPECT_EQ(ShownOnConsole("\xC2\x9B"), "\xC2\x9B");
}

}  // namespace
}  // namespace snstamp
