// What the neutral and the per-platform halves of the platform services
// share. Not for use outside src/platform.
#ifndef SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
#define SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace snstamp {

/// Writes the return addresses of the calling thread's stack into |raw|,
/// innermost first (this function's own caller first), at most |capacity|
/// of them; returns how many.
std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity);

/// The address at which the module (executable or library) that holds
/// |address| starts, or 0 where none is known.
std::uintptr_t ModuleBaseOf(const void* address);

/// The error code that a short write stands for: the disk is full.
int DiskFullErrorCode();

/// The name of the kind of the platform's error |code| as the failure
/// report gives it ("File not found", "Access denied", ...), or nullptr
/// where it is none of the named kinds.
const char* FileErrorKind(int code);

/// Appends |c| to |shown| in caret notation ("^[", "^M", "^J", "^?") where
/// it is a control byte that the console would act on on every platform: a
/// C0 control but TAB, or DEL; returns false, and appends nothing, for any
/// other byte.
bool AppendInCaretNotation(std::string& shown, char c);

/// The name of a temporary that is to replace |target|: in the same
/// directory, told apart by |process| and |attempt|, ending in ".tmp".
std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PLATFORM_INTERNAL_H_
