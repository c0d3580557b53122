// The arguments the process was started with.
#ifndef SNSTAMP_PLATFORM_ARGUMENTS_H_
#define SNSTAMP_PLATFORM_ARGUMENTS_H_

#include <string>
#include <vector>

namespace snstamp {

/// The arguments after the program name. On POSIX they are |argv| as the
/// shell split it. On Windows the process's wide command line split by
/// SplitCommandLine (|argc| and |argv| are then not used), each argument in
/// the ANSI code page (UTF-8 where the system honours the program's
/// manifest) without best-fit look-alikes: a character that has no exact
/// form there becomes "?", which no file name and no number holds.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_ARGUMENTS_H_
