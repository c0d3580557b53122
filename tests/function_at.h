// The function of the running test program that holds a code address, read
// from the program's own symbol table: for tests that check where a failure
// report's frames lie.
#ifndef SNSTAMP_TESTS_FUNCTION_AT_H_
#define SNSTAMP_TESTS_FUNCTION_AT_H_

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "tests/program.h"

namespace snstamp {

/// The demangled name of the function of this program that holds the
/// module offset |address|, or "" where none does.
inline std::string FunctionAt(std::uint32_t address) {
  static const std::map<std::uint64_t, std::string> by_address = [] {
    std::map<std::uint64_t, std::string> symbols;
    std::istringstream listing(ProgramOutput(
        {"nm", "--defined-only", "-C", std::filesystem::read_symlink("/proc/self/exe")}));
    for (std::string line; std::getline(listing, line);) {
      if (line.size() < 20 || line[16] != ' ') continue;  // "0000000000001234 T name"
      symbols[std::stoull(line.substr(0, 16), nullptr, 16)] = line.substr(19);
    }
    return symbols;
  }();
  const auto after = by_address.upper_bound(address);
  return after == by_address.begin() ? "" : std::prev(after)->second;
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_FUNCTION_AT_H_
