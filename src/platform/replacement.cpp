#include "platform/replacement.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace snstamp {

namespace {

// How much the protocol copies or compares at a time.
constexpr std::size_t BlockSize = std::size_t{64} * 1024;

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
      bool renamed = false;
      if (steps_->CanRenameIntoPlace()) {
        steps_->Sync(Staged::Temporary);
        renamed = steps_->RenameIntoPlace();
      }
      if (!renamed) RewriteInPlace();
    }
    steps_->Discard();
  }

 private:
  // Copies the content of |from| from |offset| on over |to| at the same
  // offsets and ends |to| where |from| ends; returns that size.
  std::uint64_t CopyFrom(Staged from, Staged to, std::uint64_t offset) {
    std::vector<char> block(BlockSize);
    while (const std::size_t count = steps_->Read(from, offset, block.data(), block.size())) {
      steps_->Write(to, offset, block.data(), count);
      offset += count;
    }
    steps_->Truncate(to, offset);
    return offset;
  }

  // Writes the content of |from| over the old file. From the first byte
  // that changes until the whole content is on the disk, the old file
  // starts with UnfinishedMark, so that a kill or a power cut at any
  // instant leaves the old content, the whole new one, or a file that no
  // loader takes, never a mix that one would.
  void WriteOverOldFile(Staged from) {
    constexpr std::size_t MarkSize = sizeof UnfinishedMark - 1;
    // The mark on the disk before any other byte changes: the disk may
    // write what comes next in any order, but none of it before this sync.
    steps_->Write(Staged::OldFile, 0, UnfinishedMark, MarkSize);
    steps_->Sync(Staged::OldFile);
    CopyFrom(from, Staged::OldFile, MarkSize);
    // Everything but the first bytes on the disk before the mark goes.
    steps_->Sync(Staged::OldFile);
    char first[MarkSize];
    const std::size_t count = steps_->Read(from, 0, first, MarkSize);
    steps_->Write(Staged::OldFile, 0, first, count);
    // The file is whole; the copy of the old content may go only after
    // this.
    steps_->Sync(Staged::OldFile);
  }

  // True where the old file still holds what its copy holds: the rewrite
  // failed before any byte of it changed, and nothing is to be written back.
  bool HoldsTheOldContent() {
    std::vector<char> old_block(BlockSize);
    std::vector<char> copy_block(BlockSize);
    for (std::uint64_t offset = 0;;) {
      const std::size_t count = steps_->Read(Staged::OldFile, offset, old_block.data(), BlockSize);
      if (steps_->Read(Staged::CopyOfOld, offset, copy_block.data(), BlockSize) != count ||
          !std::equal(old_block.begin(), old_block.begin() + static_cast<std::ptrdiff_t>(count),
                      copy_block.begin())) {
        return false;
      }
      if (count == 0) return true;
      offset += count;
    }
  }

  // The old content written back after a failed rewrite, with what the
  // rewrite cleared; false where that failed too.
  bool WroteBack() {
    try {
      if (!HoldsTheOldContent()) WriteOverOldFile(Staged::CopyOfOld);
    } catch (const PlatformError&) {
      return false;
    }
    steps_->RestorePrivileges();
    return true;
  }

  // Owner, group, mode, ACL, attributes, hard links and a link to the file
  // stay, since the file stays. The old content is copied aside and synced
  // first; where a write fails, it is written back, in the same order,
  // before the failure goes on. The interruptions are held meanwhile, so
  // that each finds the old or the whole new content; a kill or a power cut
  // can leave the unfinished mark, with the copy of the old content beside
  // it where the directory takes it. A copy whose write-back failed stays
  // too.
  void RewriteInPlace() {
    const auto held = steps_->HoldInterruptions();
    bool keep_copy = false;
    try {
      steps_->CreateCopyOfOld();
      if (!steps_->CloneOldIntoCopy()) CopyFrom(Staged::OldFile, Staged::CopyOfOld, 0);
      steps_->Sync(Staged::CopyOfOld);
      steps_->ReserveGrowth(size_);
      steps_->ClearPrivilegesForWriting();
      try {
        WriteOverOldFile(Staged::Temporary);
      } catch (const PlatformError&) {
        // The first failure is the one to report; where the write-back
        // fails too, the copy is all that is left of the old content.
        keep_copy = !WroteBack();
        throw;
      }
    } catch (...) {
      if (!keep_copy) steps_->RemoveCopyOfOld();
      throw;
    }
    steps_->RemoveCopyOfOld();
  }

  std::unique_ptr<ReplacementSteps> steps_;
  bool has_old_file_ = false;
  std::uint64_t size_ = 0;  // of the new content
};

}  // namespace

std::string CopyOfOldNameFor(const std::string& target, unsigned long process, int attempt) {
  return target + "." + std::to_string(process) + "." + std::to_string(attempt) + ".old";
}

std::unique_ptr<ReplacementFile> MakeReplacement(std::unique_ptr<ReplacementSteps> steps) {
  return std::make_unique<Replacement>(std::move(steps));
}

}  // namespace snstamp
