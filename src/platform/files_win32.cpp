#include <aclapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ansi_win32.h"
#include "platform/files.h"
#include "platform/platform_internal.h"
#include "platform/scoped_handle.h"
#include "platform/win32_error.h"

namespace snstamp {

int DiskFullErrorCode() { return ERROR_DISK_FULL; }

namespace {

struct HandleTraits {
  using Value = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Close(HANDLE handle) { CloseHandle(handle); }
};

/// A handle closed when it goes out of scope.
using Handle = ScopedHandle<HandleTraits>;

// Share mode 0: while the tool holds a file, no other opening of it
// succeeds, the tool's own included. Only a disk file is taken: a device
// name (COM1, CON) would open the device and block in its first read.
Handle OpenExclusive(const std::string& name, DWORD access) {
  Handle handle(
      CreateFileA(name.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (handle.valid() && GetFileType(handle.get()) != FILE_TYPE_DISK) {
    handle.Reset();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return handle;
}

class Win32InputFile : public InputFile {
 public:
  explicit Win32InputFile(Handle handle) : handle_(std::move(handle)) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    DWORD count = 0;
    if (!ReadFile(handle_.get(), buffer, static_cast<DWORD>(size), &count, nullptr)) {
      ThrowLastError();
    }
    return count;
  }

 private:
  Handle handle_;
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

// Puts |file| under |target|'s name, replacing what is there, without ever
// closing it: no other program can open it in between.
bool RenameByHandle(HANDLE file, const std::wstring& target, RenameSemantics semantics) {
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
    const DWORD flags = ReplaceIfExistsFlag | PosixSemanticsFlag;
    std::memcpy(buffer.data(), &flags, sizeof flags);
    info_class = FileRenameInfoExClass;
  } else {
    rename->ReplaceIfExists = TRUE;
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

// Another program (a scanner, an indexer) may hold the target for a moment.
bool HeldByAnotherProgram(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION;
}
constexpr int RenameAttempts = 60;
constexpr DWORD RenamePauseMilliseconds = 50;  // three seconds in all

// The new content goes to a temporary beside the target, opened without
// sharing and marked for deletion from the start, so that neither another
// program nor a kill (Ctrl+C, taskkill /F, a closed console) can keep it:
// the system deletes it with the process's last handle. At commit it gets
// the old file's protection and attributes, is unmarked and renamed over
// the target through its handle, never closed in between, so no scanner
// can open it before it has its final name.
class Win32ReplacementFile : public ReplacementFile {
 public:
  explicit Win32ReplacementFile(const std::string& name) : target_path_(FullPathOf(name)) {
    // Held with exclusive use, but for the deletion that its replacement
    // is, until the rename: another program, or the tool's own input, that
    // holds it open refuses the replacement here, and nobody opens it while
    // the copy runs.
    target_ = Handle(CreateFileA(name.c_str(), GENERIC_WRITE | READ_CONTROL, FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target_.valid()) {
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_NOT_FOUND) throw FileError(static_cast<int>(error));
    } else {
      BY_HANDLE_FILE_INFORMATION info{};
      if (!GetFileInformationByHandle(target_.get(), &info)) ThrowLastError();
      // Windows will not create a normal file over a hidden or system one.
      if ((info.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
        throw FileError(ERROR_ACCESS_DENIED);
      }
      if (GetFileType(target_.get()) != FILE_TYPE_DISK) throw FileError(ERROR_ACCESS_DENIED);
      attributes_ = info.dwFileAttributes;
    }
    for (int attempt = 0; !temp_.valid(); ++attempt) {
      const std::string candidate = TemporaryNameFor(name, GetCurrentProcessId(), attempt);
      temp_ = Handle(CreateFileA(candidate.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!temp_.valid()) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS) throw FileError(static_cast<int>(error));
      }
    }
    if (!MarkForDeletion(temp_.get(), true)) ThrowLastError();
  }

  // The mark deletes the temporary as its handle closes.
  ~Win32ReplacementFile() override {
    if (temp_.valid() && !committed_) MarkForDeletion(temp_.get(), true);
  }

  Win32ReplacementFile(const Win32ReplacementFile&) = delete;
  Win32ReplacementFile& operator=(const Win32ReplacementFile&) = delete;

  void Write(const char* data, std::size_t size) override {
    DWORD written = 0;
    if (!WriteFile(temp_.get(), data, static_cast<DWORD>(size), &written, nullptr)) {
      ThrowLastError();
    }
    if (written < size) throw FileError(DiskFullErrorCode());
  }

  void Commit() override {
    if (!FlushFileBuffers(temp_.get())) ThrowLastError();
    if (target_.valid()) CarryIdentityOver();
    if (!MarkForDeletion(temp_.get(), false)) ThrowLastError();
    // With POSIX semantics the old file stays held through the rename.
    // Without them (older Windows, Wine) a file held open cannot be renamed
    // over, shared for deletion or not: it is let go at the last moment,
    // and a program that takes it in that instant is waited for.
    if (target_.valid() && RenameByHandle(temp_.get(), target_path_, RenameSemantics::Posix)) {
      Committed();
      return;
    }
    target_.Reset();
    for (int attempt = 1;; ++attempt) {
      if (RenameByHandle(temp_.get(), target_path_, RenameSemantics::Classic)) break;
      const DWORD error = GetLastError();
      if (!HeldByAnotherProgram(error) || attempt == RenameAttempts) {
        throw FileError(static_cast<int>(error));  // the destructor marks it again
      }
      Sleep(RenamePauseMilliseconds);
    }
    Committed();
  }

 private:
  void Committed() {
    committed_ = true;
    temp_.Reset();
    target_.Reset();
  }

  // The old file's protection (its DACL) and attributes, as an in-place
  // rewrite would have kept them.
  void CarryIdentityOver() {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD got = GetSecurityInfo(target_.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &descriptor);
    if (got != ERROR_SUCCESS) throw FileError(static_cast<int>(got));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD set =
        SetSecurityInfo(temp_.get(), SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (set != ERROR_SUCCESS) throw FileError(static_cast<int>(set));
    FILE_BASIC_INFO basic{};  // times of 0 stay as they are
    basic.FileAttributes = attributes_;
    if (!SetFileInformationByHandle(temp_.get(), FileBasicInfo, &basic, sizeof basic)) {
      ThrowLastError();
    }
  }

  std::wstring target_path_;
  Handle target_;
  DWORD attributes_ = FILE_ATTRIBUTE_NORMAL;
  Handle temp_;
  bool committed_ = false;
};

class Win32FileSystem : public FileSystem {
 public:
  bool CanOpenForUpdate(const std::string& name) override {
    return OpenExclusive(name, GENERIC_READ | GENERIC_WRITE).valid();
  }

  std::unique_ptr<InputFile> OpenForReading(const std::string& name) override {
    Handle handle = OpenExclusive(name, GENERIC_READ);
    if (!handle.valid()) ThrowLastError();
    return std::make_unique<Win32InputFile>(std::move(handle));
  }

  std::unique_ptr<ReplacementFile> BeginReplacement(const std::string& name) override {
    return std::make_unique<Win32ReplacementFile>(name);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}

}  // namespace snstamp
