#include "platform/device_names_win32.h"

#include <gtest/gtest.h>

#include <string>

namespace snstamp {
namespace {

// The tables below keep several names a line.
// clang-format off

TEST(DeviceNames, DevicesWhateverTheirDecorationAndDirectory) {
  for (const wchar_t* name : {
           L"CON", L"PRN", L"AUX", L"NUL", L"COM1", L"COM9", L"COM0", L"LPT1", L"LPT9",
           L"CONIN$", L"CONOUT$", L"com7", L"Com7", L"com7.hex", L"COM7.tar.gz", L"com7 .hex",
           L"COM7  ", L"COM7.", L"COM7...", L"COM7:", L"COM7:9600", L"nul.txt", L"conout$.log",
           L"COM\u00B9", L"LPT\u00B2.hex", L"COM\u00B3", L"sub\\COM7.hex", L"sub/COM7.hex",
           L"C:\\dir\\sub\\lpt3", L"..\\NUL", L"C:NUL", L"\\\\server\\share\\AUX.hex",
           L"\\\\.\\COM7", L"\\\\.\\COM10", L"\\\\?\\COM7", L"\\\\.\\PhysicalDrive0",
           L"\\\\?\\GLOBALROOT\\Device\\Serial0", L"\\\\.\\pipe\\name", L"//./COM7",
           L"\\\\?\\C:\\dir\\COM7"}) {
    EXPECT_TRUE(NamesADevice(name)) << testing::PrintToString(std::wstring(name));
  }
}

TEST(DeviceNames, OrdinaryNamesThatStartLikeADevice) {
  for (const wchar_t* name : {
           L"image01.hex", L"CONFIG.hex", L"COM10.hex", L"LPT10", L"nul1.hex", L"COM.hex",
           L"COMA.hex", L"CONSOLE", L"AUXILIARY.hex", L"PRN2", L"my CON.hex", L"xNUL",
           L"COM\u00B4", L"COM7\\image.hex", L"NUL\\", L"", L".", L"C:", L"\\\\.\\C:\\image.hex",
           L"\\\\?\\C:\\dir\\image.hex", L"\\\\?\\UNC\\server\\share\\image.hex",
           L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\image.hex",
           L"\\\\server\\share\\image.hex"}) {
    EXPECT_FALSE(NamesADevice(name)) << testing::PrintToString(std::wstring(name));
  }
}

// clang-format on

}  // namespace
}  // namespace snstamp
