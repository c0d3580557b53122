#include "platform/device_names_win32.h"

#include <algorithm>
#include <array>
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

// The device a component names without its decorations: cut at its first
// dot or colon, then stripped of the blanks before that.
bool IsDeviceComponent(std::wstring_view component) {
  std::wstring_view base = component.substr(0, component.find_first_of(L".:"));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  const std::wstring name = UpperCase(base);
  static constexpr std::array<std::wstring_view, 6> Fixed = {L"CON", L"PRN",    L"AUX",
                                                             L"NUL", L"CONIN$", L"CONOUT$"};
  if (std::ranges::find(Fixed, name) != Fixed.end()) return true;
  if (name.size() != 4 || !(name.starts_with(L"COM") || name.starts_with(L"LPT"))) return false;
  const wchar_t digit = name[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
         digit == L'\u00B3';
}

// A path of the device namespace whose first component is no drive
// ("C:"), share ("UNC") or volume ("Volume{...}").
bool IsDeviceNamespacePath(std::wstring_view path) {
  if (path.size() < 4 || !IsSeparator(path[0]) || !IsSeparator(path[1]) ||
      (path[2] != L'.' && path[2] != L'?') || !IsSeparator(path[3])) {
    return false;
  }
  const std::wstring_view rest = path.substr(4);
  const std::wstring first = UpperCase(rest.substr(0, rest.find_first_of(L"\\/")));
  const bool drive = first.size() == 2 && first[1] == L':' && first[0] >= L'A' && first[0] <= L'Z';
  return !drive && first != L"UNC" && !first.starts_with(L"VOLUME{");
}

}  // namespace

bool NamesADevice(std::wstring_view path) {
  if (IsDeviceNamespacePath(path)) return true;
  const std::size_t separator = path.find_last_of(L"\\/");
  std::wstring_view last = separator == std::wstring_view::npos ? path : path.substr(separator + 1);
  // A drive-relative name ("C:NUL") names the component after the drive.
  if (separator == std::wstring_view::npos && last.size() >= 2 && last[1] == L':') {
    last.remove_prefix(2);
  }
  return IsDeviceComponent(last);
}

}  // namespace snstamp
