// The call stack of the code that raised a failure, kept so that the same
// failure shows the same addresses wherever the program is loaded.
#ifndef SNSTAMP_PLATFORM_STACK_TRACE_H_
#define SNSTAMP_PLATFORM_STACK_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace snstamp {

/// How many callers a trace holds at least past its first frame, where the
/// stack has them.
inline constexpr std::size_t StackTraceCallers = 257;

/// Code addresses of a call stack, innermost first, each as an offset from
/// the start of the module (executable or library) that holds it, so that
/// the same failure gives the same addresses wherever the module is loaded.
class StackTrace {
 public:
  /// The stack of the caller of Capture(), that caller first.
  static StackTrace Capture();
  /// The stack from the frame that returns to |return_address| outward:
  /// for a function that captures on behalf of its caller, its own
  /// __builtin_return_address(0). Where that frame is not found (a stack
  /// that does not show it), from the caller of CaptureFrom(); where that
  /// is not found either, empty.
  static StackTrace CaptureFrom(const void* return_address);
  std::vector<std::uint32_t> frames;
};

// What each platform gives the trace (stack_trace_posix.cpp,
// stack_trace_win32.cpp):

/// Writes the return addresses of the calling thread's stack into |raw|,
/// innermost first (this function's own caller first), at most |capacity|
/// of them; returns how many.
std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity);

/// The address at which the module (executable or library) that holds
/// |address| starts, or 0 where none is known.
std::uintptr_t ModuleBaseOf(const void* address);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_STACK_TRACE_H_
