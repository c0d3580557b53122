// The process around a run: the arguments it was started with, the one
// variable of its environment it reads, its start and its end.
#ifndef SNSTAMP_PLATFORM_PROCESS_H_
#define SNSTAMP_PLATFORM_PROCESS_H_

#include <optional>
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

/// Makes every failed write an error that the tool handles like any other:
/// a closed pipe or a file-size limit must not end the process by a signal
/// (POSIX SIGPIPE and SIGXFSZ), whatever the parent left them at.
void PrepareProcess();

/// The value of the environment variable SNSTAMP_SCRIPT, none where it is
/// not set. On Windows read wide and given in UTF-8, so that no code page
/// turns a value into "1".
std::optional<std::string> ScriptSetting();

/// Ends the process with |status| at once, through the platform's own call
/// (ExitProcess, _exit) rather than a return from main: once the outcome is
/// printed nothing else may run, no static destructor or exit handler that
/// could fail, print or change the status. Buffered standard streams are
/// flushed first.
[[noreturn]] void EndProcess(int status);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_H_
