#include "platform/process_win32.h"

#include <gtest/gtest.h>

namespace snstamp {
namespace {

using Words = std::vector<std::string>;

TEST(SplitCommandLine, SplitsByTheToolsOwnRules) {
  const std::pair<std::string, Words> cases[] = {
      {"snstamp", {}},
      {"", {}},
      {"snstamp a.hex 001.234.567", {"a.hex", "001.234.567"}},
      {"  snstamp \t a.hex\r\r001  ", {"a.hex", "001"}},
      {"snstamp \"my image.hex\" 1", {"my image.hex", "1"}},
      {"snstamp 'my image.hex' 1", {"my image.hex", "1"}},
      {"snstamp \"\" 1", {"", "1"}},
      {"snstamp '' ''", {"", ""}},
      {"snstamp \"a\"b", {"a", "b"}},             // the closing quote ends the word
      {"snstamp a\"b 'c\"d'", {"a\"b", "c\"d"}},  // a quote inside a word is plain
      {"snstamp \"it's\" 'say \"x\"'", {"it's", "say \"x\""}},
      {"snstamp \"open to the end", {"open to the end"}},
      {"\"C:\\Program Files\\snstamp.exe\" x y", {"x", "y"}},
  };
  for (const auto& [line, words] : cases) {
    // Written narrow for the reader; split wide, as Windows hands it over.
    const std::wstring wide(line.begin(), line.end());
    Words narrowed;
    for (const std::wstring& w : SplitCommandLine(wide)) narrowed.emplace_back(w.begin(), w.end());
    EXPECT_EQ(narrowed, words) << line;
  }
  // A fullwidth quote is no quote.
  EXPECT_EQ(SplitCommandLine(L"snstamp \uFF02a b\uFF02 1"),
            (std::vector<std::wstring>{L"\uFF02a", L"b\uFF02", L"1"}));
}

}  // namespace
}  // namespace snstamp
