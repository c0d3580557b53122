// The serial number: the second argument as typed ("001.234.567") turned
// into the eight hexadecimal digits that go into the first record.
#ifndef SNSTAMP_SERIAL_SERIAL_H_
#define SNSTAMP_SERIAL_SERIAL_H_

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>

#include "digits/hex_digits.h"

namespace snstamp {

/// The 32-bit two's-complement pattern of the serial number.
using SerialValue = std::uint32_t;

/// Raised where the digits of the serial number are not a number; what()
/// says why in the words a user reads: "no digits", "a character that is
/// not a digit" (of the number's base) or "out of range".
class SerialNotANumber : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// The serial number is a number but not nine characters long once its
/// full stops are gone. A result, never raised.
struct SerialLengthWrong {};

/// Serial digits must be this long.
inline constexpr std::size_t SerialDigitsLength = 9;
/// Characters of the serial digits that the number test looks at.
inline constexpr std::size_t MaxSerialNumberText = 255;

/// |argument| with every "." removed and every other byte kept in order:
/// the serial digits.
std::string StripDots(const std::string& argument);

/// Reads |digits| as a number: blanks and tabs, at most one sign, at most
/// one radix mark ("$" base 16, "%" base 2), then digits of the base up to
/// the end of the first MaxSerialNumberText bytes. Magnitudes up to
/// 2147483647 in base 10 and FFFFFFFF otherwise; "-" negates modulo 2^32;
/// "-2147483648" exactly is also taken (as 80000000). Throws
/// SerialNotANumber.
SerialValue ParseSerialValue(const std::string& digits);

/// |value| as eight digits.
SerialHex EncodeSerialHex(SerialValue value);

/// The serial stage on the serial |digits| (StripDots of the second
/// argument): the number test, then the length rule, then the encoding.
/// Throws SerialNotANumber.
std::variant<SerialHex, SerialLengthWrong> PrepareSerial(const std::string& digits);

}  // namespace snstamp

#endif  // SNSTAMP_SERIAL_SERIAL_H_
