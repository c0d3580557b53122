// The failure of a platform call (on a file, a device, the console): what
// every unit that touches the platform raises, with the call stack of the
// code that raised it, without the report's formatting.
#ifndef SNSTAMP_PLATFORM_FAILURE_H_
#define SNSTAMP_PLATFORM_FAILURE_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace snstamp {

/// How many callers a trace holds at least past its first frame, where the
/// stack has them.
inline constexpr std::size_t StackTraceCallers = 257;

/// Code addresses of a call stack, innermost first, each as an offset from
/// the start of the module (executable or library) that holds it, so that
/// the same failure gives the same addresses wherever the module is loaded.
class StackTrace {
 public:
  /// The stack of the caller of Capture(), that caller first.
  static StackTrace Capture();
  /// The stack from the frame that returns to |return_address| outward:
  /// for a function that captures on behalf of its caller, its own
  /// __builtin_return_address(0). Where that frame is not found (a stack
  /// that does not show it), from the caller of CaptureFrom(); where that
  /// is not found either, empty.
  static StackTrace CaptureFrom(const void* return_address);
  std::vector<std::uint32_t> frames;
};

/// A failed platform call. Carries the platform's error code (errno on
/// POSIX, GetLastError on Windows) and the call stack of the code that
/// raised it, that code first. A report names the error from its code
/// (PlatformErrorKind); what() is for debugging only. The unit that knows
/// which file the call was on names it (Concerning) as the error passes.
class PlatformError : public std::runtime_error {
 public:
  explicit PlatformError(int code);
  int code() const { return code_; }
  const StackTrace& where() const { return where_; }
  /// The file the failed call was on, as its user named it; empty where
  /// no unit named one.
  const std::string& file() const { return file_; }
  /// Names the file the failed call was on, where none is named yet.
  void Concerning(const std::string& file) {
    if (file_.empty()) file_ = file;
  }

 private:
  int code_;
  StackTrace where_;
  std::string file_;
};

// What each platform gives (failure_posix.cpp, failure_win32.cpp):

/// The error code that a short write stands for: the disk is full.
int DiskFullErrorCode();

/// The error code of a file that does not exist.
int MissingFileErrorCode();

/// The error code of a directory where a file is wanted.
int DirectoryErrorCode();

/// The error code of a device, socket or anything else that is neither a
/// file nor a directory, where a file is wanted.
int NotAFileErrorCode();

/// Why a call failed with the platform's error code |code|, in the words a
/// user reads on standard error: the system's text ("Permission denied"),
/// but "held by another program" for a file another opening excludes,
/// "a directory" for DirectoryErrorCode() and "not a regular file" for
/// NotAFileErrorCode().
std::string PlatformErrorReason(int code);

/// The name of the kind of the platform's error |code| as the failure
/// report gives it ("File not found", "Access denied", ...), or nullptr
/// where it is none of the named kinds.
const char* PlatformErrorKind(int code);

/// Writes the return addresses of the calling thread's stack into |raw|,
/// innermost first (this function's own caller first), at most |capacity|
/// of them; returns how many.
std::size_t CaptureReturnAddresses(void** raw, std::size_t capacity);

/// The address at which the module (executable or library) that holds
/// |address| starts, or 0 where none is known.
std::uintptr_t ModuleBaseOf(const void* address);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FAILURE_H_
