#include <windows.h>

#include <cstdint>

#include "platform/failure_report.h"

namespace snstamp {

// Not inlined, so that the first frame skipped is always Capture's own.
__attribute__((noinline)) StackTrace StackTrace::Capture() {
  void* raw[FileReportCallers + 2];
  const USHORT count = CaptureStackBackTrace(1, static_cast<DWORD>(std::size(raw)), raw, nullptr);
  StackTrace trace;
  for (USHORT i = 0; i < count; ++i) {
    // A return address points just past its call; step back into it.
    const auto address = reinterpret_cast<std::uintptr_t>(raw[i]) - 1;
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCSTR>(raw[i]), &module);
    const auto base = reinterpret_cast<std::uintptr_t>(module);
    trace.frames.push_back(static_cast<std::uint32_t>(address - base));
  }
  return trace;
}

}  // namespace snstamp
