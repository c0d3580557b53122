/*
 * Captures raw return addresses and finds module bases through Win32 calls.
 */
#include <windows.h>

#include "platform/stack_trace.h"

namespace snstamp {

std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity) {
  return CaptureStackBackTrace(0, static_cast<DWORD>(capacity), raw, nullptr);
}

std::uintptr_t ModuleBaseOf(const void* address) {
  // Stays null, returned as 0, where no module holds the address; the lookup takes no reference,
  // so none needs releasing.
  HMODULE module = nullptr;
  GetModuleHandleExA(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCSTR>(address), &module);
  return reinterpret_cast<std::uintptr_t>(module);
}

}  // namespace snstamp
