// The first record of the image: the serial number goes into data bytes 4
// to 7 and the record gets its Intel HEX checksum.
#ifndef SNSTAMP_STAMP_STAMP_H_
#define SNSTAMP_STAMP_STAMP_H_

#include <cstddef>
#include <stdexcept>
#include <string>

#include "digits/hex_digits.h"

namespace snstamp {

/// The first line cannot be stamped into a valid 16-byte data record;
/// what() says so in the words a user reads.
class FirstRecordUnstampable : public std::runtime_error {
 public:
  FirstRecordUnstampable()
      : std::runtime_error("the first line is not a data record of 16 bytes") {}
};

/// A data record of 16 data bytes: ":", then byte count "10", address, type
/// "00", data and checksum, each byte two hex digits. Positions below count
/// from 0.
inline constexpr std::size_t RecordLength = 43;
inline constexpr std::size_t SerialPosition = 17;    // data bytes 4 to 7
inline constexpr std::size_t ChecksumPosition = 41;  // the last two digits

/// Writes the eight |serial_hex| digits over data bytes 4 to 7 and then the
/// record's checksum (the two's complement of the sum of the twenty bytes
/// before it) over the last two digits, in upper case; every other byte of
/// |line| stays as it was, letter case and any tail after the record
/// included. Throws FirstRecordUnstampable, leaving |line| unchanged, where
/// the stamped line would not be a loadable 16-byte data record: shorter
/// than a record, a first byte other than ":", a byte count other than
/// "10", a record type other than "00", or a non-hex byte that the checksum
/// covers (the old serial digits excepted, as they are replaced).
void StampFirstLine(std::string& line, const SerialHex& serial_hex);

}  // namespace snstamp

#endif  // SNSTAMP_STAMP_STAMP_H_
