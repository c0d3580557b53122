#include "platform/failure.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace snstamp {

// Not inlined: its return address is its caller's, where the trace starts.
__attribute__((noinline)) StackTrace StackTrace::Capture() {
  return CaptureFrom(__builtin_return_address(0));
}

// Not inlined: its return address is its caller's, where the trace starts
// when |return_address| is not found.
__attribute__((noinline)) StackTrace StackTrace::CaptureFrom(const void* return_address) {
  // This function's own frames, the first frame and StackTraceCallers
  // callers, and room for a sanitizer's interceptor frames.
  void* raw[StackTraceCallers + 8];
  const std::size_t count = CaptureReturnAddresses(raw, std::size(raw));
  // Found by address, not counted: how many frames the walk itself takes
  // (an interceptor's among them) is the platform's and the sanitizer's.
  void** const end = raw + count;
  void** start = std::find(raw, end, return_address);
  if (start == end) start = std::find(raw, end, __builtin_return_address(0));
  const auto first = static_cast<std::size_t>(start - raw);
  StackTrace trace;
  for (std::size_t i = first; i < count; ++i) {
    // A return address points just past its call; step back into it so the
    // address lies inside the calling routine.
    const auto address = reinterpret_cast<std::uintptr_t>(raw[i]) - 1;
    trace.frames.push_back(static_cast<std::uint32_t>(address - ModuleBaseOf(raw[i])));
  }
  return trace;
}

// Not inlined, so that its return address lies in the code that raises the
// error: the trace starts there.
__attribute__((noinline)) PlatformError::PlatformError(int code)
    : std::runtime_error("platform error " + std::to_string(code)),
      code_(code),
      where_(StackTrace::CaptureFrom(__builtin_return_address(0))) {}

}  // namespace snstamp
