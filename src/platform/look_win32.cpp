#include "platform/look_win32.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>

namespace snstamp {

namespace {

// The serial that a file system without one gives every volume (Wine's
// for a tmpfs or other mount without a label file): it tells no volume
// from another.
constexpr DWORD NoSerial = 0;

// The prefix of a path of the system's object namespace ("\??\C:\x.hex",
// "\??\COM7"), which every opening takes as it stands, while
// GetFullPathNameW makes a folder of it ("C:\??\COM7").
constexpr std::wstring_view ObjectNamespace = L"\\??\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring UpperCase(std::wstring_view text) {
  std::wstring upper(text);
  std::ranges::transform(upper, upper.begin(), [](wchar_t c) {
    return c < 0x80 ? static_cast<wchar_t>(std::towupper(c)) : c;
  });
  return upper;
}

// True where |path| starts with a prefix of the device namespace ("\\.\",
// "\\?\") or the object namespace ("\??\").
bool InANamespace(std::wstring_view path) {
  if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[3])) return false;
  return path.substr(1, 2) == L"??" ||
         (IsSeparator(path[1]) && (path[2] == L'.' || path[2] == L'?'));
}

}  // namespace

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

bool MaybeSameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  if (a.nFileIndexHigh != b.nFileIndexHigh || a.nFileIndexLow != b.nFileIndexLow) return false;
  const bool one_volume =
      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.dwVolumeSerialNumber != NoSerial;
  return one_volume || (a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
                        CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0);
}

bool NotSupported(DWORD error) {
  return error == ERROR_CALL_NOT_IMPLEMENTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
}

std::wstring FullPathOf(const std::string& name) {
  std::wstring wide = FromAnsi(name);
  if (wide.starts_with(ObjectNamespace)) return wide;
  const DWORD full_length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(full_length, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), full_length, full.data(), nullptr);
  if (written == 0) ThrowLastError();
  full.resize(written);
  return full;
}

bool NamesADevice(std::wstring_view full_path) {
  if (!InANamespace(full_path)) return false;
  // The first component of the namespace path: a drive ("C:"), share
  // ("UNC") or volume ("Volume{...}") holds files below it, and is itself
  // a device (a raw volume) where nothing follows it.
  const std::wstring_view rest = full_path.substr(4);
  const std::size_t separator = std::ranges::find_if(rest, IsSeparator) - rest.begin();
  if (separator == rest.size()) return true;
  const std::wstring first = UpperCase(rest.substr(0, separator));
  const bool drive = first.size() == 2 && first[1] == L':' && first[0] >= L'A' && first[0] <= L'Z';
  return !drive && first != L"UNC" && !first.starts_with(L"VOLUME{");
}

// A device is refused by its full path first. What the name leads to is
// then looked at by path, which opens nothing: a device shows as one (under
// Wine a link to a Unix device fails the look), and only a link (a reparse
// point) is followed, by an opening that asks for no access, to see what it
// leads to.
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

}  // namespace snstamp
