#include <windows.h>

#include "platform/ansi_win32.h"
#include "platform/command_line.h"

namespace snstamp {

// Windows hands the command line over as one string; the tool splits it by
// its own rules rather than the C runtime's, so that quotes mean the same
// whoever started it. It is read wide: the ANSI form (GetCommandLineA) has
// been best-fit mapped already, "Ωmega.hex" read as "Omega.hex".
std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  for (const std::wstring& word : SplitCommandLine<wchar_t>(GetCommandLineW())) {
    arguments.push_back(ToAnsi(word));
  }
  return arguments;
}

}  // namespace snstamp
