#include "serial/serial.h"

#include <gtest/gtest.h>

namespace snstamp {
namespace {

std::string Prepared(const std::string& argument) {
  const auto result = PrepareSerial(argument);
  if (std::holds_alternative<SerialLengthWrong>(result)) return "length wrong";
  const SerialHex& hex = std::get<SerialHex>(result);
  return std::string(hex.begin(), hex.end());
}

std::string Outcome(const std::string& argument) {
  try {
    return Prepared(argument);
  } catch (const SerialNotANumber&) {
    return "not a number";
  }
}

TEST(PrepareSerial, AcceptedArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"001.234.567", "0012D687"}, {"123456789", "075BCD15"}, {"1.2.3.4.5.6.7.8.9", "075BCD15"},
      {"999999999", "3B9AC9FF"},   {"000000000", "00000000"}, {"-12345678", "FF439EB2"},
      {"+12345678", "00BC614E"},   {" 12345678", "00BC614E"}, {"\t12345678", "00BC614E"},
      {"$FFFFFFFF", "FFFFFFFF"},   {"$abcdef12", "ABCDEF12"}, {"$aBcDeF12", "ABCDEF12"},
      {"-$FFFFFFF", "F0000001"},   {"%11111111", "000000FF"}, {"-%1111111", "FFFFFF81"},
      {"-00000000", "00000000"},
  };
  for (const auto& [argument, hex] : cases) EXPECT_EQ(Outcome(argument), hex) << argument;
}

TEST(PrepareSerial, RefusedArguments) {
  const std::pair<std::string, std::string> cases[] = {
      {"12345678", "length wrong"},
      {"12.345.678", "length wrong"},
      {"1234567890", "length wrong"},
      {"2147483647", "length wrong"},
      {"-2147483648", "length wrong"},
      {"-$80000000", "length wrong"},
      {"2147483648", "not a number"},
      {"12345678901", "not a number"},
      {"99999999999999999999999", "not a number"},
      {"$100000000", "not a number"},
      {"...", "not a number"},
      {"", "not a number"},
      {"12.345.67x", "not a number"},
      {"12345678 ", "not a number"},
      {"12345678a", "not a number"},
      {"0x1F", "not a number"},
      {"- 12345678", "not a number"},
      {"$-1234567", "not a number"},
      {"+-1234567", "not a number"},
      {"         ", "not a number"},
      {"        -", "not a number"},
      {"       $", "not a number"},
      {"%12345678", "not a number"},
      {" -2147483648", "not a number"},
      {"-02147483648", "not a number"},
      {"12345678\n", "not a number"},
      {"1234567\xB9"
       "9",
       "not a number"},  // a byte above 0x7F is no digit
      {std::string(300, '0'), "length wrong"},
      {std::string(255, '0') + "x", "length wrong"},  // "x" lies past the examined text
      {std::string(254, '0') + "x", "not a number"},
  };
  for (const auto& [argument, outcome] : cases) {
    EXPECT_EQ(Outcome(argument), outcome)
        << argument.substr(0, 20) << " (" << argument.size() << " bytes)";
  }
}

TEST(ParseSerialValue, GivesTheTwosComplementValue) {
  EXPECT_EQ(ParseSerialValue("-$80000000"), INT32_MIN);
  EXPECT_EQ(ParseSerialValue("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseSerialValue("-$FFFFFFFF"), 1);
  EXPECT_EQ(ParseSerialValue("$FFFFFFFF"), -1);
  EXPECT_EQ(ParseSerialValue("$abcdef12"), -1412567278);
  EXPECT_EQ(ParseSerialValue("2147483647"), INT32_MAX);
}

TEST(StripDots, RemovesFullStopsOnly) {
  EXPECT_EQ(StripDots(".1 .-$\t.x."), "1 -$\tx");
  EXPECT_EQ(StripDots("..."), "");
}

}  // namespace
}  // namespace snstamp
