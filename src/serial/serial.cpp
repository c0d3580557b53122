#include "serial/serial.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace snstamp {

namespace {

constexpr std::uint64_t DecimalLimit = 2147483647;
constexpr std::uint64_t PatternLimit = 0xFFFFFFFF;
// The one decimal text whose magnitude lies past DecimalLimit.
constexpr std::string_view MostNegativeDecimal = "-2147483648";

std::optional<unsigned> DigitValue(char c, unsigned base) {
  unsigned value;
  if (c >= '0' && c <= '9') {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A' + 10);
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a' + 10);
  } else {
    return std::nullopt;
  }
  if (value >= base) return std::nullopt;
  return value;
}

}  // namespace

std::string StripDots(const std::string& argument) {
  std::string digits;
  digits.reserve(argument.size());
  std::copy_if(argument.begin(), argument.end(), std::back_inserter(digits),
               [](char c) { return c != '.'; });
  return digits;
}

SerialValue ParseSerialValue(const std::string& digits) {
  const std::string_view text =
      std::string_view(digits).substr(0, std::min(digits.size(), MaxSerialNumberText));
  if (text == MostNegativeDecimal) return INT32_MIN;

  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == '%')) base = text[i++] == '$' ? 16 : 2;
  if (i == text.size()) throw SerialNotANumber();

  const std::uint64_t limit = base == 10 ? DecimalLimit : PatternLimit;
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const std::optional<unsigned> digit = DigitValue(text[i], base);
    if (!digit) throw SerialNotANumber();
    magnitude = magnitude * base + *digit;
    // Checked at every digit, so the magnitude never outgrows 64 bits.
    if (magnitude > limit) throw SerialNotANumber();
  }
  auto pattern = static_cast<std::uint32_t>(magnitude);
  if (negative) pattern = 0u - pattern;
  return static_cast<SerialValue>(pattern);
}

SerialHex EncodeSerialHex(SerialValue value) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  const auto pattern = static_cast<std::uint32_t>(value);
  SerialHex hex;
  for (std::size_t i = 0; i < hex.size(); ++i) {
    hex[i] = Digits[(pattern >> (28 - 4 * i)) & 0xF];
  }
  return hex;
}

std::variant<SerialHex, SerialLengthWrong> PrepareSerial(const std::string& argument) {
  const std::string digits = StripDots(argument);
  const SerialValue value = ParseSerialValue(digits);
  if (digits.size() != SerialDigitsLength) return SerialLengthWrong{};
  return EncodeSerialHex(value);
}

}  // namespace snstamp
