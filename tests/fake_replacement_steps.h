// Replacement steps over files in memory, for tests of the replacement
// protocol: any step fails on demand, and each step leaves a record of what
// a kill or a power cut at that instant would find.
#ifndef SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_
#define SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/replacement.h"

namespace snstamp {

/// The files that one replacement over FakeReplacementSteps works on, kept
/// by the test.
struct FakeReplacementFiles {
  /// The error code of every failure the fake raises.
  static constexpr int FakeErrorCode = 1006;

  /// A file as it is now and as the disk holds it (at its last sync).
  struct File {
    std::string now;
    std::string on_disk;
  };

  /// What is under the target name: the old file until a rename or a new
  /// file puts the temporary there. Nothing where the name leads nowhere.
  std::optional<File> old_file;
  std::optional<File> temporary;
  std::optional<File> copy;
  /// The directory takes the copy of the old content, which gets a name
  /// there once it is whole.
  bool copy_beside = true;
  bool copy_named = false;
  /// The name of the target holds the temporary's content now.
  bool renamed = false;

  /// The answer of the platform's rename rule.
  bool can_rename = true;
  /// The file system refuses the rename (a mount point).
  bool rename_refused = false;
  bool old_readable = true;
  /// Where not 0, each read gives at most this many bytes, as a read may.
  std::size_t read_limit = 0;
  /// The file system clones a file's content without copying it, a block
  /// of this size at a time.
  bool can_clone = false;
  static constexpr std::size_t CloneBlockSize = 32;
  bool privileges_cleared = false;
  /// The files the steps opened that have not gone yet.
  int open_files = 0;

  /// A step, by its name ("Write OldFile", "Sync Temporary", ...), that
  /// fails from its |from|th call (from 1) on: the |count| calls from there,
  /// or every later one where |count| is 0.
  struct Failure {
    std::string step;
    int from = 1;
    int count = 0;
  };
  std::vector<Failure> failures;

  /// The steps in the order they were taken.
  std::vector<std::string> steps;
  /// What each step left: the state that a kill right after it would find.
  struct Moment {
    std::string step;
    std::optional<File> under_name;
    std::optional<File> copy;
    bool copy_named = false;
  };
  std::vector<Moment> moments;
};

/// Counts the steps and the files' calls, fails those the test names, and
/// records what each left.
class FakeStepLog {
 public:
  explicit FakeStepLog(FakeReplacementFiles& files) : files_(files) {}
  FakeReplacementFiles& files() { return files_; }

  /// Counts a call of |step| and fails it where the test says so.
  void Step(const std::string& step) {
    files_.steps.push_back(step);
    const int call = ++calls_[step];
    for (const auto& failure : files_.failures) {
      if (failure.step == step && call >= failure.from &&
          (failure.count == 0 || call < failure.from + failure.count)) {
        Fail();
      }
    }
  }
  /// Counts a step that cannot fail.
  void Note(const std::string& step) { files_.steps.push_back(step); }
  void Moment(const std::string& step) {
    files_.moments.push_back({step, files_.old_file, files_.copy, files_.copy_named});
  }
  [[noreturn]] static void Fail() { throw PlatformError(FakeReplacementFiles::FakeErrorCode); }

 private:
  FakeReplacementFiles& files_;
  std::map<std::string, int> calls_;
};

/// One of the files in memory, its calls named "<call> <name>" ("Write
/// OldFile"). As it goes it notes "Close <name>"; the temporary goes, and
/// so does a copy that has no name of its own.
class FakeStagedFile : public StagedFile, public CopyOfOld, public ClonedCopy {
 public:
  enum Which { OldFile, Temporary, Copy };
  FakeStagedFile(FakeStepLog& log, Which which) : log_(log), which_(which) {
    ++log_.files().open_files;
  }
  ~FakeStagedFile() override {
    log_.Note("Close " + Name_());
    --log_.files().open_files;
    if (which_ == Temporary) log_.files().temporary.reset();
    if (which_ == Copy && !log_.files().copy_named) log_.files().copy.reset();
  }
  FakeStagedFile(const FakeStagedFile&) = delete;
  FakeStagedFile& operator=(const FakeStagedFile&) = delete;

  std::size_t Read(std::uint64_t offset, char* buffer, std::size_t size) override {
    log_.Step("Read " + Name_());
    if (which_ == OldFile && !log_.files().old_readable) FakeStepLog::Fail();
    const std::string& content = Content().now;
    if (offset >= content.size()) return 0;
    std::size_t count = std::min<std::size_t>(size, content.size() - offset);
    if (log_.files().read_limit != 0) count = std::min(count, log_.files().read_limit);
    content.copy(buffer, count, offset);
    return count;
  }
  void Write(std::uint64_t offset, const char* data, std::size_t size) override {
    log_.Step("Write " + Name_());
    std::string& content = Content().now;
    if (content.size() < offset + size) content.resize(offset + size);
    content.replace(offset, size, data, size);
    log_.Moment("Write " + Name_());
  }
  void Truncate(std::uint64_t size) override {
    log_.Step("Truncate " + Name_());
    Content().now.resize(size);
    log_.Moment("Truncate " + Name_());
  }
  void Sync() override {
    log_.Step("Sync " + Name_());
    Content().on_disk = Content().now;
    log_.Moment("Sync " + Name_());
  }
  std::uint64_t Size() override {
    log_.Step("Size " + Name_());
    return Content().now.size();
  }

  // The copy's own calls.
  StagedFile& File() override { return *this; }
  ClonedCopy* AsClone() override { return log_.files().can_clone ? this : nullptr; }
  void Name() override {
    log_.Step("NameCopyOfOld");
    log_.files().copy_named = log_.files().copy_beside;
    log_.Moment("NameCopyOfOld");
  }
  void Remove() override {
    log_.Note("RemoveCopyOfOld");
    log_.files().copy.reset();
    log_.Moment("RemoveCopyOfOld");
  }
  void CloneIntoOldFile(std::uint64_t offset) override {
    log_.Step("CloneIntoOldFile");
    constexpr std::size_t Block = FakeReplacementFiles::CloneBlockSize;
    const std::size_t from = (offset + Block - 1) / Block * Block;
    std::string& old = Of(OldFile).now;
    const std::string& copy = log_.files().copy->now;
    if (from < copy.size()) {
      if (from > 0 && old.size() > copy.size()) old.resize(from);
      if (old.size() < copy.size()) old.resize(copy.size());
      old.replace(from, copy.size() - from, copy, from);
    }
    log_.Moment("CloneIntoOldFile");
  }

 private:
  std::string Name_() const {
    return which_ == OldFile ? "OldFile" : which_ == Temporary ? "Temporary" : "CopyOfOld";
  }
  FakeReplacementFiles::File& Of(Which which) {
    FakeReplacementFiles& files = log_.files();
    switch (which) {
      case OldFile:
        return files.renamed ? *files.temporary : *files.old_file;
      case Temporary:
        return *files.temporary;
      case Copy:
        return *files.copy;
    }
    return *files.temporary;
  }
  FakeReplacementFiles::File& Content() { return Of(which_); }

  FakeStepLog& log_;
  Which which_;
};

class FakeReplacementSteps : public ReplacementSteps {
 public:
  explicit FakeReplacementSteps(FakeReplacementFiles& files) : log_(files) {}

  std::unique_ptr<StagedFile> HoldOldFile() override {
    log_.Step("HoldOldFile");
    if (!files().old_file) return nullptr;
    return std::make_unique<FakeStagedFile>(log_, FakeStagedFile::OldFile);
  }
  std::unique_ptr<StagedFile> CreateTemporary() override {
    log_.Step("CreateTemporary");
    files().temporary = FakeReplacementFiles::File{};
    log_.Moment("CreateTemporary");
    return std::make_unique<FakeStagedFile>(log_, FakeStagedFile::Temporary);
  }
  void PlaceNewFile() override {
    log_.Step("PlaceNewFile");
    files().old_file = files().temporary;
    files().renamed = true;
    log_.Moment("PlaceNewFile");
  }
  void CheckStillUnderTheName() override { log_.Step("CheckStillUnderTheName"); }
  void PrepareTemporaryForRename() override { log_.Step("PrepareTemporaryForRename"); }
  bool CanRenameIntoPlace() override {
    log_.Step("CanRenameIntoPlace");
    return files().can_rename;
  }
  bool RenameIntoPlace() override {
    log_.Step("RenameIntoPlace");
    if (files().rename_refused) return false;
    files().old_file = files().temporary;
    files().renamed = true;
    log_.Moment("RenameIntoPlace");
    return true;
  }
  std::unique_ptr<CopyOfOld> CreateCopyOfOld() override {
    log_.Step("CreateCopyOfOld");
    files().copy = FakeReplacementFiles::File{};
    files().copy_named = false;
    if (files().can_clone) files().copy->now = files().old_file->now;
    log_.Moment("CreateCopyOfOld");
    return std::make_unique<FakeStagedFile>(log_, FakeStagedFile::Copy);
  }
  void PrepareOverwrite(std::uint64_t /*size*/) override {
    log_.Step("PrepareOverwrite");
    files().privileges_cleared = true;
  }
  void RestoreAfterOverwrite(bool /*old_content*/) override {
    log_.Note("RestoreAfterOverwrite");
    files().privileges_cleared = false;
  }
  std::unique_ptr<Held> HoldInterruptions() override {
    log_.Step("HoldInterruptions");
    return std::make_unique<Held>();
  }

 private:
  FakeReplacementFiles& files() { return log_.files(); }

  FakeStepLog log_;
};

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_
