// The fault library (tests/e2e/faults_preload.c) against the built tool's
// imports: it wraps no call the tool does not make, so that no rule can fail
// nothing, and it wraps every symbol by which the tool makes a call of the
// replacement of "snstamp.hex", so that each of them can be failed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/program.h"

namespace snstamp::e2e {
namespace {

// The calls of the replacement that a rule must be able to fail wherever
// the tool makes them: a file's opening, writing, syncing, sizing, mode,
// flags, attributes, lock and access, and the names made and removed.
const std::set<std::string> ReplacementCalls = {
    "open",      "openat",    "write",        "pwrite",    "fsync",     "fdatasync",
    "fallocate", "ftruncate", "fchmod",       "fchown",    "ioctl",     "flistxattr",
    "fgetxattr", "fsetxattr", "fremovexattr", "flock",     "faccessat", "link",
    "linkat",    "rename",    "renameat",     "renameat2", "unlink",    "unlinkat"};

// The call that a dynamic symbol (without its version) makes: a large-file
// or _FORTIFY_SOURCE variant is taken for its call (open64, __open_2,
// __openat64_2, __pread_chk).
std::string CallOf(std::string symbol) {
  if (symbol.starts_with("__")) symbol.erase(0, 2);
  for (const char* suffix : {"_chk", "_2", "64"}) {
    if (symbol.ends_with(suffix)) symbol.erase(symbol.size() - std::strlen(suffix));
  }
  return symbol;
}

// The symbols of each call in the dynamic symbol table of |file| that
// |which| (--defined-only, --undefined-only) selects, without their
// versions (fstat@GLIBC_2.33).
std::map<std::string, std::set<std::string>> SymbolsByCall(const char* which, const char* file) {
  std::istringstream lines(ProgramOutput({"nm", "-D", which, file}));
  std::map<std::string, std::set<std::string>> calls;
  for (std::string line; std::getline(lines, line);) {
    std::string symbol = line.substr(line.rfind(' ') + 1);
    symbol.erase(std::min(symbol.find('@'), symbol.size()));
    calls[CallOf(symbol)].insert(symbol);
  }
  return calls;
}

std::string Joined(const std::set<std::string>& symbols) {
  std::string text;
  for (const std::string& symbol : symbols) text += (text.empty() ? "" : ", ") + symbol;
  return text;
}

class FaultLibrary : public testing::Test {
 protected:
  const std::map<std::string, std::set<std::string>> imported =
      SymbolsByCall("--undefined-only", SNSTAMP_BINARY);
  const std::map<std::string, std::set<std::string>> wrapped =
      SymbolsByCall("--defined-only", SNSTAMP_FAULTS_LIBRARY);

  void SetUp() override {
    ASSERT_TRUE(imported.contains("write")) << "nm found no imports in " SNSTAMP_BINARY;
    ASSERT_TRUE(wrapped.contains("write")) << "nm found no wrappers in " SNSTAMP_FAULTS_LIBRARY;
  }
};

TEST_F(FaultLibrary, WrapsOnlyCallsTheToolMakes) {
  for (const auto& [call, symbols] : wrapped) {
    EXPECT_TRUE(imported.contains(call))
        << "the fault library wraps " << call << " (" << Joined(symbols)
        << "), which the tool does not import: a rule on it fails nothing (the wrapper "
        << "goes, or waits for the change to the tool that makes the call)";
  }
}

TEST_F(FaultLibrary, CanFailEveryCallOfTheReplacementTheToolMakes) {
  for (const auto& [call, symbols] : imported) {
    if (!ReplacementCalls.contains(call)) continue;
    for (const std::string& symbol : symbols) {
      EXPECT_TRUE(wrapped.contains(call) && wrapped.at(call).contains(symbol))
          << "the tool imports " << symbol << ", a call of the replacement, which the fault "
          << "library does not wrap: no rule can fail it";
    }
  }
}

}  // namespace
}  // namespace snstamp::e2e
