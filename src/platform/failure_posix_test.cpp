// The platform's failure: where it was raised, checked against the
// functions of this program's symbol table, and the kinds of its codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/failure.h"
#include "platform/files.h"
#include "tests/function_at.h"
#include "tests/scratch_directory.h"

namespace snstamp {
namespace {

TEST(PlatformError, LocatesTheCodeThatRaisedIt) {
  const ScratchDirectory scratch;
  mkdir(scratch.Path("sub").c_str(), 0755);
  const auto first_address = [](const auto& fails) -> std::uint32_t {
    try {
      fails();
    } catch (const PlatformError& error) {
      return error.where().frames.empty() ? 0 : error.where().frames.front();
    }
    return 0;
  };
  const std::uint32_t opening =
      first_address([&] { SystemFileSystem().OpenForReading(scratch.Path("missing")); });
  const std::uint32_t replacing =
      first_address([&] { SystemFileSystem().BeginReplacement(scratch.Path("sub")); });
  EXPECT_NE(opening, replacing);
  EXPECT_NE(FunctionAt(opening).find("OpenForReading"), std::string::npos) << FunctionAt(opening);
  EXPECT_NE(FunctionAt(replacing).find("OpenOldFile"), std::string::npos) << FunctionAt(replacing);
}

// The kinds that carry a rule of their own; every other code is of none.
TEST(PlatformErrorKind, NamesALockAsAccessDeniedAndNoKindForTheRest) {
  EXPECT_STREQ(PlatformErrorKind(EWOULDBLOCK), "Access denied");
  EXPECT_EQ(PlatformErrorKind(EIO), nullptr);
  EXPECT_EQ(PlatformErrorKind(EROFS), nullptr);
}

// A data address, never one that a call returns to.
const int NotCode = 0;

// Each captures, then does something more, so that the call that captures
// is not the function's last act (no tail call: its frame stays).
__attribute__((noinline)) StackTrace InnerCapture() {
  StackTrace trace = StackTrace::Capture();
  asm volatile("");
  return trace;
}

__attribute__((noinline)) StackTrace CapturedFromAnAddressNotOnTheStack() {
  StackTrace trace = StackTrace::CaptureFrom(&NotCode);
  asm volatile("");
  return trace;
}

__attribute__((noinline)) void OuterCall(StackTrace& trace) {
  trace = InnerCapture();
  asm volatile("");
}

TEST(StackTrace, StartsInTheCallerAndEndsAtTheProgramStart) {
  StackTrace trace;
  OuterCall(trace);
  ASSERT_GE(trace.frames.size(), 3u);
  EXPECT_NE(FunctionAt(trace.frames[0]).find("InnerCapture("), std::string::npos)
      << FunctionAt(trace.frames[0]);
  EXPECT_NE(FunctionAt(trace.frames[1]).find("OuterCall("), std::string::npos)
      << FunctionAt(trace.frames[1]);
  // Every caller out to the program's entry, and nothing past it.
  EXPECT_EQ(FunctionAt(trace.frames.back()), "_start");
}

TEST(StackTrace, FromAnAddressNotOnTheStackStartsInTheCallerOfTheCapture) {
  const StackTrace trace = CapturedFromAnAddressNotOnTheStack();
  ASSERT_FALSE(trace.frames.empty());
  EXPECT_NE(FunctionAt(trace.frames[0]).find("CapturedFromAnAddressNotOnTheStack"),
            std::string::npos)
      << FunctionAt(trace.frames[0]);
}

// Deeper than a trace holds: every frame but the first is a call of the
// recursion, both where the capture finds its caller and where it does not.
std::vector<StackTrace> captured_deep;

__attribute__((noinline)) void Recurse(int depth) {
  if (depth == 0) {
    captured_deep.push_back(StackTrace::Capture());
    captured_deep.push_back(StackTrace::CaptureFrom(&NotCode));
  } else {
    Recurse(depth - 1);
  }
  asm volatile("");
}

TEST(StackTrace, DeepStackFillsTheTraceWithItsCallers) {
  captured_deep.clear();
  Recurse(StackTraceCallers + 50);
  ASSERT_EQ(captured_deep.size(), 2u);
  for (const StackTrace& trace : captured_deep) {
    // The report of a deep stack shows all the callers it may.
    ASSERT_GT(trace.frames.size(), StackTraceCallers);
    for (std::size_t i = 1; i < trace.frames.size(); ++i) {
      EXPECT_NE(FunctionAt(trace.frames[i]).find("Recurse"), std::string::npos)
          << i << ": " << FunctionAt(trace.frames[i]);
    }
  }
}

}  // namespace
}  // namespace snstamp
