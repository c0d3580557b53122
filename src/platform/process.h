// The process around a run: its start and its end, the arguments it was
// started with, and what the failure report needs of the platform: the
// names of its error kinds.
#ifndef SNSTAMP_PLATFORM_PROCESS_H_
#define SNSTAMP_PLATFORM_PROCESS_H_

#include <string>
#include <string_view>
#include <vector>

namespace snstamp {

/// Makes every failed write an error that the tool handles like any other:
/// a closed pipe or a file-size limit must not end the process by a signal
/// (POSIX SIGPIPE and SIGXFSZ), whatever the parent left them at.
void PrepareProcess();

/// Ends the process with |status| at once, through the platform's own call
/// (ExitProcess, _exit) rather than a return from main: once the outcome is
/// printed nothing else may run, no static destructor or exit handler that
/// could fail, print or change the status. Buffered standard streams are
/// flushed first.
[[noreturn]] void EndProcess(int status);

/// The arguments after the program name. On POSIX they are |argv| as the
/// shell split it. On Windows the process's wide command line split by
/// SplitCommandLine (|argc| and |argv| are then not used), each argument in
/// the ANSI code page (UTF-8 where the system honours the program's
/// manifest) without best-fit look-alikes: a character that has no exact
/// form there becomes "?", which no file name and no number holds.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

/// Splits the wide command line that Windows hands over into words: runs of
/// blanks, tabs and CRs separate; a word that starts with a double or single
/// quote runs to the next quote of that kind, which is consumed and ends the
/// word; a pair of quotes with nothing between is an empty word. The first
/// word is the program and is not returned.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

/// The name of the kind of the platform's error |code| as the failure
/// report gives it ("File not found", "Access denied", ...), or nullptr
/// where it is none of the named kinds.
const char* PlatformErrorKind(int code);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_H_
