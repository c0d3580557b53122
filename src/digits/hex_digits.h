// Hexadecimal digits as the tool reads and writes them: read in either
// case, written in upper case at a fixed width with leading zeros.
#ifndef SNSTAMP_DIGITS_HEX_DIGITS_H_
#define SNSTAMP_DIGITS_HEX_DIGITS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace snstamp {

/// The serial number's 32-bit pattern as the serial stage gives it and the
/// stamp writes it: eight digits, most significant first, each one of
/// "0123456789ABCDEF".
using SerialHex = std::array<char, 8>;

/// The value 0 to 15 of the hexadecimal digit |c| in either case, or
/// nothing where |c| is no hexadecimal digit.
constexpr std::optional<std::uint8_t> HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

/// Writes the low 4 * |digits|.size() bits of |value| into |digits|, most
/// significant digit first, each one of "0123456789ABCDEF".
constexpr void EncodeHexUpper(std::uint32_t value, std::span<char> digits) {
  constexpr const char* Digits = "0123456789ABCDEF";
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, value >>= 4) *it = Digits[value & 0xF];
}

}  // namespace snstamp

#endif  // SNSTAMP_DIGITS_HEX_DIGITS_H_
