/*
 * Checks StampFirstLine in three ways: fixed lines with their exact stamped result, lines it must
 * refuse, and generated records whose bytes must sum to zero. The function edits its argument in
 * place, so the table tests stamp a copy and keep the original for comparison. The generated test
 * works out the sum with its own parsing, apart from the checksum code it verifies.
 */
#include "stamp/stamp.h"

#include <gtest/gtest.h>

#include <charconv>

namespace snstamp {
namespace {

// The array holds eight digits and the closing NUL, so a literal of another length does not
// compile; the NUL is not copied.
constexpr SerialHex Serial(const char (&digits)[9]) {
  SerialHex hex{};
  for (std::size_t i = 0; i < 8; ++i) hex[i] = digits[i];
  return hex;
}

// A valid record as it stands: its twenty bytes before the checksum sum to 1673, which is 137
// modulo 256, and 256 - 137 = 119 is 77 in hex.
constexpr const char* Example = ":100000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277";

TEST(StampFirstLine, WritesSerialAndTrueChecksum) {
  struct Case {
    const char* name;
    std::string line;
    SerialHex serial;
    std::string stamped;
  };
  // In the worked example the bytes outside the serial sum to 653 and 00, 12, D6, 87 add 367. The
  // total 1020 is 252 modulo 256, so the checksum is 04.
  const Case cases[] = {
      {"worked example", Example, Serial("0012D687"),
       ":100000000A1B2C3D0012D687E8090A0B0C0D0EC204"},
      {"serial zero", Example, Serial("00000000"), ":100000000A1B2C3D00000000E8090A0B0C0D0EC273"},
      {"another serial", Example, Serial("0012D6E7"),
       ":100000000A1B2C3D0012D6E7E8090A0B0C0D0EC2A4"},
      {"largest nine digits", Example, Serial("3B9AC9FF"),
       ":100000000A1B2C3D3B9AC9FFE8090A0B0C0D0EC2D6"},
      {"lower case kept", ":100000000a1b2c3dFFFFFFFFE8090A0B0C0D0EC277", Serial("0012D687"),
       ":100000000a1b2c3d0012D687E8090A0B0C0D0EC204"},
      {"another address", ":100010000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277", Serial("0012D687"),
       ":100010000A1B2C3D0012D687E8090A0B0C0D0EC2F4"},
      {"other data in bytes 10 to 15", ":10000000000102030000000008090A0B0C0D0E0F00",
       Serial("01020304"), ":10000000000102030102030408090A0B0C0D0E0F84"},
      {"old serial and checksum have no influence", ":100000000A1B2C3D12345678E8090A0B0C0D0EC2XY",
       Serial("0012D687"), ":100000000A1B2C3D0012D687E8090A0B0C0D0EC204"},
      {"longer line keeps its tail", std::string(Example) + "tail\x1A", Serial("0012D687"),
       ":100000000A1B2C3D0012D687E8090A0B0C0D0EC204tail\x1A"},
      {"old serial is not read", ":100000000A1B2C3DZZZZZZZZE8090A0B0C0D0EC277", Serial("0012D687"),
       ":100000000A1B2C3D0012D687E8090A0B0C0D0EC204"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    StampFirstLine(line, c.serial);
    EXPECT_EQ(line, c.stamped) << c.name;
  }
}

TEST(StampFirstLine, RefusesLinesThatCannotBecomeAValidRecord) {
  // Apart from the first two rows, each line is full length and breaks one rule. The last row puts
  // its bad byte at position 25, right behind the serial digits that are exempt from the hex
  // check.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"one short", std::string(Example, 42)},
      {"non-hex in the address", ":1000G0000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"non-hex in data byte 3", ":100000000A1B2C3ZFFFFFFFFE8090A0B0C0D0EC277"},
      {"non-hex in data byte 15", ":100000000A1B2C3DFFFFFFFFE8090A0B0C0D0E 277"},
      {"byte count 20", ":200000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"byte count 0F", ":0F0000000A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"nul start code", std::string(1, '\0') + (Example + 1)},
      {"other start code", std::string("?") + (Example + 1)},
      {"record type 01", ":100000010A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"record type 05", ":100000050A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"'/' in data byte 0", ":10000000/A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"':' in data byte 0", ":10000000:A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"'@' in data byte 0", ":10000000@A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"'`' in data byte 0", ":10000000`A1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"'g' in data byte 0", ":10000000gA1B2C3DFFFFFFFFE8090A0B0C0D0EC277"},
      {"non-hex just after the serial", ":100000000A1B2C3DFFFFFFFFZ8090A0B0C0D0EC277"},
  };
  for (const auto& [name, original] : cases) {
    std::string line = original;
    EXPECT_THROW(StampFirstLine(line, Serial("0012D687")), FirstRecordUnstampable) << name;
    // A refusal must come before the first write, or the caller would be left with a half-stamped
    // line.
    EXPECT_EQ(line, original) << name;
  }
}

// Any valid 16-byte record, with any serial, comes out a valid record:
// all its bytes, checksum included, sum to zero.
TEST(StampFirstLine, EveryStampedRecordVerifies) {
  // A fixed seed gives the same records on every run, so a failure can be repeated. The callers
  // shift out the low 16 bits, which vary least in a generator of this kind.
  std::uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u; };
  static constexpr char Digits[] = "0123456789abcdefABCDEF";
  for (int round = 0; round < 2000; ++round) {
    std::string line = ":10";
    while (line.size() < RecordLength) {
      // At length 7 the record type goes in as two characters at once, taking the line to 9;
      // elsewhere one random digit is added, up to 43. The final two are a random checksum that
      // stamping must replace.
      line += line.size() == 7 ? "00" : std::string(1, Digits[(next() >> 16) % 22]);
    }
    SerialHex serial{};
    for (char& d : serial) d = "0123456789ABCDEF"[(next() >> 16) % 16];
    StampFirstLine(line, serial);
    unsigned sum = 0;
    // Steps over the start code and reads 21 digit pairs, the last of them the checksum at 41 and
    // 42.
    for (std::size_t p = 1; p < RecordLength; p += 2) {
      unsigned byte = 0;
      ASSERT_EQ(std::from_chars(line.data() + p, line.data() + p + 2, byte, 16).ec, std::errc());
      sum += byte;
    }
    ASSERT_EQ(sum % 256, 0u) << line;
    ASSERT_EQ(std::string(line, SerialPosition, 8), std::string(serial.begin(), serial.end()));
  }
}

}  // namespace
}  // namespace snstamp
