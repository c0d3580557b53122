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
  SNSTAMP_NEEDS_FUSE();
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
  SNSTAMP_NEEDS_FUSE();
  const FatMount fat(*this);
  std::ofstream(fat.path() + "/image01.hex", std::ios::binary) << Get("image01.hex");
  ToolRun run;
  run.arguments = {"image01.hex", "001.234.567"};
  run.directory = fat.path();
  ExpectOutcome(RunTool(run), Success);
  EXPECT_EQ(ReadFile(fat.path() + "/snstamp.hex"), stamped);
  EXPECT_EQ(Names("fat"), (std::set<std::string>{"image01.hex", "snstamp.hex"}));
}

// The input is only read. On overlayfs, the file system of a container,
// an opening for writing would copy the whole input up into the upper
// layer first: nothing appears there. On a read-only mount it may not be
// written, and is not found.
TEST_F(Mounts, InputOnOverlayfsIsNotCopiedUpAndOnAReadOnlyMountIsNotFound) {
  for (const char* layer : {"lower", "upper", "work", "merged", "read-only"}) {
    mkdir(Path(layer).c_str(), 0777);
  }
  Put("lower/image01.hex", Get("image01.hex"), 0666);
  const std::string layers =
      "lowerdir=" + Path("lower") + ",upperdir=" + Path("upper") + ",workdir=" + Path("work");
  const std::string merged = Path("merged");
  ToolRun overlay;
  overlay.arguments = {"merged/image01.hex", "001.234.567"};
  overlay.in_child = [&] { child::OverlayAt(layers.c_str(), merged.c_str()); };
  ExpectOutcome(Run(overlay), Success);
  EXPECT_EQ(Get("snstamp.hex"), stamped);
  EXPECT_EQ(Names("upper"), std::set<std::string>{});
  const std::string lower = Path("lower");
  const std::string read_only = Path("read-only");
  ToolRun unwritable;
  unwritable.arguments = {"read-only/image01.hex", "001.234.567"};
  unwritable.in_child = [&] { child::BindOver(lower.c_str(), read_only.c_str(), true); };
  ExpectOutcome(Run(unwritable), NotFound);
}

}  // namespace
}  // namespace snstamp::e2e
