// The end of the process.
#ifndef SNSTAMP_PLATFORM_PROCESS_END_H_
#define SNSTAMP_PLATFORM_PROCESS_END_H_

namespace snstamp {

/// Ends the process with |status| at once; buffered standard streams are
/// flushed first.
[[noreturn]] void EndProcess(int status);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_END_H_
