#include "platform/command_line.h"

namespace snstamp {

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  return c == Char(' ') || c == Char('\t') || c == Char('\r');
}

}  // namespace

template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> line) {
  std::vector<std::basic_string<Char>> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i == line.size()) break;
    const Char quote = line[i];
    if (quote == Char('"') || quote == Char('\'')) {
      // A quoted word ends at its closing quote, separator or not; an
      // unclosed one runs to the end of the line.
      const std::size_t close = line.find(quote, i + 1);
      const std::size_t end = close == line.npos ? line.size() : close;
      words.emplace_back(line.substr(i + 1, end - i - 1));
      i = close == line.npos ? end : close + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !IsSeparator(line[i])) ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

template std::vector<std::string> SplitCommandLine(std::string_view line);
template std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

}  // namespace snstamp
