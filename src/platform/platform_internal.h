// What the neutral and the per-platform halves of the platform services
// share. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
#define SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/failure_report.h"

namespace snstamp {

/// The trace of the |count| return addresses in |raw| (innermost first, as
/// the platform's stack walk gives them) from the one equal to |from|
/// outward, or from the second where none is, each made an offset from
/// the start of its module as |module_base| tells it.
StackTrace TraceFrom(void* const* raw, std::size_t count, const void* from,
                     std::uintptr_t (*module_base)(const void* address));

/// Frames a capture asks the platform for: the capture's own few, the
/// failure and FileReportCallers callers.
inline constexpr std::size_t CapturedFrames = FileReportCallers + 8;

/// The error code that a short write stands for: the disk is full.
int DiskFullErrorCode();

/// The name of the kind of the platform's error |code| as the failure
/// report gives it ("File not found", "Access denied", ...), or nullptr
/// where it is none of the named kinds.
const char* FileErrorKind(int code);

/// The name of a temporary that is to replace |target|: in the same
/// directory, told apart by |process| and |attempt|, ending in ".tmp".
std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
