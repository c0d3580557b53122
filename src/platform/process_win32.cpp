#include <windows.h>

#include <cstdio>

#include "platform/process.h"

namespace snstamp {

// Windows reports a failed write through the call's result alone.
void PrepareProcess() {}

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace snstamp
