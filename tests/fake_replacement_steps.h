// Replacement steps over files in memory, for tests of the replacement
// protocol: any step fails on demand, and each step leaves a record of what
// a kill or a power cut at that instant would find.
#ifndef SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_
#define SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_

#include <algorithm>
#include <cstdint>
#include <map>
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

class FakeReplacementSteps : public ReplacementSteps {
 public:
  explicit FakeReplacementSteps(FakeReplacementFiles& files) : files_(files) {}

  bool HoldOldFile() override {
    Step("HoldOldFile");
    return files_.old_file.has_value();
  }
  void CreateTemporary() override {
    Step("CreateTemporary");
    files_.temporary = FakeReplacementFiles::File{};
    Moment("CreateTemporary");
  }
  std::size_t Read(Staged file, std::uint64_t offset, char* buffer, std::size_t size) override {
    Step("Read " + NameOf(file));
    if (file == Staged::OldFile && !files_.old_readable) Fail();
    const std::string& content = Of(file).now;
    if (offset >= content.size()) return 0;
    std::size_t count = std::min<std::size_t>(size, content.size() - offset);
    if (files_.read_limit != 0) count = std::min(count, files_.read_limit);
    content.copy(buffer, count, offset);
    return count;
  }
  void Write(Staged file, std::uint64_t offset, const char* data, std::size_t size) override {
    Step("Write " + NameOf(file));
    std::string& content = Of(file).now;
    if (content.size() < offset + size) content.resize(offset + size);
    content.replace(offset, size, data, size);
    Moment("Write " + NameOf(file));
  }
  void Truncate(Staged file, std::uint64_t size) override {
    Step("Truncate " + NameOf(file));
    Of(file).now.resize(size);
    Moment("Truncate " + NameOf(file));
  }
  void Sync(Staged file) override {
    Step("Sync " + NameOf(file));
    Of(file).on_disk = Of(file).now;
    Moment("Sync " + NameOf(file));
  }
  std::uint64_t SizeOf(Staged file) override {
    Step("SizeOf " + NameOf(file));
    return Of(file).now.size();
  }
  void PlaceNewFile() override {
    Step("PlaceNewFile");
    files_.old_file = files_.temporary;
    files_.renamed = true;
    Moment("PlaceNewFile");
  }
  void CheckStillUnderTheName() override { Step("CheckStillUnderTheName"); }
  void PrepareTemporary() override { Step("PrepareTemporary"); }
  bool CanRenameIntoPlace() override {
    Step("CanRenameIntoPlace");
    return files_.can_rename;
  }
  bool RenameIntoPlace() override {
    Step("RenameIntoPlace");
    if (files_.rename_refused) return false;
    files_.old_file = files_.temporary;
    files_.renamed = true;
    Moment("RenameIntoPlace");
    return true;
  }
  void CreateCopyOfOld() override {
    Step("CreateCopyOfOld");
    if (!files_.old_readable) Fail();
    files_.copy = FakeReplacementFiles::File{};
    files_.copy_named = false;
    Moment("CreateCopyOfOld");
  }
  bool CloneOldIntoCopy() override {
    Step("CloneOldIntoCopy");
    if (!files_.can_clone) return false;
    files_.copy->now = files_.old_file->now;
    Moment("CloneOldIntoCopy");
    return true;
  }
  void NameCopyOfOld() override {
    Step("NameCopyOfOld");
    files_.copy_named = files_.copy_beside;
    Moment("NameCopyOfOld");
  }
  void CloneCopyIntoOld(std::uint64_t offset) override {
    Step("CloneCopyIntoOld");
    constexpr std::size_t Block = FakeReplacementFiles::CloneBlockSize;
    const std::size_t from = (offset + Block - 1) / Block * Block;
    std::string& old = Of(Staged::OldFile).now;
    const std::string& copy = files_.copy->now;
    if (from < copy.size()) {
      if (old.size() < copy.size()) old.resize(copy.size());
      old.replace(from, copy.size() - from, copy, from);
    }
    Moment("CloneCopyIntoOld");
  }
  void RemoveCopyOfOld() override {
    files_.steps.push_back("RemoveCopyOfOld");
    files_.copy.reset();
    Moment("RemoveCopyOfOld");
  }
  void ReserveGrowth(std::uint64_t /*size*/) override { Step("ReserveGrowth"); }
  void ClearPrivilegesForWriting() override {
    Step("ClearPrivilegesForWriting");
    files_.privileges_cleared = true;
  }
  void RestorePrivileges() override {
    files_.steps.push_back("RestorePrivileges");
    files_.privileges_cleared = false;
  }
  std::unique_ptr<Held> HoldInterruptions() override {
    Step("HoldInterruptions");
    return std::make_unique<Held>();
  }
  void Discard() override {
    files_.steps.push_back("Discard");
    files_.temporary.reset();
    if (!files_.copy_named) files_.copy.reset();
  }

 private:
  static std::string NameOf(Staged file) {
    switch (file) {
      case Staged::OldFile:
        return "OldFile";
      case Staged::Temporary:
        return "Temporary";
      case Staged::CopyOfOld:
        return "CopyOfOld";
    }
    return "?";
  }
  FakeReplacementFiles::File& Of(Staged file) {
    switch (file) {
      case Staged::OldFile:
        return files_.renamed ? *files_.temporary : *files_.old_file;
      case Staged::Temporary:
        return *files_.temporary;
      case Staged::CopyOfOld:
        return *files_.copy;
    }
    return *files_.temporary;
  }
  [[noreturn]] static void Fail() { throw PlatformError(FakeReplacementFiles::FakeErrorCode); }
  // Counts a call of |step| and fails it where the test says so.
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
  void Moment(const std::string& step) {
    files_.moments.push_back({step, files_.old_file, files_.copy, files_.copy_named});
  }

  FakeReplacementFiles& files_;
  std::map<std::string, int> calls_;
};

}  // namespace snstamp

#endif  // SNSTAMP_TESTS_FAKE_REPLACEMENT_STEPS_H_
