#include <unistd.h>

#include <cstdio>

#include "platform/process_end.h"

namespace snstamp {

void EndProcess(int status) {
  (void)std::fflush(nullptr);  // nothing is left to report a failure to
  _exit(status);
}

}  // namespace snstamp
