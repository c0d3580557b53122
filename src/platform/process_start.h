// The start of the process, before anything is written.
#ifndef SNSTAMP_PLATFORM_PROCESS_START_H_
#define SNSTAMP_PLATFORM_PROCESS_START_H_

namespace snstamp {

/// Makes every failed write an error that the tool handles like any other:
/// a closed pipe or a file-size limit must not end the process by a signal
/// (POSIX SIGPIPE and SIGXFSZ), whatever the parent left them at.
void PrepareProcess();

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_START_H_
