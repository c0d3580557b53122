// The tool on the file systems that the mount helpers make: each mount
// works for a plain run before cases of their own rely on it.
#include "tests/e2e/mounts.h"

#include "tests/e2e/tool_test.h"

namespace snstamp::e2e {
namespace {

using Mounts = ToolTest;

// The mirror shows the scratch directory's own files: what the tool writes
// through it is there under the directory's own name too.
TEST_F(Mounts, StampsTheExampleThroughAMirrorOfItsDirectory) {
  const MirrorMount mirror(*this);
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.directory = mirror.path();
  ExpectOutcome(RunTool(run), Success);
  EXPECT_EQ(ReadFile(mirror.path() + "/snstamp.hex"), stamped);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
  EXPECT_EQ(Names(), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

// A file system without Unix permissions, where every change of mode or
// owner fails (ENOSYS), still takes the stamped image.
TEST_F(Mounts, StampsTheExampleOnFat) {
  const FatMount fat(*this);
  std::ofstream(fat.path() + "/image01.hex", std::ios::binary) << Get("image01.hex");
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.directory = fat.path();
  ExpectOutcome(RunTool(run), Success);
  EXPECT_EQ(ReadFile(fat.path() + "/snstamp.hex"), stamped);
  EXPECT_EQ(Names("fat"), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

}  // namespace
}  // namespace snstamp::e2e
