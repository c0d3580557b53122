#include "platform/process_end.h"

#include <unistd.h>

#include <cstdio>

namespace snstamp {

void EndProcess(int status) {
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace snstamp
