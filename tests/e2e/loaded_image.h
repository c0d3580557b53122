// Images that loaders take whole, and what five readers of the field make
// of a file that the tool left: the old image, the new one, one they all
// refuse or load as an empty image, or a mix that one of them would flash.
// Two are strict, refusing a file with a line they cannot read: Python
// intelhex (Debian's python3-intelhex) and srec_cat (srecord). Three skip
// such a line and load the rest, or read past an end-of-file record:
// simavr's reader (libsimavr-dev), ucsim's s51 (sdcc-ucsim) and mspdebug's
// simulator.
#ifndef SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_
#define SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

/// The bytes that the tool writes at the start of a file it is rewriting in
/// place until the whole new content is there.
inline constexpr char UnfinishedMark[] = ":00000001FF!\r\n:0000000AF5\r\n";

/// True where |command| ends with status 0; what it says is thrown away.
inline bool Succeeds(const std::vector<std::string>& command) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool succeeded = RunProgram(command, null, null);
  close(null);
  return succeeded;
}

/// The number in |output| between |before| and |after|, or 0 where they
/// are not there.
inline unsigned long NumberIn(const std::string& output, const std::string& before,
                              const std::string& after) {
  std::size_t end = output.find(after);
  if (end == std::string::npos) return 0;
  const std::size_t start = output.rfind(before, end);
  if (start == std::string::npos) return 0;
  return std::strtoul(output.substr(start + before.size(), end).c_str(), nullptr, 10);
}

/// The readers that take the file at |path|, by name: the strict ones
/// where they load it, the lenient ones where they load a byte of it.
inline std::vector<std::string> ReadersTaking(const std::string& path) {
  std::vector<std::string> readers;
  if (Succeeds({"/usr/bin/python3", "-c", "import intelhex, sys; intelhex.IntelHex(sys.argv[1])",
                path})) {
    readers.emplace_back("intelhex");
  }
  if (Succeeds({"srec_cat", path, "-intel", "-o", "/dev/null"})) readers.emplace_back("srec_cat");
  if (NumberIn(CapturedOutput({SNSTAMP_SIMAVR_LOADER, path}, true), "loaded ", " bytes") > 0) {
    readers.emplace_back("simavr");
  }
  if (NumberIn(CapturedOutput({"s51", "-b", "-e", "quit", path}, true), "\n", " words read") > 0) {
    readers.emplace_back("s51");
  }
  if (NumberIn(CapturedOutput({"mspdebug", "-q", "-n", "sim", "prog " + path}, true), "Done, ",
               " bytes total") > 0) {
    readers.emplace_back("mspdebug");
  }
  return readers;
}

/// What the file at |path| is: "old" or "new" where it is |old_image| or
/// |new_image| byte for byte; "refused" where no reader takes it;
/// otherwise a mix, with the readers that take it.
inline std::string LoadedAs(const std::string& path, const std::string& old_image,
                            const std::string& new_image) {
  const std::string content = ReadFile(path);
  if (content == old_image) return "old";
  if (content == new_image) return "new";
  const std::vector<std::string> readers = ReadersTaking(path);
  if (readers.empty()) return "refused";
  std::string outcome = "a mix that loads in";
  for (const std::string& reader : readers) outcome += " " + reader;
  return outcome + ", starting " + content.substr(0, 45);
}

}  // namespace snstamp::e2e

#endif  // SNSTAMP_TESTS_E2E_LOADED_IMAGE_H_
