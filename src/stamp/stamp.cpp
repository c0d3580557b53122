#include "stamp/stamp.h"

namespace snstamp {

namespace {

constexpr std::size_t FirstCountedPosition = 1;  // the byte count
constexpr const char* SixteenDataBytes = "10";

std::uint8_t ByteAt(const std::string& line, std::size_t position) {
  return static_cast<std::uint8_t>(HexDigitValue(line[position]) * 16 +
                                   HexDigitValue(line[position + 1]));
}

}  // namespace

std::uint8_t HexDigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return static_cast<std::uint8_t>(digit - '0');
  if (digit >= 'A' && digit <= 'F') return static_cast<std::uint8_t>(digit - 'A' + 10);
  if (digit >= 'a' && digit <= 'f') return static_cast<std::uint8_t>(digit - 'a' + 10);
  throw FirstRecordUnstampable("not a hexadecimal digit");
}

RecordChecksum ComputeRecordChecksum(const std::string& line) {
  std::uint8_t sum = 0;
  for (std::size_t p = FirstCountedPosition; p < ChecksumPosition; p += 2) {
    sum = static_cast<std::uint8_t>(sum + ByteAt(line, p));
  }
  return static_cast<RecordChecksum>(0u - sum);
}

void StampFirstLine(std::string& line, const std::array<char, 8>& serial_hex) {
  if (line.size() < RecordLength) throw FirstRecordUnstampable("first record too short");
  // A line is written up to its first NUL: one in the start code would cut
  // the whole record off. Every other byte of the record is a digit.
  if (line[0] == '\0') throw FirstRecordUnstampable("first record would be cut when written");
  if (line.compare(FirstCountedPosition, 2, SixteenDataBytes) != 0) {
    // At any other byte count the last two digits are not the checksum, and
    // writing them would corrupt a data byte.
    throw FirstRecordUnstampable("first record does not hold 16 data bytes");
  }
  // Every byte that the checksum reads, but those the serial digits replace,
  // must be a digit before anything is written.
  for (std::size_t p = FirstCountedPosition; p < ChecksumPosition; ++p) {
    if (p < SerialPosition || p >= SerialPosition + serial_hex.size()) HexDigitValue(line[p]);
  }
  line.replace(SerialPosition, serial_hex.size(), serial_hex.data(), serial_hex.size());
  const RecordChecksum checksum = ComputeRecordChecksum(line);
  static constexpr char Digits[] = "0123456789ABCDEF";
  line[ChecksumPosition] = Digits[checksum >> 4];
  line[ChecksumPosition + 1] = Digits[checksum & 0xF];
}

}  // namespace snstamp
