#include "platform/replacement_steps_win32.h"

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/console_events_win32.h"
#include "platform/file_identity_win32.h"
#include "platform/run_files_win32.h"

namespace snstamp {

namespace {

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// The regular disk file that |name| leads to, opened with |share| for
// writing (and reading, where the runner may) once the program that holds
// it lets go (|waits|); an invalid handle where nothing is there. Follows a
// link as every opening does; refuses anything but such a file, and any of
// |inputs|.
Handle OpenOldFile(const std::string& name, DWORD share, const Win32Waits& waits,
                   const OpenInputs& inputs) {
  RefuseDevice(name);
  const Handle look = OpenToLook(name);
  if (!look.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return Handle();
    throw PlatformError(static_cast<int>(error));  // a directory, a loop of links, ...
  }
  if (GetFileType(look.get()) != FILE_TYPE_DISK) throw PlatformError(ERROR_ACCESS_DENIED);
  const BY_HANDLE_FILE_INFORMATION seen = InformationOf(look.get());
  // Windows creates no normal file over a hidden or system one and writes
  // no read-only one.
  constexpr DWORD Refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
  if ((seen.dwFileAttributes & Refused) != 0) throw PlatformError(ERROR_ACCESS_DENIED);
  for (const HANDLE input : inputs) {
    if (MaybeSameFile(InformationOf(input), seen)) throw PlatformError(ERROR_SHARING_VIOLATION);
  }
  constexpr DWORD ReadWrite = GENERIC_READ | GENERIC_WRITE;
  constexpr DWORD WriteOnly = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  DWORD access = ReadWrite;
  Handle old;
  WaitWhileHeld(
      waits,
      [&] {
        old = Handle(ReOpenFile(look.get(), access, share, 0));
        if (old.valid() || access == WriteOnly || GetLastError() != ERROR_ACCESS_DENIED) {
          return old.valid();
        }
        access = WriteOnly;  // a file that may be written but not read
        old = Handle(ReOpenFile(look.get(), access, share, 0));
        return old.valid();
      },
      OpeningHeld, OldFileRetryMilliseconds);
  if (!MaybeSameFile(InformationOf(old.get()), seen)) throw PlatformError(ERROR_ACCESS_DENIED);
  return old;
}

// The temporary and the copy of the old content are new files beside the
// target that no other program can open and that go with the process's
// last handle, whatever ends it. Under Wine, by default, every old file is
// rewritten in place, so that it keeps its Unix mode.
class Win32ReplacementSteps : public ReplacementSteps {
 public:
  Win32ReplacementSteps(std::string name, WineRule rule, const Win32Waits& waits,
                        const OpenInputs& inputs)
      : name_(std::move(name)),
        target_path_(FullPathOf(name_)),
        rule_(rule),
        waits_(waits),
        inputs_(inputs) {}

  std::unique_ptr<StagedFile> HoldOldFile() override {
    // Under Wine the old file is always rewritten in place, and nobody
    // needs to share it. On Windows a rename with POSIX semantics replaces
    // it while the tool holds it, which needs the share for deletion.
    Handle handle = OpenOldFile(name_, AlwaysInPlace() ? 0 : FILE_SHARE_DELETE, waits_, inputs_);
    if (!handle.valid()) return nullptr;
    auto old = std::make_unique<HandleFile>();
    old->handle = std::move(handle);
    old_ = old.get();
    return old;
  }

  std::unique_ptr<StagedFile> CreateTemporary() override {
    auto temp = std::make_unique<RunFile>(name_, attempt_);
    temp_ = temp.get();
    return temp;
  }

  // A new file replaces nothing, not even a file or a dangling link that
  // appeared at the name meanwhile.
  void PlaceNewFile() override { WaitForRename(false); }

  // Windows lets others rename or delete the old file while the tool holds
  // it shared for deletion: the name must still lead to it.
  void CheckStillUnderTheName() override {
    const Handle look = OpenToLook(name_);
    if (!look.valid()) ThrowLastError();
    if (!MaybeSameFile(InformationOf(look.get()), InformationOf(old_->handle.get()))) {
      throw PlatformError(ERROR_ACCESS_DENIED);
    }
  }

  // The temporary keeps what the directory gave it: nothing is copied onto
  // it.
  void PrepareTemporaryForRename() override {}

  // The temporary's owner and DACL are what the directory gives a new file,
  // compared as they are. Under Wine, by the system's rule, never: Wine maps
  // a DACL to Unix permission bits and back, and different modes (0600,
  // 0640) read as the same DACL.
  bool CanRenameIntoPlace() override {
    if (AlwaysInPlace()) return false;
    const DWORD name_attributes = GetFileAttributesA(name_.c_str());
    return IndistinguishableAfterRename(Win32CommitFacts{
        .old_file = IdentityOf(old_->handle.get()),
        .new_file = IdentityOf(temp_->handle.get()),
        .name_is_reparse_point = name_attributes != INVALID_FILE_ATTRIBUTES &&
                                 (name_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0,
    });
  }

  // With POSIX semantics the old file stays held through the rename.
  // Without them (older Windows, Wine) no file held open can be renamed
  // over: it is let go at the last moment, and a program that takes it in
  // that instant is waited for. Never false: Windows renames over every
  // old file that passed the rule.
  bool RenameIntoPlace() override {
    if (RenameOnce(RenameSemantics::Posix, true)) return true;
    old_->handle.Reset();
    WaitForRename(true);
    return true;
  }

  // Without its content the old file could not be put back after a failed
  // write.
  std::unique_ptr<CopyOfOld> CreateCopyOfOld() override {
    return std::make_unique<Win32CopyOfOld>(name_, attempt_);
  }

  // A write clears nothing on Windows. Room for the growth is reserved
  // where the file system offers it (NTFS); never less than the file holds,
  // which would cut it.
  void PrepareOverwrite(std::uint64_t size) override {
    if (size <= old_->Size()) return;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(old_->handle.get(), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
      return;
    }
    const DWORD error = GetLastError();
    if (!NotSupported(error)) throw PlatformError(static_cast<int>(error));
  }

  // PrepareOverwrite() clears nothing that could be put back.
  void RestoreAfterOverwrite(bool /*old_content*/) override {}

  class EventsHeld : public Held {
    ConsoleEventsHeld held_;
  };
  std::unique_ptr<Held> HoldInterruptions() override { return std::make_unique<EventsHeld>(); }

 private:
  bool AlwaysInPlace() const { return rule_ == WineRule::RewriteInPlace && UnderWine(); }

  // The temporary renamed to the name, replacing the old file where
  // |replace| says so, once the program that holds the target lets go.
  void WaitForRename(bool replace) {
    WaitWhileHeld(
        waits_, [&] { return RenameOnce(RenameSemantics::Classic, replace); }, RenameHeld,
        OldFileRetryMilliseconds);
  }

  // The renamed temporary is let go at once. The error of a failed rename
  // is left for the caller.
  bool RenameOnce(RenameSemantics semantics, bool replace) {
    if (!temp_->RenameUnmarked(target_path_, semantics, replace)) return false;
    temp_->handle.Reset();
    return true;
  }

  std::string name_;
  std::wstring target_path_;
  WineRule rule_;
  Win32Waits waits_;
  const OpenInputs& inputs_;
  HandleFile* old_ = nullptr;  // the protocol's, as is the temporary
  RunFile* temp_ = nullptr;
  int attempt_ = 0;  // names of temporaries tried
};

}  // namespace

std::unique_ptr<ReplacementSteps> MakeWin32ReplacementSteps(std::string name, WineRule rule,
                                                            const Win32Waits& waits,
                                                            const OpenInputs& inputs) {
  return std::make_unique<Win32ReplacementSteps>(std::move(name), rule, waits, inputs);
}

}  // namespace snstamp
