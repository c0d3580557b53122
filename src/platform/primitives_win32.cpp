#include "platform/primitives_win32.h"

namespace snstamp {

std::wstring FromAnsi(std::string_view ansi, UINT code_page) {
  if (ansi.empty()) return {};
  const int size = static_cast<int>(ansi.size());
  const int length = MultiByteToWideChar(code_page, 0, ansi.data(), size, nullptr, 0);
  if (length == 0) ThrowLastError();
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(code_page, 0, ansi.data(), size, wide.data(), length) != length) {
    ThrowLastError();
  }
  return wide;
}

std::string ToAnsi(std::wstring_view wide, UINT code_page) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Best fit would turn "Ω" into "O", or a fullwidth quote into a real one,
  // and name a file the user did not. UTF-8 has an exact form for every
  // character and takes neither that flag nor a default character (the call
  // fails with ERROR_INVALID_PARAMETER when given one).
  const bool utf8 = code_page == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* const default_char = utf8 ? nullptr : "?";
  const int length =
      WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, default_char, nullptr);
  if (length == 0) ThrowLastError();
  std::string ansi(static_cast<std::size_t>(length), '\0');
  if (WideCharToMultiByte(code_page, flags, wide.data(), size, ansi.data(), length, default_char,
                          nullptr) != length) {
    ThrowLastError();
  }
  return ansi;
}

}  // namespace snstamp
