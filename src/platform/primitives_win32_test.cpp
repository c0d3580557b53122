/*
 * Checks text conversion between UTF-16 and code page bytes. Texts with an exact form go through a
 * shared helper, to bytes and back; lossy and failing cases call the converters directly, as a "?"
 * cannot lead back to the character it replaced.
 */
#include "platform/primitives_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/failure.h"

namespace snstamp {
namespace {

using Conversions = std::pair<std::wstring, std::string>;

// Both ways in |code_page|: each wide text to its bytes and back.
void ExpectConversions(UINT code_page, std::initializer_list<Conversions> cases) {
  for (const auto& [wide, ansi] : cases) {
    EXPECT_EQ(ToAnsi(wide, code_page), ansi) << code_page << " " << testing::PrintToString(ansi);
    EXPECT_EQ(FromAnsi(ansi, code_page), wide) << code_page << " " << testing::PrintToString(ansi);
  }
}

TEST(AnsiText, Windows1252ConvertsExactlyOrToAQuestionMarkNeverToALookAlike) {
  ExpectConversions(1252, {
                              {L"001.234.567", "001.234.567"},
                              {L"caf\u00E9", "caf\xE9"},
                              {L"\u20AC", "\x80"},
                          });
  // Best fit would give "Omega.hex" and a real quote.
  EXPECT_EQ(ToAnsi(L"\u03A9mega.hex", 1252), "?mega.hex");
  EXPECT_EQ(ToAnsi(L"\uFF02a\uFF02", 1252), "?a?");
}

TEST(AnsiText, Utf8ConvertsEveryCharacterExactly) {
  // The split literal keeps "a", itself a hex digit, out of the \x82 escape before it. U+1F600 is
  // a surrogate pair in UTF-16, so two wide units become four bytes.
  ExpectConversions(CP_UTF8, {
                                 {L"001.234.567", "001.234.567"},
                                 {L"caf\u00E9", "caf\xC3\xA9"},
                                 {L"\u03A9mega.hex", "\xCE\xA9mega.hex"},
                                 {L"\uFF02a\uFF02",
                                  "\xEF\xBC\x82"
                                  "a\xEF\xBC\x82"},
                                 {L"\U0001F600", "\xF0\x9F\x98\x80"},
                             });
}

TEST(AnsiText, FailedConversionIsAFailureNeverAnEmptyText) {
  constexpr UINT NoSuchCodePage = 12345;
  // The sizing call returns 0 here, so the throw comes before a result is allocated.
  EXPECT_THROW(ToAnsi(L"a.hex", NoSuchCodePage), PlatformError);
  EXPECT_THROW(FromAnsi("a.hex", NoSuchCodePage), PlatformError);
  // The empty text is no failure.
  EXPECT_EQ(ToAnsi(L"", CP_UTF8), "");
  // Empty input returns before the system call, which rejects a length of 0.
  EXPECT_EQ(FromAnsi("", CP_UTF8), L"");
}

}  // namespace
}  // namespace snstamp
