#include <windows.h>

#include <cstdio>

#include "platform/process_end.h"

namespace snstamp {

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace snstamp
