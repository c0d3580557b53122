/*
 * Captures raw return addresses with backtrace and finds a module's base with dladdr, giving 0
 * where no loaded object holds the address.
 */
#include <dlfcn.h>
#include <execinfo.h>

#include "platform/stack_trace.h"

namespace snstamp {

std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity) {
  return static_cast<std::size_t>(backtrace(raw, static_cast<int>(capacity)));
}

std::uintptr_t ModuleBaseOf(const void* address) {
  Dl_info info{};
  return dladdr(address, &info) != 0 ? reinterpret_cast<std::uintptr_t>(info.dli_fbase) : 0;
}

}  // namespace snstamp
