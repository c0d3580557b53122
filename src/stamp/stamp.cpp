#include "stamp/stamp.h"

#include <cstdint>
#include <span>
#include <string_view>

#include "digits/hex_digits.h"

namespace snstamp {

namespace {

using RecordChecksum = std::uint8_t;

constexpr char StartCode = ':';
constexpr std::size_t FirstCountedPosition = 1;  // the byte count
constexpr std::string_view SixteenDataBytes = "10";
constexpr std::size_t TypePosition = 7;
constexpr std::string_view DataRecord = "00";

bool IsSerialPosition(std::size_t p) {
  return p >= SerialPosition && p < SerialPosition + SerialHex().size();
}

// True where |line| can be stamped. Every byte that the checksum covers is
// looked at once, here; the conversion below then needs no checks of its
// own.
bool IsStampable(const std::string& line) {
  if (line.size() < RecordLength) return false;
  // A NUL here in particular: a line is written up to its first NUL.
  if (line[0] != StartCode) return false;
  // At any other byte count the last two digits are not the checksum, and
  // writing them would corrupt a data byte.
  const std::string_view record(line);
  if (record.substr(FirstCountedPosition, 2) != SixteenDataBytes) return false;
  if (record.substr(TypePosition, 2) != DataRecord) return false;
  for (std::size_t p = FirstCountedPosition; p < ChecksumPosition; ++p) {
    if (!IsSerialPosition(p) && !HexDigitValue(line[p])) return false;
  }
  return true;
}

// The two's complement of the sum of the bytes from the byte count to the
// last data byte; every digit there has been checked.
RecordChecksum ComputeRecordChecksum(const std::string& line) {
  std::uint8_t sum = 0;
  for (std::size_t p = FirstCountedPosition; p < ChecksumPosition; p += 2) {
    sum =
        static_cast<std::uint8_t>(sum + *HexDigitValue(line[p]) * 16 + *HexDigitValue(line[p + 1]));
  }
  return static_cast<RecordChecksum>(0u - sum);
}

}  // namespace

void StampFirstLine(std::string& line, const SerialHex& serial_hex) {
  if (!IsStampable(line)) throw FirstRecordUnstampable();
  line.replace(SerialPosition, serial_hex.size(), serial_hex.data(), serial_hex.size());
  EncodeHexUpper(ComputeRecordChecksum(line), std::span(line).subspan(ChecksumPosition, 2));
}

}  // namespace snstamp
