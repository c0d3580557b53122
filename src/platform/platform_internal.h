// What the neutral and the per-platform halves of the platform services
// share. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
#define SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace snstamp {

/// The error code that a short write stands for: the disk is full.
int DiskFullErrorCode();

/// The name of a temporary that is to replace |target|: in the same
/// directory, told apart by |process| and |attempt|, ending in ".tmp".
std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
