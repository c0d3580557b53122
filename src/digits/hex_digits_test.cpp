#include "digits/hex_digits.h"

#include <gtest/gtest.h>

#include <string>

namespace snstamp {
namespace {

TEST(Hex, DigitValueTakesBothCasesAndNothingNextToTheRanges) {
  const std::pair<char, int> cases[] = {
      {'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15}, {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\xB0', -1},
  };
  for (const auto& [c, value] : cases) {
    const auto digit = HexDigitValue(c);
    EXPECT_EQ(digit ? *digit : -1, value) << c;
  }
}

TEST(Hex, EncodesAtAFixedWidthInUpperCase) {
  std::string eight(8, '?');
  EncodeHexUpper(0x0012D6AF, eight);
  EXPECT_EQ(eight, "0012D6AF");
  std::string two(2, '?');
  EncodeHexUpper(0x1FE, two);  // only the low digits are written
  EXPECT_EQ(two, "FE");
}

}  // namespace
}  // namespace snstamp
