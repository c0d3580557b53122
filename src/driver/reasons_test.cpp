#include "driver/reasons.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "platform/failure.h"
#include "serial/serial.h"
#include "stamp/stamp.h"

namespace snstamp {
namespace {

// The reason line of what |raise| throws, as a guard sees it.
std::string ReasonOf(const std::function<void()>& raise, const ReasonNames& names) {
  try {
    raise();
  } catch (...) {
    return ReasonOfCurrentFailure(names);
  }
  return "nothing raised";
}

PlatformError ErrorOn(const std::string& file, int code) {
  PlatformError error(code);
  error.Concerning(file);
  return error;
}

TEST(ReasonOfCurrentFailure, NamesWhatTheFailureConcernsAndWhy) {
  const std::string input = "in.hex";
  const std::string serial = "2147483648";
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"output refused", [] { throw ErrorOn("snstamp.hex", DirectoryErrorCode()); },
       "snstamp: snstamp.hex: a directory"},
      {"input unreadable", [] { throw ErrorOn("in.hex", MissingFileErrorCode()); },
       "snstamp: in.hex: " + PlatformErrorReason(MissingFileErrorCode())},
      {"console", [] { throw PlatformError(NotAFileErrorCode()); }, "snstamp: not a regular file"},
      {"serial out of range", [] { throw SerialNotANumber("out of range"); },
       "snstamp: 2147483648: out of range"},
      {"first record", [] { throw FirstRecordUnstampable(); },
       "snstamp: in.hex: the first line is not a data record of 16 bytes"},
      {"memory", [] { throw std::bad_alloc(); }, "snstamp: out of memory"},
      {"no known kind", [] { throw 42; }, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ReasonOf(c.raise, {input, serial}), c.line) << c.name;
}

// A name is shown as the console shows it, so that a log read in a
// terminal later cannot be acted on.
TEST(ReasonLine, ShowsTheNameAsTheConsoleDoes) {
  EXPECT_EQ(ReasonLine("a\x1b[2Jb", "why"), "snstamp: a^[[2Jb: why");
  EXPECT_EQ(ReasonLine("", "why"), "snstamp: why");
}

// The first name a failure is given is the file it is on.
TEST(PlatformError, KeepsTheFirstFileItIsNamedFor) {
  PlatformError error(1);
  EXPECT_EQ(error.file(), "");
  error.Concerning("in.hex");
  error.Concerning("snstamp.hex");
  EXPECT_EQ(error.file(), "in.hex");
}

}  // namespace
}  // namespace snstamp
