#include "platform/replacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/fake_replacement_steps.h"

namespace snstamp {
namespace {

using File = FakeReplacementFiles::File;

const std::string Old = "old content, longer than the new one";
const std::string New = ":new content";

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
    replacement->Write(content.data(), 4);
    replacement->Write(content.data() + 4, content.size() - 4);
    replacement->Commit();
    EXPECT_EQ(files.steps.back(), "Discard");
    return true;
  } catch (const PlatformError& error) {
    EXPECT_EQ(error.code(), FakeReplacementFiles::FakeErrorCode);
    return false;
  }
}

bool Marked(const std::string& content) { return content.starts_with(UnfinishedMark); }

// What a kill leaves at one moment: the old content, the whole new one,
// or the unfinished mark with the copy of the old content named beside it.
void ExpectKillLeavesOldNewOrMarked(const FakeReplacementFiles::Moment& moment) {
  SCOPED_TRACE("killed after " + moment.step);
  if (!moment.under_name) return;  // nothing there yet
  const std::string& content = moment.under_name->now;
  if (content == Old || content == New) return;
  EXPECT_TRUE(Marked(content)) << content;
  ASSERT_TRUE(moment.copy && moment.copy_named);
  EXPECT_EQ(moment.copy->now, Old);
}

// What a power cut leaves at one moment: the first line's head as the
// disk holds it or as it is now (one sector, written whole), and the rest
// of the old file in any mix of the two (the disk writes what was not
// synced in any order). Each is the old content, the new one, or starts
// with the unfinished mark; where the file is not the old or the new
// content on the disk, the copy of the old content is on the disk, named.
void ExpectPowerCutLeavesOldNewOrMarked(const FakeReplacementFiles::Moment& moment) {
  SCOPED_TRACE("power cut after " + moment.step);
  if (!moment.under_name) return;
  const std::string& disk = moment.under_name->on_disk;
  const std::string& now = moment.under_name->now;
  const auto rest = [](const std::string& s) { return s.size() >= 2 ? s.substr(2) : ""; };
  for (const std::string& head : {disk.substr(0, 2), now.substr(0, 2)}) {
    if (head == UnfinishedMark) continue;
    ASSERT_EQ(rest(disk), rest(now)) << "a mix behind a first line a loader may take: " << head;
    const std::string content = head + rest(now);
    EXPECT_TRUE(content == Old || content == New) << content;
  }
  if ((disk != Old || now != Old) && (disk != New || now != New)) {
    EXPECT_TRUE(moment.copy && moment.copy_named && moment.copy->on_disk == Old);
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
    if (step.ends_with(" OldFile") && !step.starts_with("Read") && !step.starts_with("SizeOf")) {
      old_file_steps.push_back(step);
    }
  }
  EXPECT_EQ(old_file_steps,
            (std::vector<std::string>{"Write OldFile", "Sync OldFile", "Write OldFile",
                                      "Truncate OldFile", "Sync OldFile", "Write OldFile",
                                      "Sync OldFile"}));
  const auto at = [&](const std::string& step) {
    return std::find(files.steps.begin(), files.steps.end(), step) - files.steps.begin();
  };
  EXPECT_LT(at("Sync CopyOfOld"), at("Write OldFile"));
  EXPECT_LT(at("HoldInterruptions"), at("CreateCopyOfOld"));
  EXPECT_LT(at("ClearPrivilegesForWriting"), at("Write OldFile"));
  EXPECT_LT(at("RemoveCopyOfOld"), at("Discard"));
}

// A failure at any step gives what the file layer promises: the failure
// raised, the old content under the name (nothing where there was none),
// the privileges a write clears put back, no temporary, and no copy of
// the old content. A failure that lasts through the write-back leaves the
// unfinished mark and the copy, which holds the old content.
TEST(ReplacementProtocol, FailureAtAnyStepKeepsTheOldContent) {
  struct Case {
    Path path;
    std::string step;
    int from;
    int count;  // 0: every call from |from| on
    bool copy_kept;
  };
  const std::vector<Case> cases = {
      {Path::NewFile, "HoldOldFile", 1, 0, false},
      {Path::NewFile, "CreateTemporary", 1, 0, false},
      {Path::NewFile, "Write Temporary", 2, 0, false},
      {Path::NewFile, "Sync Temporary", 1, 0, false},
      {Path::NewFile, "PlaceNewFile", 1, 0, false},
      {Path::Rename, "CheckStillUnderTheName", 1, 0, false},
      {Path::Rename, "PrepareTemporary", 1, 0, false},
      {Path::Rename, "CanRenameIntoPlace", 1, 0, false},
      {Path::Rename, "Sync Temporary", 1, 0, false},
      {Path::Rename, "RenameIntoPlace", 1, 0, false},
      {Path::InPlace, "HoldInterruptions", 1, 0, false},
      {Path::InPlace, "CreateCopyOfOld", 1, 0, false},
      {Path::InPlace, "Read OldFile", 1, 0, false},
      {Path::InPlace, "Write CopyOfOld", 1, 0, false},
      {Path::InPlace, "Truncate CopyOfOld", 1, 0, false},
      {Path::InPlace, "Sync CopyOfOld", 1, 0, false},
      {Path::InPlace, "ReserveGrowth", 1, 0, false},
      {Path::InPlace, "ClearPrivilegesForWriting", 1, 0, false},
      // Once: the write-back puts the old content back.
      {Path::InPlace, "Write OldFile", 1, 1, false},
      {Path::InPlace, "Sync OldFile", 1, 1, false},
      {Path::InPlace, "Write OldFile", 2, 1, false},
      {Path::InPlace, "Truncate OldFile", 1, 1, false},
      {Path::InPlace, "Sync OldFile", 2, 1, false},
      {Path::InPlace, "Write OldFile", 3, 1, false},
      {Path::InPlace, "Sync OldFile", 3, 1, false},
      {Path::InPlace, "Read Temporary", 1, 1, false},
      {Path::InPlace, "Read Temporary", 2, 0, false},
      {Path::RenameRefused, "Write OldFile", 1, 1, false},
      {Path::InPlaceByClone, "Sync CopyOfOld", 1, 0, false},
      {Path::InPlaceByClone, "Write OldFile", 1, 1, false},
      // Lasting, before any byte changed: nothing to write back.
      {Path::InPlace, "Write OldFile", 1, 0, false},
      // Lasting: the write-back fails too, and the copy stays.
      {Path::InPlace, "Write OldFile", 2, 0, true},
      {Path::InPlace, "Sync OldFile", 2, 0, true},
      {Path::InPlace, "Truncate OldFile", 1, 0, true},
      {Path::InPlaceByClone, "Write OldFile", 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NameOf(c.path)) + ", " + c.step + " failing from call " +
                 std::to_string(c.from) + (c.count == 0 ? " on" : " once"));
    FakeReplacementFiles files = FilesFor(c.path);
    files.failure = FakeReplacementFiles::Failure{c.step, c.from, c.count};
    EXPECT_FALSE(Replace(files));
    EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "Discard"), 1);
    EXPECT_FALSE(files.temporary);
    if (c.path == Path::NewFile) {
      EXPECT_FALSE(files.renamed);
      continue;
    }
    ASSERT_TRUE(files.old_file);
    if (c.copy_kept) {
      EXPECT_TRUE(Marked(files.old_file->on_disk)) << files.old_file->on_disk;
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

// Without a copy of the old content, a failed write could not be undone:
// an old file that may be written but not read is not written.
// Whether anything is to be written back is decided on the whole old file:
// an old file that a stopped run left marked unfinished, or whose first
// byte alone the mark changed, is written back or its copy kept, never
// taken for unchanged.
TEST(ReplacementProtocol, WriteBackLooksAtTheWholeOldFile) {
  struct Case {
    const char* what;
    std::string old_content, new_content;
    int failing_write;  // the first of the writes to the old file that fail
  };
  const std::string tail(70'000, 'a');
  const Case cases[] = {
      {"marked, changed past the first block", UnfinishedMark + tail,
       UnfinishedMark + tail.substr(0, 65'534) + std::string(10'000, 'b'), 3},
      {"the mark's first byte its only change", std::string("x!") + tail, ":!" + tail, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeReplacementFiles files = FilesFor(Path::InPlace);
    files.old_file = File{c.old_content, c.old_content};
    // From that write on every write fails, the write-back's too.
    files.failure = FakeReplacementFiles::Failure{"Write OldFile", c.failing_write, 0};
    EXPECT_FALSE(Replace(files, c.new_content));
    ASSERT_TRUE(files.copy);
    EXPECT_EQ(files.copy->on_disk, c.old_content);
  }
}

TEST(ReplacementProtocol, OldFileThatCannotBeReadIsNeverWrittenInPlace) {
  FakeReplacementFiles files = FilesFor(Path::InPlace);
  files.old_readable = false;
  EXPECT_FALSE(Replace(files));
  EXPECT_EQ(files.old_file->now, Old);
  EXPECT_EQ(std::count(files.steps.begin(), files.steps.end(), "Write OldFile"), 0);
}

}  // namespace
}  // namespace snstamp
