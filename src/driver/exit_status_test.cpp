#include "driver/exit_status.h"

#include <gtest/gtest.h>

namespace snstamp {
namespace {

// The released statuses: a script's value of each outcome never changes.
TEST(ExitStatusOf, EachOutcomeHasItsStatus) {
  struct Case {
    Outcome outcome;
    int for_script;
    int otherwise;
  };
  const Case cases[] = {
      {Outcome::Created, 0, 0},       {Outcome::WrongCount, 2, 0}, {Outcome::NotFound, 3, 0},
      {Outcome::WrongLength, 4, 0},   {Outcome::NotANumber, 5, 0}, {Outcome::CannotCreate, 6, 0},
      {Outcome::Unhandled, 217, 217},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitStatusOf(c.outcome, true), c.for_script) << static_cast<int>(c.outcome);
    EXPECT_EQ(ExitStatusOf(c.outcome, false), c.otherwise) << static_cast<int>(c.outcome);
  }
  EXPECT_EQ(ExitSettingRefused, 7);
  EXPECT_EQ(ExitNoConsole, 1);
}

}  // namespace
}  // namespace snstamp
