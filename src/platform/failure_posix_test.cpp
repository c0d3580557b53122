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
  EXPECT_NE(FunctionAt(replacing).find("HoldOldFile"), std::string::npos) << FunctionAt(replacing);
}

// The kinds that carry a rule of their own; every other code is of none.
TEST(PlatformErrorKind, NamesALockAsAccessDeniedAndNoKindForTheRest) {
  EXPECT_STREQ(PlatformErrorKind(EWOULDBLOCK), "Access denied");
  EXPECT_EQ(PlatformErrorKind(EIO), nullptr);
  EXPECT_EQ(PlatformErrorKind(EROFS), nullptr);
}

}  // namespace
}  // namespace snstamp
