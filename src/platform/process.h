// The process around a run: its start and its end.
#ifndef SNSTAMP_PLATFORM_PROCESS_H_
#define SNSTAMP_PLATFORM_PROCESS_H_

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

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_H_
