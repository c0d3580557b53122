#include "platform/files_win32.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/device_names_win32.h"
#include "platform/files.h"
#include "platform/primitives_win32.h"
#include "platform/replacement.h"

namespace snstamp {

bool CanRenameIntoPlace(const CommitFacts& facts) {
  // Every write sets the archive bit.
  constexpr DWORD Ignored = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NORMAL;
  // Every new file of an encrypted or compressed directory has these too,
  // but the new one is encrypted for its writer alone, and either may have
  // been set on the old file itself.
  constexpr DWORD KeptOnlyInPlace = FILE_ATTRIBUTE_ENCRYPTED | FILE_ATTRIBUTE_COMPRESSED;
  return !facts.under_wine && !facts.old_owner.empty() && facts.old_owner == facts.new_owner &&
         !facts.old_dacl.empty() && facts.old_dacl == facts.new_dacl &&
         (facts.old_attributes & ~Ignored) == (facts.new_attributes & ~Ignored) &&
         (facts.old_attributes & KeptOnlyInPlace) == 0 && !facts.name_is_reparse_point &&
         facts.old_links == 1 && !facts.old_has_named_streams;
}

namespace {

// An opening for FILE_READ_ATTRIBUTES alone, which no other program's
// sharing refuses and which opens no device or pipe end for use: enough to
// see what |name| leads to, following links as every opening does.
Handle OpenToLook(const std::string& name) {
  return Handle(CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

BY_HANDLE_FILE_INFORMATION InformationOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) ThrowLastError();
  return info;
}

// One file: the same volume and file index; or, on another volume, the same
// index, size and last write, as a mirror of a directory (bindfs) shows a
// file with the index it has in the original. Two different files alike in
// all three are taken for one: a rare refusal that is never a loss.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  if (a.nFileIndexHigh != b.nFileIndexHigh || a.nFileIndexLow != b.nFileIndexLow) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber ||
         (a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
          CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0);
}

// Errors of a call that the file system does not offer (Wine, FAT, some
// network redirectors).
bool NotSupported(DWORD error) {
  return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
}

/// The handles of the inputs a file system holds open.
using OpenInputs = std::vector<HANDLE>;

class Win32InputFile : public InputFile {
 public:
  Win32InputFile(Handle handle, OpenInputs& open_inputs)
      : handle_(std::move(handle)), open_inputs_(open_inputs) {
    open_inputs_.push_back(handle_.get());
  }
  ~Win32InputFile() override { std::erase(open_inputs_, handle_.get()); }
  Win32InputFile(const Win32InputFile&) = delete;
  Win32InputFile& operator=(const Win32InputFile&) = delete;

  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      ThrowLastError();
    }
    return count;
  }

 private:
  Handle handle_;
  OpenInputs& open_inputs_;
};

// Marks |file| to be deleted when its last handle closes, or clears the
// mark; while marked, no other program can open it.
bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

enum class RenameSemantics {
  /// Fails where the target is open, whatever its sharing.
  Classic,
  /// Replaces a target that is open shared for deletion, as a POSIX rename
  /// does (FileRenameInfoEx, Windows 10 1607 on; refused elsewhere).
  Posix,
};

// Puts |file| under |target|'s name, without ever closing it: no other
// program can open it in between. Replaces what is there where |replace|
// says so.
bool RenameByHandle(HANDLE file, const std::wstring& target, RenameSemantics semantics,
                    bool replace) {
  constexpr auto FileRenameInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD ReplaceIfExistsFlag = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD PosixSemanticsFlag = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  FILE_INFO_BY_HANDLE_CLASS info_class = FileRenameInfo;
  if (semantics == RenameSemantics::Posix) {
    // FILE_RENAME_INFO_EX: the same layout, with a DWORD of flags where
    // FILE_RENAME_INFO has its BOOLEAN.
    const DWORD flags = PosixSemanticsFlag | (replace ? ReplaceIfExistsFlag : 0);
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info_class = FileRenameInfoExClass;
  } else {
    rename->ReplaceIfExists = replace ? TRUE : FALSE;
  }
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  target.copy(rename->FileName, target.size());
  rename->FileName[target.size()] = L'\0';
  return SetFileInformationByHandle(file, info_class, rename, static_cast<DWORD>(buffer.size()));
}

std::wstring FullPathOf(const std::string& name) {
  const std::wstring wide = FromAnsi(name);
  const DWORD full_length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(full_length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr);
  if (written == 0) ThrowLastError();
  full.resize(written);
  return full;
}

// Another program (a scanner, an indexer, an editor) may hold the old file
// for a moment: opening it waits on a sharing violation, a rename over it
// also on the errors that Windows and Wine give for a target held open.
bool OpeningHeld(DWORD error) { return error == ERROR_SHARING_VIOLATION; }
bool RenameHeld(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}

// Runs |attempt| until it returns true, again after |every| milliseconds
// of |pause| while the error it leaves is one that |held| takes for another
// program holding the file, for up to three seconds in all (a Sleep of one
// millisecond may take a tick of the system clock); then raises that error.
template <typename Attempt, typename Held>
void WaitWhileHeld(Attempt attempt, Held held, Pause pause, DWORD every = 50) {
  constexpr ULONGLONG WaitMilliseconds = 3000;
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (attempt()) return;
    const DWORD error = GetLastError();
    if (!held(error) || GetTickCount64() - start >= WaitMilliseconds) {
      throw PlatformError(static_cast<int>(error));
    }
    pause(every);
  }
}

// A device is refused by its full path before anything is opened: under Wine
// even an opening that asks for no access opens a Unix device for reading,
// and on Windows opening a serial port raises DTR, which resets many a
// board. What the name leads to is then looked at by path, which opens
// nothing: a device shows as one (under Wine a link to a Unix device fails
// the look), and only a link (a reparse point) is followed, by an opening
// that asks for no access, to see what it leads to. Returns where |name|
// leads to no device, whether or not there is a file.
void RefuseDevice(const std::string& name) {
  const std::wstring wide = FromAnsi(name);
  if (NamesADevice(FullPathOf(name))) {
    throw PlatformError(ERROR_FILE_NOT_FOUND);
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
    throw PlatformError(static_cast<int>(error));
  }
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) throw PlatformError(ERROR_FILE_NOT_FOUND);
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
  const Handle target(CreateFileW(wide.c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (target.valid() && GetFileType(target.get()) != FILE_TYPE_DISK) {
    throw PlatformError(ERROR_FILE_NOT_FOUND);
  }
}

// The input, a disk file, opened with share mode 0: while the tool holds
// it, no other opening of it succeeds, the tool's own included. A program
// that holds it (a scanner right after a build wrote it, an indexer) is
// waited for, tried again every millisecond, since a scanner that opens it
// again and again lets go only for moments.
Handle OpenInput(const std::string& name, DWORD access, Pause pause) {
  constexpr DWORD RetryMilliseconds = 1;
  RefuseDevice(name);
  Handle handle;
  WaitWhileHeld(
      [&] {
        handle = Handle(CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        return handle.valid();
      },
      OpeningHeld, pause, RetryMilliseconds);
  if (GetFileType(handle.get()) != FILE_TYPE_DISK) throw PlatformError(ERROR_FILE_NOT_FOUND);
  return handle;
}

bool UnderWine() {
  static const bool wine =
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

// The part |what| of |file|'s security descriptor as SDDL text, empty where
// it cannot be read.
std::string SecurityText(HANDLE file, SECURITY_INFORMATION what) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS) {
    return {};
  }
  char* text = nullptr;
  std::string sddl;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, what, &text,
                                                           nullptr)) {
    sddl = text;
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

// True where |file| has a stream besides its unnamed data stream, or where
// its streams cannot be listed although the file system has streams.
bool HasNamedStreams(HANDLE file) {
  alignas(FILE_STREAM_INFO) char buffer[4096];
  if (GetFileInformationByHandleEx(file, FileStreamInfo, buffer, sizeof buffer)) {
    return reinterpret_cast<const FILE_STREAM_INFO*>(buffer)->NextEntryOffset != 0;
  }
  return !NotSupported(GetLastError());  // ERROR_MORE_DATA: many streams
}

// Puts |file|'s position |offset| bytes from its start.
void MoveTo(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) ThrowLastError();
}

}  // namespace

// Ctrl+C, Ctrl+Break, a closed console, a logoff and a shutdown end the
// process through the system's handler, which runs on a thread of its own.
// While the old file is rewritten in place, the handler below makes each
// wait for the rewrite to end: the file then holds the whole new content,
// and the process ends as it would have. Windows gives a closing console
// about 5 seconds, then ends the process wherever it is.
namespace {
SRWLOCK rewrite_in_progress = SRWLOCK_INIT;
}  // namespace

BOOL WINAPI WaitForTheRewrite(DWORD /*every event*/) {
  AcquireSRWLockShared(&rewrite_in_progress);
  ReleaseSRWLockShared(&rewrite_in_progress);
  return FALSE;  // on to the system's handler
}

ConsoleEventsHeld::ConsoleEventsHeld() {
  static const bool installed = SetConsoleCtrlHandler(WaitForTheRewrite, TRUE);
  (void)installed;
  AcquireSRWLockExclusive(&rewrite_in_progress);
}

ConsoleEventsHeld::~ConsoleEventsHeld() { ReleaseSRWLockExclusive(&rewrite_in_progress); }

namespace {

// The steps of a replacement with Win32 calls. The temporary and the copy
// of the old content are new files beside the target that no other program
// can open and that go with the process's last handle, whatever ends it.
// Under Wine, by default, every old file is rewritten in place, so that
// it keeps its Unix mode.
class Win32ReplacementSteps : public ReplacementSteps {
 public:
  Win32ReplacementSteps(const std::string& name, const OpenInputs& open_inputs, WineRule rule,
                        Pause pause)
      : name_(name),
        target_path_(FullPathOf(name)),
        open_inputs_(open_inputs),
        rule_(rule),
        pause_(pause) {}

  // Follows a link as every opening does. Nothing where there is none; else
  // only a regular disk file that is none of the open inputs, taken for
  // writing once the program that holds it lets go.
  bool HoldOldFile() override {
    RefuseDevice(name_);
    const Handle look = OpenToLook(name_);
    if (!look.valid()) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return false;
      throw PlatformError(static_cast<int>(error));  // a directory, a loop of links, ...
    }
    if (GetFileType(look.get()) != FILE_TYPE_DISK) throw PlatformError(ERROR_ACCESS_DENIED);
    const BY_HANDLE_FILE_INFORMATION seen = InformationOf(look.get());
    // Windows creates no normal file over a hidden or system one and writes
    // no read-only one.
    constexpr DWORD Refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY;
    if ((seen.dwFileAttributes & Refused) != 0) throw PlatformError(ERROR_ACCESS_DENIED);
    for (const HANDLE input : open_inputs_) {
      if (SameFile(InformationOf(input), seen)) throw PlatformError(ERROR_SHARING_VIOLATION);
    }
    // Under Wine the old file is always rewritten in place, and nobody
    // needs to share it. On Windows a rename with POSIX semantics replaces
    // it while the tool holds it, which needs the share for deletion.
    const DWORD share = AlwaysInPlace() ? 0 : FILE_SHARE_DELETE;
    constexpr DWORD ReadWrite = GENERIC_READ | GENERIC_WRITE;
    constexpr DWORD WriteOnly = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    DWORD access = ReadWrite;
    WaitWhileHeld(
        [&] {
          old_ = Handle(ReOpenFile(look.get(), access, share, 0));
          if (old_.valid() || access == WriteOnly || GetLastError() != ERROR_ACCESS_DENIED) {
            return old_.valid();
          }
          access = WriteOnly;  // a file that may be written but not read
          old_ = Handle(ReOpenFile(look.get(), access, share, 0));
          return old_.valid();
        },
        OpeningHeld, pause_);
    old_readable_ = access == ReadWrite;
    if (!SameFile(InformationOf(old_.get()), seen)) throw PlatformError(ERROR_ACCESS_DENIED);
    return true;
  }

  void CreateTemporary() override { temp_ = CreateTemporaryFile(name_); }

  std::size_t Read(Staged file, std::uint64_t offset, char* buffer, std::size_t size) override {
    const HANDLE handle = HandleOf(file);
    MoveTo(handle, offset);
    DWORD count = 0;
    if (!ReadFile(handle, buffer, static_cast<DWORD>(size), &count, nullptr)) ThrowLastError();
    return count;
  }
  void Write(Staged file, std::uint64_t offset, const char* data, std::size_t size) override {
    const HANDLE handle = HandleOf(file);
    MoveTo(handle, offset);
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(size), &written, nullptr)) ThrowLastError();
    if (written < size) throw PlatformError(DiskFullErrorCode());
  }
  void Truncate(Staged file, std::uint64_t size) override {
    const HANDLE handle = HandleOf(file);
    MoveTo(handle, size);
    if (!SetEndOfFile(handle)) ThrowLastError();
  }
  void Sync(Staged file) override {
    if (!FlushFileBuffers(HandleOf(file))) ThrowLastError();
  }
  std::uint64_t SizeOf(Staged file) override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(HandleOf(file), &size)) ThrowLastError();
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  // A new file replaces nothing, not even a file or a dangling link that
  // appeared at the name meanwhile.
  void PlaceNewFile() override {
    WaitWhileHeld([&] { return RenameOnce(RenameSemantics::Classic, false); }, RenameHeld, pause_);
  }

  // Windows lets others rename or delete the old file while the tool holds
  // it shared for deletion: the name must still lead to it.
  void CheckStillUnderTheName() override {
    const Handle look = OpenToLook(name_);
    if (!look.valid()) ThrowLastError();
    if (!SameFile(InformationOf(look.get()), InformationOf(old_.get()))) {
      throw PlatformError(ERROR_ACCESS_DENIED);
    }
  }

  // The temporary's owner and DACL are what the directory gives a new file;
  // nothing to change before they are compared.
  void PrepareTemporary() override {}

  bool CanRenameIntoPlace() override { return snstamp::CanRenameIntoPlace(FactsAtCommit()); }

  // With POSIX semantics the old file stays held through the rename.
  // Without them (older Windows, Wine) no file held open can be renamed
  // over: it is let go at the last moment, and a program that takes it in
  // that instant is waited for.
  bool RenameIntoPlace() override {
    if (RenameOnce(RenameSemantics::Posix, true)) return true;
    old_.Reset();
    WaitWhileHeld([&] { return RenameOnce(RenameSemantics::Classic, true); }, RenameHeld, pause_);
    return true;
  }

  // Without its content the old file could not be put back after a failed
  // write. The copy is made as a temporary is, beside the old file where
  // the directory takes a new file, else in the user's temporary
  // directory: opened without sharing and marked for deletion, so that a
  // kill while it is written leaves nothing.
  void CreateCopyOfOld() override {
    if (!old_readable_) throw PlatformError(ERROR_ACCESS_DENIED);
    try {
      copy_ = CreateTemporaryFile(name_);
      copy_beside_ = true;
      return;
    } catch (const PlatformError& error) {
      if (error.code() != ERROR_ACCESS_DENIED && error.code() != ERROR_WRITE_PROTECT) throw;
    }
    char directory[MAX_PATH + 1];
    const DWORD length = GetTempPathA(sizeof directory, directory);
    if (length == 0 || length > MAX_PATH) ThrowLastError();
    copy_ = CreateTemporaryFile(std::string(directory) + "snstamp.hex");
  }

  // Windows' block cloning (ReFS) is left aside: the content is copied.
  bool CloneOldIntoCopy() override { return false; }

  // The whole copy beside the old file loses its deletion mark and gets its
  // own name, which a kill, a closed console or a crash of the system
  // leaves there to be found; FlushFileBuffers puts the name on the disk.
  // A kill between the two leaves the whole copy under a temporary's name.
  void NameCopyOfOld() override {
    if (!copy_beside_) return;
    for (int attempt = 0;; ++attempt) {
      const std::wstring name = FullPathOf(CopyOfOldNameFor(name_, GetCurrentProcessId(), attempt));
      if (!MarkForDeletion(copy_.get(), false)) ThrowLastError();
      if (RenameByHandle(copy_.get(), name, RenameSemantics::Classic, false)) break;
      const DWORD error = GetLastError();
      if (!MarkForDeletion(copy_.get(), true)) ThrowLastError();
      if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
        throw PlatformError(static_cast<int>(error));
      }
    }
    if (!FlushFileBuffers(copy_.get())) ThrowLastError();
  }

  void CloneCopyIntoOld(std::uint64_t /*offset*/) override {
    throw PlatformError(ERROR_NOT_SUPPORTED);
  }

  void RemoveCopyOfOld() override {
    if (copy_.valid()) (void)MarkForDeletion(copy_.get(), true);
    copy_.Reset();
  }

  // Where the file system offers it (NTFS). Never asks for less than the
  // file holds, which would cut it.
  void ReserveGrowth(std::uint64_t size) override {
    if (size <= SizeOf(Staged::OldFile)) return;
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
    if (SetFileInformationByHandle(old_.get(), FileAllocationInfo, &allocation,
                                   sizeof allocation)) {
      return;
    }
    const DWORD error = GetLastError();
    if (!NotSupported(error)) throw PlatformError(static_cast<int>(error));
  }

  // A write clears nothing on Windows.
  void ClearPrivilegesForWriting() override {}
  void RestorePrivileges() override {}

  class EventsHeld : public Held {
    ConsoleEventsHeld held_;
  };
  std::unique_ptr<Held> HoldInterruptions() override { return std::make_unique<EventsHeld>(); }

  // The temporary goes (its mark deletes it as its handle closes), a copy
  // of the old content that was not removed stays, and the old file is let
  // go as it is.
  void Discard() override {
    temp_.Reset();
    copy_.Reset();
    old_.Reset();
  }

 private:
  HANDLE HandleOf(Staged file) const {
    switch (file) {
      case Staged::OldFile:
        return old_.get();
      case Staged::Temporary:
        return temp_.get();
      case Staged::CopyOfOld:
        return copy_.get();
    }
    return INVALID_HANDLE_VALUE;
  }

  bool AlwaysInPlace() const { return rule_ == WineRule::RewriteInPlace && UnderWine(); }

  // A new file beside the target that no other program can open and that
  // goes with the process's last handle, whatever ends it (Ctrl+C,
  // taskkill /F, a closed console, a crash): opened without sharing and
  // marked for deletion from the start. Each gets a name of its own, from
  // |beside|'s.
  Handle CreateTemporaryFile(const std::string& beside) {
    for (;;) {
      const std::string name = TemporaryNameFor(beside, GetCurrentProcessId(), attempt_++);
      Handle file(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) {
        if (!MarkForDeletion(file.get(), true)) {
          const DWORD error = GetLastError();
          file.Reset();
          DeleteFileA(name.c_str());
          throw PlatformError(static_cast<int>(error));
        }
        return file;
      }
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS) throw PlatformError(static_cast<int>(error));
    }
  }

  CommitFacts FactsAtCommit() const {
    constexpr SECURITY_INFORMATION Owner = OWNER_SECURITY_INFORMATION;
    constexpr SECURITY_INFORMATION Dacl = DACL_SECURITY_INFORMATION;
    const BY_HANDLE_FILE_INFORMATION old_info = InformationOf(old_.get());
    const DWORD name_attributes = GetFileAttributesA(name_.c_str());
    CommitFacts facts;
    facts.old_owner = SecurityText(old_.get(), Owner);
    facts.new_owner = SecurityText(temp_.get(), Owner);
    facts.old_dacl = SecurityText(old_.get(), Dacl);
    facts.new_dacl = SecurityText(temp_.get(), Dacl);
    facts.old_attributes = old_info.dwFileAttributes;
    facts.new_attributes = InformationOf(temp_.get()).dwFileAttributes;
    facts.name_is_reparse_point = name_attributes != INVALID_FILE_ATTRIBUTES &&
                                  (name_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    facts.old_links = old_info.nNumberOfLinks;
    facts.old_has_named_streams = HasNamedStreams(old_.get());
    facts.under_wine = AlwaysInPlace();
    return facts;
  }

  // The delete mark is cleared only for the rename itself and set again at
  // once after a failed one, so that a kill while the rename waits leaves
  // nothing behind. The error of a failed rename is left for the caller.
  bool RenameOnce(RenameSemantics semantics, bool replace) {
    if (!MarkForDeletion(temp_.get(), false)) ThrowLastError();
    if (RenameByHandle(temp_.get(), target_path_, semantics, replace)) {
      temp_.Reset();
      return true;
    }
    const DWORD error = GetLastError();
    if (!MarkForDeletion(temp_.get(), true)) ThrowLastError();
    SetLastError(error);
    return false;
  }

  std::string name_;
  std::wstring target_path_;
  const OpenInputs& open_inputs_;
  WineRule rule_;
  Pause pause_;
  Handle old_;
  bool old_readable_ = false;
  Handle temp_;
  Handle copy_;
  bool copy_beside_ = false;  // beside the old file, to be named there
  int attempt_ = 0;           // names of temporaries tried
};

class Win32FileSystem : public FileSystem {
 public:
  Win32FileSystem(WineRule rule, Pause pause) : rule_(rule), pause_(pause) {}

  bool CanOpenForUpdate(const std::string& name) override {
    try {
      return OpenInput(name, GENERIC_READ | GENERIC_WRITE, pause_).valid();
    } catch (const PlatformError&) {
      return false;
    }
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    return std::make_unique<Win32InputFile>(OpenInput(name, GENERIC_READ, pause_), open_inputs_);
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return MakeReplacement(
        std::make_unique<Win32ReplacementSteps>(name, open_inputs_, rule_, pause_));
  }

 private:
  WineRule rule_;
  Pause pause_;
  OpenInputs open_inputs_;
};

}  // namespace

std::unique_ptr<FileSystem> MakeWindowsFileSystem(WineRule rule, Pause pause) {
  return std::make_unique<Win32FileSystem>(rule, pause);
}

FileSystem& SystemFileSystem() {
  static const std::unique_ptr<FileSystem> system =
      MakeWindowsFileSystem(WineRule::RewriteInPlace, Sleep);
  return *system;
}

}  // namespace snstamp
