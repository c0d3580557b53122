#include <windows.h>

#include <cstdio>

#include "platform/process_end.h"

namespace snstamp {

void EndProcess(int status) {
  std::fflush(nullptr);
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace snstamp
