#include "platform/look_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace snstamp {
namespace {

// A name, the system's answer for it (the full path GetFullPathNameW makes
// of it, run from C:\images), and whether the name is refused as a device.
struct Case {
  const wchar_t* name;
  const wchar_t* answer;
  bool device;
};

void ExpectRefused(std::initializer_list<Case> cases) {
  for (const auto& [name, answer, device] : cases) {
    EXPECT_EQ(NamesADevice(answer), device) << testing::PrintToString(std::wstring(name)) << " "
                                            << testing::PrintToString(std::wstring(answer));
  }
}

// The tables below keep a case a line.
// clang-format off

// Windows 10 and earlier, and Wine, take a device name as the last
// component of any path, cut at its first dot or colon, blanks stripped
// before that; COM0 and LPT0 are no device names.
TEST(DeviceNames, TheAnswersOfWindows10AndWine) {
  ExpectRefused({
      {L"COM7", L"\\\\.\\COM7", true},
      {L"com7.hex", L"\\\\.\\com7", true},
      {L"COM7 .hex", L"\\\\.\\COM7", true},
      {L"COM7:9600", L"\\\\.\\COM7", true},
      {L"sub\\COM7.hex", L"\\\\.\\COM7", true},
      {L"C:\\dir\\lpt3", L"\\\\.\\lpt3", true},
      {L"aux.hex", L"\\\\.\\aux", true},
      {L"CON.hex", L"\\\\.\\CON", true},
      {L"nul.hex", L"\\\\.\\nul", true},
      {L"C:NUL", L"\\\\.\\NUL", true},
      {L"CONOUT$.log", L"\\\\.\\CONOUT$", true},
      {L"COM\u00B9.hex", L"\\\\.\\COM\u00B9", true},  // Windows; Wine takes it as a file
      {L"COM\u00B9.hex", L"C:\\images\\COM\u00B9.hex", false},
      {L"COM0.hex", L"C:\\images\\COM0.hex", false},
      {L"LPT0.hex", L"C:\\images\\LPT0.hex", false},
      {L"COM0", L"C:\\images\\COM0", false},
      {L"COM10.hex", L"C:\\images\\COM10.hex", false},
      {L"CONFIG.hex", L"C:\\images\\CONFIG.hex", false},
      {L"NUL\\", L"C:\\images\\NUL\\", false},
      {L"image01.hex", L"C:\\images\\image01.hex", false},
      {L"\\\\server\\share\\image.hex", L"\\\\server\\share\\image.hex", false},
  });
}

// Windows 11 takes a device name only as the whole name, trailing dots and
// blanks stripped, or NUL as the last component in a directory that exists:
// "aux.hex" and "sub\COM7.hex" are files there.
TEST(DeviceNames, TheAnswersOfWindows11) {
  ExpectRefused({
      {L"aux", L"\\\\.\\aux", true},
      {L"COM7", L"\\\\.\\COM7", true},
      {L"cOm7.. ..", L"\\\\.\\COM7", true},
      {L"C:\\images\\nul", L"\\\\.\\NUL", true},
      {L"aux.hex", L"C:\\images\\aux.hex", false},
      {L"CON.hex", L"C:\\images\\CON.hex", false},
      {L"nul.hex", L"C:\\images\\nul.hex", false},
      {L"COM7.hex", L"C:\\images\\COM7.hex", false},
      {L"sub\\COM7.hex", L"C:\\images\\sub\\COM7.hex", false},
      {L".\\COM7", L"C:\\images\\COM7", false},
  });
}

// The system leaves a path of the device namespace as it is (but for its
// separators): it is a device unless it leads into a drive, share or
// volume; a drive or volume with nothing after it is the raw volume.
TEST(DeviceNames, PathsOfTheDeviceNamespace) {
  ExpectRefused({
      {L"\\\\.\\COM7", L"\\\\.\\COM7", true},
      {L"//./COM7", L"\\\\.\\COM7", true},
      {L"\\\\.\\COM10", L"\\\\.\\COM10", true},
      {L"\\\\?\\COM7", L"\\\\?\\COM7", true},
      {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0", true},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name", true},
      {L"\\\\?\\GLOBALROOT\\Device\\Serial0", L"\\\\?\\GLOBALROOT\\Device\\Serial0", true},
      {L"\\\\.\\C:", L"\\\\.\\C:", true},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}",
       L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}", true},
      {L"\\\\.\\C:\\image.hex", L"\\\\.\\C:\\image.hex", false},
      {L"\\\\?\\C:\\dir\\image.hex", L"\\\\?\\C:\\dir\\image.hex", false},
      {L"\\\\?\\c:\\dir\\COM7", L"\\\\?\\c:\\dir\\COM7", false},  // a file named COM7
      {L"\\\\?\\UNC\\server\\share\\image.hex", L"\\\\?\\UNC\\server\\share\\image.hex", false},
      {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\image.hex",
       L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\image.hex", false},
  });
}

// A path of the object namespace is its own answer (FullPathOf keeps it, as
// every opening does) and judged as one of the device namespace.
TEST(DeviceNames, PathsOfTheObjectNamespace) {
  ExpectRefused({
      {L"\\??\\COM7", L"\\??\\COM7", true},
      {L"\\??\\C:", L"\\??\\C:", true},
      {L"\\??\\GLOBALROOT\\Device\\Serial0", L"\\??\\GLOBALROOT\\Device\\Serial0", true},
      {L"\\??\\C:\\dir\\image.hex", L"\\??\\C:\\dir\\image.hex", false},
      {L"\\??\\UNC\\server\\share\\image.hex", L"\\??\\UNC\\server\\share\\image.hex", false},
      {L"C:\\??\\COM7", L"C:\\??\\COM7", false},  // a folder named ??
  });
}

// clang-format on

// The open input under another name: one file where the volume and index
// match; on two volumes, or where the serial (0) tells no volume from
// another, only where the index, size and time of last write all do.
TEST(Win32SameFile, OneVolumeByIndexOtherwiseByIndexSizeAndLastWrite) {
  struct Case {
    const char* what;
    DWORD serial;
    DWORD index;
    DWORD size;
    DWORD last_write;
    bool same;
  };
  constexpr DWORD Serial = 0x1234ABCD;
  const Case cases[] = {
      {"the same file", Serial, 2, 10, 7, true},
      {"the same file, written meanwhile", Serial, 2, 20, 8, true},
      {"another file of the volume", Serial, 3, 10, 7, false},
      {"a mirror on another volume", 0x0BADF00D, 2, 10, 7, true},
      {"another volume, another size", 0x0BADF00D, 2, 20, 7, false},
      {"another volume, another time", 0x0BADF00D, 2, 10, 8, false},
      {"two volumes without a serial", 0, 2, 10, 7, true},
      {"two volumes without a serial, another size", 0, 2, 20, 7, false},
      {"two volumes without a serial, another time", 0, 2, 10, 8, false},
      {"two volumes without a serial, another file", 0, 3, 10, 7, false},
  };
  const auto information = [](DWORD serial, DWORD index, DWORD size, DWORD last_write) {
    BY_HANDLE_FILE_INFORMATION info{};
    info.dwVolumeSerialNumber = serial;
    info.nFileIndexLow = index;
    info.nFileSizeLow = size;
    info.ftLastWriteTime.dwLowDateTime = last_write;
    return info;
  };
  for (const Case& c : cases) {
    const DWORD input_serial = c.serial == 0 ? 0 : Serial;
    const BY_HANDLE_FILE_INFORMATION input = information(input_serial, 2, 10, 7);
    const BY_HANDLE_FILE_INFORMATION other = information(c.serial, c.index, c.size, c.last_write);
    EXPECT_EQ(MaybeSameFile(input, other), c.same) << c.what;
    EXPECT_EQ(MaybeSameFile(other, input), c.same) << c.what;
  }
}

}  // namespace
}  // namespace snstamp
