#include "platform/command_line.h"

namespace snstamp {

namespace {

bool IsSeparator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i == line.size()) break;
    std::string word;
    const char quote = line[i];
    if (quote == '"' || quote == '\'') {
      // A quoted word ends at its closing quote, separator or not; an
      // unclosed one runs to the end of the line.
      const std::size_t close = line.find(quote, i + 1);
      const std::size_t end = close == std::string::npos ? line.size() : close;
      word.assign(line, i + 1, end - i - 1);
      i = close == std::string::npos ? end : close + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !IsSeparator(line[i])) ++i;
      word.assign(line, start, i - start);
    }
    words.push_back(std::move(word));
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

}  // namespace snstamp
