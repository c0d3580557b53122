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

namespace {

// Calls |take| on the names |name_for| makes from |attempt| on until one is
// not taken (|take| false with ERROR_FILE_EXISTS or ERROR_ALREADY_EXISTS as
// the last error); raises where |take| fails otherwise.
template <typename NameFor, typename Take>
void TakeFirstFree(NameFor name_for, int& attempt, Take take) {
  while (!take(name_for(attempt++))) {
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
      throw PlatformError(static_cast<int>(error));
    }
  }
}

}  // namespace

// Marked for deletion from the start, so that whatever ends the process
// (Ctrl+C, taskkill /F, a closed console, a crash) takes the file along.
RunFile::RunFile(const std::string& beside, int& attempt) {
  std::string name;
  TakeFirstFree(
      [&beside](int n) { return TemporaryNameFor(beside, GetCurrentProcessId(), n); }, attempt,
      [&](const std::string& candidate) {
        name = candidate;
        handle = Handle(CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        return handle.valid();
      });
  if (!MarkForDeletion(handle.get(), true)) {
    const DWORD error = GetLastError();
    handle.Reset();
    DeleteFileA(name.c_str());
    throw PlatformError(static_cast<int>(error));
  }
}

bool RunFile::RenameUnmarked(const std::wstring& target, RenameSemantics semantics, bool replace) {
  if (!MarkForDeletion(handle.get(), false)) ThrowLastError();
  if (RenameByHandle(handle.get(), target, semantics, replace)) return true;
  const DWORD error = GetLastError();
  if (!MarkForDeletion(handle.get(), true)) ThrowLastError();
  SetLastError(error);
  return false;
}

// Opened without sharing and marked for deletion, so that a kill while it
// is written leaves nothing.
Win32CopyOfOld::Win32CopyOfOld(const std::string& target, int& attempt) : target_(target) {
  try {
    file_ = std::make_unique<RunFile>(target, attempt);
    beside_ = true;
    return;
  } catch (const PlatformError& error) {
    if (error.code() != ERROR_ACCESS_DENIED && error.code() != ERROR_WRITE_PROTECT) throw;
  }
  char directory[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof directory, directory);
  if (length == 0 || length > MAX_PATH) ThrowLastError();
  file_ = std::make_unique<RunFile>(std::string(directory) + "snstamp.hex", attempt);
}

// The whole copy beside the old file loses its deletion mark and gets its
// own name, which a kill, a closed console or a crash of the system leaves
// there to be found; FlushFileBuffers puts the name on the disk. A kill
// between the two leaves the whole copy under a temporary's name.
void Win32CopyOfOld::Name() {
  if (!beside_) return;
  int attempt = 0;
  TakeFirstFree(
      [this](int n) { return FullPathOf(CopyOfOldNameFor(target_, GetCurrentProcessId(), n)); },
      attempt,
      [this](const std::wstring& name) {
        return file_->RenameUnmarked(name, RenameSemantics::Classic, false);
      });
  file_->Sync();
}

void Win32CopyOfOld::Remove() {
  if (file_) (void)MarkForDeletion(file_->handle.get(), true);
  file_.reset();
}

}  // namespace snstamp
