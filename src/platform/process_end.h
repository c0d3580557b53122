// The end of the process.
#ifndef SNSTAMP_PLATFORM_PROCESS_END_H_
#define SNSTAMP_PLATFORM_PROCESS_END_H_

namespace snstamp {

/// Ends the process with |status| at once, through the platform's own call
/// (ExitProcess, _exit) rather than a return from main: once the outcome is
/// printed nothing else may run, no static destructor or exit handler that
/// could fail, print or change the status. Buffered standard streams are
/// flushed first.
[[noreturn]] void EndProcess(int status);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_END_H_
