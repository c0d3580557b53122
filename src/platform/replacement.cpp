#include "platform/replacement.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace snstamp {

namespace {

// How much the protocol copies or compares at a time.
constexpr std::size_t BlockSize = std::size_t{64} * 1024;

// Copies the content of |from| from |offset| on over |to| at the same
// offsets and ends |to| where |from| ends.
void CopyFrom(StagedFile& from, StagedFile& to, std::uint64_t offset) {
  std::vector<char> block(BlockSize);
  while (const std::size_t count = from.Read(offset, block.data(), block.size())) {
    to.Write(offset, block.data(), count);
    offset += count;
  }
  to.Truncate(offset);
}

// Up to UnfinishedMarkSize bytes of |file| from its start: fewer only where
// it is shorter.
std::string FirstBytesOf(StagedFile& file) {
  char bytes[UnfinishedMarkSize];
  std::size_t size = 0;
  while (size < sizeof bytes) {
    const std::size_t count = file.Read(size, bytes + size, sizeof bytes - size);
    if (count == 0) break;
    size += count;
  }
  return std::string(bytes, size);
}

// True where |a| and |b| hold the same bytes.
bool SameContent(StagedFile& a, StagedFile& b) {
  std::vector<char> a_block(BlockSize);
  std::vector<char> b_block(BlockSize);
  for (std::uint64_t offset = 0;;) {
    const std::size_t count = a.Read(offset, a_block.data(), BlockSize);
    if (b.Read(offset, b_block.data(), BlockSize) != count ||
        !std::equal(a_block.begin(), a_block.begin() + static_cast<std::ptrdiff_t>(count),
                    b_block.begin())) {
      return false;
    }
    if (count == 0) return true;
    offset += count;
  }
}

// Writes the content of |from| over |old|. From the first byte that changes
// until the whole content is on the disk, |old| holds UnfinishedMark (or,
// for content shorter than the mark, the part of it that the content's
// length leaves), so that a kill or a power cut at any instant leaves the
// old content, the whole new one, or a file that no loader takes, never a
// mix that one would.
void WriteOver(StagedFile& old, StagedFile& from) {
  const std::string first = FirstBytesOf(from);
  // The mark on the disk before any other byte changes, from the first
  // record's type on first: the disk may write what comes next in any
  // order, but none of it before these syncs.
  old.Write(UnfinishedMarkTypeOffset, UnfinishedMark + UnfinishedMarkTypeOffset,
            UnfinishedMarkSize - UnfinishedMarkTypeOffset);
  old.Sync();
  old.Write(0, UnfinishedMark, UnfinishedMarkTypeOffset);
  old.Sync();
  if (first.size() == UnfinishedMarkSize) {
    CopyFrom(from, old, UnfinishedMarkSize);
  } else {
    old.Truncate(first.size());
  }
  // Everything but the first bytes on the disk before the mark goes.
  old.Sync();
  old.Write(0, first.data(), first.size());
  // The file is whole; the copy of the old content may go only after this.
  old.Sync();
}

// The cloned copy's blocks shared with |old| again, which needs no room
// where the rewrite ran out of it: all but the first block, which keeps the
// mark, and the length; then the whole, which changes only the first
// block. Each is synced before the next.
void CloneBack(StagedFile& old, StagedFile& copy, ClonedCopy& clone) {
  clone.CloneIntoOldFile(UnfinishedMarkSize);
  old.Truncate(copy.Size());
  old.Sync();
  clone.CloneIntoOldFile(0);
  old.Sync();
}

// The new content goes to a private temporary first, so that a read error,
// a refused first line or a full disk never touches the old file. At commit
// it is renamed into place only where, under the name, it would be
// indistinguishable from the old file to everyone who can reach it;
// otherwise it is written over the old file, which keeps every identity by
// construction.
class Replacement : public ReplacementFile {
 public:
  explicit Replacement(std::unique_ptr<ReplacementSteps> steps) : steps_(std::move(steps)) {
    old_ = steps_->HoldOldFile();
    temporary_ = steps_->CreateTemporary();
  }

  void Write(const char* data, std::size_t size) override {
    temporary_->Write(size_, data, size);
    size_ += size;
  }

  void Commit() override {
    if (old_ == nullptr) {
      temporary_->Sync();
      steps_->PlaceNewFile();
    } else {
      steps_->CheckStillUnderTheName();
      bool renamed = false;
      steps_->PrepareTemporaryForRename();
      if (steps_->CanRenameIntoPlace()) {
        temporary_->Sync();
        renamed = steps_->RenameIntoPlace();
      }
      if (!renamed) RewriteInPlace();
    }
    temporary_.reset();
    old_.reset();
  }

 private:
  // The old content written back after a failed rewrite, with what the
  // rewrite cleared; false where that failed too. A cloned copy is cloned
  // back.
  bool WroteBack(CopyOfOld& copy) {
    try {
      if (!SameContent(*old_, copy.File())) {
        if (ClonedCopy* clone = copy.AsClone()) {
          CloneBack(*old_, copy.File(), *clone);
        } else {
          WriteOver(*old_, copy.File());
        }
      }
    } catch (const PlatformError&) {
      return false;
    }
    steps_->RestoreAfterOverwrite(true);
    return true;
  }

  // What a write would clear anyway cleared (and noted) first, room for the
  // growth reserved, then the new content written over the old file, and
  // what the new content keeps of the cleared put back.
  void WriteNewContentOverOldFile() {
    steps_->PrepareOverwrite(size_);
    WriteOver(*old_, *temporary_);
    steps_->RestoreAfterOverwrite(false);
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
    // An old file that cannot be read (written back it could not be) is
    // refused here, before any byte of it changes.
    if (FirstBytesOf(*old_) == UnfinishedMark) {
      WriteNewContentOverOldFile();
      return;
    }
    const std::unique_ptr<CopyOfOld> copy = steps_->CreateCopyOfOld();
    bool keep_copy = false;
    try {
      // Whole and synced before it gets its name, so that no name ever
      // leads to a part of it.
      if (copy->AsClone() == nullptr) CopyFrom(*old_, copy->File(), 0);
      copy->File().Sync();
      copy->Name();
      try {
        WriteNewContentOverOldFile();
      } catch (const PlatformError&) {
        // The first failure is the one to report; where the write-back
        // fails too, the copy is all that is left of the old content.
        keep_copy = !WroteBack(*copy);
        throw;
      }
    } catch (...) {
      if (!keep_copy) copy->Remove();
      throw;
    }
    copy->Remove();
  }

  // Declared first, so that the files go before the steps.
  std::unique_ptr<ReplacementSteps> steps_;
  std::unique_ptr<StagedFile> old_;  // none where the name led nowhere
  std::unique_ptr<StagedFile> temporary_;
  std::uint64_t size_ = 0;  // of the new content
};

}  // namespace

std::unique_ptr<ReplacementFile> MakeReplacement(std::unique_ptr<ReplacementSteps> steps) {
  return std::make_unique<Replacement>(std::move(steps));
}

}  // namespace snstamp
