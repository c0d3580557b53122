#!/usr/bin/env python3
"""Prints each test that skipped with its reason, after ctest's summary.

ctest names the tests it did not run, but their reasons are in their output
("needs root: mounts a btrfs image"), which it keeps in its log alone. ctest
runs this after every run of the build's tests (CTEST_CUSTOM_POST_TEST, in
the CTestCustom.cmake that CMake writes into the build directory), and it
reads the run's log there. Prints nothing where nothing skipped.

usage: skip_reasons.py TESTING_TEMPORARY_DIR | LOG_FILE
"""
import pathlib
import re
import sys


def skips(log):
    """(ctest test, GoogleTest test, reason) for each GoogleTest skip in |log|."""
    test = None
    reason = None  # the lines after "FILE:LINE: Skipped", while in one
    for line in log.splitlines():
        started = re.match(r"\d+/\d+ Testing: (.*)", line)
        skipped = re.match(r"\[  SKIPPED \] (\S+)", line)
        if started:
            test, reason = started.group(1), None
        elif re.search(r":\d+: Skipped$", line):
            reason = []
        elif skipped and reason is not None:
            yield test, skipped.group(1), " ".join(part.strip() for part in reason if part.strip())
            reason = None
        elif reason is not None:
            reason.append(line)


def summary(log):
    """A line for each skip in |log|: the test's name as ctest gives it (with
    the GoogleTest case's where one ctest test ran several), its reason."""
    lines = []
    for test, case, reason in skips(log):
        name = test if test is not None and test.endswith(case) else f"{test}: {case}"
        lines.append(f"{name}: {reason or '(no reason given)'}")
    return lines


def main():
    path = pathlib.Path(sys.argv[1])
    if path.is_dir():
        # The log of the run that is ending (ctest renames it once it ends),
        # else the last one.
        path = next((p for p in (path / "LastTest.log.tmp", path / "LastTest.log") if p.exists()), None)
    if path is None or not path.exists():
        return
    lines = summary(path.read_text(errors="replace"))
    if lines:
        print("\nSkipped, with the reasons their output gives:")
        print("".join(f"\t{line}\n" for line in lines), end="")


if __name__ == "__main__":
    main()
