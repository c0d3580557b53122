// The replacement of a file, one protocol for every platform: the steps it
// takes and the order they come in are here; what each step does with the
// system's calls is the platform's (replacement_steps_posix.cpp,
// replacement_steps_win32.cpp). Not for use outside src/platform and the
// tests.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace snstamp {

/// One file that a replacement works on, the protocol's from the step that
/// opened it: the old file, the temporary that holds the new content, or
/// the copy of the old content. It closes as it goes; a temporary goes with
/// its name, if it has one. Each call that fails raises PlatformError, and
/// the protocol ends the replacement.
class StagedFile {
 public:
  virtual ~StagedFile() = default;
  /// Reads up to |size| bytes from |offset|; 0 at the file's end.
  virtual std::size_t Read(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  /// Writes all |size| bytes from |offset|; a write that the file takes
  /// only in part is a full disk.
  virtual void Write(std::uint64_t offset, const char* data, std::size_t size) = 0;
  /// Ends the file at |size| bytes.
  virtual void Truncate(std::uint64_t size) = 0;
  /// Returns once what was written is on the disk.
  virtual void Sync() = 0;
  virtual std::uint64_t Size() = 0;
};

/// A copy of the old content that shares the old file's blocks (a clone on
/// a copy-on-write file system): what it holds goes back without taking
/// room.
class ClonedCopy {
 public:
  virtual ~ClonedCopy() = default;
  /// Makes the old file share the copy's blocks from the first block
  /// boundary at or past |offset| to the copy's end; an old file longer
  /// than the copy ends at the copy's end afterwards, where that boundary
  /// is past its first block.
  virtual void CloneIntoOldFile(std::uint64_t offset) = 0;
};

/// The copy of the old content that a rewrite in place keeps while it
/// writes over the old file, private to the runner. Until Name() it has no
/// name that it keeps: none at all, or a temporary's, which goes with it;
/// once named, it keeps its name as it goes, until Remove().
class CopyOfOld {
 public:
  virtual ~CopyOfOld() = default;
  /// The copy's content.
  virtual StagedFile& File() = 0;
  /// The copy as a clone of the old file, where the file system made it one
  /// as the copy was created (it then holds the old content already);
  /// nullptr where the protocol is to copy the content itself.
  virtual ClonedCopy* AsClone() = 0;
  /// Gives the whole copy, synced, its own name beside the old file
  /// (CopyOfOldNameFor), taking no name that is there, and puts that name
  /// on the disk; nothing where the copy was made outside the old file's
  /// directory.
  virtual void Name() = 0;
  /// Closes the copy, then removes it, name and all.
  virtual void Remove() = 0;
};

/// What one platform does for each step of a replacement: the decisions it
/// makes its own way, and the files it opens for the protocol. A step that
/// fails raises PlatformError, and the protocol ends the replacement. The
/// files the steps return are the protocol's, and go before the steps; the
/// steps act on them only while the protocol holds them.
class ReplacementSteps {
 public:
  virtual ~ReplacementSteps() = default;

  /// Looks at what the target name leads to and, where that is a regular
  /// file that may be replaced, holds it open. Returns nullptr where nothing
  /// is there; raises where anything but such a file is (a directory, a
  /// device, the open input, a file that may not be written).
  virtual std::unique_ptr<StagedFile> HoldOldFile() = 0;
  /// Creates the temporary, private to the runner, where nobody else can
  /// open it.
  virtual std::unique_ptr<StagedFile> CreateTemporary() = 0;

  /// No old file: puts the synced temporary under the name as an ordinary
  /// create would have made it, replacing nothing that took the name
  /// meanwhile.
  virtual void PlaceNewFile() = 0;
  /// Raises where the name no longer leads to the old file.
  virtual void CheckStillUnderTheName() = 0;
  /// Gives the temporary what a rename would keep of the old file and drops
  /// what no file under the name would have, where it would then be
  /// indistinguishable from the old file; until then it stays open to
  /// nobody the old file keeps out.
  virtual void PrepareTemporaryForRename() = 0;
  /// True where the temporary, renamed over the old file, would be
  /// indistinguishable from it to everyone who can reach it (the platform's
  /// rule, docs/replacement.md), judged on both as they are.
  virtual bool CanRenameIntoPlace() = 0;
  /// Renames the synced temporary over the old file. Returns false (the
  /// temporary's name, if it got one, goes with it) where the file system
  /// refuses to rename over this old file (a mount point, a
  /// directory that lets no name go): the old file is then rewritten in
  /// place.
  virtual bool RenameIntoPlace() = 0;

  /// Creates the copy of the old content, private to the runner and not yet
  /// under the name it is to be found by, beside the old file where the
  /// directory takes a new file and lets it go again, else on the old
  /// file's file system where it can be; a clone of the old file where the
  /// file system can make one. Only for an old file that could be read.
  virtual std::unique_ptr<CopyOfOld> CreateCopyOfOld() = 0;
  /// Readies the old file for being written over with |size| bytes: notes,
  /// then clears what a write (or a reservation of room) would clear anyway
  /// (setuid, setgid, a file capability), and reserves room for its growth
  /// where the file system can, so that a full disk shows before a byte of
  /// it changes. Raises, changing nothing, where the runner could not put
  /// back what it would clear.
  virtual void PrepareOverwrite(std::uint64_t size) = 0;
  /// Puts back what PrepareOverwrite() cleared once the old file is whole
  /// again: setuid and setgid whatever it holds, a file capability only
  /// with the |old_content| back (none is carried onto new content); never
  /// raises.
  virtual void RestoreAfterOverwrite(bool old_content) = 0;

  /// Keeps the interruptions that would end the process (signals, console
  /// events) waiting while the returned object lives.
  class Held {
   public:
    virtual ~Held() = default;
  };
  virtual std::unique_ptr<Held> HoldInterruptions() = 0;
};

/// The first bytes that the old file holds from the first change of a
/// rewrite in place until the whole new content is on the disk: an
/// end-of-file record spoilt by a "!", which readers that
/// stop at the end of a file stop at and the strict ones refuse, then a
/// record of no known type with a wrong checksum, which stops those that
/// read past an end-of-file record. Both lines end inside the mark, so no
/// reader takes a record of what follows it. The first line of the new
/// content (a record of 16 data bytes) is longer than the mark and covers
/// it whole.
inline constexpr char UnfinishedMark[] = ":00000001FF!\r\n:0000000AF5\r\n";
inline constexpr std::size_t UnfinishedMarkSize = sizeof UnfinishedMark - 1;
/// Where the first record's type begins. The mark is written and synced
/// from there on first, then its start, so that a write cut short (a disk
/// that fills mid-write) or a power cut leaves the first record as it was
/// or of the end-of-file type, never a record with a spoilt start that a
/// lenient reader skips to load the rest.
inline constexpr std::size_t UnfinishedMarkTypeOffset = 7;

/// A replacement of one file that runs the protocol over |steps|.
std::unique_ptr<ReplacementFile> MakeReplacement(std::unique_ptr<ReplacementSteps> steps);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_H_
