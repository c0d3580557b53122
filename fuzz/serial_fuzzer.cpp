// Any second argument, full stops and all, gives eight upper-case hex digits
// or one of the two refusals, never a crash; and the refusal agrees with the
// length rule on the digits left once the full stops are gone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serial/serial.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string argument(reinterpret_cast<const char*>(data), size);
  const std::string digits = snstamp::StripDots(argument);
  if (digits.find('.') != std::string::npos) std::abort();
  try {
    const auto result = snstamp::PrepareSerial(digits);
    const bool nine = digits.size() == snstamp::SerialDigitsLength;
    if (std::holds_alternative<snstamp::SerialLengthWrong>(result)) {
      if (nine) std::abort();
    } else {
      if (!nine) std::abort();
      for (const char c : std::get<snstamp::SerialHex>(result)) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
      }
    }
  } catch (const snstamp::SerialNotANumber&) {
  }
  return 0;
}
