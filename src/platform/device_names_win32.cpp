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

}  // namespace

bool NamesADevice(std::wstring_view full_path) {
  if (full_path.size() < 4 || !IsSeparator(full_path[0]) || !IsSeparator(full_path[1]) ||
      (full_path[2] != L'.' && full_path[2] != L'?') || !IsSeparator(full_path[3])) {
    return false;
  }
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
