#include "serial/serial.h"

#include <algorithm>
#include <string_view>

#include "digits/hex_digits.h"

namespace snstamp {

namespace {

constexpr std::uint64_t DecimalLimit = 2147483647;
constexpr std::uint64_t PatternLimit = 0xFFFFFFFF;
// The one decimal text whose magnitude lies past DecimalLimit. It is matched
// as a whole text, not parsed: the magnitude check below would refuse it, and
// only the exact eleven characters are a number (with a blank before the
// sign, or a leading zero, it is too large like "2147483648"), so that the
// 32-bit range reads the same both ways without widening the limit for
// every other text.
constexpr std::string_view MostNegativeDecimal = "-2147483648";

}  // namespace

std::string StripDots(const std::string& argument) {
  std::string digits;
  digits.reserve(argument.size());
  std::copy_if(argument.begin(), argument.end(), std::back_inserter(digits),
               [](char c) { return c != '.'; });
  return digits;
}

SerialValue ParseSerialValue(const std::string& digits) {
  // Only the first MaxSerialNumberText bytes take part in the number test:
  // a byte past them cannot make the text no number, though it still
  // counts for the length rule, so 255 zeros then "x" are of the wrong
  // length, not "not a number".
  const std::string_view text =
      std::string_view(digits).substr(0, std::min(digits.size(), MaxSerialNumberText));
  if (text == MostNegativeDecimal) return 0x80000000;

  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == '%')) base = text[i++] == '$' ? 16 : 2;
  if (i == text.size()) throw SerialNotANumber("no digits");

  const std::uint64_t limit = base == 10 ? DecimalLimit : PatternLimit;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const std::optional<std::uint8_t> digit = HexDigitValue(text[i]);
    if (!digit || *digit >= base) throw SerialNotANumber("a character that is not a digit");
    magnitude = magnitude * base + *digit;
    // Checked at every digit, so the magnitude never outgrows 64 bits.
    if (magnitude > limit) throw SerialNotANumber("out of range");
  }
  const auto pattern = static_cast<SerialValue>(magnitude);
  return negative ? 0u - pattern : pattern;
}

SerialHex EncodeSerialHex(SerialValue value) {
  SerialHex hex;
  EncodeHexUpper(value, hex);
  return hex;
}

std::variant<SerialHex, SerialLengthWrong> PrepareSerial(const std::string& digits) {
  const SerialValue value = ParseSerialValue(digits);
  if (digits.size() != SerialDigitsLength) return SerialLengthWrong{};
  return EncodeSerialHex(value);
}

}  // namespace snstamp
