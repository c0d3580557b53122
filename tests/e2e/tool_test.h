// The fixture of the end-to-end tests: a scratch directory holding the
// example image, and the tool run in it under a pseudo-terminal.
#ifndef SNSTAMP_TESTS_E2E_TOOL_TEST_H_
#define SNSTAMP_TESTS_E2E_TOOL_TEST_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/pty_run.h"
#include "tests/golden.h"
#include "tests/scratch_directory.h"

namespace snstamp::e2e {

// AddressSanitizer finds the stack's bounds through /proc: without it, it
// reports errors that are none. Its build runs no case without /proc.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool CanRunWithoutProc = false;
#else
inline constexpr bool CanRunWithoutProc = true;
#endif

using namespace golden;  // NOLINT(google-build-using-namespace): the expected texts

// Polls, briefly sleeping, until |done| holds or the tool has ended; a
// guard against waiting forever, not a measure of time.
template <typename Done>
inline void WaitUntil(const RunningTool& tool, Done done) {
  for (int i = 0; i < 200000 && tool.Alive() && !done(); ++i) usleep(50);
}

class ToolTest : public testing::Test, protected ScratchDirectory {
 protected:
  void SetUp() override {
    Put("image01.hex", ReadFile(SNSTAMP_SOURCE_DIR "/examples/image01.hex"), 0666);
  }

  ToolResult Run(std::vector<std::string> arguments) const {
    ToolRun run;
    run.arguments = std::move(arguments);
    run.directory = dir;
    return RunTool(run);
  }
  ToolResult Run(ToolRun run) const {
    run.directory = dir;
    return RunTool(run);
  }

  // A run that printed |terminal| on the terminal alone and ended with 0.
  static void ExpectOutcome(const ToolResult& result, const std::string& terminal) {
    EXPECT_EQ(result.terminal, terminal);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }

  const std::string stamped = ReadFile(SNSTAMP_SOURCE_DIR "/tests/e2e/image01.stamped.hex");
};

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_TOOL_TEST_H_
