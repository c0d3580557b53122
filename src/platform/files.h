// File access for the tool: the existence test, the input, and the output
// that replaces "snstamp.hex" as a whole. The real implementation is chosen
// per platform; tests inject a fake that fails on demand.
#ifndef SNSTAMP_PLATFORM_FILES_H_
#define SNSTAMP_PLATFORM_FILES_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/file_error.h"

namespace snstamp {

/// An open file, read a block at a time.
class InputFile {
 public:
  virtual ~InputFile() = default;
  /// Reads up to |size| bytes into |buffer|; returns how many, 0 at the end
  /// of the file. Throws FileError when the read fails.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

/// A new file being written in place of an existing one. Until Commit()
/// succeeds, nothing that readers of the target name see has changed;
/// destroying an uncommitted file discards everything written to it.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  /// Hands all |size| bytes to the file, or throws FileError; a write the
  /// file takes only in part is a disk-full failure.
  virtual void Write(const char* data, std::size_t size) = 0;
  /// Makes the written bytes durable and puts them under the target name in
  /// one step. Throws FileError; the target is then unchanged.
  virtual void Commit() = 0;
};

/// The file system as the tool uses it. Every opening asks for exclusive
/// use: while one opening holds a file, any other opening of it fails.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  /// True when the existing file |name| can be opened for reading and
  /// writing with exclusive use; the file is closed again at once and left
  /// as it was. Never throws.
  virtual bool CanOpenForUpdate(const std::string& name) = 0;
  /// Opens the existing file |name| for reading with exclusive use.
  virtual std::unique_ptr<InputFile> OpenForReading(const std::string& name) = 0;
  /// Starts a replacement of |name|, which is looked at without following
  /// a symbolic link. Fails, touching nothing, where an existing |name| is a
  /// regular file that may not be written or is held open by anyone (the
  /// open input included), a directory, a FIFO, socket or device, or a
  /// symbolic link to the open input; any other symbolic link is replaced
  /// by the new file, its target never opened. Holds |name| until the
  /// replacement ends. The new file keeps what rewriting the old one in
  /// place would have kept, where the platform allows it.
  virtual std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) = 0;
};

/// The platform's file system.
FileSystem& SystemFileSystem();

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_FILES_H_
