#include "tests/scratch_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace snstamp {
namespace {

namespace fs = std::filesystem;

// Whatever a test closed in its directory goes with it, for an ordinary user
// too: a read-only file in a directory of mode 000 (as overlayfs leaves its
// work directory) inside a read-only directory.
TEST(ScratchDirectory, IsRemovedWithWhatATestClosedInIt) {
  std::string top;
  {
    const ScratchDirectory scratch;
    top = scratch.dir;
    fs::create_directories(scratch.Path("work/work"));
    scratch.Put("work/work/file", "x", 0444);
    fs::permissions(scratch.Path("work/work"), fs::perms::none);
    fs::permissions(scratch.Path("work"), fs::perms::owner_read | fs::perms::owner_exec);
  }
  EXPECT_FALSE(fs::exists(top));
}

}  // namespace
}  // namespace snstamp
