// The replacement of a file, one protocol for every platform: the steps it
// takes and the order they come in are here; what each step does with the
// system's calls is the platform's (PosixReplacementSteps in
// files_posix.cpp, Win32ReplacementSteps in files_win32.cpp). Not for use
// outside src/platform and the tests.
#ifndef SNSTAMP_PLATFORM_REPLACEMENT_H_
#define SNSTAMP_PLATFORM_REPLACEMENT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

namespace snstamp {

/// The files a replacement works on.
enum class Staged {
  /// The file under the target name when the replacement began.
  OldFile,
  /// The private temporary that holds the new content.
  Temporary,
  /// The private copy of the old content that a rewrite in place keeps
  /// while it writes over the old file.
  CopyOfOld,
};

/// What one platform does for each step of a replacement. A step that fails
/// raises PlatformError, and the protocol ends the replacement.
class ReplacementSteps {
 public:
  virtual ~ReplacementSteps() = default;

  /// Looks at what the target name leads to and, where that is a regular
  /// file that may be replaced, holds it open until Discard(). Returns
  /// false where nothing is there; raises where anything but such a file
  /// is (a directory, a device, the open input, a file that may not be
  /// written).
  virtual bool HoldOldFile() = 0;
  /// Creates the temporary, private to the runner, where nobody else can
  /// open it.
  virtual void CreateTemporary() = 0;

  /// Reads up to |size| bytes of |file| from |offset|; 0 at its end.
  virtual std::size_t Read(Staged file, std::uint64_t offset, char* buffer, std::size_t size) = 0;
  /// Writes all |size| bytes to |file| from |offset|; a write that the file
  /// takes only in part is a full disk.
  virtual void Write(Staged file, std::uint64_t offset, const char* data, std::size_t size) = 0;
  /// Ends |file| at |size| bytes.
  virtual void Truncate(Staged file, std::uint64_t size) = 0;
  /// Returns once what was written to |file| is on the disk.
  virtual void Sync(Staged file) = 0;
  virtual std::uint64_t SizeOf(Staged file) = 0;

  /// No old file: puts the temporary under the name as an ordinary create
  /// would have made it, replacing nothing that took the name meanwhile.
  virtual void PlaceNewFile() = 0;
  /// Raises where the name no longer leads to the old file.
  virtual void CheckStillUnderTheName() = 0;
  /// Gives the temporary what the old file has and a rename would keep
  /// (its mode), and drops what no file under the name would have.
  virtual void PrepareTemporary() = 0;
  /// True where the temporary, renamed over the old file, would be
  /// indistinguishable from it to everyone who can reach it: the facts of
  /// both, read now, judged by the platform's rule.
  virtual bool CanRenameIntoPlace() = 0;
  /// Renames the synced temporary over the old file. Returns false, with
  /// the temporary's name (if it had one) removed again, where the file
  /// system refuses to rename over this old file (a mount point, a
  /// directory that lets no name go): the old file is then rewritten in
  /// place.
  virtual bool RenameIntoPlace() = 0;

  /// Creates the copy of the old content, private to the runner and not
  /// yet under the name it is to be found by: without a name, or under a
  /// temporary's, beside the old file where the directory takes a new file
  /// and lets it go again; else without a name, on the old file's file
  /// system where it can be. Raises where the old file cannot be read.
  virtual void CreateCopyOfOld() = 0;
  /// Makes the copy of the old content share the old file's blocks, where
  /// the file system can (a copy-on-write one); false where the protocol
  /// is to copy the content itself.
  virtual bool CloneOldIntoCopy() = 0;
  /// Gives the whole copy of the old content, synced, its own name beside
  /// the old file (CopyOfOldNameFor), taking no name that is there, and
  /// puts that name on the disk; nothing where the copy was made outside
  /// the old file's directory.
  virtual void NameCopyOfOld() = 0;
  /// Makes the old file share the cloned copy's blocks from the first
  /// block boundary at or past |offset| to the copy's end, which takes no
  /// room on the disk. Only after CloneOldIntoCopy() returned true.
  virtual void CloneCopyIntoOld(std::uint64_t offset) = 0;
  /// Removes the copy of the old content, name and all.
  virtual void RemoveCopyOfOld() = 0;
  /// Reserves room for the old file to grow to |size| bytes, where the file
  /// system can, so that a full disk shows before a byte of it changes.
  virtual void ReserveGrowth(std::uint64_t size) = 0;
  /// Notes, then clears, what a write to the old file (or a reservation of
  /// room for it) would clear anyway: setuid, setgid, a file capability.
  virtual void ClearPrivilegesForWriting() = 0;
  /// Puts back what ClearPrivilegesForWriting() cleared, where the runner
  /// may; never raises.
  virtual void RestorePrivileges() = 0;

  /// Keeps the interruptions that would end the process (signals, console
  /// events) waiting while the returned object lives.
  class Held {
   public:
    virtual ~Held() = default;
  };
  virtual std::unique_ptr<Held> HoldInterruptions() = 0;

  /// Closes everything the replacement holds; the temporary goes with its
  /// name, if it has one. A copy of the old content that was not removed
  /// keeps its name.
  virtual void Discard() = 0;
};

/// The name of the copy of the old content that a rewrite in place of
/// |target| keeps beside it: "<target>.<process>.<attempt>.old".
std::string CopyOfOldNameFor(const std::string& target, unsigned long process, int attempt);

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
