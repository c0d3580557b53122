// The files a replacement works on, each over its handle, and those it makes
// beside its target: the temporary that holds the new content and the copy
// of the old content, which no other program can open and which go with the
// process's last handle, whatever ends it, until they are named. Not for use
// outside src/platform.
#ifndef SNSTAMP_PLATFORM_RUN_FILES_WIN32_H_
#define SNSTAMP_PLATFORM_RUN_FILES_WIN32_H_

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/primitives_win32.h"
#include "platform/replacement.h"

namespace snstamp {

// The calls of a staged file on |file| (replacement.h), at its offsets.
std::size_t ReadAt(HANDLE file, std::uint64_t offset, char* buffer, std::size_t size);
void WriteAt(HANDLE file, std::uint64_t offset, const char* data, std::size_t size);
void TruncateAt(HANDLE file, std::uint64_t size);
void SyncFile(HANDLE file);
std::uint64_t SizeOfFile(HANDLE file);

/// A staged file over the handle it holds, closed as it goes.
class HandleFile : public StagedFile {
 public:
  std::size_t Read(std::uint64_t offset, char* buffer, std::size_t size) override {
    return ReadAt(handle.get(), offset, buffer, size);
  }
  void Write(std::uint64_t offset, const char* data, std::size_t size) override {
    WriteAt(handle.get(), offset, data, size);
  }
  void Truncate(std::uint64_t size) override { TruncateAt(handle.get(), size); }
  void Sync() override { SyncFile(handle.get()); }
  std::uint64_t Size() override { return SizeOfFile(handle.get()); }

  Handle handle;
};

/// Marks |file| to be deleted when its last handle closes, or clears the
/// mark; while marked, no other program can open it. False with the last
/// error where it cannot.
bool MarkForDeletion(HANDLE file, bool deleted);

enum class RenameSemantics {
  /// Fails where the target is open, whatever its sharing.
  Classic,
  /// Replaces a target that is open shared for deletion, as a POSIX rename
  /// does (FileRenameInfoEx, Windows 10 1607 on; refused elsewhere).
  Posix,
};

/// Puts |file| under the full path |target|, without ever closing it: no
/// other program can open it in between. Replaces what is there where
/// |replace| says so. False with the last error where it fails.
bool RenameByHandle(HANDLE file, const std::wstring& target, RenameSemantics semantics,
                    bool replace);

/// A file that one run makes beside its target (or in the user's temporary
/// directory): the temporary that holds the new content, and the file of
/// the copy of the old content. No other program can open it, and it goes
/// with the process's last handle, as long as it is marked for deletion.
class RunFile : public HandleFile {
 public:
  /// A new file beside |beside|, opened without sharing and marked for
  /// deletion from the start, under the first TemporaryNameFor() from
  /// |attempt| on that no file has (|attempt| is left past it).
  RunFile(const std::string& beside, int& attempt);

  /// Puts the file under the full path |target| by its handle, replacing
  /// what is there where |replace| says so. Its deletion mark is lifted for
  /// the rename alone: where the rename fails, it is set again at once, so
  /// that a kill while a rename is retried leaves nothing behind. False
  /// with the rename's error as the last error where it fails.
  bool RenameUnmarked(const std::wstring& target, RenameSemantics semantics, bool replace);
};

/// The copy of the old content of |target|, a RunFile: beside the old file
/// where the directory takes a new file, else in the user's temporary
/// directory. Windows' block cloning (ReFS) is left aside: the protocol
/// copies the content.
class Win32CopyOfOld : public CopyOfOld {
 public:
  /// Creates the copy, with names of temporaries from |attempt| on.
  Win32CopyOfOld(const std::string& target, int& attempt);

  StagedFile& File() override { return *file_; }
  ClonedCopy* AsClone() override { return nullptr; }
  void Name() override;
  void Remove() override;

 private:
  std::string target_;
  std::unique_ptr<RunFile> file_;
  bool beside_ = false;  // beside the old file, to be named there
};

}  // namespace snstamp

#endif  // SNSTAMP_PLATFORM_RUN_FILES_WIN32_H_
