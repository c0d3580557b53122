// The replacement of a file, one protocol for every platform: the steps it
// takes and the order they come in are here; what each step does with the
// system's calls is the platform's (replacement_posix.cpp,
// replacement_win32.cpp). Not for use outside src/platform and the tests.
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

  /// Creates the copy of the old content, private to the runner: a file of
  /// its own name (CopyOfOldNameFor) beside the old file where the
  /// directory takes a new file and lets it go again, its name synced to
  /// the disk; else one without a name, on the old file's file system
  /// where it can be. Raises where the old file cannot be read.
  virtual void CreateCopyOfOld() = 0;
  /// Makes the copy of the old content share the old file's blocks, where
  /// the file system can (a copy-on-write one); false where the protocol
  /// is to copy the content itself.
  virtual bool CloneOldIntoCopy() = 0;
  /// Removes the copy of the old content, name and all.
  virtual void RemoveCopyOfOld() = 0;
  /// Reserves room for the old file to grow to |size| bytes, where the file
  /// system can, so that a full disk shows before a byte of it changes.
  virtual void ReserveGrowth(std::uint64_t size) = 0;
  /// Clears what a write to the old file would clear anyway (setuid, setgid,
  /// a file capability), before it is written.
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
/// rewrite in place until the whole new content is on the disk: ":"
/// followed by a character that is no hexadecimal digit, a first line that
/// no loader of Intel HEX takes.
inline constexpr char UnfinishedMark[] = ":!";

/// A replacement of one file that runs the protocol over |steps|.
std::unique_ptr<ReplacementFile> MakeReplacement(std::unique_ptr<ReplacementSteps> steps);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_REPLACEMENT_H_
