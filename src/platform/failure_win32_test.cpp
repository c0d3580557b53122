#include <gtest/gtest.h>
#include <windows.h>

#include "platform/failure.h"
#include "platform/failure_report.h"

namespace snstamp {
namespace {

TEST(PlatformErrorText, NamesTheSharingViolationAndShowsCodesUnsigned) {
  EXPECT_EQ(PlatformErrorText(ERROR_SHARING_VIOLATION), "Access denied");
  EXPECT_EQ(PlatformErrorText(ERROR_PATH_NOT_FOUND), "File not found");
  // An HRESULT-style code above INT_MAX arrives as a negative int.
  EXPECT_EQ(PlatformErrorText(static_cast<int>(0x80070005u)),
            "Unknown Run-Time error : 2147942405");
}

}  // namespace
}  // namespace snstamp
