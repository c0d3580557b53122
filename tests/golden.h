// What the tests expect, written out once and apart from the tool's own
// tables: the example's first two records, the first one stamped, images
// made of records, and every console line of the tool, word for word.
#ifndef SNSTAMP_TESTS_GOLDEN_H_
#define SNSTAMP_TESTS_GOLDEN_H_

#include <cstddef>
#include <string>

namespace snstamp::golden {

/// The first record of the example image, and the same record stamped with
/// the serial number 001.234.567 (0012D687, checksum 04).
inline constexpr const char* Record = ":100000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277";
inline constexpr const char* StampedRecord = ":100000000A1B2C3D0012D687E8090A0B0C0D0EC204";
inline constexpr std::size_t RecordLength = 43;
/// The example image's second record, a 16-byte data record that images of
/// any size repeat after Record.
inline constexpr const char* FillerRecord = ":10001000A54DCA182530BB1D6D132CDED6237B2EB3";

/// An image of at least |bytes| bytes: Record, then FillerRecord again and
/// again, every line ended by CR LF.
inline std::string Image(std::size_t bytes) {
  std::string image = std::string(Record) + "\r\n";
  const std::string line = std::string(FillerRecord) + "\r\n";
  image.reserve(bytes + line.size());
  while (image.size() < bytes) image += line;
  return image;
}

/// What the tool makes of an |image| that starts with Record, given the
/// serial number 001.234.567 (its lines ending in CR LF already).
inline std::string StampedImage(const std::string& image) {
  return StampedRecord + image.substr(RecordLength);
}

inline const std::string Usage =
    "Serstamp. Wrong number of parameters.\r\n"
    "Usage:   snstamp <filename> <serial number>\r\n"
    "Example: snstamp image01.hex 001.234.567\r\n";
inline const std::string NotFound = "Serstamp. Can't find file\r\n";
inline const std::string WrongLength = "Serstamp. Second parameter length must be 9\r\n";
inline const std::string CannotCreate = "Serstamp. Can't create file snstamp.hex\r\n";
inline const std::string Success = "Serstamp. File snstamp.hex succesfully created\r\n";

/// The not-a-number line for the serial text |shown| as the console shows it.
inline std::string NotANumber(const std::string& shown) {
  return "Serstamp. Inadequate parameter. " + shown + " doesn't seem to be a number\r\n";
}

}  // namespace snstamp::golden

#endif  // SNSTAMP_TESTS_GOLDEN_H_
