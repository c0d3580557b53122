#include "platform/console_echo.h"

#include <algorithm>
#include <iterator>

#include "digits/hex_digits.h"
#include "platform/console_format_characters.h"

namespace snstamp {

bool InRanges(char32_t c, std::span<const CodePointRange> ranges) {
  const auto after = std::ranges::upper_bound(ranges, c, {}, &CodePointRange::first);
  return after != ranges.begin() && c <= std::prev(after)->last;
}

Character FirstUtf8Character(std::string_view text) {
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {1, lead};
  constexpr Character None{1, std::nullopt};
  std::size_t length = 0;
  // The second byte's range: narrower after the leads that could otherwise
  // start an overlong form, a surrogate or a code point past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return None;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return None;
  // The lead's own bits, then six from each continuation byte.
  char32_t code_point = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return None;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  return {length, code_point};
}

bool ShownByItsBytes(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || InRanges(c, FormatCharacters);
}

void AppendInHexNotation(std::string& shown, std::string_view bytes) {
  for (const char c : bytes) {
    char digits[2];
    EncodeHexUpper(static_cast<unsigned char>(c), digits);
    shown += "\\x";
    shown.append(digits, sizeof digits);
  }
}

bool AppendInCaretNotation(std::string& shown, char c) {
  const auto byte = static_cast<unsigned char>(c);
  if ((byte >= 0x20 || byte == '\t') && byte != 0x7F) return false;
  shown += '^';
  shown += static_cast<char>(byte ^ 0x40);
  return true;
}

}  // namespace snstamp
