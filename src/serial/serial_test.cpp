#include "serial/serial.h"

#include <gtest/gtest.h>

namespace snstamp {
namespace {

// The serial stage as the run calls it, on the second argument as typed.
std::string Prepared(const std::string& argument) {
  const auto result = PrepareSerial(StripDots(argument));
  if (std::holds_alternative<SerialLengthWrong>(result)) return "length wrong";
  const SerialHex& hex = std::get<SerialHex>(result);
  return std::string(hex.begin(), hex.end());
}

// Turns the exception into text as well, so that a refusal by throw and one by result compare
// alike.
std::string Outcome(const std::string& argument) {
  try {
    return Prepared(argument);
  } catch (const SerialNotANumber&) {
    return "not a number";
  }
}

TEST(PrepareSerial, AcceptedArguments) {
  // Each row is nine characters once its dots are gone, signs and radix marks included.
  // "-$FFFFFFF" thus has room for seven digits and gives 0 - 0FFFFFFF = F0000001 modulo 2^32.
  const std::pair<std::string, std::string> cases[] = {
      {"001.234.567", "0012D687"},       {"123456789", "075BCD15"},
      {"1.2.3.4.5.6.7.8.9", "075BCD15"}, {"999999999", "3B9AC9FF"},
      {"000000000", "00000000"},         {"-12345678", "FF439EB2"},
      {"+12345678", "00BC614E"},         {" 12345678", "00BC614E"},
      {"\t12345678", "00BC614E"},        {"$FFFFFFFF", "FFFFFFFF"},
      {"$abcdef12", "ABCDEF12"},         {"$aBcDeF12", "ABCDEF12"},
      {"-$FFFFFFF", "F0000001"},         {"%11111111", "000000FF"},
      {"-%1111111", "FFFFFF81"},         {"-00000000", "00000000"},
      {".\t.1234.5678.", "00BC614E"},    {"$ABCDEF12", "ABCDEF12"},
  };
  for (const auto& [argument, hex] : cases) EXPECT_EQ(Outcome(argument), hex) << argument;
}

TEST(PrepareSerial, RefusedArguments) {
  // The number test comes before the length rule: "2147483648" has ten characters but is over the
  // decimal limit, so it is no number, while "2147483647" fails on length alone.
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
      {"$0012D68:", "not a number"},  // the characters next to each digit range
      {"12345678@", "not a number"},
      {"12345678`", "not a number"},
      {"12345678/", "not a number"},
      {"$0012D68G", "not a number"},
      {"$0012D68g", "not a number"},
      {" -2147483648", "not a number"},
      {"-02147483648", "not a number"},
      {"12345678\n", "not a number"},
      {"1234567\xB9"
       "9",
       "not a number"},  // a byte above 0x7F is no digit
      {std::string(300, '0'), "length wrong"},
      {std::string(255, '0') + "x", "length wrong"},  // "x" lies past the examined text
      {std::string(254, '0') + "x", "not a number"},
      {std::string(256, ' '), "not a number"},  // only blanks within the examined text
      {std::string(255, ' ') + "-", "not a number"},
      {std::string(255, ' ') + "$", "not a number"},
  };
  for (const auto& [argument, outcome] : cases) {
    EXPECT_EQ(Outcome(argument), outcome)
        << argument.substr(0, 20) << " (" << argument.size() << " bytes)";
  }
}

// "-$FFFFFFFF" has ten characters, which PrepareSerial would refuse; here its value shows, as 0 -
// FFFFFFFF wraps to 1. The two spellings of 80000000 get there differently, one by negation and
// one by the whole-text match.
TEST(ParseSerialValue, GivesTheTwosComplementPattern) {
  const std::pair<std::string, SerialValue> cases[] = {
      {"-$80000000", 0x80000000}, {"-2147483648", 0x80000000}, {"-$FFFFFFFF", 1},
      {"$FFFFFFFF", 0xFFFFFFFF},  {"$abcdef12", 0xABCDEF12},   {"2147483647", 0x7FFFFFFF},
      {"-1", 0xFFFFFFFF},
  };
  for (const auto& [digits, value] : cases) EXPECT_EQ(ParseSerialValue(digits), value) << digits;
}

// What a refused serial number says to a script.
TEST(ParseSerialValue, SaysWhyATextIsNoNumber) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "no digits"},
      {" -$", "no digits"},
      {"12345678a", "a character that is not a digit"},
      {"%12", "a character that is not a digit"},
      {"2147483648", "out of range"},
      {"$100000000", "out of range"},
  };
  for (const auto& [digits, reason] : cases) {
    try {
      ParseSerialValue(digits);
      ADD_FAILURE() << digits << " taken";
    } catch (const SerialNotANumber& error) {
      EXPECT_EQ(std::string(error.what()), reason) << digits;
    }
  }
}

}  // namespace
}  // namespace snstamp
