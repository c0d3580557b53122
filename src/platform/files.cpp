#include "platform/files.h"

namespace snstamp {

namespace {

// "<target>.<process>.<attempt><ending>": a name beside |target| that is
// this run's own.
std::string NameOfARun(const std::string& target, unsigned long process, int attempt,
                       const char* ending) {
  return target + "." + std::to_string(process) + "." + std::to_string(attempt) + ending;
}

}  // namespace

std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt) {
  return NameOfARun(target, process, attempt, ".tmp");
}

std::string CopyOfOldNameFor(const std::string& target, unsigned long process, int attempt) {
  return NameOfARun(target, process, attempt, ".old");
}

}  // namespace snstamp
