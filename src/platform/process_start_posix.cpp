#include <signal.h>

#include "platform/process_start.h"

namespace snstamp {

void PrepareProcess() {
  // A write then fails with EPIPE or EFBIG: the console's write is an
  // unhandled failure (status 1 or 217 as before), the output's a full disk.
  (void)signal(SIGPIPE, SIG_IGN);
  (void)signal(SIGXFSZ, SIG_IGN);
}

}  // namespace snstamp
