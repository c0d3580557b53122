#include <gtest/gtest.h>
#include <windows.h>

#include "platform/failure.h"

namespace snstamp {
namespace {

TEST(PlatformErrorKind, NamesTheSharingViolationAndNoKindForAnHresult) {
  EXPECT_STREQ(PlatformErrorKind(ERROR_SHARING_VIOLATION), "Access denied");
  EXPECT_STREQ(PlatformErrorKind(ERROR_PATH_NOT_FOUND), "File not found");
  // An HRESULT-style code above INT_MAX arrives as a negative int.
  EXPECT_EQ(PlatformErrorKind(static_cast<int>(0x80070005u)), nullptr);
}

}  // namespace
}  // namespace snstamp
