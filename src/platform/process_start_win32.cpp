#include "platform/process_start.h"

namespace snstamp {

// Windows reports a failed write through the call's result alone.
void PrepareProcess() {}

}  // namespace snstamp
