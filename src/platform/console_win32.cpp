#include "platform/console_win32.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "platform/console_echo.h"
#include "platform/console_wide_characters_win32.h"
#include "platform/primitives_win32.h"

namespace snstamp {

namespace {

// True where |c| is a character of the Basic Multilingual Plane that a
// console draws in two cells: East Asian wide or fullwidth ("日", "１", "⌚").
bool IsWide(wchar_t c) { return InRanges(c, WideCharacters); }

// The length in UTF-16 units of the code point that starts |text|, which is
// not empty: two for a surrogate pair, else one.
std::size_t CodePointLength(std::wstring_view text) {
  return text.size() >= 2 && IS_HIGH_SURROGATE(text[0]) && IS_LOW_SURROGATE(text[1]) ? 2 : 1;
}

// |text| in the normalization form |form|; nothing where it has none (a
// lone surrogate).
std::optional<std::wstring> Normalized(NORM_FORM form, std::wstring_view text) {
  const int size = static_cast<int>(text.size());
  const int estimate = NormalizeString(form, text.data(), size, nullptr, 0);
  if (estimate <= 0) return std::nullopt;
  std::wstring normalized(static_cast<std::size_t>(estimate), L'\0');
  const int length = NormalizeString(form, text.data(), size, normalized.data(), estimate);
  if (length <= 0) return std::nullopt;
  normalized.resize(static_cast<std::size_t>(length));
  return normalized;
}

// The one character whose canonical decomposition is |sequence| exactly
// ("é" for "e" and U+0301); nothing where there is none: for a character
// that normalization would replace (U+2126, the ohm sign) or take apart
// (U+0344), or marks in another order than Unicode's.
std::optional<std::wstring> ComposedExactly(std::wstring_view sequence) {
  std::optional<std::wstring> composed = Normalized(NormalizationC, sequence);
  if (!composed || composed->empty() || CodePointLength(*composed) != composed->size() ||
      Normalized(NormalizationD, *composed) != sequence) {
    return std::nullopt;
  }
  return composed;
}

// The console screen buffer, written cell by cell from the cursor position
// and in the colours it had at start-up, so that the text lands exactly
// where the user looks, whatever standard output points at.
class ScreenBuffer : public TextOutput {
 public:
  ScreenBuffer(HANDLE handle, const CONSOLE_SCREEN_BUFFER_INFO& info)
      : handle_(handle),
        size_(info.dwSize),
        cursor_(info.dwCursorPosition),
        attribute_(info.wAttributes) {}
  ScreenBuffer(Handle owned, const CONSOLE_SCREEN_BUFFER_INFO& info)
      : ScreenBuffer(owned.get(), info) {
    owned_ = std::move(owned);
  }

  void Write(std::string_view text) override {
    // The user may resize the buffer during a long copy: each line goes by
    // its size now, the cursor kept inside it.
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(handle_, &info)) ThrowLastError();
    size_ = info.dwSize;
    cursor_.X = std::min<SHORT>(cursor_.X, static_cast<SHORT>(size_.X - 1));
    cursor_.Y = std::min<SHORT>(cursor_.Y, static_cast<SHORT>(size_.Y - 1));
    // The tool's text is ANSI; the cells are written wide, so that what the
    // user typed ("café") shows as typed, not as the OEM glyphs of its bytes.
    const std::wstring wide = WithMarksComposed(FromAnsi(text));
    for (std::size_t i = 0; i < wide.size(); ++i) {
      const wchar_t c = wide[i];
      if (c == L'\r') {
        cursor_.X = 0;
      } else if (c == L'\n') {
        NextRow();
      } else if (c == L'\t') {
        // Blanks up to the next tab stop, every eight columns.
        do {
          PutCharacter(L' ', 0);
        } while (cursor_.X % TabStops != 0);
      } else if (IS_HIGH_SURROGATE(c) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1])) {
        PutCharacter(c, wide[++i]);
      } else {
        PutCharacter(c, IsWide(c) ? c : 0);
      }
    }
    if (!SetConsoleCursorPosition(handle_, cursor_)) ThrowLastError();
  }

 private:
  static constexpr SHORT TabStops = 8;

  // One character in the cells the console gives it, at the cursor, which
  // moves past them: |trailing| 0, one cell; else two, leading and trailing
  // in one call, for a wide character (|trailing| itself) and a surrogate
  // pair (its two halves). Two cells that do not fit in the last column
  // start the next row, the last cell left blank.
  void PutCharacter(wchar_t leading, wchar_t trailing) {
    const SHORT cells = trailing != 0 && size_.X >= 2 ? 2 : 1;
    if (cells == 2 && cursor_.X + 1 == size_.X) PutCharacter(L' ', 0);
    CHAR_INFO pair[2]{};
    pair[0].Char.UnicodeChar = leading;
    pair[0].Attributes = attribute_;
    if (cells == 2) {
      pair[0].Attributes |= COMMON_LVB_LEADING_BYTE;
      pair[1].Char.UnicodeChar = trailing;
      pair[1].Attributes = attribute_ | COMMON_LVB_TRAILING_BYTE;
    }
    SMALL_RECT target{cursor_.X, cursor_.Y, static_cast<SHORT>(cursor_.X + cells - 1), cursor_.Y};
    if (!WriteConsoleOutputW(handle_, pair, COORD{cells, 1}, COORD{0, 0}, &target)) {
      ThrowLastError();
    }
    cursor_.X = static_cast<SHORT>(cursor_.X + cells);
    if (cursor_.X >= size_.X) {
      cursor_.X = 0;
      NextRow();
    }
  }

  void NextRow() {
    if (cursor_.Y + 1 < size_.Y) {
      ++cursor_.Y;
      return;
    }
    // Below the last row: the whole buffer moves up one row (rows 1 to the
    // last move to row 0) and the bottom row they leave is blank in the
    // start-up colours.
    SMALL_RECT below_top{0, 1, static_cast<SHORT>(size_.X - 1), static_cast<SHORT>(size_.Y - 1)};
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = attribute_;
    if (!ScrollConsoleScreenBufferW(handle_, &below_top, nullptr, COORD{0, 0}, &blank)) {
      ThrowLastError();
    }
  }

  HANDLE handle_;
  Handle owned_;  // closed with the buffer; none where the handle is borrowed
  COORD size_;
  COORD cursor_;
  WORD attribute_;
};

class HandleOutput : public TextOutput {
 public:
  explicit HandleOutput(DWORD which) : which_(which) {}
  void Write(std::string_view text) override {
    const HANDLE handle = GetStdHandle(which_);
    while (!text.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
          written == 0) {
        ThrowLastError();
      }
      text.remove_prefix(written);
    }
  }

 private:
  DWORD which_;
};

}  // namespace

std::unique_ptr<TextOutput> AcquireConsole() {
  const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(handle, &info)) {
    return std::make_unique<ScreenBuffer>(handle, info);
  }
  Handle conout(CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
  if (!conout.valid()) throw ConsoleUnavailable("No way to get the console handle");
  if (!GetConsoleScreenBufferInfo(conout.get(), &info)) {
    throw ConsoleUnavailable("No way to get console screen buffer info");
  }
  return std::make_unique<ScreenBuffer>(std::move(conout), info);
}

std::wstring WithMarksComposed(std::wstring_view text) {
  std::wstring shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = CodePointLength(text);
    std::wstring character(text.substr(0, length));
    // Each mark joins the character while the whole still composes to one;
    // nothing below U+0300 composes with the character before it.
    while (length < text.size() && text[length] >= 0x300) {
      const std::size_t longer = length + CodePointLength(text.substr(length));
      std::optional<std::wstring> composed = ComposedExactly(text.substr(0, longer));
      if (!composed) break;
      character = std::move(*composed);
      length = longer;
    }
    shown += character;
    text.remove_prefix(length);
  }
  return shown;
}

namespace {

// The character that starts |text| in |code_page|. In UTF-8 a well-formed
// sequence is one character and the bytes of any other are taken one by
// one; in a double-byte code page a lead byte takes its trail with it.
Character FirstCharacter(std::string_view text, UINT code_page) {
  if (code_page == CP_UTF8) return FirstUtf8Character(text);
  const bool pair = text.size() >= 2 && IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[0]));
  const std::size_t length = pair ? 2 : 1;
  wchar_t c = 0;
  if (MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(length),
                          &c, 1) != 1) {
    return {length, std::nullopt};
  }
  return {length, c};
}

}  // namespace

// The screen buffer's writer acts on CR and LF, the line ends of the tool's
// own text: shown in caret notation, the C0 controls of an argument cannot
// move the cursor or draw a message of their own, on a console as on a
// terminal. The cells act on no C1 control, but a terminal that shows the
// console (Windows Terminal) may, and a format character reorders the text
// around it or takes a blank cell: they are shown by their bytes.
std::string ShownOnConsoleIn(std::string_view typed, UINT code_page) {
  std::string shown;
  shown.reserve(typed.size());
  while (!typed.empty()) {
    const auto [length, code_point] = FirstCharacter(typed, code_page);
    const std::string_view bytes = typed.substr(0, length);
    typed.remove_prefix(length);
    if (code_point && ShownByItsBytes(*code_point)) {
      AppendInHexNotation(shown, bytes);
    } else if (bytes.size() > 1 || !AppendInCaretNotation(shown, bytes[0])) {
      shown += bytes;
    }
  }
  return shown;
}

std::string ShownOnConsole(std::string_view typed) { return ShownOnConsoleIn(typed, GetACP()); }

TextOutput& StandardOutput() {
  static HandleOutput output(STD_OUTPUT_HANDLE);
  return output;
}

TextOutput& StandardError() {
  static HandleOutput output(STD_ERROR_HANDLE);
  return output;
}

std::string_view TextLineEnd() { return "\r\n"; }

bool StandardOutputIsCharacterDevice() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

}  // namespace snstamp
