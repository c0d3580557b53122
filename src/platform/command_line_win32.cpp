#include <windows.h>

#include "platform/command_line.h"

namespace snstamp {

// Windows hands the command line over as one string; the tool splits it by
// its own rules rather than the C runtime's, so that quotes mean the same
// whoever started it.
std::vector<std::string> CommandLineArguments(int, char**) {
  return SplitCommandLine(GetCommandLineA());
}

}  // namespace snstamp
