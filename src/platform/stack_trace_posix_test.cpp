// Where the frames of a captured stack lie, checked against the functions
// of this program's symbol table.
#include <gtest/gtest.h>

#include "platform/stack_trace.h"
#include "tests/function_at.h"

namespace snstamp {
namespace {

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
