// Images that loaders take whole, and what two loaders of the field, Python
// intelhex (Debian's python3-intelhex) and srec_cat (srecord), make of a
// file that the tool left: the old image, the new one, one they both refuse,
// or a mix that one of them would flash.
#ifndef SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_
#define SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/golden.h"
#include "tests/program.h"
#include "tests/scratch_directory.h"

namespace snstamp::e2e {

/// One Intel HEX record of |type| at |address| with |data|, ended by CR LF.
inline std::string HexRecord(unsigned address, unsigned type,
                             const std::vector<unsigned char>& data) {
  std::vector<unsigned char> bytes{
      static_cast<unsigned char>(data.size()), static_cast<unsigned char>(address >> 8),
      static_cast<unsigned char>(address), static_cast<unsigned char>(type)};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const unsigned char b : bytes) sum += b;
  bytes.push_back(static_cast<unsigned char>(-sum));
  std::string record = ":";
  for (const unsigned char b : bytes) {
    char hex[3];
    (void)std::snprintf(hex, sizeof hex, "%02X", b);
    record += hex;
  }
  return record + "\r\n";
}

/// An image of |lines| data records that both loaders take: the example's
/// first record, then 16 bytes at each following address (an extended
/// address record before each 64 KB), then the end-of-file record. Every
/// 97th record's data is XORed with |variant|: two images of other variants
/// differ in those records alone, so that one cut at any point and finished
/// with the other is, but for a cut inside such a record, a mix that loads.
inline std::string HexImage(unsigned lines, unsigned char variant) {
  std::string image = std::string(golden::Record) + "\r\n";
  for (unsigned i = 1; i < lines; ++i) {
    const unsigned address = i * 16;
    if (address % 0x10000 == 0) {
      image += HexRecord(
          0, 4,
          {static_cast<unsigned char>(address >> 24), static_cast<unsigned char>(address >> 16)});
    }
    std::vector<unsigned char> data(16);
    for (unsigned j = 0; j < 16; ++j) {
      data[j] = static_cast<unsigned char>((i * 7 + j) ^ (i % 97 == 0 ? variant : 0));
    }
    image += HexRecord(address & 0xFFFF, 0, data);
  }
  return image + ":00000001FF\r\n";
}

/// True where |command| ends with status 0; what it says is thrown away.
inline bool Succeeds(const std::vector<std::string>& command) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool succeeded = RunProgram(command, null, null);
  close(null);
  return succeeded;
}

/// What the file at |path| is: "old" or "new" where it is |old_image| or
/// |new_image| byte for byte; "refused" where Python intelhex and srec_cat
/// both refuse to load it; otherwise a mix, with the loaders that take it.
inline std::string LoadedAs(const std::string& path, const std::string& old_image,
                            const std::string& new_image) {
  const std::string content = ReadFile(path);
  if (content == old_image) return "old";
  if (content == new_image) return "new";
  const bool intelhex = Succeeds(
      {"/usr/bin/python3", "-c", "import intelhex, sys; intelhex.IntelHex(sys.argv[1])", path});
  const bool srec_cat = Succeeds({"srec_cat", path, "-intel", "-o", "/dev/null"});
  if (!intelhex && !srec_cat) return "refused";
  return std::string("a mix that loads in") + (intelhex ? " intelhex" : "") +
         (srec_cat ? " srec_cat" : "") + ", starting " + content.substr(0, 45);
}

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_
