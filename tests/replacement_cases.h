// What every platform's replacement of a file promises, as checks that the
// platforms' own file tests run on their file systems.
#ifndef SNSTAMP_TESTS_REPLACEMENT_CASES_H_
#define SNSTAMP_TESTS_REPLACEMENT_CASES_H_

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "platform/files.h"
#include "tests/scratch_directory.h"

namespace snstamp {

/// "out.hex" is replaced by "new content", which appears whole only at the
/// commit; |while_written| looks at "out.hex" before it.
inline void ExpectReplacementAppearsWholeOnlyAtCommit(FileSystem& files,
                                                      const ScratchDirectory& scratch,
                                                      const std::function<void()>& while_written) {
  scratch.Put("out.hex", "old");
  auto replacement = files.BeginReplacement(scratch.Path("out.hex"));
  replacement->Write("new content", 11);
  while_written();
  replacement->Commit();
  replacement.reset();
  EXPECT_EQ(scratch.Get("out.hex"), "new content");
  EXPECT_EQ(scratch.Names(), std::set<std::string>{"out.hex"});
}

/// Replacements never committed, of an existing and of a new file, leave
/// the directory as it was.
inline void ExpectUncommittedReplacementLeavesTheDirectoryAsItWas(FileSystem& files,
                                                                  const ScratchDirectory& scratch) {
  scratch.Put("out.hex", "old");
  files.BeginReplacement(scratch.Path("out.hex"))->Write("new", 3);
  files.BeginReplacement(scratch.Path("new.hex"))->Write("new", 3);
  EXPECT_EQ(scratch.Get("out.hex"), "old");
  EXPECT_EQ(scratch.Names(), std::set<std::string>{"out.hex"});
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_REPLACEMENT_CASES_H_
