#include "platform/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fake_replacement_steps.h"

namespace snstamp {
namespace {

using File = FakeReplacementFiles::File;

// Both longer than the unfinished mark, as every first line the tool
// writes is; the old content is longer than the new.
const std::string Old = ":old content, longer than the new content and the mark";
const std::string New = ":new content, longer than the mark";

// The ways a commit goes, from the facts the platform gives.
enum class Path { NewFile, Rename, InPlace, InPlaceByClone, RenameRefused };

const char* NameOf(Path path) {
  switch (path) {
    case Path::NewFile:
      return "a new file";
    case Path::Rename:
      return "a rename";
    case Path::InPlace:
      return "a rewrite in place";
    case Path::InPlaceByClone:
      return "a rewrite in place with a cloned copy";
    case Path::RenameRefused:
      return "a refused rename, then a rewrite in place";
  }
  return "?";
}

FakeReplacementFiles FilesFor(Path path) {
  FakeReplacementFiles files;
  if (path != Path::NewFile) files.old_file = File{Old, Old};
  files.can_rename = path != Path::InPlace && path != Path::InPlaceByClone;
  files.can_clone = path == Path::InPlaceByClone;
  files.rename_refused = path == Path::RenameRefused;
  return files;
}

// Writes |content| in two parts and commits; true where the commit
// succeeded, which lets go of everything at once.
bool Replace(FakeReplacementFiles& files, const std::string& content = New) {
  try {
    auto replacement = MakeReplacement(std::make_unique<FakeReplacementSteps>(files));
    const std::size_t part = std::min<std::size_t>(4, content.size());
    replacement->Write(content.data(), part);
    replacement->Write(content.data() + part, content.size() - part);
    replacement->Commit();
    EXPECT_EQ(files.open_files, 0);
    return true;
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), FakeReplacementFiles::FakeErrorCode);
    return false;
  }
}

// True where |content| holds the unfinished mark from its record type on
// (its start may still be the old file's), or is the part of it that a
// file shorter than the mark keeps: no loader takes a record of it.
bool Marked(const std::string& content) {
  const std::string_view mark(UnfinishedMark);
  if (content.size() < UnfinishedMarkSize) return mark.starts_with(content);
  return std::string_view(content).substr(UnfinishedMarkTypeOffset,
                                          mark.size() - UnfinishedMarkTypeOffset) ==
         mark.substr(UnfinishedMarkTypeOffset);
}

// What a kill leaves at one moment: the old content, the whole new one,
// or the unfinished mark with the copy of the old content named beside it;
// a copy that has its name is whole.
void ExpectKillLeavesOldNewOrMarked(const FakeReplacementFiles::Moment& moment,
                                    const std::string& old_content = Old,
                                    const std::string& new_content = New) {
  SCOPED_TRACE("killed after " + moment.step);
  if (moment.copy && moment.copy_named) {
    EXPECT_EQ(moment.copy->now, old_content);
  }
  if (!moment.under_name) return;  // nothing there yet
  const std::string& content = moment.under_name->now;
  if (content == old_content || content == new_content) return;
  EXPECT_TRUE(Marked(content)) << content;
  ASSERT_TRUE(moment.copy && moment.copy_named);
}

// What a power cut leaves at one moment: the first line's head as the
// disk holds it or as it is now (one sector, written whole), and the rest
// of the old file in any mix of the two (the disk writes what was not
// synced in any order). Each is the old content, the new one, or starts
// with the unfinished mark; where the file is not the old or the new
// content on the disk, the copy of the old content is on the disk, named.
void ExpectPowerCutLeavesOldNewOrMarked(const FakeReplacementFiles::Moment& moment,
                                        const std::string& old_content = Old,
                                        const std::string& new_content = New) {
  SCOPED_TRACE("power cut after " + moment.step);
  if (moment.copy && moment.copy_named) {
    EXPECT_EQ(moment.copy->on_disk, old_content);
  }
  if (!moment.under_name) return;
  const std::string& disk = moment.under_name->on_disk;
  const std::string& now = moment.under_name->now;
  const auto rest = [](const std::string& s) {
    return s.size() >= UnfinishedMarkSize ? s.substr(UnfinishedMarkSize) : "";
  };
  for (const std::string& head :
       {disk.substr(0, UnfinishedMarkSize), now.substr(0, UnfinishedMarkSize)}) {
    if (Marked(head)) continue;
    ASSERT_EQ(rest(disk), rest(now)) << "a mix behind a first line a loader may take: " << head;
    const std::string content = head + rest(now);
    EXPECT_TRUE(content == old_content || content == new_content) << content;
  }
  if ((disk != old_content || now != old_content) && (disk != new_content || now != new_content)) {
    EXPECT_TRUE(moment.copy && moment.copy_named);
  }
}

// Every way a commit goes, killed or cut off from power after each of its
// steps, leaves the old content, the whole new one, or a file no loader
// takes with the old content beside it.
TEST(ReplacementProtocol, KillOrPowerCutAtAnyStepLeavesOldNewOrMarked) {
  for (const Path path :
       {Path::NewFile, Path::Rename, Path::InPlace, Path::InPlaceByClone, Path::RenameRefused}) {
    SCOPED_TRACE(NameOf(path));
    FakeReplacementFiles files = FilesFor(path);
    ASSERT_TRUE(Replace(files));
    ASSERT_TRUE(files.old_file);
    EXPECT_EQ(files.old_file->now, New);
    EXPECT_EQ(files.old_file->on_disk, New);
    EXPECT_FALSE(files.temporary);
    EXPECT_FALSE(files.copy);
    for (const auto& moment : files.moments) {
      ExpectKillLeavesOldNewOrMarked(moment);
      ExpectPowerCutLeavesOldNewOrMarked(moment);
    }
  }
}

// The unfinished mark comes first and on its own, and the true first
// bytes last, each synced before the next write.
TEST(ReplacementProtocol, RewriteInPlaceWritesTheMarkFirstAndTheFirstBytesLast) {
  FakeReplacementFiles files = FilesFor(Path::InPlace);
  ASSERT_TRUE(Replace(files));
  std::vector<std::string> old_file_steps;
  for (const std::string& step : files.steps) {
    if (step.ends_with(" OldFile") && !step.starts_with("Read") && !step.starts_with("Size") &&
        !step.starts_with("Close")) {
      old_file_steps.push_back(step);
    }
  }
  EXPECT_EQ(old_file_steps,
            (std::vector<std::string>{"Write OldFile", "Sync OldFile", "Write OldFile",
                                      "Sync OldFile", "Write OldFile", "Truncate OldFile",
                                      "Sync OldFile", "Write OldFile", "Sync OldFile"}));
  const auto at = [&](const std::string& step) {
    return std::find(files.steps.begin(), files.steps.end(), step) - files.steps.begin();
  };
  EXPECT_LT(at("Sync CopyOfOld"), at("NameCopyOfOld"));
  EXPECT_LT(at("NameCopyOfOld"), at("Write OldFile"));
  EXPECT_LT(at("HoldInterruptions"), at("CreateCopyOfOld"));
  EXPECT_LT(at("PrepareOverwrite"), at("Write OldFile"));
  EXPECT_LT(at("RemoveCopyOfOld"), at("Close Temporary"));
}

// A failure at any step gives what the file layer promises: the failure
// raised, the old content under the name (nothing where there was none),
// the privileges a write clears put back, no temporary, and no copy of
// the old content. A failure that lasts through the write-back leaves the
// unfinished mark and the copy, which holds the old content.
TEST(ReplacementProtocol, FailureAtAnyStepKeepsTheOldContent) {
  struct Case {
    Path path;
    std::vector<FakeReplacementFiles::Failure> failures;
    bool copy_kept;
  };
  const std::vector<Case> cases = {
      {Path::NewFile, {{"HoldOldFile", 1, 0}}, false},
      {Path::NewFile, {{"CreateTemporary", 1, 0}}, false},
      {Path::NewFile, {{"Write Temporary", 2, 0}}, false},
      {Path::NewFile, {{"Sync Temporary", 1, 0}}, false},
      {Path::NewFile, {{"PlaceNewFile", 1, 0}}, false},
      {Path::Rename, {{"CheckStillUnderTheName", 1, 0}}, false},
      {Path::Rename, {{"CanRenameIntoPlace", 1, 0}}, false},
      {Path::Rename, {{"Sync Temporary", 1, 0}}, false},
      {Path::Rename, {{"RenameIntoPlace", 1, 0}}, false},
      {Path::InPlace, {{"HoldInterruptions", 1, 0}}, false},
      {Path::InPlace, {{"CreateCopyOfOld", 1, 0}}, false},
      {Path::InPlace, {{"Read OldFile", 1, 0}}, false},
      {Path::InPlace, {{"Write CopyOfOld", 1, 0}}, false},
      {Path::InPlace, {{"Truncate CopyOfOld", 1, 0}}, false},
      {Path::InPlace, {{"Sync CopyOfOld", 1, 0}}, false},
      {Path::InPlace, {{"NameCopyOfOld", 1, 0}}, false},
      {Path::InPlace, {{"PrepareOverwrite", 1, 0}}, false},
      // Once: the write-back puts the old content back.
      {Path::InPlace, {{"Write OldFile", 1, 1}}, false},
      {Path::InPlace, {{"Sync OldFile", 1, 1}}, false},
      {Path::InPlace, {{"Write OldFile", 2, 1}}, false},
      {Path::InPlace, {{"Truncate OldFile", 1, 1}}, false},
      {Path::InPlace, {{"Sync OldFile", 2, 1}}, false},
      {Path::InPlace, {{"Write OldFile", 3, 1}}, false},
      {Path::InPlace, {{"Write OldFile", 4, 1}}, false},
      {Path::InPlace, {{"Sync OldFile", 3, 1}}, false},
      {Path::InPlace, {{"Sync OldFile", 4, 1}}, false},
      {Path::InPlace, {{"Read Temporary", 1, 1}}, false},
      {Path::InPlace, {{"Read Temporary", 2, 0}}, false},
      {Path::RenameRefused, {{"Write OldFile", 1, 1}}, false},
      {Path::InPlaceByClone, {{"Sync CopyOfOld", 1, 0}}, false},
      {Path::InPlaceByClone, {{"Write OldFile", 1, 1}}, false},
      // Lasting: a cloned copy is cloned back, which takes no room.
      {Path::InPlaceByClone, {{"Write OldFile", 2, 0}}, false},
      {Path::InPlaceByClone, {{"Sync OldFile", 2, 1}}, false},
      {Path::InPlaceByClone, {{"Truncate OldFile", 1, 1}}, false},
      // Lasting, before any byte changed: nothing to write back.
      {Path::InPlace, {{"Write OldFile", 1, 0}}, false},
      // Lasting: the write-back fails too, and the copy stays.
      {Path::InPlace, {{"Write OldFile", 2, 0}}, true},
      {Path::InPlace, {{"Sync OldFile", 2, 0}}, true},
      {Path::InPlace, {{"Truncate OldFile", 1, 0}}, true},
      {Path::InPlaceByClone, {{"Write OldFile", 2, 0}, {"CloneIntoOldFile", 1, 0}}, true},
      {Path::InPlaceByClone, {{"Write OldFile", 2, 0}, {"CloneIntoOldFile", 2, 0}}, true},
      {Path::InPlaceByClone, {{"Truncate OldFile", 1, 0}}, true},
      {Path::InPlaceByClone, {{"Sync OldFile", 2, 0}}, true},
  };
  for (const Case& c : cases) {
    std::string failing;
    for (const auto& failure : c.failures) {
      failing += ", " + failure.step + " failing from call " + std::to_string(failure.from) +
                 (failure.count == 0 ? " on" : " once");
    }
    SCOPED_TRACE(NameOf(c.path) + failing);
    FakeReplacementFiles files = FilesFor(c.path);
    files.failures = c.failures;
    EXPECT_FALSE(Replace(files));
    EXPECT_EQ(files.open_files, 0);
    EXPECT_FALSE(files.temporary);
    if (c.path == Path::NewFile) {
      EXPECT_FALSE(files.renamed);
      continue;
    }
    ASSERT_TRUE(files.old_file);
    if (c.copy_kept) {
      EXPECT_TRUE(Marked(files.old_file->now)) << files.old_file->now;
      ASSERT_TRUE(files.copy);
      EXPECT_EQ(files.copy->on_disk, Old);
    } else {
      EXPECT_EQ(files.old_file->now, Old);
      EXPECT_EQ(files.old_file->on_disk, Old);
      EXPECT_FALSE(files.copy);
      EXPECT_FALSE(files.privileges_cleared);
    }
  }
}

// Whether anything is to be written back is decided on the whole old file:
// an old file whose first byte alone the mark changed, or whose first block
// the rewrite gave back, is written back, never taken for unchanged.
TEST(ReplacementProtocol, WriteBackLooksAtTheWholeOldFile) {
  const std::string tail(70'000, 'a');
  struct Case {
    const char* what;
    std::string old_content, new_content;
    FakeReplacementFiles::Failure failure;
  };
  const Case cases[] = {
      // From the write that follows the mark on, every write fails, the
      // write-back's too: the copy stays.
      {"the mark's first byte its only change",
       "x" + std::string(UnfinishedMark + 1) + tail,
       UnfinishedMark + tail,
       {"Write OldFile", 3, 0}},
      // The last sync fails once: the first block is as it was, the rest
      // is not, and is written back.
      {"changed past the first block alone", Old + tail, Old + tail + "b", {"Sync OldFile", 4, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReplacementFiles files = FilesFor(Path::InPlace);
    files.old_file = File{c.old_content, c.old_content};
    files.failures = {c.failure};
    EXPECT_FALSE(Replace(files, c.new_content));
    if (c.failure.count == 0) {
      ASSERT_TRUE(files.copy);
      EXPECT_EQ(files.copy->on_disk, c.old_content);
    } else {
      EXPECT_EQ(files.old_file->on_disk, c.old_content);
    }
  }
}

// An old file that a stopped rewrite left unfinished holds nothing a
// loader takes, and the copy beside it, if any, is the image: it is not
// copied aside again. The rewrite succeeds, or fails and leaves it
// unfinished.
TEST(ReplacementProtocol, UnfinishedOldFileIsNotCopiedAside) {
  const std::string unfinished = UnfinishedMark + Old.substr(UnfinishedMarkSize) + "junk";
  for (const int failing_write : {0, 2, 3}) {
    SCOPED_TRACE("writes to the old file failing from " + std::to_string(failing_write));
    FakeReplacementFiles files = FilesFor(Path::InPlace);
    files.old_file = File{unfinished, unfinished};
    if (failing_write != 0) {
      files.failures = {{"Write OldFile", failing_write, 0}};
    }
    EXPECT_EQ(Replace(files), failing_write == 0);
    EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "CreateCopyOfOld"), 0);
    EXPECT_FALSE(files.copy);
    ASSERT_TRUE(files.old_file);
    EXPECT_TRUE(failing_write == 0 ? files.old_file->on_disk == New
                                   : Marked(files.old_file->on_disk))
        << files.old_file->on_disk;
  }
}

// Content shorter than the mark (an old file the tool did not write, or
// an empty one) is written over the old file and written back byte for
// byte, the file cut to it; a kill or a power cut finds it whole, or a
// part of the mark that no loader takes.
TEST(ReplacementProtocol, ContentShorterThanTheMarkIsWrittenWhole) {
  struct Case {
    std::string old_content, new_content;
    int failing_sync;  // the sync of the old file that fails once; 0: none
  };
  const Case cases[] = {
      {"", New, 2},     {":00000001FF\r\n", New, 2}, {Old, ":00000001FF\r\n", 0}, {Old, "", 0},
      {"short", "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("old \"" + c.old_content + "\", new \"" + c.new_content + "\"");
    FakeReplacementFiles files = FilesFor(Path::InPlace);
    files.old_file = File{c.old_content, c.old_content};
    files.read_limit = 5;  // the first bytes too come in several reads
    if (c.failing_sync != 0) {
      files.failures = {{"Sync OldFile", c.failing_sync, 1}};
    }
    EXPECT_EQ(Replace(files, c.new_content), c.failing_sync == 0);
    ASSERT_TRUE(files.old_file);
    const std::string& expected = c.failing_sync == 0 ? c.new_content : c.old_content;
    EXPECT_EQ(files.old_file->now, expected);
    EXPECT_EQ(files.old_file->on_disk, expected);
    EXPECT_FALSE(files.copy);
    for (const auto& moment : files.moments) {
      ExpectKillLeavesOldNewOrMarked(moment, c.old_content, c.new_content);
      ExpectPowerCutLeavesOldNewOrMarked(moment, c.old_content, c.new_content);
    }
  }
}

// Without a copy of the old content, a failed write could not be undone:
// an old file that may be written but not read is not written.
TEST(ReplacementProtocol, OldFileThatCannotBeReadIsNeverWrittenInPlace) {
  FakeReplacementFiles files = FilesFor(Path::InPlace);
  files.old_readable = false;
  EXPECT_FALSE(Replace(files));
  EXPECT_EQ(files.old_file->now, Old);
  EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "Write OldFile"), 0);
}

}  // namespace
}  // namespace snstamp
