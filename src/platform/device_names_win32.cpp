#include "platform/device_names_win32.h"

#include <algorithm>
#include <cwctype>
#include <string>

namespace snstamp {

namespace {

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

}  // namespace snstamp
