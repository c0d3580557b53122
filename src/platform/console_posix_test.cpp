#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "platform/console.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

// A terminal takes U+0080 to U+009F, and in an 8-bit code the bytes 0x80 to
// 0x9F, for C1 controls (0x9B is CSI, as ESC [ is): each byte of one is
// shown as \xHH. Every other UTF-8 character, and every other byte that is
// no part of one, is shown as typed.
TEST(ShownOnConsole, C1ControlsEscapedOnATerminalAndEveryOtherCharacterAsTyped) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x80", "\\x80"},
      {"\x9B"
       "2J",
       "\\x9B2J"},
      {"\x9F", "\\x9F"},
      {"\xA0", "\xA0"},
      {"\xE9", "\xE9"},  // é in Latin-1
      {"\xFF", "\xFF"},
      {"\xC2\x80", "\\xC2\\x80"},
      {"\xC2\x9B"
       "2J",
       "\\xC2\\x9B2J"},
      {"\xC2\x9F", "\\xC2\\x9F"},
      {"\xC2\xA0", "\xC2\xA0"},        // U+00A0, the first character past C1
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // café
      {"\xC4\x80", "\xC4\x80"},        // U+0100: 0x80 inside a character
      {"\xE2\x80\x9B", "\xE2\x80\x9B"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Cut sequences: the lead byte as typed, a continuation in 0x80-0x9F
      // escaped.
      {"\xC2", "\xC2"},
      {"\xC2"
       "1",
       "\xC2"
       "1"},
      {"\xE2\x82", "\xE2\\x82"},
      {"\xF0\x9F\x98", "\xF0\\x9F\\x98"},
      // Forms that are no UTF-8: overlong, a surrogate, past U+10FFFF.
      {"\xC0\x9B", "\xC0\\x9B"},
      {"\xE0\x82\x9B", "\xE0\\x82\\x9B"},
      {"\xED\xA0\x80", "\xED\xA0\\x80"},
      {"\xF4\x90\x80\x80", "\xF4\\x90\\x80\\x80"},
      {"\x1B\xC2\x9B\x7F", "^[\\xC2\\x9B^?"},
  };
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(ShownOnConsole(typed), shown) << testing::PrintToString(typed);
  }
}

// Where UTF-8's bounds lie, seen through the escapes: a well-formed
// character is shown as typed, whatever bytes it holds; one byte past a
// bound the sequence is none, and its bytes 0x80 to 0x9F are escaped.
TEST(ShownOnConsole, EachBoundOfUtf8DecidesWhatIsEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      // Two bytes: leads C2 to DF.
      {"\xC1\x80", "\xC1\\x80"},
      {"\xDF\x80", "\xDF\x80"},
      // Three bytes: leads E0 to EF; E0 needs A0 or more (no overlong form),
      // ED at most 9F (no surrogate).
      {"\xE0\x9F\x80", "\xE0\\x9F\\x80"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xE1\x80\x80", "\xE1\x80\x80"},
      {"\xED\x9F\x80", "\xED\x9F\x80"},
      {"\xEF\x80\x80", "\xEF\x80\x80"},
      // Four bytes: leads F0 to F4; F0 needs 90 or more, F4 at most 8F (no
      // code point past U+10FFFF).
      {"\xF0\x8F\x80\x80", "\xF0\\x8F\\x80\\x80"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xF1\x80\x80\x80", "\xF1\x80\x80\x80"},
      {"\xF4\x8F\x80\x80", "\xF4\x8F\x80\x80"},
      {"\xF5\x80\x80\x80", "\xF5\\x80\\x80\\x80"},
      // Every byte after the lead is a continuation byte, 80 to BF.
      {"\xC3\x7F", "\xC3^?"},
      {"\xE2\xBF\x80", "\xE2\xBF\x80"},
      {"\xE2\x80\xBF", "\xE2\x80\xBF"},
      {"\xE2\x80\x7F", "\xE2\\x80^?"},
      {"\xE2\x80\xC0", "\xE2\\x80\xC0"},
      {"\xE2\x80"
       "A",
       "\xE2\\x80"
       "A"},
      {"\xE2"
       "A\x80",
       "\xE2"
       "A\\x80"},
      {"\xE2\xC0\x80", "\xE2\xC0\\x80"},
      {"\xF0\x9F\x98"
       "A",
       "\xF0\\x9F\\x98"
       "A"},
      {"\xF0\x9F\x98\xC0", "\xF0\\x9F\\x98\xC0"},
  };
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(ShownOnConsole(typed), shown) << testing::PrintToString(typed);
  }
}

// A format character reorders the line around it (U+202E turns what
// follows right to left) or hides in it (U+200B): each is shown by its
// bytes, whatever surrounds it; the printable characters beside the ranges
// as typed.
TEST(ShownOnConsole, FormatCharactersByTheirBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"12\u202E34", "12\\xE2\\x80\\xAE34"},
      {"12\u200B34", "12\\xE2\\x80\\x8B34"},
      {"\u200E\u200F\u202A\u202C", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\xAA\\xE2\\x80\\xAC"},
      {"\u2066x\u2069", "\\xE2\\x81\\xA6x\\xE2\\x81\\xA9"},
      {"a\u200Db\u2060c", "a\\xE2\\x80\\x8Db\\xE2\\x81\\xA0c"},
      {"\uFEFF1", "\\xEF\\xBB\\xBF1"},
      {"1\u00AD2", "1\\xC2\\xAD2"},
      {"\U000E0041", "\\xF3\\xA0\\x81\\x81"},  // TAG LATIN CAPITAL LETTER A
      {"\u2010\u00AE\u231A", "\u2010\u00AE\u231A"},
  };
  for (const auto& [typed, shown] : cases) {
    EXPECT_EQ(ShownOnConsole(typed), shown) << testing::PrintToString(typed);
  }
}

TEST(ShownOnConsole, EndsWhereTheViewEnds) {
  // A text ends where its view ends, whatever the memory after it holds.
  EXPECT_EQ(ShownOnConsole(std::string_view("\xE2\x82\xAC", 2)), "\xE2\\x82");
}

// Standard output redirected to |fd| for the time of one call.
bool CharacterDeviceWithStandardOutputOn(int fd) {
  (void)std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  const bool answer = StandardOutputIsCharacterDevice();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return answer;
}

TEST(StandardOutputIsCharacterDevice, TellsTerminalsAndDevicesFromFilesAndPipes) {
  const ScratchDirectory scratch;
  scratch.Put("file", "");
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int file = open(scratch.Path("file").c_str(), O_WRONLY);
  const int null = open("/dev/null", O_WRONLY);
  EXPECT_TRUE(CharacterDeviceWithStandardOutputOn(slave));
  EXPECT_TRUE(CharacterDeviceWithStandardOutputOn(null));
  EXPECT_FALSE(CharacterDeviceWithStandardOutputOn(file));
  EXPECT_FALSE(CharacterDeviceWithStandardOutputOn(pipe_ends[1]));
  for (const int fd : {pipe_ends[0], pipe_ends[1], master, slave, file, null}) close(fd);
}

}  // namespace
}  // namespace snstamp
