#!/usr/bin/env python3
"""The skip list read from a log as ctest and GoogleTest write it."""
import pathlib
import sys
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import skip_reasons  # noqa: E402

# A run of three tests, as ctest logs it: one skipped with a reason, one
# passed, and one skipped without a reason after a passing case.
LOG = """\
1/3 Testing: e2e.Replacement.WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl
Output:
----------------------------------------------------------
[ RUN      ] Replacement.WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl
/src/tests/e2e/replacement_test.cpp:51: Skipped
needs root: gives files to other users and drops to one
[  SKIPPED ] Replacement.WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl (59 ms)
[  SKIPPED ] 1 test, listed below:
[  SKIPPED ] Replacement.WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl
<end of output>
2/3 Testing: Serial.Parses
Output:
----------------------------------------------------------
[ RUN      ] Serial.Parses
[       OK ] Serial.Parses (0 ms)
<end of output>
3/3 Testing: Temporaries/PosixReplacement.AppendOnlyDirectoryGetsNoName/Named
Output:
----------------------------------------------------------
[ RUN      ] Temporaries/PosixReplacement.AppendOnlyDirectoryGetsNoName/Named
/src/src/platform/files_posix_test.cpp:300: Skipped

[  SKIPPED ] Temporaries/PosixReplacement.AppendOnlyDirectoryGetsNoName/Named (0 ms)
<end of output>
"""

# The Windows unit tests, one ctest test for the whole program under Wine,
# with CR LF line ends.
WINDOWS_LOG = """\
1/1 Testing: snstamp_tests
[ RUN      ] Files.One
Z:\\src\\files_win32_test.cpp:12: Skipped
needs a share

[  SKIPPED ] Files.One (0 ms)
[ RUN      ] Files.Two
[       OK ] Files.Two (0 ms)
""".replace("\n", "\r\n")


class Summary(unittest.TestCase):
    def test_each_skip_with_its_reason_and_nothing_for_a_pass(self):
        self.assertEqual(skip_reasons.summary(LOG), [
            "e2e.Replacement.WriterWhoIsNotTheOwnerKeepsOwnerGroupAndAcl: "
            "needs root: gives files to other users and drops to one",
            "Temporaries/PosixReplacement.AppendOnlyDirectoryGetsNoName/Named: (no reason given)",
        ])

    def test_the_cases_of_one_program_under_wine_by_their_own_names(self):
        self.assertEqual(skip_reasons.summary(WINDOWS_LOG), ["snstamp_tests: Files.One: needs a share"])


if __name__ == "__main__":
    unittest.main()
