// How the tool splits the command line that Windows hands over as one
// string.
#ifndef SNSTAMP_PLATFORM_PROCESS_WIN32_H_
#define SNSTAMP_PLATFORM_PROCESS_WIN32_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace snstamp {

/// Splits the wide command line that Windows hands over into words: runs of
/// blanks, tabs and CRs separate; a word that starts with a double or single
/// quote runs to the next quote of that kind, which is consumed and ends the
/// word; a pair of quotes with nothing between is an empty word. The first
/// word is the program and is not returned.
std::vector<std::wstring> SplitCommandLine(std::wstring_view line);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_PROCESS_WIN32_H_
