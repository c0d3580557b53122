/*
 * Builds staging names by plain concatenation, without touching the disk.
 */
#include "platform/files.h"

namespace snstamp {

// Target "out/a.hex", process 42, attempt 0 give "out/a.hex.42.0.tmp".
std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt) {
  return target + "." + std::to_string(process) + "." + std::to_string(attempt) + ".tmp";
}

}  // namespace snstamp
