// What every platform's FileSystem promises (files.h), as checks that the
// platforms' own file tests run on their file systems, handing them what
// differs: a device's name, another run's file system, the way to make a
// file read-only.
#ifndef SNSTAMP_TESTS_REPLACEMENT_CASES_H_
#define SNSTAMP_TESTS_REPLACEMENT_CASES_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>

#include "platform/failure.h"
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

/// True where |files| replaces |path| by "new".
inline bool ReplacesWithNew(FileSystem& files, const std::string& path) {
  try {
    auto replacement = files.BeginReplacement(path);
    replacement->Write("new", 3);
    replacement->Commit();
    return true;
  } catch (const PlatformError&) {
    return false;
  }
}

/// A directory is no input and no output, and is left as it is; a missing
/// file is no input, and "File not found" when opened.
inline void ExpectDirectoriesAndMissingFilesAreNoInput(FileSystem& files,
                                                       const ScratchDirectory& scratch) {
  std::filesystem::create_directory(scratch.Path("sub"));
  EXPECT_FALSE(files.CanOpenForUpdate(scratch.Path("sub")));
  EXPECT_FALSE(ReplacesWithNew(files, scratch.Path("sub")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.Path("sub")));
  EXPECT_FALSE(files.CanOpenForUpdate(scratch.Path("missing")));
  try {
    files.OpenForReading(scratch.Path("missing"));
    ADD_FAILURE() << "a missing file was opened";
  } catch (const PlatformError& error) {
    EXPECT_STREQ(PlatformErrorKind(error.code()), "File not found");
  }
  EXPECT_EQ(scratch.Names(), std::set<std::string>{"sub"});
}

/// The device |device| is no input and no output.
inline void ExpectDeviceIsNoInputAndNoOutput(FileSystem& files, const std::string& device) {
  EXPECT_FALSE(files.CanOpenForUpdate(device));
  EXPECT_THROW(files.OpenForReading(device), PlatformError);
  EXPECT_THROW(files.BeginReplacement(device), PlatformError);
}

/// While "in.hex" is open for reading, neither it nor another name of it
/// ("hard.hex", a hard link, and |more_names|, which the caller made for
/// it) passes the existence test or is replaced; closed, it passes.
inline void ExpectOpenInputRefusedUnderEveryName(
    FileSystem& files, const ScratchDirectory& scratch,
    std::initializer_list<const char*> more_names = {}) {
  scratch.Put("in.hex", "input");
  std::filesystem::create_hard_link(scratch.Path("in.hex"), scratch.Path("hard.hex"));
  std::set<std::string> names{"in.hex", "hard.hex"};
  names.insert(more_names.begin(), more_names.end());
  auto input = files.OpenForReading(scratch.Path("in.hex"));
  for (const std::string& name : names) {
    EXPECT_FALSE(files.CanOpenForUpdate(scratch.Path(name))) << name;
    EXPECT_FALSE(ReplacesWithNew(files, scratch.Path(name))) << name;
  }
  input.reset();
  EXPECT_EQ(scratch.Get("in.hex"), "input");
  EXPECT_TRUE(files.CanOpenForUpdate(scratch.Path("hard.hex")));
  EXPECT_EQ(scratch.Names(), names);
}

/// One replacement of a file at a time, under any of its names: a second
/// one, through |another_run|'s file system, is refused until the first has
/// ended.
inline void ExpectSecondReplacementRefusedWhileTheFirstRuns(FileSystem& files,
                                                            FileSystem& another_run,
                                                            const ScratchDirectory& scratch) {
  scratch.Put("out.hex", "old");
  std::filesystem::create_hard_link(scratch.Path("out.hex"), scratch.Path("other.hex"));
  auto first = files.BeginReplacement(scratch.Path("out.hex"));
  first->Write("first", 5);
  for (const char* name : {"out.hex", "other.hex"}) {
    EXPECT_FALSE(ReplacesWithNew(another_run, scratch.Path(name))) << name;
  }
  first->Commit();
  first.reset();
  EXPECT_EQ(scratch.Get("out.hex"), "first");
  EXPECT_TRUE(ReplacesWithNew(another_run, scratch.Path("out.hex")));
  EXPECT_EQ(scratch.Get("other.hex"), "new");
}

/// A symbolic link "out.hex" to "target.hex" is followed: the file it leads
/// to gets the new content, the link stays.
inline void ExpectLinkToARegularFileIsFollowed(FileSystem& files, const ScratchDirectory& scratch) {
  scratch.Put("target.hex", "target");
  std::filesystem::create_symlink("target.hex", scratch.Path("out.hex"));
  EXPECT_TRUE(ReplacesWithNew(files, scratch.Path("out.hex")));
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.Path("out.hex")));
  EXPECT_EQ(scratch.Get("target.hex"), "new");
  EXPECT_EQ(scratch.Names(), (std::set<std::string>{"out.hex", "target.hex"}));
}

/// A file that |make_read_only| made read-only (|make_read_only| undoes it
/// when given false) fails the existence test and is not replaced; made
/// writable again, it passes.
inline void ExpectReadOnlyFileIsNoInputAndNoOutput(
    FileSystem& files, const ScratchDirectory& scratch,
    const std::function<void(const std::string& path, bool read_only)>& make_read_only) {
  scratch.Put("read-only.hex", "kept");
  const std::string path = scratch.Path("read-only.hex");
  make_read_only(path, true);
  EXPECT_FALSE(files.CanOpenForUpdate(path));
  EXPECT_FALSE(ReplacesWithNew(files, path));
  make_read_only(path, false);
  EXPECT_EQ(scratch.Get("read-only.hex"), "kept");
  EXPECT_TRUE(files.CanOpenForUpdate(path));
}

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_REPLACEMENT_CASES_H_
