// File access for the tool: the existence test, the input, and the output
// that replaces "snstamp.hex" whole or not at all. The real implementation
// is chosen per platform; tests inject a fake that fails on demand.
#ifndef SNSTAMP_PLATFORM_FILES_H_
#define SNSTAMP_PLATFORM_FILES_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/failure.h"

namespace snstamp {

/// An open file, read a block at a time.
class InputFile {
 public:
  virtual ~InputFile() = default;
  /// Reads up to |size| bytes into |buffer|; returns how many, 0 at the end
  /// of the file. Throws PlatformError when the read fails.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

/// The new content of a file, staged while it is written. Until Commit()
/// succeeds, nothing that readers of the target name see has changed;
/// destroying an uncommitted file discards everything written to it.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  /// Hands all |size| bytes to the file, or throws PlatformError; a write the
  /// file takes only in part is a disk-full failure.
  virtual void Write(const char* data, std::size_t size) = 0;
  /// Puts the written bytes under the target name, renamed into place or
  /// copied over the old file by the rule of docs/replacement.md. Throws
  /// PlatformError; the target then holds its old content.
  virtual void Commit() = 0;
};

/// The file system as the tool uses it. Every opening asks for exclusive
/// use: while one opening holds a file, any other opening of it fails.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// True when the existing file |name| may be read and written by this
  /// user and taken with exclusive use now: not missing, not a directory,
  /// not read-only (or immutable, or on a read-only mount), not held by
  /// another opening that excludes it. It is never opened for writing, and
  /// left as it was. A FIFO or pipe passes where this user may read and
  /// write it, tested without opening it (its writer may be waiting for a
  /// reader); a device never passes and is never opened. Never throws.
  bool CanOpenForUpdate(const std::string& name) { return UpdateRefusal(name) == 0; }
  /// Why CanOpenForUpdate(|name|) is false: the platform's error code of
  /// the refusal (DirectoryErrorCode() for a directory, the code of a
  /// failed lock for a file another opening holds), 0 where it is true.
  /// Never throws.
  virtual int UpdateRefusal(const std::string& name) = 0;
  /// Opens the existing file |name| for reading with exclusive use.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& name) = 0;
  /// Starts a replacement of |name|. A symbolic link (a reparse point) is
  /// followed to the file it leads to; nothing but a regular file is ever
  /// opened. Fails, touching nothing, where |name| leads to a directory, a
  /// FIFO, socket or device, nowhere (a dangling link, a loop), a file that
  /// may not be written, a file held open by another opening that excludes
  /// it, or the open input under any name or mount. Holds the old file
  /// until the replacement ends.
  virtual std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) = 0;
};

/// The platform's file system.
FileSystem& SystemFileSystem();

/// The name of a temporary that a replacement of |target| (or a fake of
/// one) gives its staged file: in the same directory, told apart by
/// |process| and |attempt|, ending in ".tmp".
std::string TemporaryNameFor(const std::string& target, unsigned long process, int attempt);

/// The name of the copy of the old content that a rewrite in place of
/// |target| keeps beside it: "<target>.<process>.<attempt>.old".
std::string CopyOfOldNameFor(const std::string& target, unsigned long process, int attempt);

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_H_
