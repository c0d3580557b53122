#include "platform/run_files_win32.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/look_win32.h"

namespace snstamp {

namespace {

// Puts |file|'s position |offset| bytes from its start.
void MoveTo(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) ThrowLastError();
}

}  // namespace

std::size_t ReadAt(HANDLE file, std::uint64_t offset, char* buffer, std::size_t size) {
  MoveTo(file, offset);
  DWORD count = 0;
  if (!ReadFile(file, buffer, static_cast<DWORD>(size), &count, nullptr)) ThrowLastError();
  return count;
}

void WriteAt(HANDLE file, std::uint64_t offset, const char* data, std::size_t size) {
  MoveTo(file, offset);
  DWORD written = 0;
  if (!WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr)) ThrowLastError();
  if (written < size) throw PlatformError(DiskFullErrorCode());
}

void TruncateAt(HANDLE file, std::uint64_t size) {
  MoveTo(file, size);
  if (!SetEndOfFile(file)) ThrowLastError();
}

void SyncFile(HANDLE file) {
  if (!FlushFileBuffers(file)) ThrowLastError();
}

std::uint64_t SizeOfFile(HANDLE file) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) ThrowLastError();
  return static_cast<std::uint64_t>(size.QuadPart);
}

bool MarkForDeletion(HANDLE file, bool deleted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = deleted ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof disposition);
}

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

// Marked for deletion from the start, so that whatever ends the process
// (Ctrl+C, taskkill /F, a closed console, a crash) takes the file along.
Handle CreateTemporaryFile(const std::string& beside, int& attempt) {
  for (;;) {
    const std::string name = TemporaryNameFor(beside, GetCurrentProcessId(), attempt++);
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

// Opened without sharing and marked for deletion, so that a kill while it
// is written leaves nothing.
void Win32CopyOfOld::Create(const std::string& target, int& attempt) {
  target_ = target;
  try {
    handle = CreateTemporaryFile(target, attempt);
    beside_ = true;
    return;
  } catch (const PlatformError& error) {
    if (error.code() != ERROR_ACCESS_DENIED && error.code() != ERROR_WRITE_PROTECT) throw;
  }
  char directory[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH) ThrowLastError();
  handle = CreateTemporaryFile(std::string(directory) + "snstamp.hex", attempt);
}

// The whole copy beside the old file loses its deletion mark and gets its
// own name, which a kill, a closed console or a crash of the system leaves
// there to be found; FlushFileBuffers puts the name on the disk. A kill
// between the two leaves the whole copy under a temporary's name.
void Win32CopyOfOld::Name() {
  if (!beside_) return;
  for (int attempt = 0;; ++attempt) {
    const std::wstring name = FullPathOf(CopyOfOldNameFor(target_, GetCurrentProcessId(), attempt));
    if (!MarkForDeletion(handle.get(), false)) ThrowLastError();
    if (RenameByHandle(handle.get(), name, RenameSemantics::Classic, false)) break;
    const DWORD error = GetLastError();
    if (!MarkForDeletion(handle.get(), true)) ThrowLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      throw PlatformError(static_cast<int>(error));
    }
  }
  SyncFile(handle.get());
}

void Win32CopyOfOld::Remove() {
  if (handle.valid()) (void)MarkForDeletion(handle.get(), true);
  handle.Reset();
}

}  // namespace snstamp
