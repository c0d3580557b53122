#include "platform/replacement.h"

#include <utility>
#include <vector>

namespace snstamp {

namespace {

// The new content goes to a private temporary first, so that a read error,
// a refused first line or a full disk never touches the old file. At commit
// it is renamed into place only where, under the name, it would be
// indistinguishable from the old file to everyone who can reach it;
// otherwise it is written over the old file, which keeps every identity by
// construction.
class Replacement : public ReplacementFile {
 public:
  explicit Replacement(std::unique_ptr<ReplacementSteps> steps) : steps_(std::move(steps)) {
    try {
      has_old_file_ = steps_->HoldOldFile();
      steps_->CreateTemporary();
    } catch (...) {
      steps_->Discard();
      throw;
    }
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() override { steps_->Discard(); }

  void Write(const char* data, std::size_t size) override {
    steps_->Write(Staged::Temporary, size_, data, size);
    size_ += size;
  }

  void Commit() override {
    if (!has_old_file_) {
      steps_->Sync(Staged::Temporary);
      steps_->PlaceNewFile();
    } else {
      steps_->CheckStillUnderTheName();
      steps_->PrepareTemporary();
      if (steps_->CanRenameIntoPlace()) {
        steps_->Sync(Staged::Temporary);
        steps_->RenameIntoPlace();
      } else {
        RewriteInPlace();
      }
    }
    steps_->Discard();
  }

 private:
  // Copies the whole content of |from| over |to| from its start and ends
  // |to| where it ends; returns its size.
  std::uint64_t CopyAll(Staged from, Staged to) {
    constexpr std::size_t BlockSize = std::size_t{64} * 1024;
    std::vector<char> block(BlockSize);
    std::uint64_t offset = 0;
    while (const std::size_t count = steps_->Read(from, offset, block.data(), block.size())) {
      steps_->Write(to, offset, block.data(), count);
      offset += count;
    }
    steps_->Truncate(to, offset);
    return offset;
  }

  // Owner, group, mode, ACL, attributes, hard links and a link to the file
  // stay, since the file stays. The old content is copied aside first;
  // where a write fails, it is written back before the failure goes on.
  // The interruptions are held meanwhile, so that each finds the old or the
  // whole new content.
  void RewriteInPlace() {
    steps_->CreateCopyOfOld();
    CopyAll(Staged::OldFile, Staged::CopyOfOld);
    steps_->ReserveGrowth(size_);
    steps_->ClearPrivilegesForWriting();
    const auto held = steps_->HoldInterruptions();
    try {
      CopyAll(Staged::Temporary, Staged::OldFile);
      steps_->Sync(Staged::OldFile);
    } catch (const PlatformError&) {
      try {
        CopyAll(Staged::CopyOfOld, Staged::OldFile);
        steps_->Sync(Staged::OldFile);
      } catch (const PlatformError&) {
        // Nothing more can be done; the first failure is the one to report.
      }
      throw;
    }
  }

  std::unique_ptr<ReplacementSteps> steps_;
  bool has_old_file_ = false;
  std::uint64_t size_ = 0;  // of the new content
};

}  // namespace

std::unique_ptr<ReplacementFile> MakeReplacement(std::unique_ptr<ReplacementSteps> steps) {
  return std::make_unique<Replacement>(std::move(steps));
}

}  // namespace snstamp
