#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/console.h"
#include "platform/primitives_win32.h"

namespace snstamp {

namespace {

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
    for (const wchar_t c : FromAnsi(text)) {
      if (c == L'\r') {
        cursor_.X = 0;
      } else if (c == L'\n') {
        NextRow();
      } else {
        PutCell(c);
        if (++cursor_.X == size_.X) {
          cursor_.X = 0;
          NextRow();
        }
      }
    }
    if (!SetConsoleCursorPosition(handle_, cursor_)) ThrowLastError();
  }

 private:
  void PutCell(wchar_t c) {
    CHAR_INFO cell{};
    cell.Char.UnicodeChar = c;
    cell.Attributes = attribute_;
    SMALL_RECT target{cursor_.X, cursor_.Y, cursor_.X, cursor_.Y};
    if (!WriteConsoleOutputW(handle_, &cell, COORD{1, 1}, COORD{0, 0}, &target)) {
      ThrowLastError();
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
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!conout.valid()) throw ConsoleUnavailable("No way to get the console handle");
  if (!GetConsoleScreenBufferInfo(conout.get(), &info)) {
    throw ConsoleUnavailable("No way to get console screen buffer info");
  }
  return std::make_unique<ScreenBuffer>(std::move(conout), info);
}

// The screen buffer's writer acts on CR and LF, the line ends of the tool's
// own text: shown in caret notation, the C0 controls of an argument cannot
// move the cursor or draw a message of their own, on a console as on a
// terminal. Bytes 0x80 to 0x9F are characters of the code page, shown as
// typed.
std::string ShownOnConsole(std::string_view typed) {
  std::string shown;
  shown.reserve(typed.size());
  for (const char c : typed) {
    if (!AppendInCaretNotation(shown, c)) shown += c;
  }
  return shown;
}

TextOutput& StandardOutput() {
  static HandleOutput output(STD_OUTPUT_HANDLE);
  return output;
}

TextOutput& StandardError() {
  static HandleOutput output(STD_ERROR_HANDLE);
  return output;
}

bool StandardOutputIsCharacterDevice() {
  return GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

}  // namespace snstamp
