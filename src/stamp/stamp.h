// The first record of the image: the serial number goes into data bytes 4
// to 7 and the record gets its Intel HEX checksum.
#ifndef SNSTAMP_STAMP_STAMP_H_
#define SNSTAMP_STAMP_STAMP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace snstamp {

using RecordChecksum = std::uint8_t;

/// The first line cannot be stamped into a valid 16-byte data record.
class FirstRecordUnstampable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A record of 16 data bytes: ":", byte count, address, type, data,
/// checksum, each byte two hex digits. Positions below count from 0.
inline constexpr std::size_t RecordLength = 43;
inline constexpr std::size_t SerialPosition = 17;    // data bytes 4 to 7
inline constexpr std::size_t ChecksumPosition = 41;  // the last two digits

/// The value 0 to 15 of a hex digit in either case. Throws
/// FirstRecordUnstampable for any other character.
std::uint8_t HexDigitValue(char digit);

/// The Intel HEX checksum of |line|: the two's complement of the sum of the
/// twenty bytes written before the checksum (byte count, address, type,
/// data). Requires a line of RecordLength bytes or more.
RecordChecksum ComputeRecordChecksum(const std::string& line);

/// Writes the eight |serial_hex| digits over data bytes 4 to 7 and then the
/// record's checksum over the last two digits, in upper case; every other
/// byte of |line| stays as it was. Throws FirstRecordUnstampable, leaving
/// |line| unchanged, where |line| is shorter than a record, declares a byte
/// count other than 16, holds a non-hex byte where the checksum reads, or
/// starts with NUL (the line would be written cut off before the record).
void StampFirstLine(std::string& line, const std::array<char, 8>& serial_hex);

}  // namespace snstamp

#endif  // SNSTAMP_STAMP_STAMP_H_
