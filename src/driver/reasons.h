// The reason lines a script reads on standard error: why an outcome came
// about, in the conventional form "snstamp: NAME: reason".
#ifndef SNSTAMP_DRIVER_REASONS_H_
#define SNSTAMP_DRIVER_REASONS_H_

#include <string>
#include <string_view>

namespace snstamp {

/// "snstamp: |name|: |reason|", the name as the console shows it
/// (ShownOnConsole); "snstamp: |reason|" for an empty name.
std::string ReasonLine(std::string_view name, std::string_view reason);

/// What a run's failures concern where they do not name their file
/// themselves.
struct ReasonNames {
  const std::string& input;   ///< the input file, argument 1
  const std::string& serial;  ///< the serial number as typed, argument 2
};

/// The reason line of the failure being handled, empty where the tool does
/// not know why: a PlatformError by its file (none for the console) and
/// its code (PlatformErrorReason), SerialNotANumber by the serial number,
/// FirstRecordUnstampable by the input, each by its what(); "out of
/// memory" for bad_alloc. Called only inside a catch; never throws.
std::string ReasonOfCurrentFailure(const ReasonNames& names) noexcept;

}  // namespace snstamp

#endif  // SNSTAMP_DRIVER_REASONS_H_
