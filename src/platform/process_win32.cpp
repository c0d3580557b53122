#include "platform/process_win32.h"

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/primitives_win32.h"

namespace snstamp {

namespace {

bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r'; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> words;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsSeparator(line[i])) ++i;
    if (i == line.size()) break;
    const wchar_t quote = line[i];
    if (quote == L'"' || quote == L'\'') {
      // A quoted word ends at its closing quote, separator or not; an
      // unclosed one runs to the end of the line.
      const std::size_t close = line.find(quote, i + 1);
      const std::size_t end = close == std::wstring_view::npos ? line.size() : close;
      words.emplace_back(line.substr(i + 1, end - i - 1));
      i = close == std::wstring_view::npos ? end : close + 1;
    } else {
      const std::size_t start = i;
      while (i < line.size() && !IsSeparator(line[i])) ++i;
      words.emplace_back(line.substr(start, i - start));
    }
  }
  if (!words.empty()) words.erase(words.begin());
  return words;
}

// Windows hands the command line over as one string; the tool splits it by
// its own rules rather than the C runtime's, so that quotes mean the same
// whoever started it. It is read wide: the ANSI form (GetCommandLineA) has
// been best-fit mapped already, "Ωmega.hex" read as "Omega.hex".
std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  std::vector<std::string> arguments;
  for (const std::wstring& word : SplitCommandLine(GetCommandLineW())) {
    arguments.push_back(ToAnsi(word));
  }
  return arguments;
}

// Windows reports a failed write through the call's result alone.
void PrepareProcess() {}

std::optional<std::string> ScriptSetting() {
  const wchar_t* const name = L"SNSTAMP_SCRIPT";
  // The size with its terminating NUL; 0 where the variable is not set.
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return ToAnsi(value, CP_UTF8);
}

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace snstamp
