// The arguments the tool was started with.
#ifndef SNSTAMP_PLATFORM_COMMAND_LINE_H_
#define SNSTAMP_PLATFORM_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace snstamp {

/// The arguments after the program name. On POSIX they are |argv| as the
/// shell split it. On Windows the process's wide command line split by
/// SplitCommandLine (|argc| and |argv| are then not used), each argument in
/// the ANSI code page (UTF-8 where the system honours the program's
/// manifest) without best-fit look-alikes: a character that has no exact
/// form there becomes "?", which no file name and no number holds.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

/// Splits one command-line string into words: runs of blanks, tabs and CRs
/// separate; a word that starts with a double or single quote runs to the
/// next quote of that kind, which is consumed and ends the word; a pair of
/// quotes with nothing between is an empty word. The first word is the
/// program and is not returned. For narrow and wide text alike.
template <typename Char>
std::vector<std::basic_string<Char>> SplitCommandLine(std::basic_string_view<Char> line);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_COMMAND_LINE_H_
