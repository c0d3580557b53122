#include "platform/replacement.h"

#include <algorithm>
#include <string>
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

  // Up to UnfinishedMarkSize bytes of |file| from its start: fewer only
  // where it is shorter.
  std::string FirstBytesOf(Staged file) {
    char bytes[UnfinishedMarkSize];
    std::size_t size = 0;
    while (size < sizeof bytes) {
      const std::size_t count = steps_->Read(file, size, bytes + size, sizeof bytes - size);
      if (count == 0) break;
      size += count;
    }
    return std::string(bytes, size);
  }

  // Writes the content of |from| over the old file. From the first byte
  // that changes until the whole content is on the disk, the old file
  // starts with UnfinishedMark (or, for content shorter than the mark, with
  // the part of it that the content's length leaves), so that a kill or a
  // power cut at any instant leaves the old content, the whole new one, or
  // a file that no loader takes, never a mix that one would.
  void WriteOverOldFile(Staged from) {
    const std::string first = FirstBytesOf(from);
    // The mark on the disk before any other byte changes, from the first
    // record's type on first: the disk may write what comes next in any
    // order, but none of it before these syncs.
    steps_->Write(Staged::OldFile, UnfinishedMarkTypeOffset,
                  UnfinishedMark + UnfinishedMarkTypeOffset,
                  UnfinishedMarkSize - UnfinishedMarkTypeOffset);
    steps_->Sync(Staged::OldFile);
    steps_->Write(Staged::OldFile, 0, UnfinishedMark, UnfinishedMarkTypeOffset);
    steps_->Sync(Staged::OldFile);
    if (first.size() == UnfinishedMarkSize) {
      CopyFrom(from, Staged::OldFile, UnfinishedMarkSize);
    } else {
      steps_->Truncate(Staged::OldFile, first.size());
    }
    // Everything but the first bytes on the disk before the mark goes.
    steps_->Sync(Staged::OldFile);
    steps_->Write(Staged::OldFile, 0, first.data(), first.size());
    // The file is whole; the copy of the old content may go only after
    // this.
    steps_->Sync(Staged::OldFile);
  }

  // The cloned copy's blocks shared with the old file again, which needs
  // no room where the rewrite ran out of it: all but the first block,
  // which keeps the mark, and the length; then the whole, which changes
  // only the first block. Each is synced before the next.
  void CloneBackOverOldFile() {
    steps_->CloneCopyIntoOld(UnfinishedMarkSize);
    steps_->Truncate(Staged::OldFile, steps_->SizeOf(Staged::CopyOfOld));
    steps_->Sync(Staged::OldFile);
    steps_->CloneCopyIntoOld(0);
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
  // rewrite cleared; false where that failed too. A cloned copy is cloned
  // back.
  bool WroteBack(bool cloned) {
    try {
      if (!HoldsTheOldContent()) {
        if (cloned) {
          CloneBackOverOldFile();
        } else {
          WriteOverOldFile(Staged::CopyOfOld);
        }
      }
    } catch (const PlatformError&) {
      return false;
    }
    steps_->RestorePrivileges();
    return true;
  }

  // The copy of the old content, whole and synced before it gets its name,
  // so that no name ever leads to a part of it. True where it is a clone.
  bool CopyOldContentAside() {
    steps_->CreateCopyOfOld();
    const bool cloned = steps_->CloneOldIntoCopy();
    if (!cloned) CopyFrom(Staged::OldFile, Staged::CopyOfOld, 0);
    steps_->Sync(Staged::CopyOfOld);
    steps_->NameCopyOfOld();
    return cloned;
  }

  // What a write would clear anyway cleared (and noted) first, room for
  // the growth reserved, then the new content written over the old file.
  void WriteNewContentOverOldFile() {
    steps_->ClearPrivilegesForWriting();
    steps_->ReserveGrowth(size_);
    WriteOverOldFile(Staged::Temporary);
  }

  // Owner, group, mode, ACL, attributes, hard links and a link to the file
  // stay, since the file stays. The old content is copied aside and synced
  // first; where a write fails, it is written back, in the same order,
  // before the failure goes on. The interruptions are held meanwhile, so
  // that each finds the old or the whole new content; a kill or a power cut
  // can leave the unfinished mark, with the copy of the old content beside
  // it where the directory takes it. A copy whose write-back failed stays
  // too. An old file that a stopped rewrite left unfinished holds nothing a
  // loader takes, and the copy beside it is the image: it is not copied
  // again, and a failure leaves it unfinished.
  void RewriteInPlace() {
    const auto held = steps_->HoldInterruptions();
    if (FirstBytesOf(Staged::OldFile) == UnfinishedMark) {
      WriteNewContentOverOldFile();
      return;
    }
    bool keep_copy = false;
    try {
      const bool cloned = CopyOldContentAside();
      try {
        WriteNewContentOverOldFile();
      } catch (const PlatformError&) {
        // The first failure is the one to report; where the write-back
        // fails too, the copy is all that is left of the old content.
        keep_copy = !WroteBack(cloned);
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
